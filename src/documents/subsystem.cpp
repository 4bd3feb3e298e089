#include "documents/subsystem.h"

#include "documents/history_lock.h"

namespace mvl {

void register_documents_subsystem(AppRegistry& registry) { registry.states.emplace<HistoryLock>(); }

}  // namespace mvl
