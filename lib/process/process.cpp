// The portable half of the child-process facility: Windows command-line quoting (pure text,
// tested on every system), the waits over each platform's WaitUntil, and Run on top of Spawn.
#include "lib/process/process.h"

namespace hv::process {

namespace {

// Characters that end an argument (blank, tab, line feed, vertical tab) or start a quoted part.
bool NeedsQuotes(std::string_view arg) {
  return arg.empty() || arg.find_first_of(" \t\n\v\"") != std::string_view::npos;
}

}  // namespace

Result<int> Child::Wait() {
  Result<std::optional<int>> status = WaitUntil(std::nullopt);
  HV_RETURN_IF_ERROR(status);
  return **status;  // without a deadline the wait ends only with a status
}

Result<std::optional<int>> Child::WaitFor(std::chrono::milliseconds limit) {
  return WaitUntil(std::chrono::steady_clock::now() + limit);
}

std::string QuoteWindowsArg(std::string_view arg) {
  if (!NeedsQuotes(arg)) return std::string(arg);  // backslashes are literal outside quotes

  std::string out;
  out.reserve(arg.size() + 2 + arg.size() / 4);
  out.push_back('"');
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // Backslashes before a quote are doubled, and the quote itself is escaped.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // Backslashes before the closing quote are doubled so that it stays a closing quote.
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

std::string BuildWindowsCommandLine(std::string_view exe, const std::vector<std::string>& args) {
  std::string line;
  // The program name is parsed by other rules: everything up to the next blank, or up to
  // the next quote when it begins with one; backslashes are never escapes there. A path
  // cannot contain a double quote, so quoting it when it has blanks is enough.
  if (exe.empty() || exe.find_first_of(" \t") != std::string_view::npos) {
    line.push_back('"');
    line.append(exe);
    line.push_back('"');
  } else {
    line.append(exe);
  }
  for (const std::string& arg : args) {
    line.push_back(' ');
    line.append(QuoteWindowsArg(arg));
  }
  return line;
}

Error CheckSpawnRequest(const std::string& exe, const std::vector<std::string>& args, const SpawnOptions& options) {
  if (exe.find('\0') != std::string::npos) return Error("start " + exe + ": program path contains a NUL byte");
  for (const std::string& a : args) {
    if (a.find('\0') != std::string::npos) return Error("start " + exe + ": argument contains a NUL byte");
  }
  for (const auto& [key, value] : options.env) {
    if (key.empty() || key.find_first_of(std::string_view("=\0", 2)) != std::string::npos ||
        value.find('\0') != std::string::npos) {
      return Error("start " + exe + ": invalid environment variable \"" + key + "\"");
    }
  }
  return Error();
}

Result<RunOutput> Run(const std::string& exe, const std::vector<std::string>& args) {
  SpawnOptions options;
  options.capture_output = true;
  Result<std::unique_ptr<Child>> child = Spawn(exe, args, options);
  HV_RETURN_IF_ERROR(child);
  Result<int> status = (*child)->Wait();
  HV_RETURN_IF_ERROR(status);
  RunOutput out;
  out.stdout_text = (*child)->Stdout();
  out.stderr_text = (*child)->Stderr();
  out.exit_code = *status;
  return out;
}

}  // namespace hv::process
