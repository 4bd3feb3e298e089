#pragma once
// The shell operations: what the pages may call through the command bridge
// besides the program's commands, named "<group>|<operation>". One table
// holds them, as the command table holds the commands (app/dispatch.h):
// each entry is a name and a handler built from a body and its argument
// decoders. The pages' grant permits exactly the names of this table
// (`shell_operation_names`, used by desktop/app_context.h), so an
// operation is granted by being added here.
//
// The wire table (named members of the call's `args`; `?` marks optional
// ones, which may also be null):
//   dialog|open            options?: {directory?, multiple?, title?, defaultPath?}
//                          -> path | [path] (with multiple) | null (cancelled)
//   dialog|confirm         message, title?, kind?, okButtonLabel?, cancelButtonLabel?
//                          -> true (yes) | false
//   dialog|message         as dialog|confirm, with one button -> null
//   event|emit             event, payload? -> null
//   event|emit_to          event, target (a label, or {label}), payload? -> null
//   window|start_dragging  -> null
//   resources|close        rid? -> null (the pages hold no resources of the program)
//   opener|open_url        url -> null
//   autostart|enable       -> null; saves `autostart` on, then writes the entry
//   autostart|disable      -> null; saves `autostart` off, then removes the entry
//   autostart|is_enabled   -> whether the autostart entry exists
//
// Arguments are decoded in that order with the commands' decoders
// (app/command_args.h); the first one missing or of the wrong type answers
//   invalid args `<key>` for command `<operation>`: <detail>
// and the body does not run. Further errors: "event name missing" (an empty
// event), "event target missing" (an empty label), "address not allowed"
// (an address outside the opener's scope), "the program is still starting"
// (autostart before the configuration is attached); an operation not in
// the table answers "<name> not allowed".
//
// Starting with the system goes through the configuration: enable and
// disable save `autostart` through the configuration store and only then
// switch the entry, so the start-up sync (which follows the saved setting)
// keeps the choice. When the store itself follows the setting
// (shell/autostart_setting.h) the entry is written twice, which is
// harmless; a failure to switch it fails the call; a failure to write it
// also sets `autostart` back off.
//
// The effects need the desktop (a window, a dialog, the opener): the GTK
// layer implements `ShellServices` for the calling web view. Operations run
// on GTK's main thread; every call is answered exactly once through its
// reply, a dialog's when it closes.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_args.h"
#include "app/context.h"
#include "core/json.h"
#include "core/json_record.h"
#include "core/result.h"
#include "desktop/app_context.h"

namespace mvl {

struct OpenDialogOptions {
  bool directory = false;
  bool multiple = false;
  std::optional<std::string> title;
  std::optional<std::string> default_path;
};

constexpr auto json_record(OpenDialogOptions*) {
  using R = OpenDialogOptions;
  using namespace json::fields;
  return record("OpenDialogOptions", defaulted("directory", &R::directory),
                defaulted("multiple", &R::multiple), omitted("title", &R::title),
                omitted("defaultPath", &R::default_path));
}

// A message box: an empty text leaves the toolkit's default.
struct MessageDialog {
  std::string message;
  std::string title;
  std::string kind;  // "info", "warning", "error"
  std::string ok_label;
  std::string cancel_label;
  bool with_cancel = false;  // confirm: yes and no; message: one button
};

// The label of the web views an event goes to: "settings", or
// {"label": "settings", ...} as the pages' window handles are written.
struct EventTarget {
  std::string label;
};

// What the operations need of the desktop, for one calling web view.
class ShellServices {
 public:
  virtual ~ShellServices() = default;
  // The file chooser; `answer` takes the chosen paths (none when cancelled).
  virtual void choose_files(const OpenDialogOptions& options,
                            std::function<void(std::vector<std::string>)> answer) = 0;
  // A message box; `answer` takes whether it was answered yes.
  virtual void ask(const MessageDialog& dialog, std::function<void(bool)> answer) = 0;
  // An event to every bridged view, or to those of one label.
  virtual void deliver(const std::string& event, const std::string& payload_json,
                       const std::optional<std::string>& target) = 0;
  virtual void start_dragging() = 0;
  virtual const Grant& grant() const = 0;
  virtual Status open_url(std::string_view url) = 0;
  // The configuration store; null until the program has attached it.
  virtual ConfigStore* config() = 0;
  // Writes (on) or removes (off) the autostart entry (os/autostart.h).
  virtual Status apply_autostart(bool enabled) = 0;
  virtual bool autostart_enabled() const = 0;
};

// Takes the one answer of a call.
using ShellReply = std::function<void(Answer)>;
using ShellHandler = std::function<void(ShellServices&, const CallArgs&, const ShellReply&)>;

class ShellOperationTable {
 public:
  struct Entry {
    std::string name;
    ShellHandler handler;
  };

  // A name given twice is a programming error: the second is refused and
  // logged.
  void add_handler(std::string_view name, ShellHandler handler);
  const Entry* find(std::string_view name) const;
  // The names, sorted.
  std::vector<std::string> names() const;

 private:
  std::vector<Entry> entries_;
};

// The program's one table.
const ShellOperationTable& shell_operations();

// The names of the table, sorted: the shell operations of the grant.
std::vector<std::string> shell_operation_names();

// Runs the operation `name` with the call's `args` (see above).
void run_shell_operation(ShellServices& services, std::string_view name, const json::Value& args,
                         const ShellReply& reply);

}  // namespace mvl

namespace mvl::json {

template <>
struct Codec<EventTarget> : CodecViaValue<EventTarget, Codec<EventTarget>> {
  static Value to_json(const EventTarget& target) { return Value(target.label); }
  static bool from_json(const Value& v, EventTarget& out, ValueReader& r);
};

}  // namespace mvl::json
