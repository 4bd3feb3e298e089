#include "workspace/templates.h"

#include "core/unicode.h"

namespace mvl {

namespace {

// The texts below are written with LF line ends (the source file's own) and
// converted to CR LF on the way out. Several lines end in one blank on
// purpose ("owner: ", "modified: "): the user fills them in.

constexpr std::string_view kProject = R"MVL(---
title: {{PROJECT}}
status: planning
type: project
sharing: private
owner: 
deadline: 
modified: 
---

# {{PROJECT}}

## Brief
2–4 sentences: what and why, for whom, and what success looks like.

## Goals
- Goal 1
- Goal 2

## Scope
- ...

## Out of scope
- ...
)MVL";

constexpr std::string_view kTasks = R"MVL(---
type: tasks
modified: 
---

# Tasks — {{PROJECT}}

## To do

## In progress

## Review

## Done
)MVL";

constexpr std::string_view kStatus = R"MVL(---
type: status
modified: 
---

# Status — {{PROJECT}}

**State:** planning

## What changed

## Needs attention

## Next steps
)MVL";

constexpr std::string_view kContext = R"MVL(---
type: context
modified: 
---

# Context — {{WORKSPACE}}

> Live briefing. The agent reads this at the start of every session. Fill in the sections below.

## Team
<!-- last_updated:  -->
- Name — role, responsibilities

## State / goals
<!-- last_updated:  -->
- Top-level goals
- Active projects

## Working conventions
<!-- last_updated:  -->
- Language: English
- Mervoline Method (see CLAUDE.md)

## Current focus
<!-- last_updated:  -->
- Priority 1
- Priority 2
)MVL";

constexpr std::string_view kJournal = R"MVL(# Journal — {{WORKSPACE}}

> Append-only session log. Newest entry on top. The agent generates a structured entry; the human approves.

<!-- Entry template:
---
date: YYYY-MM-DD
topics: [tag1, tag2]
status: completed
---
### Session: title
What we agreed on / accomplished / what comes next.
-->
)MVL";

constexpr std::string_view kClaude = R"MVL(---
mervoline_managed: true
mervoline_version: 10
---
# CLAUDE.md — {{WORKSPACE}}

> This workspace uses the **Mervoline Method**. Files on disk are the source of truth: you (the agent) produce, the human approves, the application renders. Edit files directly.

## At the start of every session
1. Read `context.md` (team, goals, working conventions, current focus).
2. Read the last 2–3 entries of `journal.md`.
3. Check `scratchpad/` for files younger than 48 h and offer to continue them.
Do not recite these files back to the user; use them to orient yourself.

## Project structure — where files go
- `_project.md` (brief, goals, scope), `TASKS.md` (task board), `STATUS.md` (current state).
- `deliverables/` — outputs: what the human or the client receives.
- `sources/` — inputs and reference material (PDF, DOCX, spreadsheets, exports).
- `notes/` — working notes.
- No loose content files in the project root: every new file goes into one of these folders.

## Knowledge base — `sources/` (ALWAYS use `mvl-search`; do NOT read PDFs raw)
Everything in `sources/` is indexed outside the project folder. Search the index before opening any raw PDF:
```
mvl-search --project . "<keywords>" --k 8
```
Reformulate the question into 1–3 keyword queries (in Polish, try inflected forms too). Each hit prints a bullet line with path and heading, the snippet, and a provenance line `[char_start..char_end] uuid=<id> §<section>`. When the search returns nothing, run `mvl-index --project .` and retry. Details: the `mervoline-knowledge` skill.

## File conventions
- Every `.md` file has front matter with `status`, `type`, `author`, `tags` and `modified`; update `modified` on every edit.
- Statuses: new → draft → review → done → stale → archived. Never set `done` (that is the human's acceptance signal). Never delete a file: set `status: stale`.
- Edit files directly (no `.diff.md` copies).
- `TASKS.md` has the columns `## To do / In progress / Review / Done`; a task is a `- [ ]` line with markers in code spans: `@person`, `#tag`, `!!high|medium|low`, `due:YYYY-MM-DD`.
- Update `STATUS.md` at the end of every project session.
- `_project.md` statuses: planning|active|on-hold|done|archived.

## Task loop (work is organized as tasks)
**Tworząc lub edytując deliverable:** link it from a task line in `TASKS.md` with a wiki link (for example `[[deliverables/offer]]`), put the task in the right column (Review when the deliverable is ready for the human) and refresh `STATUS.md`. No deliverable exists without its task.

## End-of-session checklist
- [ ] Every new file sits in its folder and has front matter.
- [ ] `modified` is updated in every file you edited.
- [ ] `STATUS.md` is refreshed.

Do not edit `journal.md`: after the session the application distils it into a proposed entry that the human reviews in the Inbox.
)MVL";

constexpr std::string_view kAgents = R"MVL(---
mervoline_managed: true
mervoline_version: 10
---
# AGENTS.md — {{WORKSPACE}}

This workspace follows the **Mervoline Method**: files on disk are the source of truth, the agent produces, the human approves. The full session bootstrap is in `CLAUDE.md`.

## Where files go (project)
- `_project.md` (brief, goals, scope), `TASKS.md` (task board), `STATUS.md` (current state).
- `deliverables/` outputs, `sources/` inputs and reference, `notes/` working notes, `inbox/` new captures. No loose content files in the project root.

## Knowledge base — `sources/` (use `mvl-search`, do NOT read PDFs raw)
Search the local index with `mvl-search --project . "<keywords>" --k 8` (1–3 keyword queries; in Polish try inflected forms too). When it returns nothing, run `mvl-index --project .` and retry.

## Conventions (apply to every agent)
- Every `.md` file has front matter with `status`, `type`, `author`, `tags` and `modified`; update `modified` on every edit.
- Statuses: new → draft → review → done → stale → archived. Never set `done` (the human's acceptance signal).
- Never delete a file: set `status: stale`. Edit files directly (no `.diff.md` copies).
- `TASKS.md`: columns `## To do / In progress / Review / Done`; tasks `- [ ]` with markers in code spans: `@person`, `#tag`, `!!high|medium|low`, `due:YYYY-MM-DD`.

## Task loop (work is organized as tasks)
**Tworząc lub edytując deliverable:** link it from a task line in `TASKS.md` with a wiki link (for example `[[deliverables/offer]]`), put the task in the right column (Review when the deliverable is ready for the human) and refresh `STATUS.md`. No deliverable exists without its task.

## Start
Read `CLAUDE.md` and `context.md` before beginning work.
)MVL";

constexpr std::string_view kMethodSkill = R"MVL(---
name: mervoline-method
description: "Produce and maintain files according to the Mervoline Method: front matter, the content folders (deliverables/, sources/, notes/, inbox/), TASKS.md, STATUS.md and _project.md. Use when working in a Mervoline Method workspace or when the user mentions the method, file conventions, tasks or statuses."
mervoline_managed: true
mervoline_version: 10
---
# Mervoline Method Agent

> You work in a workspace of the Mervoline Method. Files on disk are the source of truth: you produce, the human approves, the application renders.

## Where to put files (project structure)
- `_project.md` — brief, goals, scope and the project status (planning|active|on-hold|done|archived).
- `TASKS.md` — the task board; `STATUS.md` — the current state of the project.
- `deliverables/` — outputs; `sources/` — inputs and reference (search them with `mvl-search`); `notes/` — working notes; `inbox/` — new captures.
- Nothing loose in the project root.

## File conventions
1. Every `.md` file has front matter with `status`, `type`, `author`, `tags` and `modified`; update `modified` on every edit.
2. Statuses: new → draft → review → done → stale → archived. Never set `done` (the human does that); never delete a file (set `status: stale`).
3. Edit files directly; do not write `.diff.md` copies.
4. `TASKS.md` has the columns `## To do`, `## In progress`, `## Review` and `## Done`; tasks are `- [ ]` (open) and `- [x]` (done) lines with markers in code spans: `@person`, `#tag`, `!!high|medium|low`, `due:YYYY-MM-DD`.
5. Refresh `STATUS.md` (what changed, what needs attention, next steps) at the end of every project session.

## Task loop (work is organized as tasks)
Every deliverable is linked from a task line in `TASKS.md` by a wiki link, for example:
- [ ] Draft the offer `@ann` `!!high` `due:2025-03-01` → [[deliverables/offer]]
Move the task to Review when the deliverable is ready for the human, and refresh `STATUS.md`.

## Session bootstrap
1. `CLAUDE.md` → 2. `context.md` → 3. the last entries of `journal.md` → 4. recent files in `scratchpad/` (younger than 48 h).
Do not recite them; offer to continue unfinished work.

## End-of-session checklist
- [ ] Every new file sits in its folder and has front matter.
- [ ] `modified` is updated in every file you edited.
- [ ] Every deliverable is linked from its task, and the task sits in the right column.
- [ ] `STATUS.md` is refreshed; `journal.md` is left to the application.
)MVL";

constexpr std::string_view kKnowledgeSkill = R"MVL(---
name: mervoline-knowledge
description: "ALWAYS use this to read or search the project's sources/ knowledge, especially PDF and DOCX files that cannot be read directly. The mvl-search command that comes with Mervoline queries a local index of the project. Do not open raw PDFs."
mervoline_managed: true
mervoline_version: 10
---
# Mervoline Knowledge (local, free RAG)

Everything in `sources/` and the other project folders is indexed locally, outside the project folder. Query the index instead of opening raw PDF or DOCX files.

## Search the knowledge base
Run from the project root:

```bash
mvl-search --project . "<keywords>" --k 8
```

- Search is hybrid by default: semantic embeddings plus keyword BM25, fused with RRF.
- `--mode keyword|semantic|hybrid` picks one method; keyword is the fallback when the embedding model is not installed.
- `--scope "<section>"` keeps only hits under one top-level heading (section) of their files.
- `--type <type>` and `--state <state>` filter on the files' front matter; `--include-archived` also returns archived files.
- `--json` prints one JSON array (rel_path, heading, snippet, score, char_start, char_end, source_uuid, section, resource).
- Reformulate the question into 1–3 keyword queries; in Polish use inflected forms too (umowa, umowy, umowie).

Each hit prints two lines plus a provenance line:

```
• <rel_path> — <heading>
  <snippet>
  [char_start..char_end] uuid=<id> §<section>
```

## (Re)build the index — if results look empty/stale

```bash
mvl-index --project .
```

Incremental and safe to run at any time; the application also re-indexes on file changes. "(no results)", or "(brak wyników)" in Polish, means no hit: rebuild, then retry with other keywords.

## Answering
- Answer in the user's language, from the retrieved content only.
- Cite the path and heading of every hit you use (for example `sources/contract.pdf — Payment terms`).
- When the knowledge base does not hold the answer, say so plainly; do not guess.

## Agent behavioral contract
When you create or edit a knowledge file, set in its front matter:
- `type:` one of `note`, `topic`, `person`, `event` (add `kind:` for a specialisation, e.g. `kind: meeting`);
- `state:` one of `captured`, `organized`, `archived`;
- at least one of `belongs_to: "[[topic]]"` and `related_to: ["[[a]]", "[[b]]"]`, as wiki links;
- `resource:` with the URI of an external asset, when the file stands for one.

Lifecycle: **capture** (new material goes to `inbox/` with `state: captured`) → **organize** (move it to its folder, set `type`, links and `state: organized`) → organize pessimistically (when unsure, propose deletion or ask rather than guess) → **archive** (`state: archived`; still searchable with `--include-archived`).

Before drafting a deliverable run both:

```bash
mvl-search --project . "<keywords>" --k 8
mvl-graph --project . <rel_path>
```

---

## Knowledge contract — file types, states, and graph (reference)

### File types (`type:` frontmatter field)
| type | use |
|---|---|
| `note` | a working note, a capture, a summary |
| `topic` | a subject that notes belong to |
| `person` | a person: role, contact, context |
| `event` | a meeting, a call, anything dated |
| `project`, `tasks`, `status`, `deliverable`, `source` | managed by the method: `_project.md`, `TASKS.md`, `STATUS.md`, outputs, inputs |

### State (`state:` frontmatter field)
`captured` (raw, in `inbox/`) → `organized` (typed, linked, in its folder) → `archived` (kept, left out of search unless `--include-archived`).

### Graph edges (frontmatter and body)
Strong edges: `belongs_to` and `related_to` in the front matter. Weak edges: `[[wiki links]]` in the body. `mvl-graph --project . <rel_path>` lists both, outgoing and incoming, one tab-separated line each (kind, direction, path, title).

### Inbox — organize pessimistically
Files in `inbox/` wait for a decision. Move, type and link what is clear; for anything unclear ask, or propose deletion, instead of guessing. Never delete on your own.
`index.md` in the project root is the generated knowledge map; do not edit it by hand.
)MVL";

std::string_view lf_text(TemplateKind kind) {
  switch (kind) {
    case TemplateKind::ProjectFile:
      return kProject;
    case TemplateKind::TasksFile:
      return kTasks;
    case TemplateKind::StatusFile:
      return kStatus;
    case TemplateKind::ContextFile:
      return kContext;
    case TemplateKind::JournalFile:
      return kJournal;
    case TemplateKind::ClaudeInstructions:
      return kClaude;
    case TemplateKind::CodexInstructions:
      return kAgents;
    case TemplateKind::MethodSkill:
      return kMethodSkill;
    case TemplateKind::KnowledgeSkill:
      return kKnowledgeSkill;
  }
  return {};
}

}  // namespace

std::string template_text(TemplateKind kind) {
  const std::string_view text = lf_text(kind);
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

std::string replace_placeholder(std::string_view text, std::string_view placeholder,
                                std::string_view value) {
  if (placeholder.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  while (true) {
    const std::size_t at = text.find(placeholder, from);
    if (at == std::string_view::npos) break;
    out.append(text.substr(from, at - from));
    out.append(value);
    from = at + placeholder.size();
  }
  out.append(text.substr(from));
  return out;
}

std::string placeholder_name(const std::filesystem::path& folder, std::string_view fallback) {
  const std::string_view text = folder.native();
  std::size_t end = text.size();
  while (end > 0) {
    const std::size_t slash = text.rfind('/', end - 1);
    const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string_view piece = text.substr(start, end - start);
    if (piece == "..") break;
    if (!piece.empty() && piece != ".") return unicode::lossy_utf8(piece);
    if (start == 0) break;
    end = start - 1;
  }
  return std::string(fallback);
}

}  // namespace mvl
