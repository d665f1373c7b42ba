// Stopping the plugin that agent-sim started when agent-sim itself is interrupted: the
// shutdown request first, then, if the plugin has not ended within a grace period, a kill.
#pragma once

#include <chrono>
#include <functional>

#include "lib/context/clock.h"

namespace hv::agentsim {

// How long an interrupted agent-sim gives the plugin to end after the shutdown request.
inline constexpr std::chrono::seconds kInterruptGrace{5};

struct StopSteps {
  // Sends the shutdown request; may block until it is answered or the plugin has ended.
  std::function<void()> request_shutdown;
  std::function<bool()> ended;  // whether the plugin process has ended
  std::function<void()> kill;   // ends it at once
};

enum class StopOutcome {
  kAlreadyEnded,    // nothing was sent
  kEndedOnRequest,  // it ended within the grace period
  kKilled,          // it was still running at the end of the grace period
};

// Sends the shutdown request (on a thread of its own, as the plugin may be busy with another
// request), looks every `poll` whether the plugin has ended and kills it once `grace` has
// passed; all waits go through clock. Returns once the request's thread has ended.
StopOutcome StopPlugin(const StopSteps& steps, context::Clock& clock, std::chrono::milliseconds grace,
                       std::chrono::milliseconds poll = std::chrono::milliseconds(100));

}  // namespace hv::agentsim
