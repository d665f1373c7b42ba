/*
 * Appends log text to a live file and, when a write would pass the size limit, moves that file
 * aside under a time-stamped name and starts an empty one. Write opens the file on first use; that
 * step and the size check both lead to RotateLocked, which renames, reopens and then lets Mill
 * delete and compress old files. Rotated files are not tracked in memory: their names in the
 * folder are the only record, read afresh at each rotation. The public calls take the mutex once,
 * and the private helpers rely on it being held.
 */
#include "lib/runtime/logger/rotating_file.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <system_error>

#include "lib/runtime/logger/utc_time.h"
#include "lib/util/format.h"

namespace hv::logger {
namespace fs = std::filesystem;

std::filesystem::path PathFromUtf8(std::string_view text) {
  // Going through char8_t makes the path read the bytes as UTF-8; plain char would be taken in the
  // ANSI code page on Windows.
  return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string PathToUtf8(const std::filesystem::path& path) {
  const std::u8string u8 = path.u8string();
  return std::string(reinterpret_cast<const char*>(u8.data()), u8.size());
}

// Works in 64 KiB pieces, so memory use does not grow with the log. An empty source still gives a
// valid gzip file, because its first read already reports the end and finishes the stream.
Error GzipFile(const fs::path& src, const fs::path& dst) {
  std::ifstream in(src, std::ios::binary);
  if (!in) return Errorf("failed to open %s for compression", PathToUtf8(src));
  std::ofstream out(dst, std::ios::binary | std::ios::trunc);
  if (!out) return Errorf("failed to create %s", PathToUtf8(dst));

  z_stream zs{};
  // 15 window bits + 16: a gzip header and trailer around the deflate stream.
  if (deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    out.close();
    std::error_code ec;
    fs::remove(dst, ec);
    return Error("failed to start gzip compression");
  }
  std::array<char, 64 * 1024> inbuf{};
  std::array<unsigned char, 64 * 1024> outbuf{};
  Error failure;
  int flush = Z_NO_FLUSH;
  do {
    in.read(inbuf.data(), inbuf.size());
    const std::streamsize got = in.gcount();
    // A short last read sets eofbit and failbit together, so only badbit marks a real read error.
    if (in.bad()) {
      failure = Errorf("failed to read %s", PathToUtf8(src));
      break;
    }
    // 100 KiB takes two rounds: 65536 bytes without a flush, then 36864 with Z_FINISH. A source of
    // exactly 64 KiB shows its end only on a second read of 0 bytes, which then finishes the
    // stream.
    flush = in.eof() ? Z_FINISH : Z_NO_FLUSH;
    zs.next_in = reinterpret_cast<Bytef*>(inbuf.data());
    zs.avail_in = static_cast<uInt>(got);
    // A full output buffer may mean deflate has more to give, so it is called again until it
    // leaves room; by then the input is used up as well.
    do {
      zs.next_out = outbuf.data();
      zs.avail_out = static_cast<uInt>(outbuf.size());
      const int rc = deflate(&zs, flush);
      // Z_BUF_ERROR is not a failure here: it only says that the previous call had already
      // delivered everything, and 0 bytes are written.
      if (rc == Z_STREAM_ERROR) {
        failure = Error("gzip compression failed");
        break;
      }
      const std::size_t have = outbuf.size() - zs.avail_out;
      out.write(reinterpret_cast<const char*>(outbuf.data()), static_cast<std::streamsize>(have));
      if (!out) {
        failure = Errorf("failed to write %s", PathToUtf8(dst));
        break;
      }
    } while (zs.avail_out == 0);
  } while (failure.ok() && flush != Z_FINISH);
  deflateEnd(&zs);
  // Closing flushes the last buffered bytes, so success is known only after this; Mill deletes the
  // source on the strength of it.
  out.close();
  if (failure.ok() && !out) failure = Errorf("failed to write %s", PathToUtf8(dst));
  if (!failure.ok()) {
    std::error_code ec;
    fs::remove(dst, ec);
  }
  return failure;
}

RotatingFile::RotatingFile(RotatingFileOptions options) : options_(std::move(options)) {
  path_ = PathFromUtf8(options_.filename);
  const std::string base = PathToUtf8(path_.filename());
  ext_ = PathToUtf8(path_.extension());
  // "app.log" gives the extension ".log" and the prefix "app-"; the live name itself never starts
  // with that prefix, so ListBackups cannot pick it up.
  prefix_ = base.substr(0, base.size() - ext_.size()) + "-";
}

RotatingFile::~RotatingFile() {
  std::lock_guard lock(mu_);
  CloseLocked();
}

std::chrono::system_clock::time_point RotatingFile::Now() const {
  return options_.now ? options_.now() : std::chrono::system_clock::now();
}

Error RotatingFile::Write(std::string_view data) {
  std::lock_guard lock(mu_);
  if (!open_) {
    HV_RETURN_IF_ERROR(OpenExistingOrNew(data.size()));
  }
  // With a limit of 100 and 90 bytes present, 10 more still fit and 11 rotate. If opening has just
  // rotated, size_ is 0 and this does not rotate a second time.
  if (size_ > 0 && size_ + data.size() > options_.max_bytes) {
    HV_RETURN_IF_ERROR(RotateLocked());
  }
  file_.write(data.data(), static_cast<std::streamsize>(data.size()));
  file_.flush();
  if (!file_) {
    // Start afresh on the next write rather than writing to a stream in a failed state.
    CloseLocked();
    return Errorf("failed to write log file %s", options_.filename);
  }
  size_ += data.size();
  return Error();
}

Error RotatingFile::Close() {
  std::lock_guard lock(mu_);
  CloseLocked();
  return Error();
}

Error RotatingFile::Rotate() {
  std::lock_guard lock(mu_);
  return RotateLocked();
}

void RotatingFile::CloseLocked() {
  if (open_) file_.close();
  file_.clear();
  open_ = false;
  // The next open measures the file again, so no count has to survive the close.
  size_ = 0;
}

Error RotatingFile::OpenExistingOrNew(std::size_t next_write) {
  std::error_code ec;
  const auto status = fs::status(path_, ec);
  if (ec || !fs::exists(status)) return OpenNew();
  const auto existing = fs::file_size(path_, ec);
  if (ec) return OpenNew();
  if (existing > 0 && existing + next_write > options_.max_bytes) return RotateLocked();
  file_.open(path_, std::ios::binary | std::ios::app);
  if (!file_) {
    file_.clear();
    return OpenNew();
  }
  open_ = true;
  size_ = existing;
  return Error();
}

Error RotatingFile::OpenNew() {
  std::error_code ec;
  // An error here is not reported by itself; the open below then fails and reports it.
  if (path_.has_parent_path()) fs::create_directories(path_.parent_path(), ec);
  file_.clear();
  file_.open(path_, std::ios::binary | std::ios::trunc);
  if (!file_) {
    file_.clear();
    return Errorf("can't open new logfile %s", options_.filename);
  }
  open_ = true;
  size_ = 0;
  return Error();
}

Error RotatingFile::RotateLocked() {
  // Must come before the rename: it flushes pending text, and Windows refuses to rename a file
  // held open without delete sharing.
  CloseLocked();
  std::error_code ec;
  if (fs::exists(path_, ec)) {
    // A distinct name even when two rotations fall in the same millisecond.
    auto when = Now();
    fs::path rotated;
    for (;;) {
      rotated = path_.parent_path() / PathFromUtf8(prefix_ + FileTimeStamp(when) + ext_);
      fs::path gz = rotated;
      gz += ".gz";
      // The ".gz" name is checked too, since Mill may already have compressed and removed the
      // plain file. If .123 is taken, .124 is tried.
      if (!fs::exists(rotated, ec) && !fs::exists(gz, ec)) break;
      when += std::chrono::milliseconds(1);
    }
    fs::rename(path_, rotated, ec);
    // Returning before OpenNew matters, because that would truncate the text still stored under
    // the live name.
    if (ec) return Errorf("can't rename log file %s: %s", options_.filename, ec.message());
  }
  Error err = OpenNew();
  Mill();
  return err;
}

std::vector<RotatingFile::Backup> RotatingFile::ListBackups() const {
  std::vector<Backup> out;
  std::error_code ec;
  const fs::path folder = path_.has_parent_path() ? path_.parent_path() : fs::path(".");
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::string name = PathToUtf8(it->path().filename());
    bool compressed = false;
    if (name.size() > 3 && name.ends_with(".gz")) {
      compressed = true;
      name.resize(name.size() - 3);
    }
    // The length test keeps prefix and extension from overlapping, which would make the unsigned
    // subtraction below wrap around.
    if (!name.starts_with(prefix_) || !name.ends_with(ext_) || name.size() < prefix_.size() + ext_.size()) continue;
    const auto stamp = std::string_view(name).substr(prefix_.size(), name.size() - prefix_.size() - ext_.size());
    // Only an exact time stamp counts, so a neighbour such as "app-notes.log" is never deleted by
    // Mill.
    if (auto when = ParseFileTimeStamp(stamp)) out.push_back({*when, it->path(), compressed});
  }
  // Newest first, so that Mill's count reaches the oldest files last and equal stamps lie next to
  // each other.
  std::sort(out.begin(), out.end(), [](const Backup& a, const Backup& b) { return a.time > b.time; });
  return out;
}

void RotatingFile::Mill() {
  std::vector<Backup> backups = ListBackups();
  std::error_code ec;
  const auto cutoff = Now() - std::chrono::hours(24) * std::max(options_.max_age_days, 0);
  std::vector<Backup> keep;
  std::size_t distinct = 0;
  std::chrono::system_clock::time_point last{};
  for (const Backup& b : backups) {
    // A time stamp held by both a plain and a ".gz" file counts once.
    if (distinct == 0 || b.time != last) ++distinct;
    last = b.time;
    const bool too_many = options_.max_backups > 0 && distinct > static_cast<std::size_t>(options_.max_backups);
    const bool too_old = options_.max_age_days > 0 && b.time < cutoff;
    if (too_many || too_old) {
      fs::remove(b.path, ec);
    } else {
      keep.push_back(b);
    }
  }
  if (!options_.compress) return;
  for (const Backup& b : keep) {
    // A plain file beside a ".gz" of the same stamp is compressed again, replacing a gzip file
    // that may be incomplete.
    if (b.compressed) continue;
    fs::path gz = b.path;
    gz += ".gz";
    if (GzipFile(b.path, gz).ok()) fs::remove(b.path, ec);
  }
}

}  // namespace hv::logger
