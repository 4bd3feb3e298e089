/*
 * Keeps one buffer per call id and takes each part through the same steps: find or start the
 * entry, check the part against it, append. An entry leaves on its last part, on an error or when
 * a part 0 replaces it.
 */
#include "desktop/call_parts.h"

#include <algorithm>

#include "core/json.h"

namespace mvl {

Result<std::optional<BridgeCall>> CallParts::add(const std::string& cmd, BridgePart part) {
  auto found = std::find_if(joining_.begin(), joining_.end(),
                            [&](const Joining& j) { return j.call == part.call; });
  if (part.index == 0) {
    if (found != joining_.end()) joining_.erase(found);
    // A restarted call has already lost its old entry here, so it pushes out no other call. With
    // four entries left, a new call drops the front one.
    if (joining_.size() >= kMaxCallsInParts) joining_.erase(joining_.begin());
    joining_.push_back({part.call, cmd, 0, {}});
    found = joining_.end() - 1;
  } else if (found == joining_.end()) {
    return Error{"broken call in parts: part " + std::to_string(part.index) + " of `" + cmd +
                 "` came without the first"};
  }
  Joining& joining = *found;
  std::optional<Error> broken;
  if (joining.cmd != cmd) {
    broken = Error{"broken call in parts: a part of `" + cmd + "` came for a call of `" +
                   joining.cmd + "`"};
  } else if (joining.next != part.index) {
    broken = Error{"broken call in parts: part " + std::to_string(part.index) + " of `" + cmd +
                   "` came after part " + std::to_string(joining.next - 1)};
  } else if (part.text.size() > max_text_ - joining.text.size()) {
    // The test subtracts rather than adds, so a huge part cannot overflow it; the joined text
    // never exceeds max_text_, so the difference cannot wrap.
    broken = Error{"call too large: the arguments of `" + cmd + "` pass " +
                   std::to_string(max_text_ / (1024 * 1024)) + " MiB"};
  }
  if (broken) {
    joining_.erase(found);
    return *broken;
  }
  joining.text += part.text;
  joining.next += 1;
  if (!part.last) return std::optional<BridgeCall>{};

  BridgeCall call;
  call.cmd = cmd;
  auto args = json::parse_lenient(joining.text);
  joining_.erase(found);
  if (!args || !args->is_object()) {
    return Error{"malformed call: the parts of `" + cmd + "` are no JSON object"};
  }
  call.args = std::move(*args);
  return std::optional<BridgeCall>{std::move(call)};
}

}  // namespace mvl
