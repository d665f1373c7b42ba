/*
 * Ends the process on a fatal error and gives registered callbacks a short chance to run first.
 * FatalLine writes a stamped line to stderr and calls ExitNow, which runs the callbacks held in
 * one mutex-guarded list, flushes the standard streams and leaves through _Exit.
 */
#include "lib/util/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <mutex>
#include <vector>

namespace hv {
namespace {

struct ExitFlushes {
  std::mutex mu;
  std::vector<ExitFlush> flushes;
};

// Never destroyed: ExitNow may run while other threads still register or log.
ExitFlushes& TheExitFlushes() {
  static auto* flushes = new ExitFlushes();
  return *flushes;
}

}  // namespace

void AddExitFlush(ExitFlush flush) {
  ExitFlushes& f = TheExitFlushes();
  std::lock_guard lock(f.mu);
  f.flushes.push_back(std::move(flush));
}

void RunExitFlushes(std::chrono::steady_clock::time_point deadline) {
  std::vector<ExitFlush> flushes;
  {
    ExitFlushes& f = TheExitFlushes();
    std::lock_guard lock(f.mu);
    // Copied so that the callbacks run without the lock; one that calls AddExitFlush would
    // otherwise deadlock on mu.
    flushes = f.flushes;
  }
  for (const ExitFlush& flush : flushes) {
    // The deadline is checked only between callbacks; one that overruns it is not interrupted.
    if (std::chrono::steady_clock::now() >= deadline) break;
    try {
      flush(deadline);
    } catch (...) {  // ending anyway
    }
  }
}

void ExitNow(int status) {
  RunExitFlushes(std::chrono::steady_clock::now() + kExitFlushLimit);
  // _Exit is not required to write out buffered output, so it is flushed here.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(stdout);
  std::fflush(stderr);
  // No atexit handlers, no static destructors: nothing left can hold the end back.
  std::_Exit(status);
}

void WriteStderrLine(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  std::string line(stamp);
  line.append(message);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void FatalLine(std::string_view message) {
  WriteStderrLine(message);
  ExitNow(1);
}

}  // namespace hv
