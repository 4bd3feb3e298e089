#pragma once
// Private temporary folders.
//
// A `TempDir` is a fresh folder made by mkdtemp (mode 0700, a random name
// that begins with the given prefix) under $TMPDIR, or /tmp when TMPDIR is
// unset or empty. The object owns the folder: destroying it removes the
// folder with everything in it (a failure to remove is ignored). Moving
// hands the folder on.
//
//   auto scratch = TempDir::create("mvl-ocr-");
//   if (!scratch) return ...;
//   render_into(scratch->path());
//   // removed when `scratch` goes out of scope

#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace mvl {

class TempDir {
 public:
  // Makes the folder; the error text names the parent folder and the
  // system's reason. The prefix must not contain "/".
  static Result<TempDir> create(std::string_view prefix);

  // As `create`, for work a killed process would leave behind: the folder
  // is "<prefix><pid>-XXXXXX" (mkdtemp, mode 0700, in the same temporary
  // folder), and first the folders of that naming there that are the
  // user's own (no links) and whose process no longer runs are removed;
  // a folder of a live process, or another user's, stays.
  static Result<TempDir> create_swept(std::string_view prefix);

  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }

  // Removes the folder now; the object then owns nothing.
  void remove();

 private:
  explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// $TMPDIR when set and not empty, else /tmp.
std::filesystem::path temp_base_dir();

}  // namespace mvl
