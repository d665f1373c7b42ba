// Ownership of the broadcaster loop threads.
//
// Every loop runs on a std::thread kept here; nothing is detached. A loop that has ended
// is joined by the next Start or Reap (so reloads do not pile up finished threads), and
// Shutdown ends every loop and joins them all.
//
// In the plugin the registry is the process-wide ProcessLoops(). The plugin ends through the
// fatal path (lib/util/fatal.h), which runs no static destructors: a loop that is in a
// collection or a post does not hold the end back. Should the process end through exit()
// instead, the registry's destructor calls Shutdown, whose stop context also ends the loops'
// posts, and joins them before the remaining statics (logger, clock) go away. Tests use
// their own registry and join it explicitly.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "lib/context/context.h"
#include "lib/util/error.h"

namespace hv::broadcast {

class LoopRegistry {
 public:
  LoopRegistry();
  ~LoopRegistry();  // Shutdown()
  LoopRegistry(const LoopRegistry&) = delete;
  LoopRegistry& operator=(const LoopRegistry&) = delete;

  // Joins the loops that have ended, then runs body on a new thread. body receives the
  // registry's stop context, which Shutdown cancels; it must end soon after that. An
  // exception escaping body is swallowed (bodies catch and log their own). Fails after
  // Shutdown, or when the thread cannot be created.
  Error Start(std::function<void(const context::Context& stop)> body);

  // Joins the loops that have ended; returns how many.
  std::size_t Reap();
  // Waits for every loop to end on its own (without ending them) and joins them.
  // Call only after the loops' contexts have been cancelled, never from a loop.
  void JoinAll();
  // Ends every loop through the stop context and joins them all; later Starts fail.
  // Idempotent. Never call it from a loop thread.
  void Shutdown();

  // Loops started and not yet joined (running or ended).
  std::size_t Size() const;
  // Loops still running.
  std::size_t Running() const;

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<Entry> TakeFinished();

  mutable std::mutex mu_;
  std::list<Entry> loops_;
  bool shut_down_ = false;
  context::Context stop_;
  context::CancelFunc stop_cancel_;
};

// The plugin's registry (see above).
LoopRegistry& ProcessLoops();

}  // namespace hv::broadcast
