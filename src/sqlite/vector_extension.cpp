#include "sqlite/vector_extension.h"

#include "core/log.h"
#include "os/folders.h"

#include <dlfcn.h>
#include <sqlite3.h>

#include <filesystem>
#include <mutex>
#include <string>

namespace mvl {
namespace {

using AutoExtensionEntry = void (*)();

Status load_and_register() {
  auto resources = resources_dir();
  if (!resources) return Error{"vector extension: the resources folder is unknown"};
  std::filesystem::path library = *resources / kVectorExtensionFile;

  // The handle stays open for the life of the process: SQLite calls into it
  // for every connection.
  void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return Error{"vector extension: cannot load " + library.string() + ": " +
                 (why ? why : "unknown error")};
  }
  void* entry = dlsym(handle, "sqlite3_vec_init");
  if (entry == nullptr) {
    return Error{"vector extension: " + library.string() + " has no sqlite3_vec_init"};
  }
  // POSIX guarantees that a dlsym address of a function converts to a
  // function pointer.
  int rc = sqlite3_auto_extension(reinterpret_cast<AutoExtensionEntry>(entry));
  if (rc != SQLITE_OK) return Error{std::string("vector extension: ") + sqlite3_errstr(rc)};
  return ok_status();
}

}  // namespace

Status register_vector_extension() {
  static std::once_flag once;
  static Status outcome;
  std::call_once(once, [] {
    outcome = load_and_register();
    if (!outcome.ok()) log_line("[index] vector search unavailable: {}", outcome.error());
  });
  return outcome;
}

}  // namespace mvl
