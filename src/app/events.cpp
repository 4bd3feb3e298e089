#include "app/events.h"

#include <utility>

namespace mvl {

void EventHub::emit(std::string_view name, const json::Value& payload) {
  std::shared_ptr<const std::vector<Subscription>> subscriptions;
  {
    std::lock_guard lock(mutex_);
    subscriptions = subscriptions_;
  }
  for (const Subscription& s : *subscriptions) {
    if (s.name == name) s.listener(payload);
  }
  front_end_.emit(name, payload);
}

void EventHub::subscribe(std::string name, Listener listener) {
  std::lock_guard lock(mutex_);
  auto next = std::make_shared<std::vector<Subscription>>(*subscriptions_);
  next->push_back({std::move(name), std::move(listener)});
  subscriptions_ = std::move(next);
}

}  // namespace mvl
