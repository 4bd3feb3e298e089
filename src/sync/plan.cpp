#include "sync/plan.h"

#include <algorithm>
#include <string_view>

namespace mvl {

namespace {

using namespace crew_action;

// One path with what each map says about it.
struct Views {
  std::string_view path;
  const std::string* l = nullptr;
  const std::optional<std::string>* s = nullptr;  // listed: hash or deleted mark
  const std::string* b = nullptr;
};

template <typename M>
auto* find_in(const M& map, std::string_view path) {
  const auto it = map.find(path);
  return it == map.end() ? nullptr : &it->second;
}

CrewAction decide(const Views& v) {
  const std::string* l = v.l;
  const std::string* b = v.b;
  const std::string* s = v.s != nullptr && *v.s ? &**v.s : nullptr;
  const bool deleted = v.s != nullptr && !*v.s;
  if (l == nullptr) {
    if (s == nullptr) return b == nullptr ? CrewAction{Skip{}} : CrewAction{DropLocal{}};
    if (b == nullptr) return Download{};
    if (*b == *s) return DeleteRemote{*s};
    return Restore{*s};
  }
  if (s != nullptr) {
    if (*s == *l) return Skip{b != nullptr && *b == *s ? std::nullopt : std::optional<std::string>(*s)};
    if (b != nullptr && *b == *l) return Download{};
    if (b != nullptr && *b == *s) return Upload{*s, false};
    return Conflict{*s};
  }
  if (b == nullptr) return Upload{std::nullopt, false};
  if (*b == *l) {
    if (deleted) return DropLocal{};
    return Upload{std::nullopt, false};
  }
  return Upload{std::nullopt, true};
}

}  // namespace

std::vector<CrewPlanEntry> plan_crew_sync(const LocalMap& local, const ServerMap& server, const BaseMap& base) {
  // Each distinct path once: every local path, then the server's and the
  // base's paths the earlier maps lack.
  std::vector<Views> paths;
  paths.reserve(local.size() + server.size() + base.size());
  for (const auto& [path, hash] : local) paths.push_back({path, &hash, find_in(server, path), find_in(base, path)});
  for (const auto& [path, hash] : server) {
    if (!local.contains(path)) paths.push_back({path, nullptr, &hash, find_in(base, path)});
  }
  for (const auto& [path, hash] : base) {
    if (!local.contains(path) && !server.contains(path)) paths.push_back({path, nullptr, nullptr, &hash});
  }
  std::sort(paths.begin(), paths.end(), [](const Views& a, const Views& b) { return a.path < b.path; });

  std::vector<CrewPlanEntry> plan;
  plan.reserve(paths.size());
  for (const Views& v : paths) plan.push_back(CrewPlanEntry{std::string(v.path), decide(v)});
  return plan;
}

}  // namespace mvl
