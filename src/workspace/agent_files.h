#pragma once
// The files that the coding agents (Claude Code, the Codex command line)
// read from the folders they start in, and the tool-server configuration
// that hands an agent the portal's knowledge server.
//
//   <project>/.claude/skills/mervoline-knowledge/SKILL.md   knowledge skill
//   <project>/.claude/settings.json                         permissions for
//                       Bash(mvl-search:*), Bash(mvl-index:*), Bash(mvl-graph:*)
//   CLAUDE.md, AGENTS.md, .claude/skills/mervoline-method/SKILL.md
//                       instruction files and method skill (written by
//                       scaffold.h; kept current here)
//   <data folder>/mcp/mervoline.json                         tool-server config
//
// Managed files carry the marker lines of templates.h among their first
// eight lines; `refresh_managed_files` brings the ones of an older version
// up to the built-in templates and never touches a file without the marker.
//
// `mcp/mervoline.json` holds the desktop token: it is created with mode 0600
// (through a temporary file and a rename) in a folder of mode 0700, and its
// content never reaches a log line or an error text.
//
// Callers: the program's setup (install_knowledge_skill per project), the
// start-up worker and a command (refresh_managed_files on the workspace
// root), the agent start (write_mcp_config, set_agent_cwd_active), sign-out
// and token deletion (remove_mcp_config), and the command that tells whether
// a terminal tab's agent has the knowledge server (agent_cwd_active).
// Errors are the I/O error's text.

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace mvl {

// Writes the knowledge skill when it is absent (never rewrites it) and the
// agent permissions when they are absent; permissions that still hold the
// older two-entry allow-list (compared as JSON, layout and key order aside)
// are replaced by the current text. Any other settings.json, or one that
// cannot be read or parsed, stays untouched without error.
Status install_knowledge_skill(const std::filesystem::path& project);

// Walks the workspace root (hidden folders included; node_modules, _archive
// and .git not entered; links not followed) and rewrites every CLAUDE.md,
// AGENTS.md and skill file of the two skill folders that carries the managed
// marker with a version below the built-in one (or no readable version) from
// its template, the name of the folder that holds it (for a skill, the
// folder that holds `.claude`; "Workspace" when it has none) in both
// placeholders. Answers the rewritten files' paths as text; an empty list
// when the root is not a folder. Folders and files that cannot be read are
// skipped; the first failed write ends the pass with its error.
Result<std::vector<std::string>> refresh_managed_files(const std::filesystem::path& root);

// Writes `<folder>/mcp/mervoline.json`: compact JSON, keys sorted,
//   {"mcpServers":{"mervoline":{"headers":{"Authorization":"Bearer <token>"},
//    "type":"http","url":"<base without trailing '/'>/mcp"}}}
// The `mcp` folder is created (mode 0700); the file is replaced whole through
// the file module's writer (files/root.h) with mode 0600 from its first
// byte on. Answers the target's path as text; on any failure the temporary
// file is removed and the error's text returned.
Result<std::string> write_mcp_config(const std::filesystem::path& folder, std::string_view base_url,
                                     std::string_view token);

// Deletes `<folder>/mcp/mervoline.json`; every failure is ignored.
void remove_mcp_config(const std::filesystem::path& folder);

// The set of attached agents: the ids (terminal tab ids, compared exactly)
// of agents that were started with the tool-server configuration. One
// instance lives for the process as a managed state of the application; it
// starts empty and changes only at agent starts. Each operation holds the
// lock for that operation alone.
struct AttachedAgents {
  mutable std::mutex mutex;
  std::set<std::string, std::less<>> ids;
};

// Adds `agent_id` when `active`, removes it otherwise.
void set_agent_cwd_active(AttachedAgents& agents, std::string_view agent_id, bool active);
// Whether `agent_id` is in the set.
bool agent_cwd_active(const AttachedAgents& agents, std::string_view agent_id);

}  // namespace mvl
