#pragma once
// The calls of one web view that come in parts (desktop/bridge_envelope.h),
// joined into whole calls. Display-free: the bridge (desktop/gtk/bridge.cpp)
// keeps one per bridged view and hands it every part that passed the same
// checks as a whole call (the view's grant, the commands pages may call).
//
// A page sends a call in parts when its arguments are large (a chat file
// of megabytes), so that no single message holds the page for long. The
// parts of a call come in order, each with the call's id and command; the
// last one gives the whole call, whose arguments are the JSON object their
// texts make together. Everything else is a broken sequence, refused with
// an error text the call then fails with, and what was joined of it is
// dropped:
//   "broken call in parts: part <i> of `<cmd>` came without the first"
//   "broken call in parts: part <i> of `<cmd>` came after part <j>"
//   "broken call in parts: a part of `<cmd>` came for a call of `<other>`"
//   "call too large: the arguments of `<cmd>` pass 64 MiB"
//   "malformed call: the parts of `<cmd>` are no JSON object"
// A part 0 starts its call afresh. At most `kMaxCallsInParts` calls are
// joined at once; another one drops the oldest. The desktop drops them all
// when the view commits a new document or its web process ends.
//
// Not thread-safe: the main thread owns it.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "desktop/bridge_envelope.h"

namespace mvl {

inline constexpr std::size_t kMaxCallText = 64 * 1024 * 1024;
inline constexpr std::size_t kMaxCallsInParts = 4;

class CallParts {
 public:
  explicit CallParts(std::size_t max_text = kMaxCallText) : max_text_(max_text) {}

  // Adds `part` of a call of `cmd`: nothing while parts are missing, the
  // whole call (without `part`) once its last has come, or the error of a
  // broken sequence.
  Result<std::optional<BridgeCall>> add(const std::string& cmd, BridgePart part);

  std::size_t joining() const { return joining_.size(); }
  // Drops every call being joined (a page that is gone).
  void clear() { joining_.clear(); }

 private:
  struct Joining {
    std::string call;
    std::string cmd;
    std::size_t next = 0;
    std::string text;
  };
  std::size_t max_text_;
  std::vector<Joining> joining_;  // oldest first
};

}  // namespace mvl
