/*
 * Makes a random UUID string. GetTransactionID fills 16 bytes from the system source, or from a
 * per-thread generator when that throws, then stamps the fixed bits and writes the bytes in order.
 * The only state shared between threads is the atomic counter that helps seed the generator.
 */
#include "lib/util/transaction_id.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <thread>

namespace hv::util {
namespace {

// Fills 16 bytes from the system random source; false when it cannot be used.
bool SystemRandom(std::array<std::uint8_t, 16>& bytes) {
  try {
    // One device per thread, so draws need no lock. It is constructed inside the try, and a
    // constructor that throws is run again on the next call.
    static thread_local std::random_device device;
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
      const std::uint32_t v = device();
      for (std::size_t j = 0; j < 4; ++j) bytes[i + j] = static_cast<std::uint8_t>(v >> (8 * j));
    }
    return true;
  } catch (...) {
    // Some bytes may already be written; FallbackRandom overwrites all 16.
    return false;
  }
}

void FallbackRandom(std::array<std::uint8_t, 16>& bytes) {
  static std::atomic<std::uint64_t> counter{0};
  static thread_local std::mt19937_64 generator([] {
    const auto now = static_cast<std::uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
    const auto thread = static_cast<std::uint64_t>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
    // The counter separates generators seeded in the same clock tick.
    std::seed_seq seed{static_cast<std::uint32_t>(now), static_cast<std::uint32_t>(now >> 32),
                       static_cast<std::uint32_t>(thread), static_cast<std::uint32_t>(thread >> 32),
                       static_cast<std::uint32_t>(counter.fetch_add(1))};
    return std::mt19937_64(seed);
  }());
  for (std::size_t i = 0; i < bytes.size(); i += 8) {
    const std::uint64_t v = generator();
    for (std::size_t j = 0; j < 8; ++j) bytes[i + j] = static_cast<std::uint8_t>(v >> (8 * j));
  }
}

}  // namespace

std::string GetTransactionID() {
  std::array<std::uint8_t, 16> b{};
  if (!SystemRandom(b)) FallbackRandom(b);
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
  // Leaves binary 10 on top, so this digit is 8, 9, a or b.
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0F]);
  }
  return out;
}

}  // namespace hv::util
