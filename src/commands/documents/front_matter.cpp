/*
 * Checks the requested value and the path, then rewrites one or two front matter fields. The three
 * project commands share a read, edit and write helper and differ in the edit they hand to it. The
 * file command leaves its write to apply_file_status and works the activity log around it. An
 * error returns at once and skips the steps after it, so a refused value never reaches the disk.
 */
#include "commands/documents/front_matter.h"

#include <cstdint>
#include <optional>

#include "app/event_names.h"
#include "commands/guards.h"
#include "core/atomic_write.h"
#include "core/file_read.h"
#include "documents/activity.h"
#include "files/root.h"
#include "portal/identity.h"
#include "workspace/front_matter_edit.h"
#include "workspace/paths.h"
#include "workspace/workspace_location.h"

namespace mvl {

namespace fs = std::filesystem;

namespace {

// The edit receives the whole text of the file and returns the whole new text. If it fails, the
// function returns before the write and the file stays as it was.
Status rewrite_project_file(const fs::path& dir,
                            const std::function<Result<std::string>(std::string)>& edit) {
  // The project folder is no link; its file is read and written beneath it.
  MVL_ASSIGN_OR_RETURN(const files::Root project, files::Root::open_unlinked(dir));
  MVL_ASSIGN_OR_RETURN(std::string text, project.read_text("_project.md"));
  MVL_ASSIGN_OR_RETURN(std::string edited, edit(std::move(text)));
  return project.write("_project.md", edited);
}

}  // namespace

Status set_project_status(CommandContext& ctx, const std::string& path, const std::string& status) {
  if (!is_settable_project_status(status)) return Error{"invalid project status"};
  MVL_ASSIGN_OR_RETURN(const fs::path dir, guarded_project(ctx, path, true));
  return rewrite_project_file(dir, [&](std::string text) -> Result<std::string> {
    return set_front_matter_field(text, "status", status);
  });
}

Status set_project_sharing(CommandContext& ctx, const std::string& path, const std::string& value) {
  if (!is_sharing_value(value)) return Error{"invalid sharing value"};
  MVL_ASSIGN_OR_RETURN(const fs::path dir, guarded_project(ctx, path, true));
  return rewrite_project_file(dir, [&](std::string text) -> Result<std::string> {
    // The team is looked up inside the edit, so after the file has been read: a read error is
    // reported before a team error, and a failed lookup leaves the file unwritten.
    std::optional<std::int64_t> team;
    if (value == "team") {
      MVL_ASSIGN_OR_RETURN(team, selected_or_identity_team(ctx));
    }
    text = set_front_matter_field(text, "sharing", value);
    // With "private" no team is set, and a team_id already in the file is left in place.
    if (team) text = set_front_matter_field(text, "team_id", std::to_string(*team));
    return text;
  });
}

Status set_project_curation(CommandContext& ctx, const std::string& project, bool enabled) {
  const fs::path root = configured_root(ctx);
  const fs::path dir = project_dir_of(project);
  if (!is_within_root(root, dir)) return Error{kOutsideWorkspace};
  MVL_TRY(check_workspace_write(root, dir));
  MVL_TRY(rewrite_project_file(dir, [&](std::string text) -> Result<std::string> {
    // Off is stored as the absence of the key, not as a value of its own.
    return enabled ? set_front_matter_field(text, "curation", "on")
                   : remove_front_matter_key(text, "curation");
  }));
  events::emit(ctx.events, events::kFilesChanged);
  return {};
}

Status set_file_status(CommandContext& ctx, const std::string& path, const std::string& status) {
  const fs::path root = configured_root(ctx);
  const fs::path file{path};
  // A refused call reads nothing: the validation of apply_file_status first.
  if (!is_file_status(status) || !is_within_root(root, file))
    return apply_file_status(root, file, status, Day{});
  // Must be read before the write below, which replaces it; the undo is built from it.
  const std::optional<std::string> previous = read_file_status(root, file);
  MVL_TRY(apply_file_status(root, file, status, local_day(ctx.clock.unix_secs())));
  // Setting the status the file already had logs nothing.
  if (previous == std::optional<std::string>(status)) return {};

  json::Value args = json::Value::object();
  args["path"] = path;
  args["status"] = status;
  // Going from A to B logs an undo with {path, A}. When this call carries those same arguments, it
  // is that undo: the entry is closed and no new one is added. The keys here and in `back` must
  // therefore stay alike.
  if (mark_activity_undone(ctx, "set_file_status", args)) return {};

  ActivityNote note;
  note.kind = "file_status";
  note.title = path_text(file.filename());
  if (auto rel = workspace_rel_path(root, file); rel.ok()) {
    const std::string& r = rel.value();
    // The first segment names the project: "alpha/docs/a.md" gives "alpha". Without a slash, find
    // returns npos and the whole string is taken.
    note.project = r.substr(0, r.find('/'));
  }
  note.target = path;
  note.detail = status;
  // Only a status the command accepts can be set back.
  if (previous && is_file_status(*previous)) {
    json::Value back = json::Value::object();
    back["path"] = path;
    back["status"] = *previous;
    note.undo = make_undo("set_file_status", std::move(back));
  }
  append_activity(ctx, std::move(note));
  return {};
}

void register_front_matter_commands(CommandTable& table) {
  using K = CommandKind;
  using Text = std::string;
  table.add("set_project_status", K::sync, set_project_status, arg<Text>("path"),
            arg<Text>("status"));
  table.add("set_project_sharing", K::sync, set_project_sharing, arg<Text>("path"),
            arg<Text>("value"));
  table.add("set_project_curation", K::sync, set_project_curation, arg<Text>("project"),
            arg<bool>("enabled"));
  // Undo entries store this command name, so the two must change together.
  table.add("set_file_status", K::sync, set_file_status, arg<Text>("path"), arg<Text>("status"));
}

}  // namespace mvl
