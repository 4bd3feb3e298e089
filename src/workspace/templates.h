#pragma once
// The texts that the program writes into workspaces and projects for the
// method: the project's standard documents, the workspace's briefing and
// journal, and the agent files (instruction files and the two skills).
//
// Every template is UTF-8 with CR LF line ends and ends with a line break.
// Two placeholders may occur: "{{PROJECT}}" and "{{WORKSPACE}}"; filling
// them is the caller's business (plain substitution, see scaffold.h).
//
// The agent files are managed: among their first eight lines they carry the
// marker lines "mervoline_managed: true" and "mervoline_version: 10". A
// refresh pass rewrites managed files whose version is older than
// `kManagedVersion` (agent_files.h).
//
// Pure functions; the texts are built into the program.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace mvl {

enum class TemplateKind {
  ProjectFile,         // _project.md
  TasksFile,           // TASKS.md
  StatusFile,          // STATUS.md
  ContextFile,         // context.md (workspace)
  JournalFile,         // journal.md (workspace)
  ClaudeInstructions,  // CLAUDE.md
  CodexInstructions,   // AGENTS.md
  MethodSkill,         // .claude/skills/mervoline-method/SKILL.md
  KnowledgeSkill,      // .claude/skills/mervoline-knowledge/SKILL.md
};

inline constexpr std::string_view kProjectPlaceholder = "{{PROJECT}}";
inline constexpr std::string_view kWorkspacePlaceholder = "{{WORKSPACE}}";

inline constexpr std::string_view kManagedMarkerLine = "mervoline_managed: true";
inline constexpr std::string_view kManagedVersionPrefix = "mervoline_version:";
inline constexpr std::uint32_t kManagedVersion = 10;

// The template's text with CR LF line ends, placeholders unfilled.
std::string template_text(TemplateKind kind);

// Every occurrence of `placeholder` in `text` replaced by `value`.
std::string replace_placeholder(std::string_view text, std::string_view placeholder,
                                std::string_view value);

// The name a folder gives the placeholders: its last path component (a
// trailing "/" or "." ignored) as text, invalid UTF-8 replaced; `fallback`
// when there is none ("", "/", ".", a path ending in "..").
std::string placeholder_name(const std::filesystem::path& folder, std::string_view fallback);

}  // namespace mvl
