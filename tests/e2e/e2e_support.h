// Helpers of the end-to-end tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace hv::e2e {

// The output with Windows line ends turned into plain line feeds.
inline std::string Lines(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

inline std::string Unique(const char* stem) {
  return std::string(stem) + "-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

}  // namespace hv::e2e
