// Figures from /proc (Linux).
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "tools/proc-probe/probe.h"

namespace hv::probe {

namespace {

namespace fs = std::filesystem;

// Accepts the text only if from_chars consumes all of it and the value is positive, so "12a", "",
// "0" and "-5" all give nullopt. FindByName relies on this to pick the process directories out of
// /proc, and ProbeProcess to tell an id from a name.
std::optional<std::int64_t> ParsePid(std::string_view text) {
  std::int64_t pid = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (ec != std::errc() || end != text.data() + text.size() || pid <= 0) return std::nullopt;
  return pid;
}

// The value of a "Key:  123 kB" line of /proc/PID/status, in the line's own unit.
std::optional<std::uint64_t> StatusValue(const std::string& status, std::string_view key) {
  std::size_t at = 0;
  while (at < status.size()) {
    std::size_t eol = status.find('\n', at);
    if (eol == std::string::npos) eol = status.size();
    std::string_view line(status.data() + at, eol - at);
    // The colon must follow the key directly, so "Vm" does not match a "VmRSS:" line. The size
    // test comes first because it keeps line[key.size()] inside the line.
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == ':') {
      line.remove_prefix(key.size() + 1);
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
      std::uint64_t v = 0;
      // Parsing stops at the first character that is no digit, so "10240 kB" gives 10240.
      if (std::from_chars(line.data(), line.data() + line.size(), v).ec == std::errc()) return v;
      return std::nullopt;
    }
    at = eol + 1;
  }
  return std::nullopt;
}

Result<std::int64_t> FindByName(std::string_view name) {
  std::vector<std::int64_t> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    auto pid = ParsePid(entry.path().filename().string());
    if (!pid) continue;
    // An exe link that cannot be read only skips that process. With its own error code it cannot
    // be mistaken below for a failure to list /proc.
    std::error_code link_ec;
    const fs::path exe = fs::read_symlink(entry.path() / "exe", link_ec);
    if (!link_ec && exe.filename() == name) found.push_back(*pid);
  }
  if (ec) return Error("cannot list /proc: " + ec.message(), OsCode::Errno(ec.value()));
  if (found.empty()) return Error("no process runs " + std::string(name));
  if (found.size() > 1) return Error("several processes run " + std::string(name));
  return found.front();
}

}  // namespace

std::string_view HandlesLabel() { return "fds"; }

Result<ProcessFigures> ProbeProcess(std::string_view pid_or_name) {
  ProcessFigures f;
  if (auto pid = ParsePid(pid_or_name)) {
    f.pid = *pid;
  } else {
    HV_ASSIGN_OR_RETURN(f.pid, FindByName(pid_or_name));
  }
  const fs::path dir = fs::path("/proc") / std::to_string(f.pid);
  std::ifstream in(dir / "status");
  if (!in) return Error("cannot read " + (dir / "status").string() + ": " + std::strerror(errno), OsCode::Errno(errno));
  const std::string status((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto rss_kib = StatusValue(status, "VmRSS");
  const auto threads = StatusValue(status, "Threads");
  // Kernel threads have no VmRSS line, so probing one by its id ends here.
  if (!rss_kib || !threads) return Error("no VmRSS or Threads in " + (dir / "status").string());
  f.resident_bytes = *rss_kib * 1024;
  f.threads = static_cast<std::uint32_t>(*threads);
  std::error_code ec;
  // Advancing with increment(ec) puts a failure into ec instead of throwing. The loop then stops,
  // and the check below returns an error rather than a partial count.
  for (auto it = fs::directory_iterator(dir / "fd", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    ++f.handles;
  }
  if (ec) return Error("cannot list " + (dir / "fd").string() + ": " + ec.message(), OsCode::Errno(ec.value()));
  return f;
}

}  // namespace hv::probe
