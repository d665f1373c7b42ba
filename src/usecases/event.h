// Process events requested by the agent.
#pragma once

#include <memory>

#include "lib/context/context.h"

namespace hv::usecases {

class EventUsecase {
 public:
  virtual ~EventUsecase() = default;
  // Stops the plugin: cancels the root context, exactly as an interrupt would.
  virtual void Shutdown() = 0;
};

class event final : public EventUsecase {
 public:
  explicit event(context::CancelFunc stop) : stop_(std::move(stop)) {}
  void Shutdown() override {
    if (stop_) stop_();
  }

 private:
  context::CancelFunc stop_;
};

inline std::shared_ptr<EventUsecase> NewEventUsecase(context::CancelFunc stop) {
  return std::make_shared<event>(std::move(stop));
}

}  // namespace hv::usecases
