/*
 * Checks the program's built-in facts, the version record made from them and the outer command
 * line that either prints or hands over to a run function. The facts are decoded from a JSON text
 * into one shared metadata object, which the version record then draws on, so several tests
 * compare against GetMetadata or VersionText instead of repeating values. Output goes to an
 * in-memory writer that counts its calls and can be told to fail. The resource script is read from
 * the source tree and compared with the same facts.
 */
#include "lib/app/app.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "build_info.h"

namespace hv::app {
namespace {

// Collects what is written in memory and counts the calls, so that a test can tell one write from
// several with the same text. Setting fail makes later writes return an error.
class StringWriter : public io::WriteCloser {
 public:
  Error Write(std::string_view data) override {
    // Counted before the failure check, so a refused write still shows in writes while text stays
    // as it was.
    ++writes;
    if (fail) return Error("write failed");
    text.append(data);
    return {};
  }
  Error Close() override {
    ++closes;
    return {};
  }
  std::string text;
  int writes = 0;
  int closes = 0;
  bool fail = false;
};

// Adds the quotes but escapes nothing, so it suits only text without quotes or backslashes.
std::string Quote(std::string_view s) {
  std::string out = "\"";
  out.append(s);
  out.push_back('"');
  return out;
}

TEST(SymanticVersion, StringJoinsTheFourNumbers) {
  // The third case shows that the parts are signed: -1 keeps its sign, and 2147483647 is the
  // largest 32-bit value.
  const std::vector<std::pair<SymanticVersion, std::string>> cases = {
      {{1, 0, 610, 0}, "1.0.610.0"},
      {{0, 0, 0, 0}, "0.0.0.0"},
      {{-1, 2147483647, 3, 4}, "-1.2147483647.3.4"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(v.String(), want);
}

TEST(Metadata, BuiltInFacts) {
  auto meta = GetMetadata();
  ASSERT_TRUE(meta.ok()) << meta.error().Text();
  EXPECT_EQ(meta->fixed_file_info.file_version.String(), "1.0.610.0");
  EXPECT_EQ(meta->fixed_file_info.product_version.String(), "1.0.610.0");
  EXPECT_EQ(meta->fixed_file_info.file_type, "01");
  EXPECT_EQ(meta->string_file_info.description, "brivanta-hyperv-plugin");
  EXPECT_EQ(meta->string_file_info.filename, "brivanta-hyperv-plugin.exe");
  EXPECT_EQ(meta->string_file_info.product_version, "1.0.610");
  EXPECT_EQ(meta->string_file_info.product_name, "Quendaloria");
  EXPECT_FALSE(meta->string_file_info.copyright.empty());
  EXPECT_EQ(meta->compiled_on.FormatRFC3339Nano(), "2026-01-21T08:20:28Z");
  // Compared with the build's own macro, so the test holds for whatever commit was built.
  EXPECT_EQ(meta->build_sha, HV_BUILD_COMMIT_SHA);
  EXPECT_FALSE(meta->running_since.IsZero());
}

TEST(Metadata, MadeOnceAndShared) {
  // Taken before the threads start, so each of them has to see this same moment and not one of its
  // own.
  const Time first = GetMetadata()->running_since;
  std::vector<std::thread> threads;
  std::vector<Time> seen(8);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // Each thread writes its own element of a vector that is already at full size, so no lock is
    // needed. The index is captured by value because the loop goes on changing it.
    threads.emplace_back([&seen, i] { seen[i] = GetMetadata()->running_since; });
  }
  // The results may be read only after every thread has been joined.
  for (auto& t : threads) t.join();
  for (const Time& t : seen) EXPECT_EQ(t.FormatRFC3339Nano(), first.FormatRFC3339Nano());
  EXPECT_EQ(GetMetadata()->running_since.Nanosecond(), first.Nanosecond());
}

TEST(Metadata, UnparsableBuildTimeIsReportedAndNowIsUsed) {
  StringWriter notes;
  // The 42 nanoseconds make this moment easy to tell from a freshly read clock or one cut to whole
  // seconds.
  const Time now = Time::FromUnix(1700000000, 42);
  auto r = MakeMetadata("yesterday", "", VersionJSON(), now, notes);
  // A bad build time is no error to the caller: it only leaves one line in notes, and compiled_on
  // falls back to the time passed in.
  EXPECT_TRUE(r.error.ok());
  EXPECT_EQ(r.metadata.compiled_on, now);
  EXPECT_EQ(r.metadata.running_since, now);
  EXPECT_EQ(r.metadata.build_sha, "");
  EXPECT_EQ(notes.writes, 1);
  EXPECT_EQ(notes.text,
            "parsing time \"yesterday\" as \"Mon, 02 Jan 2006 15:04:05 -0700\": cannot parse \"yesterday\" as "
            "\"Mon\"\n");
}

TEST(Metadata, BuildFactsAreTakenAsGiven) {
  StringWriter notes;
  // The zero time is passed as now, so a fallback to it would show in compiled_on.
  auto r = MakeMetadata("Tue, 02 Dec 2025 10:00:00 +0200", "abc123", VersionJSON(), Time(), notes);
  EXPECT_TRUE(r.error.ok());
  EXPECT_TRUE(notes.text.empty());
  // The offset of the build time is kept: 10:00 at +0200 stays 10:00+02:00 and is not turned into
  // 08:00Z.
  EXPECT_EQ(r.metadata.compiled_on.FormatRFC3339Nano(), "2025-12-02T10:00:00+02:00");
  EXPECT_EQ(r.metadata.build_sha, "abc123");
}

TEST(VersionJson, KeysMatchWithoutRegardToCase) {
  Metadata m;
  // Besides the odd spellings, the text holds keys the metadata has no use for, such as Unknown
  // and Translation; they must be skipped without an error.
  Error e = DecodeVersionJSON(
      R"({"fixedfileinfo":{"FILEVERSION":{"major":2,"MINOR":3,"Patch":4,"bUiLd":5},"filetype":"02"},
          "stringFileInfo":{"originalfilename":"x.exe","productversion":"2.3","Unknown":1},
          "VarFileInfo":{"Translation":{"LangID":"0409"}}})",
      m);
  EXPECT_TRUE(e.ok()) << e.Text();
  EXPECT_EQ(m.fixed_file_info.file_version.String(), "2.3.4.5");
  EXPECT_EQ(m.fixed_file_info.file_type, "02");
  EXPECT_EQ(m.string_file_info.filename, "x.exe");
  EXPECT_EQ(m.string_file_info.product_version, "2.3");
  EXPECT_EQ(m.string_file_info.description, "");  // absent: unchanged
}

TEST(VersionJson, ExactKeyWinsOverOtherCase) {
  Metadata m;
  // Both keys match ProductName when case is ignored; the exactly spelled one supplies the value
  // "b".
  EXPECT_TRUE(DecodeVersionJSON(R"({"StringFileInfo":{"productname":"a","ProductName":"b"}})", m).ok());
  EXPECT_EQ(m.string_file_info.product_name, "b");
}

TEST(VersionJson, BadTextsAreErrors) {
  // The Major values fail for different reasons: "1" is a string, 4294967296 is beyond the 32-bit
  // range and 1.5 is not whole. The messages name the path to the field, so the decoder has to
  // keep track of where it is.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"{", "failed to decode version information"},
      {"[]", "cannot unmarshal array into Go value of type app.Metadata"},
      {R"({"FixedFileInfo":{"FileVersion":{"Major":"1"}}})",
       "cannot unmarshal string into Go struct field Metadata.FixedFileInfo.FileVersion.Major of type int32"},
      {R"({"FixedFileInfo":{"FileVersion":{"Major":4294967296}}})", "of type int32"},
      {R"({"FixedFileInfo":{"FileVersion":{"Major":1.5}}})", "of type int32"},
      {R"({"StringFileInfo":{"ProductName":7}})", "StringFileInfo.ProductName of type string"},
      {R"({"StringFileInfo":"x"})", "of type app.StringFileInfo"},
  };
  for (const auto& [text, error] : cases) {
    Metadata m;
    Error e = DecodeVersionJSON(text, m);
    ASSERT_FALSE(e.ok()) << text;
    EXPECT_NE(e.Text().find(error), std::string::npos) << e.Text();
  }
}

TEST(Version, RecordHasEveryKeyInOrder) {
  auto meta = GetMetadata();
  ASSERT_TRUE(meta.ok());
  auto text = VersionText();
  ASSERT_TRUE(text.ok()) << text.error().Text();
  // The whole text is compared, which fixes the order of the keys as well as their values.
  // lastModifiedOn is the zero time, and running_since is read from the shared metadata because it
  // differs from run to run.
  EXPECT_EQ(*text, "{\"name\":\"brivanta-hyperv-plugin.exe\",\"file_version\":\"1.0.610.0\","
                   "\"product_version\":\"1.0.610\",\"lastModifiedOn\":\"0001-01-01T00:00:00Z\","
                   "\"build_sha\":" + Quote(HV_BUILD_COMMIT_SHA) +
                   ",\"compiled_on\":\"2026-01-21T08:20:28Z\","
                   "\"running_since\":" + Quote(meta->running_since.FormatRFC3339Nano()) + "}");
  auto v = CreateVersion();
  ASSERT_TRUE(v.ok());
  EXPECT_TRUE(v->last_modified_on.IsZero());
  EXPECT_EQ(v->name, "brivanta-hyperv-plugin.exe");
}

TEST(Version, WrittenInOneWriteWithoutLineFeed) {
  StringWriter out;
  EXPECT_TRUE(WriteVersion(out).ok());
  // A record sent in pieces would give the same text, so only the count shows that it went out in
  // one write.
  EXPECT_EQ(out.writes, 1);
  EXPECT_EQ(out.text, *VersionText());
  EXPECT_NE(out.text.back(), '\n');
  StringWriter broken;
  // The writer's own error has to come back unchanged.
  broken.fail = true;
  Error e = WriteVersion(broken);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.Text(), "write failed");
}

// The executable's version resource states the same facts as the built-in text.
TEST(Version, ResourceScriptAgreesWithMetadata) {
  std::ifstream rc(std::string(HV_SOURCE_DIR) + "/cmake/version.rc.in");
  ASSERT_TRUE(rc) << "cannot open version.rc.in";
  std::stringstream buf;
  buf << rc.rdbuf();
  const std::string script = buf.str();
  const Metadata meta = *GetMetadata();
  const auto commas = [](const SymanticVersion& v) {
    return std::to_string(v.major) + "," + std::to_string(v.minor) + "," + std::to_string(v.patch) + "," +
           std::to_string(v.build);
  };
  // The closing quote and comma are part of the search text, so a key cannot match a longer one
  // that begins with it.
  const auto value = [](std::string_view key) {
    return "VALUE \"" + std::string(key) + "\",";
  };
  // The run of blanks is matched exactly, so realigning the columns in version.rc.in breaks this
  // check.
  EXPECT_NE(script.find("FILEVERSION     " + commas(meta.fixed_file_info.file_version)), std::string::npos);
  EXPECT_NE(script.find("PRODUCTVERSION  " + commas(meta.fixed_file_info.product_version)), std::string::npos);
  EXPECT_NE(script.find("FILETYPE        VFT_APP"), std::string::npos);  // "01"
  const auto& s = meta.string_file_info;
  const std::vector<std::pair<std::string, std::string>> strings = {
      {"FileDescription", s.description},       {"LegalCopyright", s.copyright},
      {"OriginalFilename", s.filename},         {"ProductName", s.product_name},
      {"ProductVersion", s.product_version},    {"FileVersion", meta.fixed_file_info.file_version.String()},
  };
  for (const auto& [key, text] : strings) {
    const std::size_t at = script.find(value(key));
    ASSERT_NE(at, std::string::npos) << key;
    // The search is kept to the key's own line; otherwise a value such as the version could be
    // found under another key. On a last line without a line feed, substr simply stops at the end
    // of the script.
    const std::size_t line_end = script.find('\n', at);
    EXPECT_NE(script.substr(at, line_end - at).find(Quote(text)), std::string::npos) << key;
  }
}

// One command line and what must follow from it. run_args counts only when run_called is true, and
// out_has and err_has are fragments, while error is the full text.
struct CreateCase {
  const char* name;
  std::vector<std::string> args;  // after the program path
  bool run_called;
  std::vector<std::string> run_args;
  const char* error;     // nullptr: no error
  const char* out_has;   // nullptr: nothing written
  const char* err_has;   // nullptr: nothing written
};

TEST(Create, OuterCommandLine) {
  const std::string version = *VersionText();
  // Options are read only up to the first argument: "-x" alone is refused, but after "c.json" it
  // is passed on. A leading "--" is dropped and makes the following "-x" an argument. "version" in
  // lower case is no command and so reaches the run function.
  const std::vector<CreateCase> cases = {
      {"no arguments", {}, true, {}, nullptr, nullptr, nullptr},
      {"five arguments", {"c.json", "l.log", "in", "out", "log"}, true,
       {"c.json", "l.log", "in", "out", "log"}, nullptr, nullptr, nullptr},
      {"options after the first argument go on", {"c.json", "-x", "--help"}, true,
       {"c.json", "-x", "--help"}, nullptr, nullptr, nullptr},
      {"double dash ends the options", {"--", "-x"}, true, {"-x"}, nullptr, nullptr, nullptr},
      {"lone dash is an argument", {"-", "a"}, true, {"-", "a"}, nullptr, nullptr, nullptr},
      {"command names are case-sensitive", {"version"}, true, {"version"}, nullptr, nullptr, nullptr},
      {"Version", {"Version"}, false, {}, nullptr, "\"file_version\":\"1.0.610.0\"", nullptr},
      {"Version ignores arguments", {"Version", "a", "b"}, false, {}, nullptr, "\"name\"", nullptr},
      {"Version rejects unknown options", {"Version", "-x"}, false, {},
       "flag provided but not defined: -x", nullptr, "flag provided but not defined: -x"},
      {"Version help", {"Version", "--help"}, false, {}, nullptr, "Binary Version Information", nullptr},
      {"short help", {"-h"}, false, {}, nullptr, "Usage:", nullptr},
      {"long help", {"--help"}, false, {}, nullptr, "Version", nullptr},
      {"help command", {"help"}, false, {}, nullptr, "Usage:", nullptr},
      {"help command alias", {"h"}, false, {}, nullptr, "Usage:", nullptr},
      {"help for Version", {"help", "Version"}, false, {}, nullptr, "Binary Version Information", nullptr},
      {"short version", {"-v"}, false, {}, nullptr, "brivanta-hyperv-plugin.exe version 1.0.610\n", nullptr},
      {"long version", {"--version"}, false, {}, nullptr, "brivanta-hyperv-plugin.exe version 1.0.610\n", nullptr},
      {"unknown short option", {"-x", "c.json"}, false, {}, "flag provided but not defined: -x", nullptr,
       "Usage:"},
      {"unknown long option with value", {"--config=a"}, false, {}, "flag provided but not defined: --config",
       nullptr, "flag provided but not defined: --config\n"},
  };
  for (const auto& c : cases) {
    StringWriter out, err;
    bool called = false;
    std::vector<std::string> got;
    // Create expects the program path first, as in argv, and the run function must receive the
    // arguments without it.
    std::vector<std::string> os_args{"/opt/plugin/hyperv-plugin"};
    os_args.insert(os_args.end(), c.args.begin(), c.args.end());
    Error e = Create(
        [&](const std::vector<std::string>& args) {
          called = true;
          got = args;
          // Returning no error means that an error in these cases can only come from Create
          // itself.
          return Error();
        },
        os_args, out, err);
    EXPECT_EQ(called, c.run_called) << c.name;
    if (c.run_called) {
      EXPECT_EQ(got, c.run_args) << c.name;
    }
    if (c.error == nullptr) {
      EXPECT_TRUE(e.ok()) << c.name << ": " << e.Text();
    } else {
      EXPECT_EQ(e.Text(), c.error) << c.name;
    }
    // A null expectation is a check too: the stream must have stayed empty, so help and version
    // text cannot leak into the wrong one.
    if (c.out_has == nullptr) {
      EXPECT_EQ(out.text, "") << c.name;
    } else {
      EXPECT_NE(out.text.find(c.out_has), std::string::npos) << c.name << ": " << out.text;
    }
    if (c.err_has == nullptr) {
      EXPECT_EQ(err.text, "") << c.name;
    } else {
      EXPECT_NE(err.text.find(c.err_has), std::string::npos) << c.name << ": " << err.text;
    }
  }
}

TEST(Create, VersionWritesTheRecordOnceAndClosesTheOutput) {
  StringWriter out, err;
  bool called = false;
  Error e = Create([&](const std::vector<std::string>&) { called = true; return Error(); },
                   {"plugin", "Version"}, out, err);
  EXPECT_TRUE(e.ok());
  EXPECT_FALSE(called);
  // The exact record, without a line feed added by the command line around it.
  EXPECT_EQ(out.text, *VersionText());
  EXPECT_EQ(out.writes, 1);
  // Create closes the output it was given, and does so exactly once.
  EXPECT_EQ(out.closes, 1);
}

TEST(Create, ReturnsTheRunFunctionsError) {
  StringWriter out, err;
  // "--foo" follows the first argument, so Create passes it on without judging it. The error
  // therefore comes from the run function, and its text must arrive unchanged.
  Error e = Create([](const std::vector<std::string>&) { return Error("unknown flag: --foo"); },
                   {"plugin", "c.json", "--foo"}, out, err);
  EXPECT_EQ(e.Text(), "unknown flag: --foo");
}

}  // namespace
}  // namespace hv::app
