/*
 * Runs index jobs in one loop that owns the embedder and the open connections. Each job gets its
 * project's connection from `project_index`, runs in `run_job`, and ends with an event.
 * Single-file jobs also mark their project in `stale`, and that set decides how the loop waits:
 * without a limit while it is empty, otherwise with a timeout whose expiry triggers the postponed
 * rebuild. Ranking data and vector cells only speed up searches, so failures there are logged and
 * the job goes on.
 */
#include "shell/ingest_worker.h"

#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/event_names.h"
#include "core/log.h"
#include "embed/embedder.h"
#include "index/chunk_vectors.h"
#include "index/extract.h"
#include "index/index_db.h"
#include "index/ingest.h"
#include "index/knowledge_map.h"
#include "index/project_walk.h"
#include "index/rank/term_impacts.h"
#include "workspace/guard.h"
#include "workspace/paths.h"

namespace mvl {

namespace {

std::optional<Embedder> load_worker_embedder(std::optional<std::filesystem::path> folder) {
  if (!folder) folder = find_model_dir();
  if (!folder) return std::nullopt;
  Result<Embedder> loaded = load_embedder(*folder);
  if (!loaded.ok()) {
    log_line("[ingest] embedder load failed ({}) → keyword-only", loaded.error());
    return std::nullopt;
  }
  log_line("[ingest] semantic embedder loaded from {}", path_text(*folder));
  return std::move(loaded).value();
}

using OpenIndexes = std::map<std::vector<std::string>, SqliteConnection>;

// The project's connection, opened on first use; null when it cannot be
// opened (logged).
SqliteConnection* project_index(OpenIndexes& open, const IngestJob& job, const Embedder* embedder) {
  // Keyed by components, so spellings of a folder that split into the same components share one
  // connection.
  std::vector<std::string> key = path_components(job.project_dir);
  auto it = open.find(key);
  if (it != open.end()) return &it->second;
  Result<SqliteConnection> db = open_project_index(job.workspace_root, job.project_dir);
  if (!db.ok()) {
    log_line("[ingest] open_db {}: {}", path_text(job.project_dir), db.error());
    return nullptr;
  }
  // Single-file jobs then keep the ranking data current by what they change.
  if (Status tracked = track_impact_changes(*db); !tracked.ok()) {
    log_line("[index] ranking changes not tracked: {}", tracked.error());
  }
  // A failure to record the model is logged and the connection is still used.
  if (embedder != nullptr) {
    Result<bool> recorded = ensure_embed_model(*db, embedder->model_id());
    if (!recorded.ok()) {
      log_line("[ingest] ensure_embed_model {}: {}", path_text(job.project_dir), recorded.error());
    }
  }
  // References into a std::map stay valid when other entries are added, so the pointer outlives
  // later opens. A failed open stores nothing, which lets the next job try again.
  return &open.emplace(std::move(key), std::move(db).value()).first->second;
}

// The ranking data of the frequent terms: searches walk the rows without
// it, so a failure is only logged. `rebuild` false: only brought up to
// date by the job's own changes, else left for the pause.
void refresh_ranking(SqliteConnection& db, bool rebuild = true) {
  ImpactOptions options;
  options.rebuild = rebuild;
  if (auto impacts = refresh_term_impacts(db, options); !impacts.ok()) {
    log_line("[index] ranking data not written: {}", impacts.error());
  }
}

// The cells of the vector search (index/chunk_vectors.h): without them
// every vector is compared, so a failure is only logged. Nothing to do
// without a model or while they are current.
void refresh_cells(SqliteConnection& db, const TextEmbedder* embedder) {
  // Returning here also keeps keyword-only runs from touching the cells.
  if (embedder == nullptr) return;
  if (auto cells = refresh_vector_cells(db); !cells.ok()) {
    log_line("[index] vector cells not written: {}", cells.error());
  } else if (cells->rebuilt) {
    log_line("[index] vector cells: {} over {} vectors in {:.1f} s", cells->cells, cells->vectors,
             cells->seconds);
  }
}

Status run_job(SqliteConnection& db, const IngestJob& job, const TextEmbedder* embedder) {
  static const TextExtractor extract = [](const std::filesystem::path& path) {
    return extract_document_text(path);
  };
  switch (job.kind) {
    case IngestKind::IndexFile: {
      Result<FileOutcome> outcome = index_file(db, job.project_dir, job.file, extract, embedder);
      if (!outcome.ok()) return std::move(outcome).take_error();
      return {};
    }
    case IngestKind::RemoveFile:
      return remove_file_from_index(db, job.file);
    case IngestKind::Reindex: {
      Result<IndexStats> stats = reindex_project(db, job.project_dir, extract, embedder);
      // Leaves before the ranking data, the cells and the map, so none of them is rebuilt from a
      // failed pass.
      if (!stats.ok()) return std::move(stats).take_error();
      refresh_ranking(db);
      refresh_cells(db, embedder);
      Result<std::string> map = write_knowledge_map(db, job.project_dir);
      // A map that cannot be written fails the job, but the index, ranking data and cells updated
      // above remain.
      if (!map.ok()) return std::move(map).take_error();
      return {};
    }
    case IngestKind::RefreshMap: {
      Result<std::string> map = write_knowledge_map(db, job.project_dir);
      if (!map.ok()) return std::move(map).take_error();
      return {};
    }
  }
  return {};
}

}  // namespace

void ingest_worker(IngestReceiver receiver, EventSink& events,
                   std::optional<std::filesystem::path> model_dir,
                   std::chrono::milliseconds ranking_delay) {
  const std::optional<Embedder> embedder = load_worker_embedder(std::move(model_dir));
  // Points into `embedder`, which lives until the worker returns; null means keyword-only.
  const Embedder* model = embedder ? &*embedder : nullptr;
  OpenIndexes open;
  // Projects whose ranking data single-file jobs have made stale.
  std::set<std::vector<std::string>> stale;
  for (;;) {
    std::optional<IngestJob> job;
    if (stale.empty()) {
      job = receiver.recv();
      if (!job) break;
    } else {
      // Each arriving job starts the wait anew. With the default 20000 ms, quick jobs at 0 s and
      // 15 s put the rebuild at about 35 s, not 20 s.
      IngestReceiver::Received got = receiver.recv_for(ranking_delay);
      // Closing ends the worker without the postponed rebuild; projects still in `stale` are left
      // as they are.
      if (got.closed) break;
      if (!got.job) {
        for (const auto& key : stale) {
          // Keys enter `stale` only after their project was opened, and connections are not
          // removed from `open`, so the lookup finds them.
          if (auto it = open.find(key); it != open.end()) {
            refresh_ranking(it->second);
            refresh_cells(it->second, model);
          }
        }
        // With the set empty, the next turn blocks in `recv` and an idle worker does not keep
        // waking up.
        stale.clear();
        continue;
      }
      job = std::move(got.job);
    }
    SqliteConnection* db = project_index(open, *job, model);
    if (db == nullptr) continue;
    // Only a starting value; `run_job` or the handler replaces it.
    Status done = Error{""};
    try {
      done = run_job(*db, *job, model);
    } catch (const std::exception& e) {
      // Turned into an ordinary error, so one bad document does not end the thread and the jobs
      // behind it still run.
      done = Error{e.what()};
    }
    if (!done.ok()) log_line("[ingest] {}", done.error());
    switch (job->kind) {
      case IngestKind::IndexFile:
      case IngestKind::RemoveFile:
        // `false` limits this to the job's own changes, which keeps a run of single-file jobs
        // quick. The full rebuild waits for the pause, so the project is marked even when this
        // update succeeds.
        refresh_ranking(*db, false);
        stale.insert(path_components(job->project_dir));
        break;
      case IngestKind::Reindex:
        stale.erase(path_components(job->project_dir));
        break;
      case IngestKind::RefreshMap:
        break;
    }
    events::emit(events, events::kIndexUpdated, events::IndexUpdated{path_text(job->project_dir)});
  }
}

}  // namespace mvl
