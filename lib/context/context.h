// Cancellable contexts: a tree of cancellation scopes.
//
//   auto [ctx, cancel] = context::WithCancel(context::Background());
//   worker = std::thread([ctx] { while (!ctx.WaitFor(1s)) { ... } });
//   cancel();   // idempotent, thread-safe; cancels every context derived from ctx
//
// A Context is a cheap, copyable handle; copies share one cancellation state. A child
// holds its parent alive; a parent refers to its children weakly, and a child that is
// cancelled or destroyed leaves its parent's list, so nothing dangles or accumulates.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "lib/util/error.h"

namespace hv::context {

namespace detail {
struct State;
}

// Calling a cancel function more than once, from any thread, is harmless: only the first
// call has an effect.
using CancelFunc = std::function<void()>;

// The text of Err() once a context is cancelled.
inline constexpr const char* kCanceledText = "context canceled";

class Context;

// Keeps a cancel callback registered; destroying it (or Release()) removes the callback.
// After removal returns, the callback is not running on another thread and will not run.
class CallbackRegistration {
 public:
  CallbackRegistration() = default;
  CallbackRegistration(CallbackRegistration&& other) noexcept;
  CallbackRegistration& operator=(CallbackRegistration&& other) noexcept;
  CallbackRegistration(const CallbackRegistration&) = delete;
  CallbackRegistration& operator=(const CallbackRegistration&) = delete;
  ~CallbackRegistration() { Release(); }

  void Release();

 private:
  friend class Context;
  CallbackRegistration(std::shared_ptr<detail::State> state, std::uint64_t id)
      : state_(std::move(state)), id_(id) {}
  std::shared_ptr<detail::State> state_;
  std::uint64_t id_ = 0;
};

class Context {
 public:
  // The empty handle behaves as Background(): never cancelled.
  Context() = default;

  // True once the context (or an ancestor) has been cancelled.
  bool Done() const;
  // Empty while not cancelled; afterwards an Error with the text "context canceled".
  Error Err() const;

  // Blocks until the context is cancelled.
  void Wait() const;
  // Blocks until the context is cancelled or `timeout` of real time has passed.
  // Returns true when cancelled.
  bool WaitFor(std::chrono::nanoseconds timeout) const;

  // Runs `fn` once when the context is cancelled: on the cancelling thread, or at once on
  // this thread when it is already cancelled (the returned registration is then empty).
  // `fn` must not block for long and must not release its own registration.
  [[nodiscard]] CallbackRegistration OnCancel(std::function<void()> fn) const;

  // True for handles that share one cancellation state.
  bool operator==(const Context& other) const { return state_ == other.state_; }

 private:
  friend std::pair<Context, CancelFunc> WithCancel(const Context& parent);
  explicit Context(std::shared_ptr<detail::State> state) : state_(std::move(state)) {}
  std::shared_ptr<detail::State> state_;
};

// The root of every context tree: never cancelled.
Context Background();

// A child of `parent` and the function that cancels it. The child is cancelled when the
// function is called or when the parent is cancelled, whichever comes first.
std::pair<Context, CancelFunc> WithCancel(const Context& parent);

}  // namespace hv::context
