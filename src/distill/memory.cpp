/*
 * Turns the unread tail of a session transcript into a pending journal proposal, using one
 * read-only claude run in the background. A session id is first claimed in the shared in-flight
 * set, then a series of checks decides whether there is enough new text to be worth a run. The
 * reply is parsed, its friction items are passed on, and the proposal is saved before the ledger
 * offset moves. That order matters: a failure before the save leaves the offset where it was, so
 * the same text is read again at a later session end.
 */
#include "distill/memory.h"

#include <system_error>

#include "agent/claude_once.h"
#include "agent/claude_runtime.h"
#include "agent/transcripts.h"
#include "app/event_names.h"
#include "core/atomic_write.h"
#include "core/errors.h"
#include "core/file_read.h"
#include "core/limits.h"
#include "core/log.h"
#include "core/text.h"
#include "core/unicode.h"
#include "distill/transcript_lines.h"
#include "documents/inbox.h"
#include "files/edit.h"
#include "files/root.h"
#include "os/folders.h"
#include "os/lookup.h"
#include "workspace/guard.h"
#include "workspace/paths.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

// Without a clock reading this is the local date of second 0; the literal is used only when no
// local date can be made.
std::string today(std::optional<std::uint64_t> now) {
  return local_date(static_cast<std::int64_t>(now.value_or(0))).value_or("1970-01-01");
}

// Where the claude run starts: an empty folder of its own in the
// application data folder, else the system's temporary folder.
fs::path distill_run_dir() {
  if (std::optional<fs::path> data = app_data_dir()) {
    const fs::path dir = memory_distill_dir(*data);
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!ec) return dir;
  }
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : tmp;
}

// The binary found by the runtime comes first, and a search of PATH is the fallback. None means
// that no distillation can run.
std::optional<std::string> claude_program(CommandContext& ctx) {
  if (Result<ClaudeBinary> binary = ensure_claude_binary(ctx); binary.ok()) {
    return unicode::lossy_utf8(binary->path.string());
  }
  return find_in_path("claude");
}

template <typename... Args>
void memory_log(const std::string& sid, fmt::format_string<Args...> format, Args&&... args) {
  // The message is formatted first and then passed as an argument, so braces in an error text or a
  // model's reason are not read as format fields.
  log_line("[memory] {}: {}", sid, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace

std::string default_project_label() { return "Workspace"; }
std::string default_proposal_status() { return "completed"; }

std::string file_name_lossy(const fs::path& path) {
  // A path with a trailing slash has an empty last component: "/a/b/" is stepped back to "/a/b"
  // and gives "b". The has_relative_path test stops at "/", which is its own parent and would
  // otherwise loop forever.
  fs::path p = path;
  while (!p.empty() && p.filename().empty() && p.has_relative_path()) p = p.parent_path();
  return unicode::lossy_utf8(p.filename().string());
}

fs::path memory_distill_dir(const fs::path& folder) { return folder / "memory-distill"; }

fs::path memory_dir(const fs::path& root) { return root / ".mervoline" / "memory"; }
fs::path memory_ledger_path(const fs::path& root) { return memory_dir(root) / "ledger.json"; }
fs::path pending_proposals_dir(const fs::path& root) { return memory_dir(root) / "pending"; }
// The id goes into the file name unchanged, so it must have passed looks_like_session_id before it
// gets here.
fs::path pending_proposal_path(const fs::path& root, std::string_view sid) {
  return pending_proposals_dir(root) / fmt::format("{}.json", sid);
}

// A session missing from the result is distilled from byte 0, so an empty ledger means a fresh
// start for all sessions.
MemoryLedger load_memory_ledger(const fs::path& root) {
  Result<std::string> text =
      files::read_text(root, memory_ledger_path(root), kMaxTextFileBytes, files::Links::none);
  if (!text.ok()) return {};
  Result<MemoryLedger> ledger = json::read_text<MemoryLedger>(*text);
  return ledger.ok() ? std::move(ledger).value() : MemoryLedger{};
}

Status save_memory_ledger(MemoryDistillState& state, const fs::path& root, const std::string& sid,
                          std::uint64_t offset, std::optional<std::uint64_t> now) {
  // Both locks are taken before the ledger is read and stay held until the write returns. Reading
  // earlier would let two sessions start from the same old copy, and the later write would drop
  // the other's entry.
  std::lock_guard lock(state.ledger_mutex);
  MVL_ASSIGN_OR_RETURN(auto held, files::lock_state_file(memory_ledger_path(root)));
  MemoryLedger ledger = load_memory_ledger(root);
  ledger[sid] = MemoryLedgerEntry{offset, now.value_or(0)};
  // Beneath the workspace, with no link on the way.
  MVL_TRY(files::make_folders(root, memory_dir(root)));
  MVL_ASSIGN_OR_RETURN(std::string text, json::write_pretty(ledger));
  return files::write_file(root, memory_ledger_path(root), text, files::WriteOptions::no_links());
}

// The file name comes from the proposal's own session_id, and a second save for the same session
// targets the same file.
Status save_pending_proposal(const fs::path& root, const JournalProposal& proposal) {
  MVL_TRY(files::make_folders(root, pending_proposals_dir(root)));
  MVL_ASSIGN_OR_RETURN(std::string text, json::write_pretty(proposal));
  return files::write_file(root, pending_proposal_path(root, proposal.session_id), text,
                           files::WriteOptions::no_links());
}

std::optional<JournalProposal> read_pending_proposal(const fs::path& root, std::string_view sid) {
  Result<std::string> text = files::read_text(root, pending_proposal_path(root, sid),
                                              kMaxTextFileBytes, files::Links::none);
  if (!text.ok()) return std::nullopt;
  Result<JournalProposal> proposal = json::read_text<JournalProposal>(*text);
  if (!proposal.ok()) return std::nullopt;
  return std::move(proposal).value();
}

std::string distill_prompt(std::string_view project_label, const CondensedTranscript& condensed) {
  std::string files;
  for (const std::string& path : condensed.deliverable_paths) {
    if (!files.empty()) files.push_back('\n');
    files += path;
  }
  // "brak" is Polish for "none"; it keeps the file section of the prompt from being blank.
  if (files.empty()) files = "brak";
  // The three fields are filled in order with the label, the excerpt and the file list. Doubled
  // braces come out as single ones in the JSON samples, so new JSON text added here must double
  // its braces too. The keys asked for must match those that DistillReply reads.
  return fmt::format(
      "Jesteś asystentem metody Mervoline. Poniżej skrócony zapis sesji pracy człowieka z agentem "
      "w "
      "projekcie \"{}\". Zadanie: zaproponuj JEDEN wpis do dziennika sesji (journal.md), po "
      "polsku. "
      "Zasady: wyłącznie fakty z zapisu, zwięźle, bez wymyślania. To zadanie jest TYLKO do odczytu "
      "— "
      "nie edytuj żadnych plików.\n"
      "Dodatkowo (pole \"friction\"): wynotuj problemy ŚRODOWISKA pracy z AI zaobserwowane w sesji "
      "— "
      "braki dostępu/logowania, odmowy uprawnień, brakujące narzędzia lub pliki/kontekst, rzeczy "
      "które "
      "użytkownik musiał obejść ręcznie. Tylko problemy środowiska, NIE merytoryczne trudności "
      "zadania. Pusta lista, gdy nic takiego nie było.\n"
      "Jeśli sesja nie zawiera nic wartego zapisania (small talk, test, sesja przerwana), zwróć "
      "{{\"skip\": true, \"reason\": \"...\", \"friction\": [...]}}.\n"
      "\n"
      "Zapis sesji (U: użytkownik, A: agent, T: użyte narzędzie):\n"
      "{}\n"
      "\n"
      "Pliki wytworzone lub zmienione w sesji:\n"
      "{}\n"
      "\n"
      "Zwróć WYŁĄCZNIE obiekt JSON, bez komentarzy:\n"
      "{{\"skip\": false, \"title\": \"krótki tytuł sesji (3-8 słów)\", \"topics\": "
      "[\"tag1\",\"tag2\"], \"decisions\": [\"ustalenie 1\"], \"artifacts\": "
      "[\"względna/ścieżka.md\"], \"status\": \"completed\" | \"in-progress\", \"body\": \"2-4 "
      "zdania: co ustalono, co powstało, co dalej.\", \"friction\": [{{\"category\": \"access\" | "
      "\"permissions\" | \"tooling\" | \"context\" | \"ux\" | \"other\", \"description\": \"1 "
      "zdanie po polsku\"}}]}}",
      project_label, condensed.excerpt, files);
}

// Cuts the JSON object out of the reply before reading it, so the view must not outlive the reply
// text.
Result<DistillReply> parse_distill_reply(std::string_view reply) {
  MVL_ASSIGN_OR_RETURN(std::string_view object, extract_json_object(reply));
  MVL_ASSIGN_OR_RETURN(DistillReply parsed, json::read_text<DistillReply>(object));
  if (parsed.status != "in-progress" && parsed.status != "completed") {
    parsed.status = default_proposal_status();
  }
  // Either a title or a body is enough. A skip reply is exempt, since it carries only a reason and
  // perhaps friction items.
  if (!parsed.skip && trim_whitespace(parsed.title).empty() &&
      trim_whitespace(parsed.body).empty()) {
    return Error{"odpowiedź destylacji bez tytułu i treści"};
  }
  return parsed;
}

// Runs the cheap checks first and the claude run last. The ledger moves in just two places, after
// a skip and after a saved proposal; each other exit leaves the offset as it was.
void distill_session(CommandContext& ctx, MemoryDistillState& state, const std::string& sid,
                     const fs::path& cwd) {
  const AppConfig config = ctx.config.load();
  if (!config.memory_distill) {
    memory_log(sid, "destylacja wyłączona w konfiguracji — pomijam");
    return;
  }
  const fs::path& root = config.workspace_root;
  if (!is_folder_path(root)) return;
  const bool at_root = same_path(cwd, root);
  if (!(at_root || is_within_root(root, cwd))) {
    memory_log(sid, "cwd poza workspace — pomijam");
    return;
  }
  std::error_code ec;
  // symlink_status does not follow links, so even a dangling link counts as a waiting proposal. A
  // lookup error other than "not found" also stops here, rather than risk replacing a proposal
  // that could not be seen.
  if (fs::symlink_status(pending_proposal_path(root, sid), ec).type() != fs::file_type::not_found) {
    memory_log(sid, "propozycja czeka na review — pomijam (offset stoi)");
    return;
  }
  const std::optional<fs::path> transcript = find_claude_transcript(sid);
  if (!transcript) {
    memory_log(sid, "brak transkryptu — pomijam");
    return;
  }
  std::error_code size_error;
  const std::uint64_t size = fs::file_size(*transcript, size_error);
  if (size_error) {
    memory_log(sid, "nie można odczytać transkryptu");
    return;
  }
  std::uint64_t start = 0;
  const MemoryLedger ledger = load_memory_ledger(root);
  // An offset beyond the file's size means the transcript is now shorter than what was read
  // before: with offset 900 and size 400, reading starts again at 0. The test also keeps size -
  // start below from wrapping around.
  if (auto it = ledger.find(sid); it != ledger.end() && it->second.offset <= size) {
    start = it->second.offset;
  }
  // Only the lines since the last distillation are read (at most
  // kHarvestMaxBytes a round); a line still being written waits for the
  // next round.
  std::vector<std::string> delta;
  Result<std::uint64_t> consumed =
      read_lines_from(*transcript, start, std::min(size - start, kHarvestMaxBytes),
                      [&](std::string_view line) { delta.push_back(unicode::lossy_utf8(line)); });
  if (!consumed.ok()) {
    memory_log(sid, "nie można odczytać transkryptu");
    return;
  }
  // Counts only the bytes of the lines consumed, not the file size, so an unfinished last line
  // stays beyond the offset saved later.
  const std::uint64_t length = start + *consumed;
  const CondensedTranscript condensed = condense_transcript(delta);
  const std::size_t chars = unicode::char_count(condensed.excerpt);
  // Both limits must be met: 2 user messages with 499 characters are skipped, with 500 they go on.
  // The offset stays, so small pieces add up until a later round passes. Characters are counted
  // rather than bytes because Polish letters take two bytes each in UTF-8.
  if (condensed.user_messages < kDistillMinUserMessages || chars < kDistillMinChars) {
    memory_log(sid, "delta poniżej progu ({} msg, {} znaków) — pomijam", condensed.user_messages,
               chars);
    return;
  }
  const std::optional<std::string> claude = claude_program(ctx);
  if (!claude) {
    memory_log(sid, "brak binarki claude — pomijam");
    return;
  }
  std::string workspace_label = file_name_lossy(root);
  if (workspace_label.empty()) workspace_label = default_project_label();
  std::optional<std::string> project;
  // A session started in the workspace root has no project, and the prompt then uses the
  // workspace's name instead.
  if (!at_root) {
    if (std::string name = file_name_lossy(cwd); !name.empty()) project = std::move(name);
  }
  const std::string label = project.value_or(workspace_label);
  memory_log(sid, "destyluję deltę ({} znaków, projekt: {})", chars, label);

  const std::string prompt = distill_prompt(label, condensed);
  Result<std::string> run = run_claude_readonly(fs::path(*claude), distill_run_dir(), prompt);
  if (!run.ok()) {
    memory_log(sid, "destylacja nieudana: {}", run.error());
    return;
  }
  Result<DistillReply> reply = parse_distill_reply(*run);
  if (!reply.ok()) {
    memory_log(sid, "niepoprawna odpowiedź destylacji: {}", reply.error());
    return;
  }
  // Handled before the skip check because a skipped session may still report friction. A failure
  // here is only logged and does not cost the proposal; without a registered FrictionLogLock the
  // items are dropped.
  if (!reply->friction.empty()) {
    if (auto* friction = ctx.states.find<FrictionLogLock>()) {
      Result<std::size_t> n = append_llm_friction(*friction, root, sid, "project", project,
                                                  reply->friction, ctx.clock.unix_secs());
      if (!n.ok()) {
        memory_log(sid, "zapis obserwacji tarcia nieudany: {}", n.error());
      } else if (*n > 0) {
        memory_log(sid, "{} obserwacji tarcia (llm) dopisanych do loga", *n);
      }
    }
  }
  if (reply->skip) {
    // A skip counts as done: moving the offset keeps the same text from being sent to the model
    // again.
    Status saved = save_memory_ledger(state, root, sid, length, ctx.clock.unix_secs());
    if (saved.ok()) {
      memory_log(sid, "model pominął sesję: {}", reply->reason);
    } else {
      memory_log(sid, "zapis ledgera nieudany: {}", saved.error());
    }
    return;
  }
  // Read once, so that created_at and date describe the same moment.
  const std::optional<std::uint64_t> now = ctx.clock.unix_secs();
  JournalProposal proposal;
  proposal.session_id = sid;
  proposal.project = project;
  proposal.cwd = unicode::lossy_utf8(cwd.string());
  proposal.created_at = now.value_or(0);
  proposal.date = today(now);
  proposal.title = std::move(reply->title);
  proposal.topics = std::move(reply->topics);
  proposal.decisions = std::move(reply->decisions);
  // When the model names no artifacts, the paths collected from the transcript stand in.
  proposal.artifacts =
      reply->artifacts.empty() ? condensed.deliverable_paths : std::move(reply->artifacts);
  proposal.status = std::move(reply->status);
  proposal.body = std::move(reply->body);
  if (Status saved = save_pending_proposal(root, proposal); !saved.ok()) {
    memory_log(sid, "zapis propozycji nieudany: {}", saved.error());
    return;
  }
  // If this fails the proposal is already on disk, so the event is still sent. The old offset then
  // stays, and the same text can be distilled again once the pending file is gone.
  if (Status saved = save_memory_ledger(state, root, sid, length, ctx.clock.unix_secs());
      !saved.ok()) {
    memory_log(sid, "zapis ledgera nieudany: {}", saved.error());
  }
  events::emit(ctx.events, events::kMemoryProposalsChanged);
  memory_log(sid, "propozycja wpisu czeka w Inboxie");
}

void spawn_memory_distill(CommandContext& ctx, const std::string& sid, const fs::path& cwd) {
  // The id becomes part of a file name later on, so anything that does not look like a session id
  // is refused here.
  if (!looks_like_session_id(sid)) return;
  MemoryDistillState* state = ctx.states.find<MemoryDistillState>();
  if (state == nullptr) return;
  {
    std::lock_guard lock(state->in_flight_mutex);
    // insert reports false when the id is already in the set, which makes the check and the claim
    // one step under the lock. The lock ends with this block, before the task that will need the
    // same mutex is started.
    if (!state->in_flight.insert(sid).second) return;
  }
  // The worker: one distillation, then the session may be distilled again.
  ctx.pool.spawn([&ctx, state, sid, cwd] {
    // Gives the id back in its destructor, so every return from distill_session releases it;
    // otherwise the session could not be distilled again while the program runs. The id refers to
    // the task's own copy of sid, while ctx and state are not copied and must outlive the task.
    struct Release {
      MemoryDistillState* s;
      const std::string& id;
      ~Release() {
        std::lock_guard lock(s->in_flight_mutex);
        s->in_flight.erase(id);
      }
    } release{state, sid};
    distill_session(ctx, *state, sid, cwd);
  });
}

}  // namespace mvl
