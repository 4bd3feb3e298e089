#pragma once
// The JSON bodies of the team project sync: what the program sends to the
// portal's Crewvault sync endpoints and what it reads back, and the summary
// a sync run or an adopt hands to the front end.
//
// Requests are written compact, keys in the order declared here. Answers
// are read strictly (core/json_record.h): unknown keys skipped, a repeated
// key, a missing required key or a wrong type refused with the reader's
// text ("missing field `newHash`"). Hashes are lowercase hexadecimal
// BLAKE3 digests; paths are relative to the project folder, '/' separated.
// Plain records; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/json_record.h"
#include "documents/returned_records.h"

namespace mvl {

// One local file of a project, as the walk lists it.
struct LocalFileEntry {
  std::string rel_path;
  std::string local_hash;
  std::uint64_t size = 0;
  std::int64_t mtime = 0;  // Unix seconds, 0 before the epoch

  bool operator==(const LocalFileEntry&) const = default;
};

constexpr auto json_record(LocalFileEntry*) {
  using R = LocalFileEntry;
  using namespace json::fields;
  return record("LocalFileEntry", required("relPath", &R::rel_path),
                required("localHash", &R::local_hash), required("size", &R::size),
                required("mtime", &R::mtime));
}

struct ManifestRequest {
  std::int64_t project_id = 0;
  std::string name;
  std::optional<std::string> visibility;  // key left out when absent
  std::vector<LocalFileEntry> files;
};

constexpr auto json_record(ManifestRequest*) {
  using R = ManifestRequest;
  using namespace json::fields;
  return record("ManifestRequest", required("projectId", &R::project_id),
                required("name", &R::name), omitted("visibility", &R::visibility),
                required("files", &R::files));
}

struct ConfirmRequest {
  std::string rel_path;
  std::string content_hash;
  std::optional<std::string> base_hash;  // null for a file the portal lacks
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
};

constexpr auto json_record(ConfirmRequest*) {
  using R = ConfirmRequest;
  using namespace json::fields;
  return record("ConfirmRequest", required("relPath", &R::rel_path),
                required("contentHash", &R::content_hash), nullable("baseHash", &R::base_hash),
                required("size", &R::size), required("mtime", &R::mtime));
}

struct DeleteRequest {
  std::string rel_path;
  std::optional<std::string> base_hash;
};

constexpr auto json_record(DeleteRequest*) {
  using R = DeleteRequest;
  using namespace json::fields;
  return record("DeleteRequest", required("relPath", &R::rel_path),
                nullable("baseHash", &R::base_hash));
}

// One file the portal holds for the project, deleted ones included.
struct ServerFile {
  std::string rel_path;
  std::optional<std::string> server_hash;
  bool deleted = false;
  std::optional<std::string> get_url;
  std::optional<std::string> put_url;
  std::optional<std::string> blob_key;

  bool operator==(const ServerFile&) const = default;
};

constexpr auto json_record(ServerFile*) {
  using R = ServerFile;
  using namespace json::fields;
  return record("ServerFile", required("relPath", &R::rel_path),
                nullable("serverHash", &R::server_hash), defaulted("deleted", &R::deleted),
                nullable("getUrl", &R::get_url), nullable("putUrl", &R::put_url),
                nullable("blobKey", &R::blob_key));
}

struct ManifestProject {
  std::int64_t id = 0;
  std::optional<std::string> status;  // "moved" once retired
  std::optional<std::int64_t> owner_user_id;
};

constexpr auto json_record(ManifestProject*) {
  using R = ManifestProject;
  using namespace json::fields;
  return record("ManifestProject", required("id", &R::id), nullable("status", &R::status),
                nullable("ownerUserId", &R::owner_user_id));
}

struct ManifestResp {
  ManifestProject project;
  std::vector<ServerFile> server;
  // The knowledge the team returned for this project; absent for a missing
  // key or null.
  std::optional<CurationReturn> curation;
};

constexpr auto json_record(ManifestResp*) {
  using R = ManifestResp;
  using namespace json::fields;
  return record("ManifestResp", required("project", &R::project), defaulted("server", &R::server),
                nullable("curation", &R::curation));
}

struct ConfirmOkBody {
  std::string new_hash;
};

constexpr auto json_record(ConfirmOkBody*) {
  using namespace json::fields;
  return record("ConfirmOkBody", required("newHash", &ConfirmOkBody::new_hash));
}

// The 409 answers of a confirmation and of a deletion: what the portal
// holds instead.
struct ConfirmConflictBody {
  std::optional<std::string> server_hash;
};

constexpr auto json_record(ConfirmConflictBody*) {
  using namespace json::fields;
  return record("ConfirmConflictBody", nullable("serverHash", &ConfirmConflictBody::server_hash));
}

struct DeleteConflictBody {
  std::optional<std::string> server_hash;
};

constexpr auto json_record(DeleteConflictBody*) {
  using namespace json::fields;
  return record("DeleteConflictBody", nullable("serverHash", &DeleteConflictBody::server_hash));
}

struct CreatedProject {
  std::int64_t id = 0;
  std::string name;
};

constexpr auto json_record(CreatedProject*) {
  using namespace json::fields;
  return record("CreatedProject", required("id", &CreatedProject::id),
                required("name", &CreatedProject::name));
}

struct CreateProjectBody {
  CreatedProject project;
};

constexpr auto json_record(CreateProjectBody*) {
  using namespace json::fields;
  return record("CreateProjectBody", required("project", &CreateProjectBody::project));
}

// What one sync run or one adopt did. `errors`: one "<path>: <text>" per
// path that failed, in the order the paths were handled.
struct CrewSyncSummary {
  std::uint64_t uploaded = 0;
  std::uint64_t downloaded = 0;
  std::uint64_t deleted = 0;
  std::uint64_t conflicts = 0;
  std::vector<std::string> errors;

  bool operator==(const CrewSyncSummary&) const = default;
};

constexpr auto json_record(CrewSyncSummary*) {
  using R = CrewSyncSummary;
  using namespace json::fields;
  return record("CrewSyncSummary", required("uploaded", &R::uploaded),
                required("downloaded", &R::downloaded), required("deleted", &R::deleted),
                required("conflicts", &R::conflicts), required("errors", &R::errors));
}

}  // namespace mvl
