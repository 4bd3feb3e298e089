#pragma once
// The sync plan: for every relative path of a shared project, what the
// two-way sync does with it, from three views of the file: the local hash
// (the walk), the portal's hash (or its deleted mark), and the base hash
// that `crew.db` recorded at the last agreement.
//
// Pure: reads no file, sends nothing, cannot fail. One entry per path that
// occurs in any of the three maps, in byte-wise ascending order of the path
// ("Z" before "a", "a-b" before "a/b"). Hashes are compared as exact text.
//
//   L        S                          B          action
//   absent   absent/deleted             absent     Skip
//   absent   absent/deleted             present    DropLocal
//   absent   present                    absent     Download
//   absent   present                    = S        DeleteRemote(base S)
//   absent   present                    != S       Restore(S)
//   present  = L                        any        Skip (base recorded when B != S)
//   present  != L                       = L        Download
//   present  != L                       = S        Upload(base S)
//   present  != L                       else       Conflict(S)
//   present  deleted                    = L        DropLocal
//   present  absent, not deleted        = L        Upload(no base)
//   present  absent/deleted             absent     Upload(no base)
//   present  absent/deleted             != L       Upload(no base, counts as conflict)

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "project_sync/store.h"

namespace mvl {

namespace crew_action {
// Nothing to transfer. `record_base`: local and portal agree on this hash
// while the store holds another base (or none), so the agreement is kept.
struct Skip {
  std::optional<std::string> record_base;
  bool operator==(const Skip&) const = default;
};
struct Upload {
  std::optional<std::string> base;
  bool counts_as_conflict = false;
  bool operator==(const Upload&) const = default;
};
struct Download {
  bool operator==(const Download&) const = default;
};
struct DeleteRemote {
  std::string base;
  bool operator==(const DeleteRemote&) const = default;
};
struct DropLocal {
  bool operator==(const DropLocal&) const = default;
};
struct Conflict {
  std::string server_hash;
  bool operator==(const Conflict&) const = default;
};
struct Restore {
  std::string server_hash;
  bool operator==(const Restore&) const = default;
};
}  // namespace crew_action

using CrewAction = std::variant<crew_action::Skip, crew_action::Upload, crew_action::Download,
                                crew_action::DeleteRemote, crew_action::DropLocal,
                                crew_action::Conflict, crew_action::Restore>;

// Path -> local hash.
using LocalMap = PathMap<std::string>;
// Path -> server hash; an entry without hash: deleted on the portal.
using ServerMap = PathMap<std::optional<std::string>>;

struct CrewPlanEntry {
  std::string rel_path;
  CrewAction action;
  bool operator==(const CrewPlanEntry&) const = default;
};

std::vector<CrewPlanEntry> plan_crew_sync(const LocalMap& local, const ServerMap& server,
                                          const BaseMap& base);

}  // namespace mvl
