/*
 * Keeps the loop threads in a list, each paired with a done flag that the thread sets as its last
 * act. Start and Reap take flagged entries out under the mutex and join them after releasing it.
 * Shutdown refuses new loops, cancels the stop context shared by the bodies and joins whatever the
 * list still holds.
 */
#include "src/broadcast/loop_registry.h"

#include <exception>
#include <system_error>
#include <utility>

#include "lib/context/clock.h"
#include "lib/util/format.h"

namespace hv::broadcast {

LoopRegistry::LoopRegistry() {
  auto [stop, cancel] = context::WithCancel(context::Background());
  stop_ = std::move(stop);
  stop_cancel_ = std::move(cancel);
}

LoopRegistry::~LoopRegistry() { Shutdown(); }

std::list<LoopRegistry::Entry> LoopRegistry::TakeFinished() {
  std::list<Entry> finished;
  std::lock_guard lock(mu_);
  for (auto it = loops_.begin(); it != loops_.end();) {
    // The successor is read first, since splice relinks this node into the other list and its next
    // would then lead there.
    auto next = std::next(it);
    if (it->done->load()) finished.splice(finished.end(), loops_, it);
    it = next;
  }
  return finished;
}

std::size_t LoopRegistry::Reap() {
  std::list<Entry> finished = TakeFinished();
  for (Entry& e : finished) e.thread.join();
  return finished.size();
}

Error LoopRegistry::Start(std::function<void(const context::Context& stop)> body) {
  // Runs before the lock below is taken, as it locks the same non-recursive mutex itself.
  Reap();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mu_);
  if (shut_down_) return Error("broadcast loops are shut down");
  try {
    std::thread thread([body = std::move(body), stop = stop_, done] {
      try {
        body(stop);
      } catch (...) {  // the loop has ended; nothing may escape a thread
      }
      done->store(true);
    });
    loops_.push_back(Entry{std::move(thread), std::move(done)});
  } catch (const std::system_error& e) {
    return Errorf("failed to start broadcast loop: %s", std::string_view(e.what()));
  }
  return Error();
}

void LoopRegistry::JoinAll() {
  std::list<Entry> all;
  {
    std::lock_guard lock(mu_);
    all.swap(loops_);
  }
  for (Entry& e : all) e.thread.join();
}

void LoopRegistry::Shutdown() {
  {
    std::lock_guard lock(mu_);
    // Set under the mutex that Start holds from its check to its push_back: a racing Start either
    // fails or has its thread in the list before JoinAll swaps it out.
    shut_down_ = true;
  }
  stop_cancel_();
  JoinAll();
}

std::size_t LoopRegistry::Size() const {
  std::lock_guard lock(mu_);
  return loops_.size();
}

std::size_t LoopRegistry::Running() const {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (const Entry& e : loops_) n += e.done->load() ? 0 : 1;
  return n;
}

LoopRegistry& ProcessLoops() {
  // The clock the loops wait on is made first so that it is destroyed after the registry
  // has joined them.
  (void)context::SystemClock();
  static LoopRegistry loops;
  return loops;
}

}  // namespace hv::broadcast
