// The compare-modes command: runs the plugin once per collection mode ("perVM", then
// "bulk") with the same configuration otherwise, asks each for the inventory and the
// relations, and says whether the bytes of each answer agree between the modes. Where they
// do not, the plugin runs once more in perVM mode, so that values that change on the host
// between any two runs (a machine's uptime, a disk that grows) are told apart from
// differences of the mode.
#pragma once

#include <string>
#include <vector>

namespace hv::agentsim {

// Exit statuses of compare-modes.
constexpr int kModesAgree = 0;         // every answer agrees (apart, at most, from values that
                                       // changed on the host, each listed)
constexpr int kModesDiffer = 1;        // an answer differs because of the mode
constexpr int kModeRunFailed = 2;      // a run failed (no plugin, no answer, a status other than
                                       // 200, an unreadable configuration): no verdict
constexpr int kModesInconclusive = 3;  // the host changed between the runs so that the
                                       // difference cannot be told apart: run it again

struct CompareOptions {
  std::string plugin;       // default: hyperv-plugin beside agent-sim
  std::string config;       // default: the built-in demo configuration
  std::string pipe_prefix;  // default: names of agent-sim's own, one set per run
  std::vector<std::string> env;
};

// Runs the comparison, prints what it finds; returns one of the exit statuses above.
int CompareModes(const CompareOptions& options);

}  // namespace hv::agentsim
