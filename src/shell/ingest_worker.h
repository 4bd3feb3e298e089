#pragma once
// The index worker: the one thread of the desktop program that writes the
// project indexes. It takes `IngestJob`s from `IngestQueue` strictly one at
// a time, in arrival order, until the queue closes.
//
// It loads the embedding model once at its start, from `model_dir` or, when
// none is given, the folder `find_model_dir` names (without a model, or
// when loading fails, it indexes keyword-only), keeps one open index per
// project folder (folders compared component by component) for
// its whole life, and after every job it ran emits "index-updated" with
// {"project": <the job's project folder as text>}, whether the job succeeded
// or not. A project whose index cannot be opened logs
// "[ingest] open_db <folder>: <error>", the job is dropped without an event,
// and the next job of that project tries to open it again. Failures of the
// index operations log "[ingest] <error>"; a failed full pass skips the
// knowledge map.
//
//   IndexFile   index_file for the job's file (its outcome is not reported)
//   RemoveFile  remove_file_from_index for the job's file
//   Reindex     reindex_project, then write_knowledge_map when it succeeded
//   RefreshMap  write_knowledge_map
//
// A full pass ends by bringing the ranking data of the index's frequent
// terms up to date (index/rank/term_impacts.h). Each single-file job updates it
// by the chunks it changed (the worker's connection keeps the journal of
// its writes); where that cannot be done (another connection wrote too,
// the data was stale before) it stays stale (searches stay exact, only
// slower) until no job has come for `ranking_delay` after such jobs, when
// the worker rebuilds it for the projects they touched.
// With a model, both moments also bring the cells of the vector search up
// to date (`refresh_vector_cells`, index/chunk_vectors.h): their codes
// after a pass into a new table, their training once the index is large
// enough or has grown or shrunk by half, and otherwise the packed lists of
// the cells that single-file jobs changed.

#include <chrono>
#include <filesystem>
#include <optional>

#include "app/events.h"
#include "index/ingest_queue.h"

namespace mvl {

inline constexpr std::chrono::milliseconds kRankingRefreshDelay{20000};

void ingest_worker(IngestReceiver receiver, EventSink& events,
                   std::optional<std::filesystem::path> model_dir = std::nullopt,
                   std::chrono::milliseconds ranking_delay = kRankingRefreshDelay);

}  // namespace mvl
