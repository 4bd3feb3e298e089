/*
 * Turns the recent part of a workspace's friction log into a report proposal and, once accepted,
 * into a Markdown file in the workspace root. Generation filters and caps the log entries, renders
 * them as bullets inside a prompt, runs claude on the pool, parses the JSON reply and stores the
 * result as the pending report. Applying works from the proposal the caller passes in, not from
 * the pending file, and deletes that file after the report is written. Rejecting just deletes it.
 * All three paths end with the friction-changed event, so listeners can reload.
 */
#include "distill/friction_report.h"

#include <system_error>

#include <fmt/format.h>

#include "agent/claude_once.h"
#include "app/event_names.h"
#include "app/task_pool.h"
#include "core/atomic_write.h"
#include "core/errors.h"
#include "core/file_read.h"
#include "core/text.h"
#include "distill/condense.h"
#include "documents/activity.h"
#include "documents/history.h"
#include "documents/history_lock.h"
#include "documents/inbox.h"
#include "files/root.h"
#include "os/folders.h"
#include "workspace/guard.h"
#include "workspace/paths.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

// Checks the shape, not the calendar: ten characters, dashes at positions 4 and 7, digits
// elsewhere. "2024-99-99" passes, "2024-1-05" does not. Whatever passes holds no path separator
// and can go into a file name.
bool plain_date(std::string_view d) {
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (d[i] < '0' || d[i] > '9') return false;
  }
  return true;
}

std::string today(std::uint64_t now) {
  return local_date(static_cast<std::int64_t>(now)).value_or("1970-01-01");
}

// The folder claude is run in: a folder under the application data, else the system's temporary
// folder, else /tmp. An existing folder is no error for create_directories, so later runs reuse
// it.
fs::path report_work_dir() {
  if (std::optional<fs::path> data = app_data_dir()) {
    std::error_code ec;
    const fs::path dir = *data / "friction-report";
    fs::create_directories(dir, ec);
    if (!ec) return dir;
  }
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : tmp;
}

}  // namespace

fs::path pending_report_path(const fs::path& root) {
  return friction_dir(root) / "pending-report.json";
}

// The result lies between 1 and 90, which bounds the span format_friction_log computes from it to
// 90 x 86400 = 7776000 seconds.
std::uint64_t report_period(std::optional<std::uint64_t> days) {
  std::uint64_t d = days.value_or(7);
  if (d > 90) d = 90;
  return d == 0 ? 1 : d;
}

// The parsed vector is a temporary that lives for the whole loop, so its entries can be moved out
// instead of copied.
std::vector<FrictionEntry> friction_entries_since(std::string_view log_text, std::uint64_t cutoff) {
  std::vector<FrictionEntry> kept;
  for (FrictionEntry& e : parse_friction_lines(log_text)) {
    if (e.ts >= cutoff) kept.push_back(std::move(e));
  }
  return kept;
}

std::vector<std::string> friction_bullets(const std::vector<FrictionEntry>& entries) {
  std::vector<std::string> lines;
  lines.reserve(entries.size());
  for (const FrictionEntry& e : entries) {
    // An empty text counts like an absent one, so no bare " proj:" or " | " appears in the bullet.
    const std::string project = e.project && !e.project->empty() ? " proj:" + *e.project : "";
    const std::string evidence = e.evidence && !e.evidence->empty() ? " | " + *e.evidence : "";
    lines.push_back(fmt::format("- {} [{}/{}{}] {}{}", e.date, e.category, e.surface, project,
                                e.description, evidence));
  }
  return lines;
}

FormattedLog format_friction_log(std::string_view log_text, std::uint64_t days, std::uint64_t now) {
  const std::uint64_t span = days * 86400;
  // The subtraction is unsigned, so a clock value below the span would wrap to a huge cutoff and
  // drop every entry. The cutoff is 0 then, and all entries stay: this is also what happens when
  // the caller passes 0 for an unreadable clock.
  std::vector<FrictionEntry> entries =
      friction_entries_since(log_text, now > span ? now - span : 0);
  // The log is only appended to, so its oldest entries come first and are the ones cut: of 450
  // entries the first 50 go. The count is taken afterwards and matches the bullets in the prompt.
  if (entries.size() > kReportMaxEntries) {
    entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(kReportMaxEntries));
  }
  FormattedLog out;
  out.count = entries.size();
  const std::vector<std::string> bullets = friction_bullets(entries);
  for (std::size_t i = 0; i < bullets.size(); ++i) {
    if (i > 0) out.text += '\n';
    out.text += bullets[i];
  }
  return out;
}

// The log text stands between the rules and the wanted JSON shape. The keys "title" and "body"
// named there are the ones parse_report_reply insists on; renaming one means changing both places.
std::string friction_report_prompt(std::uint64_t days, std::size_t count,
                                   std::string_view log_text) {
  std::string prompt =
      "Jesteś asystentem metody Mervoline. Poniżej log obserwacji tarcia środowiska AI z "
      "ostatnich ";
  prompt += std::to_string(days);
  prompt += " dni (";
  prompt += std::to_string(count);
  prompt +=
      " wpisów; kategorie: access=dostęp/logowanie, permissions=odmowy uprawnień, "
      "tooling=narzędzia, context=brakujące pliki/kontekst, ux=przerwania, other=inne; "
      "powierzchnie: project/document/external). Zadanie: napisz zwięzły raport po polsku "
      "(markdown) — wsad do ulepszeń środowiska pracy z agentami.\nZasady: wyłącznie fakty z "
      "loga, grupuj powtarzające się problemy, licz wystąpienia, bez wymyślania. To zadanie jest "
      "TYLKO do odczytu — nie edytuj żadnych plików.\n\nLog obserwacji:\n";
  prompt += log_text;
  prompt += "\n\nZwróć WYŁĄCZNIE obiekt JSON, bez komentarzy:\n";
  prompt +=
      R"p({"title": "krótki tytuł raportu (3-8 słów)", "body": "markdown: sekcje ## Najczęstsze problemy (lista z liczbą wystąpień), ## Wg powierzchni, ## Rekomendacje ulepszeń (konkretne, wykonalne)"})p";
  return prompt;
}

Result<ReportProposal> parse_report_reply(std::string_view reply) {
  MVL_ASSIGN_OR_RETURN(std::string_view object, extract_json_object(reply));
  MVL_ASSIGN_OR_RETURN(ReportProposal report, json::read_text<ReportProposal>(object));
  // Missing members read as defaults instead of failing, so a reply such as {"title": "x"} gets
  // this far and is refused here for its empty body.
  if (trim_whitespace(report.title).empty() || trim_whitespace(report.body).empty()) {
    return Error{"report_malformed"};
  }
  return report;
}

Status save_pending_report(const fs::path& root, const ReportProposal& report) {
  MVL_ASSIGN_OR_RETURN(std::string text, json::write_pretty(report));
  return files::write_file(root, pending_report_path(root), text, files::WriteOptions::parents());
}

// A missing file and one that does not parse look the same to the caller: no proposal.
std::optional<ReportProposal> load_pending_report(const fs::path& root) {
  Result<std::string> text = files::read_text(root, pending_report_path(root));
  if (!text.ok()) return std::nullopt;
  Result<ReportProposal> report = json::read_text<ReportProposal>(*text);
  if (!report.ok()) return std::nullopt;
  return std::move(report).value();
}

Result<ReportRequest> prepare_friction_report(const fs::path& root,
                                              std::optional<std::uint64_t> days,
                                              std::uint64_t now) {
  if (!is_folder_path(root)) return Error{kNoWorkspace};
  ReportRequest request;
  request.days = report_period(days);
  request.log = format_friction_log(read_friction_log(root), request.days, now);
  // Stops an empty period before the claude binary is looked up or run. The message carries the
  // adjusted period: a request for 0 days reports 1.
  if (request.log.count == 0) return Error{fmt::format("no_observations: {}", request.days)};
  return request;
}

Result<ReportProposal> generate_friction_report(CommandContext& ctx,
                                                std::optional<std::uint64_t> days) {
  const fs::path root = ctx.config.load().workspace_root;
  MVL_ASSIGN_OR_RETURN(ReportRequest request,
                       prepare_friction_report(root, days, ctx.clock.unix_secs().value_or(0)));
  MVL_ASSIGN_OR_RETURN(fs::path claude, resolve_claude_binary());
  const fs::path work = report_work_dir();
  const std::string prompt =
      friction_report_prompt(request.days, request.log.count, request.log.text);
  // Two results are nested: the outer one tells whether the pool ran the task, the inner one
  // whether claude gave a reply. The lambda borrows locals by reference, so this call has to wait
  // until the task is done.
  Result<Result<std::string>> run =
      run_blocking(ctx.pool, [&] { return run_claude_readonly(claude, work, prompt); });
  if (!run.ok()) return run.error_record().prefixed("thread_failed: ");
  MVL_ASSIGN_OR_RETURN(std::string reply, std::move(run).value());
  MVL_ASSIGN_OR_RETURN(ReportProposal report, parse_report_reply(reply));
  // The clock is read again because the run takes time. These four fields overwrite whatever the
  // reply held for them; title and body are what is kept from the agent.
  const std::uint64_t now = ctx.clock.unix_secs().value_or(0);
  report.created_at = now;
  report.date = today(now);
  report.entries = request.log.count;
  report.days = request.days;
  MVL_TRY(save_pending_report(root, report));
  events::emit(ctx.events, events::kFrictionChanged);
  return report;
}

// Text such as "../x" fails the check and today's date takes its place, so the caller's text
// cannot steer the path.
std::string report_file_date(std::string_view decision_date, std::uint64_t now) {
  const std::string clipped = clip_text(decision_date, 20);
  return plain_date(clipped) ? clipped : today(now);
}

Result<std::string> apply_friction_report(CommandContext& ctx, const ReportProposal& decision) {
  const fs::path root = ctx.config.load().workspace_root;
  if (!is_folder_path(root)) return Error{kNoWorkspace};
  // Refused when both are blank; one of them is enough here, since an empty heading gets a default
  // below. parse_report_reply is stricter and wants both.
  if (trim_whitespace(decision.title).empty() && trim_whitespace(decision.body).empty()) {
    return Error{"empty_report"};
  }
  const std::optional<std::uint64_t> now = ctx.clock.unix_secs();
  const std::string base = "obserwacje-ai-" + report_file_date(decision.date, now.value_or(0));
  fs::path target = root / (base + ".md");
  MVL_TRY(check_write_target(root, target));
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link also counts as a taken name and is
  // not written through.
  for (std::uint64_t n = 2; fs::symlink_status(target, ec).type() != fs::file_type::not_found;
       ++n) {
    target = root / fmt::format("{}-{}.md", base, n);
  }
  std::string heading = clip_text(decision.title, 120);
  if (heading.empty()) heading = "Obserwacje środowiska AI";
  // The date is printed as the caller gave it, while the file name went through report_file_date,
  // so the two can differ.
  const std::string content = fmt::format(
      "# {}\n\n> Raport z obserwacji środowiska AI — {} wpisów z ostatnich {} dni, wygenerowano "
      "{}.\n\n{}\n",
      heading, decision.entries, decision.days, decision.date, trim_whitespace(decision.body));
  // A failed write returns here and leaves the pending report in place for another try. Once the
  // file exists, failures to record its version or to remove the pending report are ignored, as
  // the report itself is already saved.
  MVL_TRY(files::write_file(root, target, content));
  {
    // The history lock may not be registered; the version is then recorded without it. The block
    // ends the hold before the activity note and the event, so neither runs under the mutex.
    HistoryLock* history = ctx.states.find<HistoryLock>();
    std::unique_lock<std::mutex> hold;
    if (history != nullptr) hold = std::unique_lock(history->mutex);
    (void)record_file_version(root, target, now);
  }
  (void)files::remove_file(root, pending_report_path(root));
  ActivityNote note;
  note.kind = "report_accept";
  note.title = decision.title;
  note.target = path_text(target);
  append_activity(ctx, std::move(note));
  events::emit(ctx.events, events::kFrictionChanged);
  return path_text(target);
}

// The outcome of the removal is ignored, so the event goes out even when nothing was pending.
void reject_friction_report(CommandContext& ctx) {
  const fs::path root = ctx.config.load().workspace_root;
  (void)files::remove_file(root, pending_report_path(root));
  events::emit(ctx.events, events::kFrictionChanged);
}

}  // namespace mvl
