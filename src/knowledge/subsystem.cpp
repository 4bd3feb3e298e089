/*
 * Places the shared states of the knowledge code, its caches among them, in the application's
 * registry, each constructed without arguments.
 */
#include "knowledge/subsystem.h"

#include "knowledge/candidates.h"
#include "knowledge/lookups.h"
#include "knowledge/news.h"
#include "knowledge/sync_state.h"

namespace mvl {

void register_knowledge_subsystem(AppRegistry& registry) {
  registry.states.emplace<SyncState>();
  registry.states.emplace<ReadMarksLock>();
  registry.states.emplace<CardCache>();
  registry.states.emplace<CollectionCardCache>();
}

}  // namespace mvl
