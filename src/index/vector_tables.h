#pragma once
// What the vector tables' two files share (chunk_vectors.cpp, the vectors;
// chunk_cells.cpp, their cells).

#include <cstdint>
#include <optional>
#include <string>

#include "sqlite/sqlite.h"

namespace mvl {

// The dimension the existing table was created with, read from its
// definition ("... float[256] ..."); absent when there is no table.
std::optional<std::uint64_t> vector_table_dim(SqliteConnection& db);

// Maps the head of the file while `body` runs: the walks over the vectors
// there read the mapping instead of a read per page. The mapping is
// bounded: every page of it that a walk touches stays resident until the
// end, so a mapping of the whole file would grow the process by the size of
// the vector tables.
inline constexpr std::int64_t kWalkMapBytes = std::int64_t{32} << 20;

template <typename Body>
auto with_mapped_file(SqliteConnection& db, Body body) {
  std::optional<std::int64_t> mapped;
  auto current = db.prepare("PRAGMA mmap_size");
  if (current.ok() && current->step().value_or(false)) mapped = current->column_int64(0);
  if (mapped && *mapped >= kWalkMapBytes) mapped.reset();
  if (mapped) (void)db.exec("PRAGMA mmap_size=" + std::to_string(kWalkMapBytes));
  auto done = body();
  if (mapped) (void)db.exec("PRAGMA mmap_size=" + std::to_string(*mapped));
  return done;
}

}  // namespace mvl
