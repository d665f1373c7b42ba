// Helpers of the end-to-end tests.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "lib/process/process.h"
#include "tests/support/programs.h"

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

// Runs the demo through agent-sim with `request`, then the version request, then the shutdown
// request, on pipes of their own named from `stem`, and returns what agent-sim printed (plain
// line feeds). Checks what every such run must show whatever `request` answers: agent-sim
// ended well, the version request after `request` was still answered, and the plugin ended
// on the shutdown request. Check failures are reported with the whole output.
inline std::string RunDemoRequestThenVersion(const char* stem, const std::string& request) {
  auto run = process::Run(testing::ProgramPath("agent-sim"),
                          {"demo", "--duration", "0", "--pipe-prefix", Unique(stem), "--request", request,
                           "--request", "@version"});
  if (!run.ok()) {
    ADD_FAILURE() << "agent-sim did not run: " << run.error().Text();
    return {};
  }
  std::string out = Lines(run->stdout_text);
  EXPECT_EQ(run->exit_code, 0) << out << run->stderr_text;
  EXPECT_THAT(out, ::testing::HasSubstr("[request] /hyperv/version\nHTTP 200 OK\n")) << out;
  EXPECT_THAT(out, ::testing::HasSubstr("agent-sim: plugin exited with status 1")) << out;
  return out;
}

}  // namespace hv::e2e
