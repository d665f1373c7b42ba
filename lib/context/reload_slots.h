// The two shared reload slots: the current reload context and its cancel function.
// Start-up stores the first pair; the reload handler cancels the stored context and stores
// a fresh one while the broadcasters run.
#pragma once

#include <mutex>
#include <utility>

#include "lib/context/context.h"

namespace hv::context {

class ReloadSlots {
 public:
  ReloadSlots() = default;
  ReloadSlots(Context ctx, CancelFunc cancel) : ctx_(std::move(ctx)), cancel_(std::move(cancel)) {}

  void Store(Context ctx, CancelFunc cancel) {
    std::lock_guard lock(mu_);
    ctx_ = std::move(ctx);
    cancel_ = std::move(cancel);
  }
  Context Ctx() const {
    std::lock_guard lock(mu_);
    return ctx_;
  }
  CancelFunc Cancel() const {
    std::lock_guard lock(mu_);
    return cancel_;
  }
  // Both slots read under one lock.
  std::pair<Context, CancelFunc> Load() const {
    std::lock_guard lock(mu_);
    return {ctx_, cancel_};
  }
  // Cancels the stored context (if any). The cancel function is called outside the lock.
  void CancelCurrent() const {
    CancelFunc cancel = Cancel();
    if (cancel) cancel();
  }

 private:
  mutable std::mutex mu_;
  Context ctx_;
  CancelFunc cancel_;
};

}  // namespace hv::context
