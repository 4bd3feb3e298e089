// The tokenizer cache: the loaded state of a tokenizer file whose model is
// slow to build from JSON, so that the next load of the same file skips
// parsing its vocabulary and building its lookup structures.
//
// One file per tokenizer file, "<BLAKE3 of tokenizer.json>.tok":
//   "MVLTOKC\0", format version (u32),
//   the BLAKE3 hex again (the name is only a hint),
//   the tokenizer file without the model's vocabulary, as JSON text
//     (normaliser, pre-tokenizer and added tokens are read from it),
//   the model's state (TokenModel::cache_state).
// Counts and values as state_bytes.h writes them. Anything that does not
// match is ignored and the JSON is parsed as without a cache.

#include "embed/tokenizer.h"

#include "core/atomic_write.h"
#include "core/fd.h"
#include "core/file_read.h"
#include "core/hash.h"
#include "core/log.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <system_error>

namespace mvl::embed {

namespace {

constexpr std::string_view kMagic{"MVLTOKC\0", 8};
constexpr std::uint32_t kFormatVersion = 1;

std::filesystem::path cache_file(const std::filesystem::path& cache_dir, const std::string& key) {
  return cache_dir / (key + ".tok");
}

// A cache file mapped read-only for the time of one load (the cache is only
// ever replaced through a rename, so the mapped bytes stay as they were).
class MappedFile {
 public:
  explicit MappedFile(const std::filesystem::path& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return;
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      void* map = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE,
                         fd.get(), 0);
      if (map != MAP_FAILED) {
        map_ = map;
        size_ = static_cast<std::size_t>(st.st_size);
      }
    }
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() {
    if (map_ != nullptr) ::munmap(map_, size_);
  }
  std::string_view bytes() const {
    return map_ == nullptr ? std::string_view{}
                           : std::string_view(static_cast<const char*>(map_), size_);
  }

 private:
  void* map_ = nullptr;
  std::size_t size_ = 0;
};

struct CacheContent {
  std::string_view slim_json;
  std::string_view model_state;
};

// The parts of a cache file of `key`, or false.
bool read_cache(std::string_view bytes, const std::string& key, CacheContent& out) {
  if (bytes.substr(0, kMagic.size()) != kMagic) return false;
  StateReader in(bytes.substr(kMagic.size()));
  std::uint32_t version = 0;
  std::string_view stored_key;
  if (!in.u32(version) || version != kFormatVersion || !in.text(stored_key) || stored_key != key)
    return false;
  return in.text(out.slim_json) && in.text(out.model_state) && in.at_end();
}

// The tokenizer from a cache file, or nothing when there is no usable one.
std::optional<Tokenizer> load_cached(const std::filesystem::path& file, const std::string& key,
                                     Result<Tokenizer> (*assemble)(const Json&,
                                                                   std::unique_ptr<TokenModel>)) {
  const MappedFile mapped(file);
  CacheContent content;
  if (!read_cache(mapped.bytes(), key, content)) return std::nullopt;
  auto model = model_from_cache_state(content.model_state);
  if (model == nullptr) return std::nullopt;
  auto doc = parse_tokenizer_json(content.slim_json);
  if (!doc) return std::nullopt;
  auto t = assemble(*doc, std::move(model));
  if (!t) return std::nullopt;
  return std::move(t).value();
}

void write_cache(const std::filesystem::path& cache_dir, const std::string& key, Json& doc,
                 const TokenModel& model) {
  const std::string state = model.cache_state();
  if (state.empty()) return;
  std::string slim;
  try {
    if (Json* desc = doc.contains("model") ? &doc["model"] : nullptr;
        desc != nullptr && desc->is_object())
      desc->erase("vocab");
    slim = doc.dump();
  } catch (const std::exception& e) {
    log_line("[embed] tokenizer cache not written: {}", e.what());
    return;
  }
  StateWriter out;
  out.u32(kFormatVersion);
  out.text(key);
  out.text(slim);
  out.text(state);
  std::string bytes(kMagic);
  bytes += std::move(out).take();
  std::error_code ec;
  std::filesystem::create_directories(cache_dir, ec);
  if (ec) {
    log_line("[embed] tokenizer cache not written: {}: {}", cache_dir.string(), ec.message());
    return;
  }
  if (auto st = write_atomic(cache_file(cache_dir, key), bytes); !st)
    log_line("[embed] tokenizer cache not written: {}", st.error());
}

}  // namespace

Result<Tokenizer> Tokenizer::from_file_cached(const std::filesystem::path& path,
                                              const std::filesystem::path& cache_dir) {
  if (auto key = blake3_file_hex(path); key) {
    if (auto cached = load_cached(cache_file(cache_dir, *key), *key, &Tokenizer::assemble))
      return std::move(*cached);
  }
  MVL_ASSIGN_OR_RETURN(auto text, read_file_bytes(path));
  MVL_ASSIGN_OR_RETURN(auto doc, parse_tokenizer_json(text));
  MVL_ASSIGN_OR_RETURN(auto model, load_model_of(doc));
  const TokenModel& loaded = *model;
  MVL_ASSIGN_OR_RETURN(auto t, assemble(doc, std::move(model)));
  // Keyed by the bytes parsed (the file may have changed since it was hashed).
  write_cache(cache_dir, blake3_hex(text), doc, loaded);
  return t;
}

}  // namespace mvl::embed
