// echo-args: a stand-in child program for the process and PowerShell runner tests.
//
// Writes one line per argument received (the program name not included) to standard
// output, each as "arg:" followed by the argument's UTF-8 bytes with every byte outside
// printable ASCII, and the back-slash itself, written as \xHH. So the line shows the exact
// bytes that arrived, whatever the console or code page.
//
// Environment:
//   ECHO_ARGS_STDERR   text written to standard error (as it stands)
//   ECHO_ARGS_FLOOD    a byte count: that many bytes go to standard error and then to
//                      standard output before anything else (to prove both are drained)
//   ECHO_ARGS_STDIN    when set, reads standard input to its end and writes "stdin:<count>"
//   ECHO_ARGS_ENV      a variable name: writes "env:<its escaped value>" or "env:<unset>"
//   ECHO_ARGS_EXIT     the exit status (decimal), 0 when unset
//   ECHO_ARGS_SLEEP_MS milliseconds to wait before exiting (a child that hangs)
//   ECHO_ARGS_BACKGROUND_MS
//                      milliseconds: before exiting, starts a process that holds the same
//                      standard output and error for that long, and writes
//                      "background:<its process id>" (a command that leaves a background
//                      job running with its output)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#else
#include <unistd.h>
#endif

namespace {

std::string Escape(const std::string& arg) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : arg) {
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
    }
  }
  return out;
}

#ifdef _WIN32
std::string Narrow(const wchar_t* s) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, s, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s, -1, out.data(), n, nullptr, nullptr);
  return out;
}

// The arguments as the wide command line holds them, so no code-page conversion is involved.
std::vector<std::string> Arguments(int, char**) {
  std::vector<std::string> out;
  int count = 0;
  wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count);
  if (list == nullptr) return out;
  for (int i = 1; i < count; ++i) out.push_back(Narrow(list[i]));
  LocalFree(list);
  return out;
}

std::string GetVar(const char* name, bool& set) {
  std::wstring wname;
  for (const char* p = name; *p; ++p) wname.push_back(static_cast<wchar_t>(*p));
  wchar_t buffer[32768];
  SetLastError(ERROR_SUCCESS);
  const DWORD n = GetEnvironmentVariableW(wname.c_str(), buffer, 32768);
  set = !(n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND);
  if (n == 0 || n >= 32768) return {};
  return Narrow(buffer);
}
// Starts a copy of this program that only sleeps for `ms` milliseconds, with the same
// standard handles; its process id, or 0 when it could not be started.
unsigned long StartBackground(const std::string& ms) {
  // The copy inherits this environment, changed for it only for the time of the start.
  struct Saved {
    const wchar_t* name;
    std::wstring value;
    bool set;
  };
  std::vector<Saved> saved;
  for (const wchar_t* name : {L"ECHO_ARGS_BACKGROUND_MS", L"ECHO_ARGS_FLOOD", L"ECHO_ARGS_STDIN", L"ECHO_ARGS_ENV",
                              L"ECHO_ARGS_EXIT", L"ECHO_ARGS_STDERR", L"ECHO_ARGS_SLEEP_MS"}) {
    wchar_t buffer[32768];
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
    const bool set = !(n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND);
    saved.push_back({name, set && n < 32768 ? std::wstring(buffer, n) : std::wstring(), set});
    SetEnvironmentVariableW(name, nullptr);
  }
  struct Restore {
    std::vector<Saved>& saved;
    ~Restore() {
      for (const Saved& s : saved) SetEnvironmentVariableW(s.name, s.set ? s.value.c_str() : nullptr);
    }
  } restore{saved};
  std::wstring wms(ms.begin(), ms.end());
  SetEnvironmentVariableW(L"ECHO_ARGS_SLEEP_MS", wms.c_str());
  wchar_t self[32768];
  const DWORD n = GetModuleFileNameW(nullptr, self, 32768);
  if (n == 0 || n >= 32768) return 0;
  std::wstring command_line = L"echo-args";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(self, command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                      &pi)) {
    return 0;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return pi.dwProcessId;
}
#else
unsigned long StartBackground(const std::string& ms) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(ms.c_str())));
    _exit(0);
  }
  return pid > 0 ? static_cast<unsigned long>(pid) : 0;
}

std::vector<std::string> Arguments(int argc, char** argv) { return std::vector<std::string>(argv + 1, argv + argc); }

std::string GetVar(const char* name, bool& set) {
  const char* v = std::getenv(name);
  set = v != nullptr;
  return v ? std::string(v) : std::string();
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
#endif
  bool set = false;
  const std::string flood = GetVar("ECHO_ARGS_FLOOD", set);
  if (set) {
    const std::string chunk(4096, 'x');
    const long total = std::strtol(flood.c_str(), nullptr, 10);
    for (FILE* stream : {stderr, stdout}) {
      for (long left = total; left > 0; left -= static_cast<long>(chunk.size())) {
        const std::size_t n = left < static_cast<long>(chunk.size()) ? static_cast<std::size_t>(left) : chunk.size();
        std::fwrite(chunk.data(), 1, n, stream);
      }
      std::fflush(stream);
    }
  }
  for (const std::string& arg : Arguments(argc, argv)) std::printf("arg:%s\n", Escape(arg).c_str());

  GetVar("ECHO_ARGS_STDIN", set);
  if (set) {
    long count = 0;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) count += static_cast<long>(n);
    std::printf("stdin:%ld\n", count);
  }
  const std::string env_name = GetVar("ECHO_ARGS_ENV", set);
  if (set) {
    bool env_set = false;
    const std::string value = GetVar(env_name.c_str(), env_set);
    std::printf("env:%s\n", env_set ? Escape(value).c_str() : "<unset>");
  }
  std::fflush(stdout);

  const std::string err = GetVar("ECHO_ARGS_STDERR", set);
  if (set) {
    std::fwrite(err.data(), 1, err.size(), stderr);
    std::fflush(stderr);
  }
  const std::string background_ms = GetVar("ECHO_ARGS_BACKGROUND_MS", set);
  if (set) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::printf("background:%lu\n", StartBackground(background_ms));
    std::fflush(stdout);
  }
  const std::string sleep_ms = GetVar("ECHO_ARGS_SLEEP_MS", set);
  if (set) std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(sleep_ms.c_str())));
  const std::string exit_text = GetVar("ECHO_ARGS_EXIT", set);
  return set ? std::atoi(exit_text.c_str()) : 0;
}
