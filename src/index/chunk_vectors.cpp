#include "index/chunk_vectors.h"

#include "index/chunk.h"
#include "index/embed/embedder.h"
#include "index/index_db.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace mvl {
namespace {

constexpr const char* kDropVectorTable =
    "DROP TRIGGER IF EXISTS chunks_ad_vec;\n"
    "DROP TABLE IF EXISTS chunks_vec;\n"
    "DROP TRIGGER IF EXISTS chunks_ad_vec_coarse;\n"
    "DROP TABLE IF EXISTS chunks_vec_bits;\n"
    "DROP TABLE IF EXISTS chunks_vec_f32;";

std::string vector_table_script(std::uint64_t dim) {
  return "CREATE VIRTUAL TABLE IF NOT EXISTS chunks_vec USING vec0(embedding float[" + std::to_string(dim) +
         "] distance_metric=cosine);\n"
         "CREATE TRIGGER IF NOT EXISTS chunks_ad_vec AFTER DELETE ON chunks BEGIN\n"
         "DELETE FROM chunks_vec WHERE rowid = old.id;\n"
         "END;";
}

// The coarse tables and their trigger, filled from the vectors already in
// `chunks_vec` (empty for a new table; all of an older index's vectors).
// The float copies are read back for the sign bits: a plain table reads
// far faster than a scan of the vector table.
std::string coarse_table_script(std::uint64_t dim) {
  return "CREATE VIRTUAL TABLE chunks_vec_bits USING vec0(embedding bit[" + std::to_string(dim) +
         "]);\n"
         "CREATE TABLE chunks_vec_f32(id INTEGER PRIMARY KEY, embedding BLOB NOT NULL);\n"
         "INSERT INTO chunks_vec_f32(id, embedding) SELECT rowid, embedding FROM chunks_vec;\n"
         "INSERT INTO chunks_vec_bits(rowid, embedding) SELECT id, vec_quantize_binary(embedding) "
         "FROM chunks_vec_f32;\n"
         "CREATE TRIGGER chunks_ad_vec_coarse AFTER DELETE ON chunks BEGIN\n"
         "DELETE FROM chunks_vec_bits WHERE rowid = old.id;\n"
         "DELETE FROM chunks_vec_f32 WHERE id = old.id;\n"
         "END;";
}

bool table_exists(SqliteConnection& db, const char* sql) {
  auto statement = db.prepare_cached(sql);
  if (!statement.ok()) return false;
  auto row = statement->step();
  return row.ok() && *row;
}

// Runs `body` as one unit: all of it or nothing. A savepoint works both
// inside and outside a caller's transaction.
template <typename Body>
Status atomically(SqliteConnection& db, Body body) {
  MVL_TRY(db.exec("SAVEPOINT chunk_vectors"));
  Status done = body();
  if (done.ok()) done = db.exec("RELEASE chunk_vectors");
  if (!done.ok()) {
    (void)db.exec("ROLLBACK TO chunk_vectors");
    (void)db.exec("RELEASE chunk_vectors");
  }
  return done;
}

// The dimension the existing table was created with, read from its
// definition ("... float[256] ..."); absent when there is no table.
std::optional<std::uint64_t> vector_table_dim(SqliteConnection& db) {
  auto statement = db.prepare("SELECT sql FROM sqlite_master WHERE type='table' AND name='chunks_vec'");
  if (!statement.ok()) return std::nullopt;
  auto row = statement->step();
  if (!row.ok() || !*row) return std::nullopt;
  std::string sql = statement->column_text(0);
  std::size_t open = sql.find("float[");
  if (open == std::string::npos) return std::nullopt;
  const char* first = sql.data() + open + 6;
  std::uint64_t dim = 0;
  auto [end, ec] = std::from_chars(first, sql.data() + sql.size(), dim);
  if (ec != std::errc{} || end == sql.data() + sql.size() || *end != ']') return std::nullopt;
  return dim;
}

}  // namespace

bool has_vector_table(SqliteConnection& db) {
  return table_exists(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='chunks_vec'");
}

bool has_coarse_vectors(SqliteConnection& db) {
  return table_exists(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='chunks_vec_bits'");
}

Result<bool> ensure_embed_model(SqliteConnection& db, std::string_view model_id) {
  bool changed = false;
  auto recorded = meta_get(db, "embed_model_id");
  if (recorded && *recorded != model_id) {
    Status dropped = atomically(db, [&]() -> Status {
      MVL_TRY(db.exec(kDropVectorTable));
      return meta_set(db, "embed_needs_reembed", "1");
    });
    if (!dropped.ok()) return std::move(dropped).take_error();
    changed = true;
  }
  MVL_TRY(meta_set(db, "embed_model_id", model_id));
  MVL_TRY(meta_set(db, "embed_normalize", "1"));
  return changed;
}

Status ensure_vector_table(SqliteConnection& db, std::uint64_t dim) {
  // Filling the coarse tables of an older index scans the vector table,
  // which reads each vector out of its block of 1024: with the file mapped
  // that walk stays in memory (about 3 times faster).
  std::optional<std::int64_t> mapped;
  if (dim % 8 == 0 && !has_coarse_vectors(db)) {
    auto current = db.prepare("PRAGMA mmap_size");
    if (current.ok() && current->step().value_or(false)) mapped = current->column_int64(0);
    if (mapped) (void)db.exec("PRAGMA mmap_size=" + std::to_string(std::int64_t{1} << 32));
  }
  Status made = atomically(db, [&]() -> Status {
    auto existing = has_vector_table(db) ? vector_table_dim(db) : std::nullopt;
    if (existing && *existing != dim) {
      MVL_TRY(db.exec(kDropVectorTable));
      MVL_TRY(meta_set(db, "embed_needs_reembed", "1"));
    }
    MVL_TRY(db.exec(vector_table_script(dim)));
    if (dim % 8 == 0 && !has_coarse_vectors(db)) MVL_TRY(db.exec(coarse_table_script(dim)));
    return meta_set(db, "embed_model_dim", std::to_string(dim));
  });
  if (mapped) (void)db.exec("PRAGMA mmap_size=" + std::to_string(*mapped));
  return made;
}

namespace {

Status insert_vector_rows(SqliteConnection& db, std::int64_t chunk_id, std::span<const float> vector,
                          bool coarse) {
  MVL_ASSIGN_OR_RETURN(auto statement,
                       db.prepare_cached("INSERT INTO chunks_vec(rowid, embedding) VALUES(?1, ?2)"));
  statement.bind(1, chunk_id);
  std::vector<unsigned char> blob;
  std::span<const unsigned char> bytes;
  if constexpr (std::endian::native == std::endian::little) {
    // The floats are already laid out as stored.
    bytes = {reinterpret_cast<const unsigned char*>(vector.data()), vector.size() * 4};
  } else {
    blob.resize(vector.size() * 4);
    for (std::size_t i = 0; i < vector.size(); ++i) {
      std::uint32_t bits = 0;
      std::memcpy(&bits, &vector[i], sizeof bits);
      for (std::size_t b = 0; b < 4; ++b) blob[4 * i + b] = static_cast<unsigned char>(bits >> (8 * b));
    }
    bytes = blob;
  }
  statement.bind_blob(2, bytes);
  MVL_TRY(statement.run());
  if (!coarse) return ok_status();

  // The coarse copies follow the vector. A copy left behind by a vector
  // removed on its own (the chunk itself stayed) is replaced.
  MVL_ASSIGN_OR_RETURN(auto stale, db.prepare_cached("SELECT 1 FROM chunks_vec_f32 WHERE id = ?1"));
  stale.bind(1, chunk_id);
  MVL_ASSIGN_OR_RETURN(auto found, stale.step());
  stale.reset();
  if (found) {
    MVL_ASSIGN_OR_RETURN(auto drop_bits, db.prepare_cached("DELETE FROM chunks_vec_bits WHERE rowid = ?1"));
    MVL_TRY(drop_bits.bind(1, chunk_id).run());
    MVL_ASSIGN_OR_RETURN(auto drop_copy, db.prepare_cached("DELETE FROM chunks_vec_f32 WHERE id = ?1"));
    MVL_TRY(drop_copy.bind(1, chunk_id).run());
  }
  MVL_ASSIGN_OR_RETURN(auto copy, db.prepare_cached("INSERT INTO chunks_vec_f32(id, embedding) VALUES(?1, ?2)"));
  copy.bind(1, chunk_id).bind_blob(2, bytes);
  MVL_TRY(copy.run());
  MVL_ASSIGN_OR_RETURN(
      auto bits, db.prepare_cached("INSERT INTO chunks_vec_bits(rowid, embedding) VALUES(?1, vec_quantize_binary(?2))"));
  bits.bind(1, chunk_id).bind_blob(2, bytes);
  return bits.run();
}

Status run_cached(SqliteConnection& db, const char* sql) {
  MVL_ASSIGN_OR_RETURN(auto statement, db.prepare_cached(sql));
  return statement.run();
}

}  // namespace

Status insert_chunk_vector(SqliteConnection& db, std::int64_t chunk_id, std::span<const float> vector) {
  if (!has_coarse_vectors(db)) return insert_vector_rows(db, chunk_id, vector, false);
  // The vector and its copies, all or none (a savepoint of cached
  // statements: one per chunk of a pass).
  MVL_TRY(run_cached(db, "SAVEPOINT chunk_vector"));
  Status done = insert_vector_rows(db, chunk_id, vector, true);
  if (done.ok()) done = run_cached(db, "RELEASE chunk_vector");
  if (!done.ok()) {
    (void)run_cached(db, "ROLLBACK TO chunk_vector");
    (void)run_cached(db, "RELEASE chunk_vector");
  }
  return done;
}

BackgroundEmbedder::~BackgroundEmbedder() { discard(); }

void BackgroundEmbedder::start(PendingVectors& pending) {
  // At most `kMaxEmbedThreads` slices run at once: beyond that, the oldest
  // running one is waited for first.
  auto running = [](const std::unique_ptr<Slice>& slice) {
    return slice->vectors.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
  };
  if (static_cast<std::size_t>(std::count_if(slices_.begin(), slices_.end(), running)) >= kMaxEmbedThreads) {
    (*std::find_if(slices_.begin(), slices_.end(), running))->vectors.wait();
  }
  auto slice = std::make_unique<Slice>();
  slice->ids = std::move(pending.ids);
  slice->texts = std::move(pending.texts);
  pending.clear();
  const TextEmbedder& embedder = embedder_;
  std::vector<std::string>& texts = slice->texts;  // owned by the slice, which outlives the task
  auto work = [&embedder, &texts] {
    for (std::string& text : texts) text = normalize_whitespace(text);
    return embedder.embed(texts);
  };
  try {
    slice->vectors = std::async(std::launch::async, work);
  } catch (const std::system_error&) {
    slice->vectors = std::async(std::launch::deferred, work);  // no thread to spare: runs when stored
  }
  slices_.push_back(std::move(slice));
}

void BackgroundEmbedder::dispatch(PendingVectors& pending) {
  if (pending.size() >= kSliceTexts) start(pending);
}

Status BackgroundEmbedder::store_all(SqliteConnection& db, PendingVectors& pending) {
  if (!pending.empty()) start(pending);
  std::vector<std::unique_ptr<Slice>> slices = std::move(slices_);
  slices_.clear();
  Status status = ok_status();
  for (auto& slice : slices) {
    Result<std::vector<Embedding>> vectors = slice->vectors.get();
    if (!status.ok()) continue;  // the rest is only waited for
    if (!vectors.ok()) {
      status = std::move(vectors).take_error();
      continue;
    }
    if (vectors->size() != slice->ids.size()) {
      status = Error{fmt::format("embedder zwrócił {} wektorów dla {} tekstów", vectors->size(), slice->ids.size())};
      continue;
    }
    for (std::size_t i = 0; i < slice->ids.size() && status.ok(); ++i) {
      status = insert_chunk_vector(db, slice->ids[i], (*vectors)[i]);
    }
  }
  return status;
}

void BackgroundEmbedder::discard() {
  for (auto& slice : slices_) {
    if (slice->vectors.valid()) slice->vectors.wait();
  }
  slices_.clear();
}

Result<std::uint64_t> backfill_embeddings(SqliteConnection& db, const TextEmbedder& embedder) {
  struct Missing {
    std::int64_t id;
    std::string text;
  };
  std::vector<Missing> missing;
  {
    MVL_ASSIGN_OR_RETURN(auto statement,
                         db.prepare("SELECT id, text FROM chunks WHERE id NOT IN (SELECT rowid FROM chunks_vec)"));
    while (true) {
      MVL_ASSIGN_OR_RETURN(auto row, statement.step());
      if (!row) break;
      missing.push_back({statement.column_int64(0), statement.column_text(1)});
    }
  }

  for (std::size_t first = 0; first < missing.size(); first += kBackfillBatchSize) {
    std::size_t last = std::min(first + kBackfillBatchSize, missing.size());
    std::vector<std::string> texts;
    texts.reserve(last - first);
    for (std::size_t i = first; i < last; ++i) texts.push_back(normalize_whitespace(missing[i].text));

    MVL_ASSIGN_OR_RETURN(auto vectors, embedder.embed(texts));
    if (vectors.size() != texts.size()) {
      return Error{fmt::format("backfill: embedder zwrócił {} wektorów dla {} tekstów", vectors.size(), texts.size())};
    }
    MVL_ASSIGN_OR_RETURN(auto transaction, SqliteTransaction::begin(db));
    for (std::size_t i = first; i < last; ++i) {
      MVL_TRY(insert_chunk_vector(db, missing[i].id, vectors[i - first]));
    }
    MVL_TRY(transaction.commit());
  }

  MVL_TRY(meta_set(db, "embed_needs_reembed", "0"));
  return static_cast<std::uint64_t>(missing.size());
}

}  // namespace mvl
