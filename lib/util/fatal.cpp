#include "lib/util/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace hv {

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
  std::fflush(stdout);
  std::exit(1);
}

}  // namespace hv
