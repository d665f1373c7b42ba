#include "lib/context/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace hv::context {
namespace detail {

struct State : std::enable_shared_from_this<State> {
  std::mutex mu;
  std::condition_variable cv;
  bool cancelled = false;
  bool callbacks_done = false;  // set once the cancelling thread finished the callbacks
  std::thread::id cancelling_thread;
  std::uint64_t next_id = 1;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  // Set for children: the parent and the id of the registration that cancels this child.
  std::shared_ptr<State> parent;
  std::uint64_t parent_registration = 0;

  ~State() {
    if (parent && parent_registration != 0) parent->Remove(parent_registration);
  }

  // Returns 0 when already cancelled (nothing registered).
  std::uint64_t Add(std::function<void()> fn) {
    std::lock_guard lock(mu);
    if (cancelled) return 0;
    std::uint64_t id = next_id++;
    callbacks.emplace(id, std::move(fn));
    return id;
  }

  // Removes a callback; if it is being run by a canceller on another thread, waits for it.
  void Remove(std::uint64_t id) {
    std::unique_lock lock(mu);
    if (callbacks.erase(id) > 0) return;
    if (cancelled && !callbacks_done && cancelling_thread != std::this_thread::get_id()) {
      cv.wait(lock, [this] { return callbacks_done; });
    }
  }

  void Cancel() {
    std::map<std::uint64_t, std::function<void()>> run;
    std::shared_ptr<State> parent_ref;
    std::uint64_t parent_id = 0;
    {
      std::lock_guard lock(mu);
      if (cancelled) return;
      cancelled = true;
      cancelling_thread = std::this_thread::get_id();
      run.swap(callbacks);
      parent_ref = parent;
      parent_id = parent_registration;
      parent_registration = 0;
    }
    cv.notify_all();
    // Leave the parent's list: a cancelled child needs no more notice.
    if (parent_ref && parent_id != 0) parent_ref->Remove(parent_id);
    for (auto& [id, fn] : run) {
      (void)id;
      if (fn) fn();
    }
    {
      std::lock_guard lock(mu);
      callbacks_done = true;
    }
    cv.notify_all();
  }
};

}  // namespace detail

using detail::State;

CallbackRegistration::CallbackRegistration(CallbackRegistration&& other) noexcept
    : state_(std::move(other.state_)), id_(other.id_) {
  other.id_ = 0;
}

CallbackRegistration& CallbackRegistration::operator=(CallbackRegistration&& other) noexcept {
  if (this != &other) {
    Release();
    state_ = std::move(other.state_);
    id_ = other.id_;
    other.id_ = 0;
  }
  return *this;
}

void CallbackRegistration::Release() {
  if (state_ && id_ != 0) state_->Remove(id_);
  state_.reset();
  id_ = 0;
}

bool Context::Done() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mu);
  return state_->cancelled;
}

Error Context::Err() const {
  if (Done()) return Error(kCanceledText);
  return Error();
}

void Context::Wait() const {
  if (!state_) {
    // Background is never cancelled: waiting on it is waiting forever.
    std::mutex mu;
    std::condition_variable cv;
    std::unique_lock lock(mu);
    cv.wait(lock, [] { return false; });
    return;
  }
  std::unique_lock lock(state_->mu);
  state_->cv.wait(lock, [this] { return state_->cancelled; });
}

bool Context::WaitFor(std::chrono::nanoseconds timeout) const {
  if (!state_) {
    if (timeout > std::chrono::nanoseconds::zero()) std::this_thread::sleep_for(timeout);
    return false;
  }
  std::unique_lock lock(state_->mu);
  if (timeout <= std::chrono::nanoseconds::zero()) return state_->cancelled;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  return state_->cv.wait_until(lock, deadline, [this] { return state_->cancelled; });
}

CallbackRegistration Context::OnCancel(std::function<void()> fn) const {
  if (!state_) return {};  // never cancelled: the callback never runs
  std::uint64_t id = state_->Add(fn);
  if (id == 0) {
    fn();
    return {};
  }
  return CallbackRegistration(state_, id);
}

Context Background() { return Context(); }

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto state = std::make_shared<State>();
  if (parent.state_) {
    std::weak_ptr<State> weak = state;
    std::uint64_t id = parent.state_->Add([weak] {
      if (auto child = weak.lock()) child->Cancel();
    });
    if (id == 0) {
      state->Cancel();
    } else {
      std::lock_guard lock(state->mu);
      state->parent = parent.state_;
      // Cancelled by the parent meanwhile: its callback already ran and left the list.
      if (!state->cancelled) state->parent_registration = id;
    }
  }
  std::weak_ptr<State> weak = state;
  CancelFunc cancel = [weak] {
    if (auto s = weak.lock()) s->Cancel();
  };
  return {Context(state), std::move(cancel)};
}

}  // namespace hv::context
