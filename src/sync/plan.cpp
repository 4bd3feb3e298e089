#include "sync/plan.h"

#include <algorithm>
#include <string_view>

namespace mvl {

namespace {

using namespace crew_action;

CrewAction decide(const std::string* l, const ServerMap::const_iterator s_it, bool s_listed, const std::string* b) {
  const std::string* s = s_listed && s_it->second ? &*s_it->second : nullptr;
  const bool deleted = s_listed && !s_it->second;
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
  std::vector<std::string_view> paths;
  paths.reserve(local.size() + server.size() + base.size());
  for (const auto& [path, hash] : local) paths.emplace_back(path);
  for (const auto& [path, hash] : server) paths.emplace_back(path);
  for (const auto& [path, hash] : base) paths.emplace_back(path);
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());

  std::vector<CrewPlanEntry> plan;
  plan.reserve(paths.size());
  for (std::string_view view : paths) {
    const std::string path(view);
    const auto l = local.find(path);
    const auto s = server.find(path);
    const auto b = base.find(path);
    plan.push_back(CrewPlanEntry{
        std::move(path), decide(l == local.end() ? nullptr : &l->second, s, s != server.end(),
                     b == base.end() ? nullptr : &b->second)});
  }
  return plan;
}

}  // namespace mvl
