/*
 * Runs the plugin in perVM mode and then in bulk mode on one configuration and compares the two
 * sets of answers byte for byte. CompareModes checks the configuration, makes a temporary folder
 * and calls RunMode, which writes a copy of the configuration with the mode set, runs an Agent to
 * its end and returns the recorded answers. If a body differs, a second perVM run follows, so that
 * the bulk run lies between two perVM runs in time and CompareBracketed can judge it against both.
 * Answers are matched by index, so all runs must send the requests of kCompared in the same order.
 */
#include "tools/agent-sim/compare_modes.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <system_error>

#include "lib/json/file_read.h"
#include "lib/util/strings.h"
#include "src/config/config.h"
#include "tools/agent-sim/agent.h"
#include "tools/agent-sim/compare.h"

namespace hv::agentsim {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kPerVM = "perVM";
constexpr const char* kBulk = "bulk";
// Longer lists are cut after this many lines and the rest is counted: 13 changed values print ten
// lines and "and 3 more".
constexpr std::size_t kChangedShown = 10;

// The requests compared, by name and alias.
struct Compared {
  const char* name;
  const char* alias;
};
// The position here is also the index into record.answers, as RunMode sends the requests in this
// order. A further entry would need its own key name in the message of CompareModes, which takes
// whatever is not "@inventory" for relationsInfo.
constexpr Compared kCompared[] = {{"inventory", "@inventory"}, {"relations", "@relations"}};

// Flushes after each line, so that progress shows while a run is still going even if standard
// output is a pipe or a file.
void Say(const std::string& text) { std::cout << text << '\n' << std::flush; }

// The configuration with "collectionMode" (in whatever case the file writes it) set to mode.
std::string ConfigFor(const Json& config, const char* mode) {
  // Builds a new object instead of assigning to the key, because the file may spell it
  // "CollectionMode" or hold several spellings at once. All of them are dropped and exactly one is
  // added at the end; the other keys keep their order. Only the top level is searched.
  Json out = Json::object();
  for (auto it = config.begin(); it != config.end(); ++it) {
    if (util::ToLowerAscii(it.key()) != "collectionmode") out[it.key()] = it.value();
  }
  out["collectionMode"] = mode;
  return out.dump(2);
}

struct ModeRun {
  std::string mode;
  SessionRecord record;
  // Stays false until all checks of RunMode have passed. Callers must test it before they index
  // record.answers.
  bool ok = false;
};

// Runs the plugin in mode and keeps its answers; prints one line about them, or why the run
// failed.
ModeRun RunMode(const CompareOptions& options, const std::filesystem::path& folder, const Json& config, const char* mode,
            int round) {
  ModeRun run;
  run.mode = mode;
  // The round keeps the files of the two perVM runs apart: config-perVM-1.json and
  // config-perVM-2.json.
  const std::filesystem::path config_path = folder / (std::string("config-") + mode + "-" + std::to_string(round) + ".json");
  // The stream is a temporary that closes at the end of this statement, so the file is written out
  // before the agent starts the plugin with it.
  std::ofstream(config_path, std::ios::binary) << ConfigFor(config, mode);

  Options o;
  o.plugin = options.plugin;
  o.config = config_path.string();
  // A prefix "x" gives x-perVM-1, x-bulk-1 and x-perVM-2, so no run meets the pipes of an earlier
  // one. An empty prefix leaves the default of Options.
  if (!options.pipe_prefix.empty()) o.pipe_prefix = options.pipe_prefix + "-" + mode + "-" + std::to_string(round);
  // An HP_COLLECTIONMODE of agent-sim's environment or of --env would choose the mode of
  // every run: the run's own replaces it.
  for (const auto& kv : options.env) {
    // An entry without "=" counts as a name as a whole, because find gives npos and substr then
    // takes all of it.
    if (util::ToLowerAscii(kv.substr(0, kv.find('='))) != "hp_collectionmode") o.env.push_back(kv);
  }
  o.env.push_back(std::string("HP_COLLECTIONMODE=") + mode);
  for (const auto& c : kCompared) o.requests.emplace_back(c.alias);
  o.silent = true;
  Say(std::string("compare-modes: running the plugin in ") + mode + " mode" + (round > 1 ? " again" : ""));
  const auto start = std::chrono::steady_clock::now();
  {
    // The inner scope destroys the agent before the time is taken, so its teardown is part of the
    // seconds shown. The record is fetched before that, and the run is judged by the record rather
    // than by what Run returns.
    Agent agent(o);
    agent.Run();
    run.record = agent.Record();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::vector<std::string> problems;
  std::ostringstream line;
  line << "compare-modes: " << mode << (round > 1 ? " again" : "") << ":";
  for (const auto& answer : run.record.answers) {
    if (!answer.answered) {
      // Without an answer there is no status or body to report, so this one is left out of the
      // summary line.
      problems.push_back("the request " + answer.path + " failed: " + answer.error);
      continue;
    }
    line << ' ' << answer.path << " HTTP " << answer.status << ", " << answer.body.size() << " bytes;";
    if (answer.status != 200) {
      // Escaping comes before the cut, so the limit of 300 counts the characters that are printed.
      std::string body = Escaped(answer.body);
      if (body.size() > 300) body = body.substr(0, 300) + "...";
      problems.push_back("the request " + answer.path + " was answered with HTTP " + std::to_string(answer.status) +
                         ": " + body);
    }
  }
  char took[32];
  std::snprintf(took, sizeof took, " %.1f s", seconds);
  Say(line.str() + took);
  problems.insert(problems.end(), run.record.failures.begin(), run.record.failures.end());
  // CompareModes indexes the answers by their position in kCompared, so a run that returns another
  // number of them must not pass as ok. This text is added only when no other problem already
  // explains the shortfall.
  if (run.record.answers.size() != std::size(kCompared) && problems.empty()) problems.push_back("no answers came back");
  if (!problems.empty()) {
    Say(std::string("compare-modes: the ") + mode + " run failed:");
    for (const auto& p : problems) Say("  " + p);
    Say("  the plugin's exit status: " + (run.record.exit_status.empty() ? std::string("unknown") : run.record.exit_status));
    if (!run.record.log_tail.empty()) {
      Say("  its last log records:");
      for (const auto& r : run.record.log_tail) Say("    " + r);
    }
    return run;
  }
  run.ok = true;
  return run;
}

void SayDifference(const std::string& left_name, const std::string& left, const std::string& right_name,
                   const std::string& right) {
  auto d = FindFirstDifference(left, right);
  if (!d) return;
  std::ostringstream out;
  out << "  first difference at byte " << d->offset << " (line " << d->line << ", column " << d->column << ")";
  if (!d->path.empty()) out << ", in " << d->path;
  out << "; " << left_name << ' ' << left.size() << " bytes, " << right_name << ' ' << right.size() << " bytes";
  Say(out.str());
  // Pads the shorter name so that both excerpts start in the same column: "bulk" gets one blank to
  // match "perVM".
  const std::size_t width = std::max(left_name.size(), right_name.size());
  Say("    " + left_name + ": " + std::string(width - left_name.size(), ' ') + d->left);
  Say("    " + right_name + ": " + std::string(width - right_name.size(), ' ') + d->right);
  // The 2 stands for the ": " after the name. With width 5 and marker 7, 14 blanks follow the
  // indent and the caret falls under the character at index 7 of the excerpts.
  Say("    " + std::string(width + 2 + d->marker, ' ') + "^");
}

void SayChanged(const std::vector<ChangedValue>& changed) {
  for (std::size_t i = 0; i < changed.size() && i < kChangedShown; ++i) {
    const auto& c = changed[i];
    Say("    " + (c.path.empty() ? std::string("(the whole answer)") : c.path) + ": perVM " + c.before + ", bulk " +
        c.other + ", perVM again " + c.after);
  }
  if (changed.size() > kChangedShown) Say("    and " + std::to_string(changed.size() - kChangedShown) + " more");
}

}  // namespace

int CompareModes(const CompareOptions& options) {
  std::string text = kDemoConfig;
  if (!options.config.empty()) {
    json::FileContent read = json::ReadWholeFile(options.config, config::kMaxConfigFileBytes);
    if (read.failure != json::ReadFailure::kNone) {
      Say("compare-modes: cannot read the configuration: " + read.cause.Text());
      return kModeRunFailed;
    }
    text = std::move(read.data);
  }
  // With exceptions turned off, bad JSON gives a discarded value instead of a throw. An object is
  // required because ConfigFor copies it key by key.
  const Json config = Json::parse(text, nullptr, false);
  if (config.is_discarded() || !config.is_object()) {
    Say("compare-modes: the configuration " + (options.config.empty() ? std::string("(built in)") : options.config) +
        " is not a JSON object");
    return kModeRunFailed;
  }
  // Checked before the plugin is started, so a configuration that lacks one of the paths costs no
  // run.
  for (const auto& c : kCompared) {
    if (ConfiguredRequestPath(text, c.alias).empty()) {
      Say(std::string("compare-modes: the configuration names no ") + c.name + " path (PluginPath." +
          (std::string(c.alias) == "@inventory" ? "inventory" : "relationsInfo") + ")");
      return kModeRunFailed;
    }
  }

  const std::string unique = std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 1000000007);
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("agent-sim-compare-" + unique);
  std::filesystem::create_directories(folder);
  // Removes the folder on each return below, failed runs included. The error_code overload keeps
  // the destructor from throwing, and a folder that cannot be removed does not change the verdict.
  struct RemoveFolder {
    std::filesystem::path path;
    ~RemoveFolder() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } remove_folder{folder};

  Say("compare-modes: the same configuration (" +
      (options.config.empty() ? std::string("the built-in demo configuration") : options.config) +
      ") in each collection mode; comparing the answers to the inventory and relations requests");
  const ModeRun per_vm = RunMode(options, folder, config, kPerVM, 1);
  if (!per_vm.ok) return kModeRunFailed;
  const ModeRun bulk = RunMode(options, folder, config, kBulk, 1);
  if (!bulk.ok) return kModeRunFailed;

  // Indexing both records is in range because each run was ok and so holds one answer per entry of
  // kCompared.
  std::vector<std::size_t> differing;
  for (std::size_t i = 0; i < std::size(kCompared); ++i) {
    if (per_vm.record.answers[i].body != bulk.record.answers[i].body) differing.push_back(i);
  }
  std::optional<ModeRun> again;
  if (!differing.empty()) {
    Say("compare-modes: the answers differ; running the plugin in perVM mode once more, to tell values that change "
        "on the host between any two runs from differences of the mode");
    again = RunMode(options, folder, config, kPerVM, 2);
    if (!again->ok) return kModeRunFailed;
  }

  // The worst result wins: kModesDiffer is never replaced, and kModesInconclusive is set only over
  // kModesAgree. Inventory without a verdict and relations that differ give 1, in either order.
  int status = kModesAgree;
  for (std::size_t i = 0; i < std::size(kCompared); ++i) {
    const std::string name = std::string(kCompared[i].name) + " (" + per_vm.record.answers[i].path + ")";
    const std::string& first = per_vm.record.answers[i].body;
    const std::string& other = bulk.record.answers[i].body;
    if (first == other) {
      Say(name + ": the modes agree (" + std::to_string(first.size()) + " bytes)");
      continue;
    }
    // The second perVM run exists here: this point is reached only if the bodies differ, which is
    // also what put an index into differing.
    const std::string& second = again->record.answers[i].body;
    if (first == second) {
      Say(name + ": the modes DIFFER (two perVM runs gave the same bytes, the bulk run others)");
      SayDifference("perVM", first, "bulk", other);
      status = kModesDiffer;
      continue;
    }
    // The arguments stand in the order of time, perVM, bulk, perVM, so a value that moves steadily
    // on the host, say 100, 130, 160, has its bulk value in the middle.
    const Bracketed verdict = CompareBracketed(first, other, second, "perVM", "bulk");
    switch (verdict.verdict) {
      case Bracketed::Verdict::kAgree:
        Say(name + ": the modes agree apart from " + std::to_string(verdict.changed.size()) +
            " values that changed on the host between the runs (each bulk value lies between the two perVM values):");
        SayChanged(verdict.changed);
        break;
      case Bracketed::Verdict::kDiffer:
        Say(name + ": the modes DIFFER at " + (verdict.path.empty() ? std::string("the top level") : verdict.path) +
            " (" + verdict.reason + "), where the two perVM runs agree");
        SayDifference("perVM", first, "bulk", other);
        if (!verdict.changed.empty()) {
          Say("  values that changed on the host between the runs besides:");
          SayChanged(verdict.changed);
        }
        status = kModesDiffer;
        break;
      case Bracketed::Verdict::kInconclusive:
        Say(name + ": NO VERDICT: the host's answer changed between the two perVM runs so that the bulk answer cannot "
            "be judged" + (verdict.path.empty() ? std::string() : " at " + verdict.path) + " (" + verdict.reason + ")");
        SayDifference("perVM", first, "bulk", other);
        SayChanged(verdict.changed);
        if (status == kModesAgree) status = kModesInconclusive;
        break;
    }
  }
  switch (status) {
    case kModesAgree:
      Say("compare-modes: the collection modes agree on this host (exit status 0)");
      break;
    case kModesDiffer:
      Say("compare-modes: the collection modes DIFFER on this host (exit status 1): set \"collectionMode\": \"perVM\" "
          "in the plugin's configuration and report this output");
      break;
    // Only kModesInconclusive arrives here, as failed runs have returned earlier.
    default:
      Say("compare-modes: no verdict (exit status 3): the host changed while the runs ran; run compare-modes again");
      break;
  }
  return status;
}

}  // namespace hv::agentsim
