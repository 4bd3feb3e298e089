#pragma once
// Where a project's derived data lives, in the desktop program and in the
// console tools alike: the index root (os/folders.h: MVL_DB_ROOT, else
// <data folder>/db, else .mervoline-db) joined with the project key, the
// first 16 hex digits of the BLAKE3 digest of the project folder's
// canonical path. In that folder lie index/knowledge.db (index/index_db.h,
// `index_db_path`) and the sync store crew.db.
//
// Free of shared state; the environment is read on every call.

#include <filesystem>
#include <string>

namespace mvl {

// The 16-digit key of a project folder (see above).
std::string project_key(const std::filesystem::path& project_dir);

// <index root>/<project key>; never fails, creates nothing.
std::filesystem::path index_db_dir(const std::filesystem::path& project_dir);

// <index_db_dir>/crew.db: the project's local sync store.
std::filesystem::path crew_db_path(const std::filesystem::path& project_dir);

}  // namespace mvl
