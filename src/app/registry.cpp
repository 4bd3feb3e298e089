/*
 * Keeps the states in a short list that is searched by type, with a shared lock for lookups and an
 * exclusive one for adding.
 */
#include "app/registry.h"

#include <mutex>

#include "core/log.h"

namespace mvl {

void* StateRegistry::add(std::type_index type, std::shared_ptr<void> state) {
  std::unique_lock lock(mutex_);
  for (const Slot& slot : slots_) {
    if (slot.type == type) {
      log_line("[app] state {} added twice; the first one is kept", type.name());
      return slot.state.get();
    }
  }
  // Growing the vector moves the slots but not the states they point to, so pointers handed out
  // earlier stay valid.
  slots_.push_back(Slot{type, std::move(state)});
  return slots_.back().state.get();
}

void* StateRegistry::lookup(std::type_index type) const {
  std::shared_lock lock(mutex_);
  for (const Slot& slot : slots_) {
    if (slot.type == type) return slot.state.get();
  }
  return nullptr;
}

}  // namespace mvl
