#pragma once
// The session scanner: the recent agent sessions on disk, also those that
// ran outside the program, looked at on a timer (first after 120 s, then
// 1800 s after the end of each scan; shell/timers.h) and on request.
//
// Each Claude Code session of the last 14 days whose recorded folder lies in
// the workspace or a linked root has its friction harvested with the
// surface "external" (a session that an earlier harvest claimed keeps its
// surface; a session still running in one of the program's terminals is
// left to the harvest at its end). When the curation digest is on and the
// curation supplies `DigestPoolHook`, those sessions and the Codex sessions
// of the last 2 days are handed to it. A scan that got past its checks
// writes the time to <root>/.mervoline/friction/last-scan.
//
// One scan at a time: `FrictionScanState::running`, raised by an exchange
// and lowered by a guard on every exit.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/context.h"

namespace mvl {

inline constexpr std::uint64_t kClaudeScanMaxAgeSecs = 1209600;
inline constexpr std::uint64_t kCodexScanMaxAgeSecs = 172800;

struct FrictionScanState {
  std::atomic<bool> running{false};
};

// Offered by the curation: puts one session into the digest pools of its
// projects when it is recent and has bytes past the digest ledger.
struct DigestPoolHook {
  std::function<void(const std::filesystem::path& workspace_root,
                     const std::vector<std::string>& projects, const std::string& session_id,
                     const std::filesystem::path& transcript)>
      pool;
};

std::filesystem::path last_scan_path(const std::filesystem::path& workspace_root);

// The number stored in `last-scan` (white space around it and a leading "+"
// allowed); 0 when missing, empty or not a 64-bit decimal number.
std::uint64_t friction_last_scan(const std::filesystem::path& workspace_root);

// One scan (returns at once when another is running).
void scan_sessions_for_friction(CommandContext& ctx);

// The body of the scan-now task: a scan, one curation pass, then
// "background-changed".
void scan_now_thread(CommandContext& ctx);

// False (nothing started) while a scan runs; else starts `scan_now_thread`
// on a thread of its own (not a pool task: its curation pass screens with
// the judgement service exactly as the timer's pass does) and answers true.
// The command `scan_sessions_now` and the tray's "scan now" call it.
bool scan_sessions_now(CommandContext& ctx);

}  // namespace mvl
