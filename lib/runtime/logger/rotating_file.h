// A log file that is rotated when it would grow past a size limit.
//
// The live file keeps its name. On rotation it is renamed to
//   <folder>/<name without extension>-<UTC time YYYY-MM-DDTHH-MM-SS.mmm><extension>
// (tool.exe.log -> tool.exe-2026-01-21T08-20-28.123.log), compressed to that name plus
// ".gz" (gzip, the uncompressed copy removed once the gzip file is complete), and old
// rotated files beyond the count or age limit are deleted. All of this happens
// synchronously inside the Write call that crossed the limit.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/util/error.h"
#include "lib/util/io.h"

namespace hv::logger {

struct RotatingFileOptions {
  std::string filename;                               // UTF-8 path of the live file
  std::uint64_t max_bytes = 20ull * 1024 * 1024;      // size limit of the live file
  int max_backups = 5;                                // rotated files kept; 0 or less keeps all
  int max_age_days = 30;                              // rotated files older are deleted; 0 or less keeps all
  bool compress = true;                               // gzip rotated files
  std::function<std::chrono::system_clock::time_point()> now;  // clock; system clock when empty
};

class RotatingFile final : public io::WriteCloser {
 public:
  explicit RotatingFile(RotatingFileOptions options);
  ~RotatingFile() override;
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;

  // Appends data as one write to the live file, opening it first (in append mode) when
  // needed. When data would take the file past max_bytes, the file is rotated first; a
  // single write larger than max_bytes goes whole into a fresh file.
  Error Write(std::string_view data) override;
  // Closes the live file; a later Write opens it again.
  Error Close() override;
  // Rotates now: the live file (when it exists) becomes a rotated file and a new one is
  // started.
  Error Rotate();

  const RotatingFileOptions& options() const { return options_; }

 private:
  std::chrono::system_clock::time_point Now() const;
  Error OpenExistingOrNew(std::size_t next_write);
  Error OpenNew();
  Error RotateLocked();
  void CloseLocked();
  // Compresses leftover rotated files and deletes those beyond the limits.
  void Mill();
  struct Backup {
    std::chrono::system_clock::time_point time;
    std::filesystem::path path;
    bool compressed;
  };
  std::vector<Backup> ListBackups() const;

  RotatingFileOptions options_;
  std::filesystem::path path_;
  std::string prefix_;  // file name without extension, then "-"
  std::string ext_;     // extension of the live file, dot included
  std::mutex mu_;
  std::ofstream file_;
  bool open_ = false;
  std::uint64_t size_ = 0;
};

// Compresses src into the gzip file dst (created or replaced). On failure dst is removed.
Error GzipFile(const std::filesystem::path& src, const std::filesystem::path& dst);

// A path from UTF-8 text, and back.
std::filesystem::path PathFromUtf8(std::string_view text);
std::string PathToUtf8(const std::filesystem::path& path);

}  // namespace hv::logger
