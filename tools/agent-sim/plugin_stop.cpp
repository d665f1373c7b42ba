/*
 * Sends the shutdown request on a second thread while the caller polls for the plugin's end, and
 * kills the plugin when the grace period is used up.
 */
#include "tools/agent-sim/plugin_stop.h"

#include <algorithm>
#include <thread>

namespace hv::agentsim {

StopOutcome StopPlugin(const StopSteps& steps, context::Clock& clock, std::chrono::milliseconds grace,
                       std::chrono::milliseconds poll) {
  if (steps.ended()) return StopOutcome::kAlreadyEnded;
  std::thread request(steps.request_shutdown);
  StopOutcome outcome = StopOutcome::kEndedOnRequest;
  std::chrono::milliseconds waited{0};
  while (!steps.ended()) {
    if (waited >= grace) {
      steps.kill();
      outcome = StopOutcome::kKilled;
      break;
    }
    // Cuts the last sleep to the time left: 250 ms of grace polled every 100 ms sleeps 100, 100
    // and 50.
    const auto step = std::min(poll, grace - waited);
    clock.SleepFor(step);
    waited += step;
  }
  request.join();  // a killed plugin leaves the request nothing to wait for
  return outcome;
}

}  // namespace hv::agentsim
