// The simulated WMI provider's host process, seen from the program it serves: started on
// first use, asked one request at a time over a pipe (sim/provider_wire.h frames), and never
// outliving the program.
//
// The host is started with its standard input and output on one duplex pipe (its standard
// error is the program's), in a job object that kills it when the program's handle to the
// job closes; it also ends by itself when the pipe closes. Only the pipe's end and the
// standard error are inherited. A host that ends, answers a frame beyond
// wire::kMaxAnswer or does not answer within the answer limit is stopped, and the request
// fails; the next request starts a fresh host.
#pragma once

#include <windows.h>

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/util/error.h"
#include "lib/util/win32/unique.h"

namespace hv::sim {

class ProviderProcess {
 public:
  // How long an answer may take: the first one reads the host, which takes seconds on the
  // largest generated hosts under Wine.
  static constexpr std::chrono::milliseconds kAnswerLimit{std::chrono::minutes(5)};

  // program: the host program (a full path); args: its arguments.
  ProviderProcess(std::wstring program, std::vector<std::string> args,
                  std::chrono::milliseconds answer_limit = kAnswerLimit);
  ~ProviderProcess();  // closes the pipe and ends the host
  ProviderProcess(const ProviderProcess&) = delete;
  ProviderProcess& operator=(const ProviderProcess&) = delete;

  // Sends one request and returns its answer (frames without their length).
  Result<std::string> Ask(std::string_view request);

  // The running host's process id; 0 when none runs.
  DWORD HostProcessId();

 private:
  Error Start();
  // Closes the pipe and ends the host: after it has had two seconds to end by itself
  // (graceful), or at once.
  void Stop(bool graceful);
  Error Transfer(bool write, char* data, std::size_t size, std::chrono::steady_clock::time_point deadline);

  const std::wstring program_;
  const std::vector<std::string> args_;
  const std::chrono::milliseconds answer_limit_;
  std::mutex mu_;
  win32::UniqueHandle job_;
  win32::UniqueHandle process_;
  DWORD process_id_ = 0;
  win32::UniqueHFile pipe_;
  win32::UniqueHandle event_;
};

// The full path of a file in the folder of a loaded module (nullptr: the program's own file).
Result<std::wstring> FileBesideModule(HMODULE module, std::wstring_view file_name);

}  // namespace hv::sim
