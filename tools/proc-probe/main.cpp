// proc-probe PID|NAME: prints one line of figures of a running process for soak runs,
//   pid=1234 resident_kib=10240 fds=12 threads=6
// (fresh_handle=... in place of fds on Windows). Exits 1 with the reason when it cannot.
#include <cstdio>
#include <string>

#include "tools/proc-probe/probe.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: proc-probe PID|EXECUTABLE-NAME\n");
    return 2;
  }
  hv::Result<hv::probe::ProcessFigures> f = hv::probe::ProbeProcess(argv[1]);
  if (!f.ok()) {
    std::fprintf(stderr, "proc-probe: %s\n", f.error().Text().c_str());
    return 1;
  }
  std::printf("pid=%lld resident_kib=%llu %s=%llu threads=%u\n", static_cast<long long>(f->pid),
              static_cast<unsigned long long>(f->resident_bytes / 1024), std::string(hv::probe::HandlesLabel()).c_str(),
              static_cast<unsigned long long>(f->handles), f->threads);
  return 0;
}
