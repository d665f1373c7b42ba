/*
 * Decodes the program's version record and runs its command line. GetMetadata builds the record
 * once per process from the build stamps and the version JSON; CreateVersion flattens it and
 * VersionText writes it out as JSON. Create takes the same record for its help and version texts,
 * lets CLI11 handle the leading options, answers "Version" and "help" itself and passes any other
 * arguments to the caller's run function.
 */
#include "lib/app/app.h"

#include <CLI/CLI.hpp>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "lib/json/deserializer.h"
#include "lib/json/fields.h"
#include "lib/json/writer.h"
#include "lib/runtime/util/process.h"
#include "lib/util/format.h"
#include "lib/util/std_streams.h"

namespace hv::app {
namespace {

using nlohmann::json;

// The integer and floating-point kinds share the default, so error texts call them all "number".
const char* KindName(const json& v) {
  switch (v.type()) {
    case json::value_t::object: return "object";
    case json::value_t::array: return "array";
    case json::value_t::string: return "string";
    case json::value_t::boolean: return "bool";
    default: return "number";
  }
}

// The version record's rules: keys found exactly or else without regard to case, values of
// exactly the field's type; decoding goes on past a field of the wrong type and reports the
// first such field.
class VersionRules {
 public:
  static const json* Find(const json& object, std::string_view key) { return hv::json::FindKey(object, key); }

  void Read(const json& v, const std::string& path, std::string& out) {
    if (!v.is_string()) return Mismatch(v, path, "string");
    out = v.get<std::string>();
  }
  // Takes integers that fit 32 bits and leaves out unchanged otherwise. 2147483647 is stored,
  // while 2147483648 and 1.0 are both reported as mismatches, the latter because the JSON parser
  // keeps it as a floating-point value.
  void Read(const json& v, const std::string& path, std::int32_t& out) {
    if (v.is_number_integer()) {
      // Unsigned and signed values are read through their own types, so a large unsigned number
      // does not turn negative before the range check.
      const auto wide = v.is_number_unsigned() ? static_cast<long double>(v.get<std::uint64_t>())
                                               : static_cast<long double>(v.get<std::int64_t>());
      if (wide >= std::numeric_limits<std::int32_t>::min() && wide <= std::numeric_limits<std::int32_t>::max()) {
        out = static_cast<std::int32_t>(wide);
        return;
      }
    }
    Mismatch(v, path, "int32");
  }
  void Read(const json& v, const std::string& path, SymanticVersion& out) {
    if (!IsObject(v, path, "app.SymanticVersion")) return;
    const hv::json::Fields<json, VersionRules> version(v, *this, path);
    version.Read("Major", out.major);
    version.Read("Minor", out.minor);
    version.Read("Patch", out.patch);
    version.Read("Build", out.build);
  }
  bool IsObject(const json& v, const std::string& path, std::string_view type) {
    if (v.is_object()) return true;
    Mismatch(v, path, type);
    return false;
  }
  Error error() const { return error_; }

 private:
  // Later mismatches are dropped once an error is held, which lets decoding go on and still report
  // the first one.
  void Mismatch(const json& v, std::string_view path, std::string_view type) {
    if (error_.ok()) {
      error_ = Errorf("json: cannot unmarshal %s into Go struct field Metadata.%s of type %s", KindName(v),
                      path, type);
    }
  }
  Error error_;
};

// Keeps the leading options (up to the first argument that does not begin with "-", or
// "--") apart from the rest. A lone "-" is an argument.
struct Split {
  std::vector<std::string> options;
  std::vector<std::string> rest;
};

// The "--" itself goes into neither list: "-v -- x" gives options {-v} and rest {x}. For "serve
// -v" the options stay empty and both words land in rest, so options after a command are left to
// that command.
Split SplitOptions(const std::vector<std::string>& args) {
  Split s;
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (a.size() < 2 || a[0] != '-') break;
    s.options.push_back(a);
  }
  s.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return s;
}

// The name of an unknown option as written on the line, without any "=value".
std::string OptionName(const std::string& arg) { return arg.substr(0, arg.find('=')); }

// Runs CLI11 over just the given options; returns true when it printed help or version
// (the caller then ends with no error), false to go on; an error for an unknown option.
Result<bool> ParseOptions(CLI::App& cli, const std::vector<std::string>& options, io::Writer& out,
                          io::Writer& err) {
  // Names are checked before CLI11 sees them, so an unknown option gets this message and the help
  // text on err. "--foo=1" is looked up and reported as "--foo".
  for (const std::string& o : options) {
    const std::string name = OptionName(o);
    const bool known = cli.get_help_ptr() != nullptr && cli.get_help_ptr()->check_name(name);
    const bool version = cli.get_option_no_throw(name) != nullptr;
    if (!known && !version) {
      Error e = Errorf("flag provided but not defined: %s", name);
      std::string text = e.Text();
      text.append("\n");
      text.append(cli.help());
      (void)err.Write(text);
      return e;
    }
  }
  // CLI11's vector overload of parse takes its arguments from the back, so it needs them in
  // reverse order.
  std::vector<std::string> reversed(options.rbegin(), options.rend());
  try {
    // Help and version requests arrive as CLI::Success, which derives from CLI::Error and so must
    // be caught first.
    cli.parse(reversed);
  } catch (const CLI::Success& e) {
    // CLI11 prints to standard streams only; these buffers carry its text over to the writers.
    std::ostringstream o, er;
    cli.exit(e, o, er);
    (void)out.Write(o.str());
    if (!er.str().empty()) (void)err.Write(er.str());
    return true;
  } catch (const CLI::Error& e) {
    std::string text = e.what();
    text.append("\n");
    text.append(cli.help());
    (void)err.Write(text);
    return Error(e.what());
  }
  return false;
}

}  // namespace

std::string SymanticVersion::String() const { return Sprintf("%v.%v.%v.%v", major, minor, patch, build); }

// Fills meta in place. After a field of the wrong type the other fields may already be stored,
// although an error is returned; text that is not JSON leaves meta untouched.
Error DecodeVersionJSON(std::string_view text, Metadata& meta) {
  json doc;
  try {
    doc = json::parse(text);
  } catch (const json::exception& e) {
    return Errorf("failed to decode version information: %s", e.what());
  }
  // A JSON null counts as an empty record, not as an error.
  if (doc.is_null()) return {};
  if (!doc.is_object()) {
    return Errorf("json: cannot unmarshal %s into Go value of type app.Metadata", KindName(doc));
  }
  VersionRules rules;
  const hv::json::Fields<json, VersionRules> fields(doc, rules);
  if (const auto f = fields.Object("FixedFileInfo", "app.FixedFileInfo")) {
    f->Read("FileVersion", meta.fixed_file_info.file_version);
    f->Read("ProductVersion", meta.fixed_file_info.product_version);
    f->Read("FileType", meta.fixed_file_info.file_type);
  }
  if (const auto s = fields.Object("StringFileInfo", "app.StringFileInfo")) {
    auto& info = meta.string_file_info;
    s->Read("FileDescription", info.description);
    s->Read("LegalCopyright", info.copyright);
    s->Read("OriginalFilename", info.filename);
    s->Read("ProductVersion", info.product_version);
    s->Read("ProductName", info.product_name);
  }
  // The record holds no RunningSince/CompiledOn/BuildSHA from the text: those are the
  // process's own facts.
  return rules.error();
}

// A build time that does not parse is only noted, and now stands in for it. A version text that
// does not decode is returned in r.error, beside a record that still holds the times and the build
// SHA.
MetadataResult MakeMetadata(std::string_view build_time, std::string_view build_sha,
                            std::string_view version_json, const Time& now, io::Writer& notes) {
  MetadataResult r;
  Time compiled = now;
  if (auto parsed = Time::ParseRFC1123Z(build_time); parsed.ok()) {
    compiled = *parsed;
  } else {
    (void)notes.Write(parsed.error().Text() + "\n");
  }
  r.metadata.running_since = now;
  r.metadata.compiled_on = compiled;
  r.metadata.build_sha = std::string(build_sha);
  r.error = DecodeVersionJSON(version_json, r.metadata);
  return r;
}

Result<Metadata> GetMetadata() {
  static std::once_flag once;
  static MetadataResult cached;
  // The first call fixes running_since for the whole process and is the only one that can write
  // the build-time note to standard output.
  std::call_once(once, [] {
    cached = MakeMetadata(BuildTime(), BuildCommitSHA(), VersionJSON(), Time::Now(), StdoutWriter());
  });
  // A version text that does not decode stays an error for every caller.
  if (!cached.error.ok()) return cached.error;
  return cached.metadata;
}

Result<Version> CreateVersion() {
  auto meta = GetMetadata();
  HV_RETURN_IF_ERROR(meta);
  Version v;
  v.name = meta->string_file_info.filename;
  v.file_version = meta->fixed_file_info.file_version.String();
  v.product_version = meta->string_file_info.product_version;
  v.build_sha = meta->build_sha;
  v.compiled_on = meta->compiled_on;
  v.running_since = meta->running_since;
  return v;
}

Result<std::string> VersionText() {
  auto v = CreateVersion();
  HV_RETURN_IF_ERROR(v);
  hv::json::Writer w;
  w.BeginObject();
  w.StringField("name", v->name);
  w.StringField("file_version", v->file_version);
  w.StringField("product_version", v->product_version);
  w.TimeField("lastModifiedOn", v->last_modified_on);
  w.StringField("build_sha", v->build_sha);
  w.TimeField("compiled_on", v->compiled_on);
  w.TimeField("running_since", v->running_since);
  w.EndObject();
  return w.Finish();
}

// Writes nothing when the version record is in error.
Error WriteVersion(io::Writer& out) {
  auto text = VersionText();
  HV_RETURN_IF_ERROR(text);
  return out.Write(*text);
}

Error Create(const RunFunc& run, std::string_view arguments) {
  return Create(run, runtime::ProcessArgs(), StdoutWriter(), StderrWriter(), arguments);
}

// Returns no error after printing help or a version; otherwise the result is that of the writer or
// of run. The first element of os_args is taken as the program name and skipped.
Error Create(const RunFunc& run, const std::vector<std::string>& os_args, io::Writer& out, io::Writer& err,
             std::string_view arguments) {
  // Fixes RunningSince at the start; a broken version text is reported by "Version".
  Metadata meta;
  // On an error meta keeps its defaults, so the other commands still run and only the help texts
  // lack their details.
  if (auto m = GetMetadata(); m.ok()) meta = *m;
  const StringFileInfo& s = meta.string_file_info;

  CLI::App cli(s.description, s.filename);
  cli.set_help_flag("-h,--help", "show help");
  cli.set_version_flag("-v,--version", s.filename + " version " + s.product_version, "print the version");
  cli.footer(std::string(arguments) + (arguments.empty() ? "" : "\n") + "VERSION:\n   " + s.product_version + "\n\nCOMPILED:\n   " +
             meta.compiled_on.FormatRFC3339Nano() + "\n\nCOPYRIGHT:\n   " + s.copyright);
  // The subcommands are registered for the help listing. ParseOptions hands CLI11 nothing but
  // options, so the commands are matched by hand below.
  CLI::App* version_cmd = cli.add_subcommand("Version", "Binary Version Information");
  // CLI11 hides a subcommand whose group name is empty, hence the fallback.
  version_cmd->group(s.product_name.empty() ? "Commands" : s.product_name);
  version_cmd->set_help_flag("-h,--help", "show help");
  cli.add_subcommand("help", "Shows a list of commands or help for one command")->alias("h");

  std::vector<std::string> args;
  // The check keeps begin() + 1 valid when there are no arguments at all.
  if (!os_args.empty()) args.assign(os_args.begin() + 1, os_args.end());
  Split split = SplitOptions(args);
  auto handled = ParseOptions(cli, split.options, out, err);
  HV_RETURN_IF_ERROR(handled);
  if (*handled) return {};

  if (!split.rest.empty() && split.rest.front() == "Version") {
    std::vector<std::string> cmd_args(split.rest.begin() + 1, split.rest.end());
    // Only the options directly after "Version" count: "Version -h" prints its help, while
    // "Version x" ignores the x and prints the version.
    auto cmd_handled = ParseOptions(*version_cmd, SplitOptions(cmd_args).options, out, err);
    HV_RETURN_IF_ERROR(cmd_handled);
    if (*cmd_handled) return {};
    Error e = WriteVersion(out);
    HV_RETURN_IF_ERROR(e);
    // A writer that can be closed is closed after the version text, and an error from Close
    // becomes the result.
    if (auto* closer = dynamic_cast<io::Closer*>(&out)) return closer->Close();
    return {};
  }
  if (!split.rest.empty() && (split.rest.front() == "help" || split.rest.front() == "h")) {
    // Help for any name other than "Version" falls back to the general help.
    if (split.rest.size() > 1 && split.rest[1] == "Version") {
      return out.Write(version_cmd->help());
    }
    return out.Write(cli.help());
  }
  // The command word is still the first element here; leading options and a "--" before it are
  // gone.
  return run(split.rest);
}

}  // namespace hv::app
