// Message and confirmation dialogs, the file and folder choosers.
#include <algorithm>
#include <future>
#include <memory>

#include "core/log.h"
#include "desktop/gtk/desktop.h"
#include "desktop/gtk/desktop_internal.h"
#include "desktop/gtk/main_thread.h"

namespace mvl {
namespace {

// Matches the exact text, so any other kind, including an empty one, is shown as plain
// information.
GtkMessageType message_type(const std::string& kind) {
  if (kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

// The answer of a dialog, given once: by its response, or as a refusal when
// the dialog goes without one (its parent window destroyed it, say), so no
// caller waits for an answer that never comes. Deleted with the signal's
// closure, which the dialog's end releases.
template <typename Value>
struct DialogAnswer {
  std::function<void(Value)> answer;
  Value refusal;
  // Set by the first answer. The normal course calls `give` twice, from the response handler and
  // then from `release`, and this flag drops the second call.
  bool given = false;

  // The flag is set before `answer` runs, so a call made while `answer` is still running is
  // dropped too.
  void give(Value value) {
    if (given) return;
    given = true;
    answer(std::move(value));
  }
  // Runs when the closure ends. After an answered dialog it only frees the state; otherwise the
  // refusal goes out first, then the `unique_ptr` deletes the state.
  static void release(gpointer data, GClosure*) {
    std::unique_ptr<DialogAnswer> state(static_cast<DialogAnswer*>(data));
    state->give(std::move(state->refusal));
  }
};

using ConfirmState = DialogAnswer<bool>;
using Chosen = std::optional<std::vector<std::string>>;
using ChooserState = DialogAnswer<Chosen>;

// Only the OK button means yes. Cancel, Escape and closing the window arrive as other response
// codes and answer false.
void on_confirm_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* state = static_cast<ConfirmState*>(data);
  state->give(response == GTK_RESPONSE_OK);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Drops the reference that `choose_files` got from creating the chooser. It must run once only, so
// the source removes itself.
gboolean release_chooser(gpointer dialog) {
  g_object_unref(dialog);
  return G_SOURCE_REMOVE;
}

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* state = static_cast<ChooserState*>(data);
  std::vector<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    // The list and its files belong to this handler, hence the full free after the loop.
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    for (GSList* l = files; l != nullptr; l = l->next) {
      // A file without a local path gives null and is left out, so an accepted choice can still
      // end up as an empty list.
      if (char* path = g_file_get_path(G_FILE(l->data))) {
        chosen.emplace_back(path);
        g_free(path);
      }
    }
    g_slist_free_full(files, g_object_unref);
  }
  // Accepting gives a list, even an empty one; every other response gives no value at all.
  state->give(response == GTK_RESPONSE_ACCEPT ? Chosen{std::move(chosen)} : Chosen{});
  // The chooser's own work (its location entry's completion, its folder's
  // listing) may still be queued behind this handler: it is released once
  // that has run, never from inside its own signal. Its end releases the
  // answer's state.
  g_signal_handlers_disconnect_by_func(dialog, reinterpret_cast<gpointer>(on_chooser_response),
                                       data);
  g_idle_add_full(G_PRIORITY_LOW, release_chooser, dialog, nullptr);
}

}  // namespace

void ask_confirm(GtkWindow* parent, const std::string& message, const std::string& title,
                 const std::string& kind, const std::string& ok_label,
                 const std::string& cancel_label, bool with_cancel,
                 std::function<void(bool)> answer) {
  // The message passes through "%s" so that a percent sign in it, as in "50% done", is shown and
  // not read as a format. When the parent is destroyed the dialog goes too, and `release` then
  // answers false.
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      message_type(kind), GTK_BUTTONS_NONE, "%s", message.c_str());
  if (!title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  if (with_cancel) {
    // Underscores in the labels mark the access key, in the callers' labels as well as in these
    // defaults.
    gtk_dialog_add_button(GTK_DIALOG(dialog),
                          cancel_label.empty() ? "_Cancel" : cancel_label.c_str(),
                          GTK_RESPONSE_CANCEL);
  }
  gtk_dialog_add_button(GTK_DIALOG(dialog), ok_label.empty() ? "_OK" : ok_label.c_str(),
                        GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  // The closure owns the state from here on; false is its refusal. The function returns without
  // waiting, and the answer comes later from the main loop.
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_confirm_response),
                        new ConfirmState{std::move(answer), false}, ConfirmState::release,
                        GConnectFlags{});
  gtk_widget_show(dialog);
}

void choose_files(GtkWindow* parent, bool directory, bool multiple, const std::string& title,
                  const std::string& default_path,
                  std::function<void(std::optional<std::vector<std::string>>)> answer) {
  // Null for the title and for both button labels leaves GTK's defaults in place. The new
  // reference is kept in no widget tree; `on_chooser_response` hands it on to `release_chooser`.
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title.empty() ? nullptr : title.c_str(), parent,
      directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
      nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), multiple ? TRUE : FALSE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  if (!default_path.empty()) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), default_path.c_str());
  }
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_chooser_response),
                        new ChooserState{std::move(answer), std::nullopt}, ChooserState::release,
                        GConnectFlags{});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Blocks the calling thread until the main thread has answered. A cancelled dialog is a success
// without a path, not an error.
Result<std::optional<std::filesystem::path>> Desktop::pick_folder() {
  // The answer comes from the main thread's loop, which must not be waiting.
  if (gtk::on_main_thread()) return Error{"the folder picker cannot wait on the main thread"};
  // Shared because `std::function` needs a copyable callable and a promise can only be moved.
  auto promise = std::make_shared<std::promise<Chosen>>();
  std::future<Chosen> answer = promise->get_future();
  if (!options_.folder_dialog_answers.empty()) {
    std::string given;
    {
      // Several threads may ask at once, and each must take its own turn in the list.
      std::lock_guard lock(answers_mutex_);
      const auto& answers = options_.folder_dialog_answers;
      // The last answer repeats: with two answers, successive calls take index 0, 1, 1 and so on.
      // The list is not empty here, so `size() - 1` cannot wrap.
      given = answers[std::min(next_answer_++, answers.size() - 1)];
    }
    log_line("[dialog] folder dialog answered by the test hook");
    gtk::post_to_main([promise, given] {
      promise->set_value(given.empty() ? Chosen{} : Chosen{std::vector<std::string>{given}});
    });
  } else {
    gtk::post_to_main([this, promise] {
      Window* main = find_window("main");
      // A hidden main window is not used as parent; the chooser then opens without one.
      GtkWindow* parent = main != nullptr && gtk_widget_get_visible(main->widget)
                              ? GTK_WINDOW(main->widget)
                              : nullptr;
      choose_files(parent, true, false, "", "",
                   [promise](Chosen chosen) { promise->set_value(std::move(chosen)); });
    });
  }
  try {
    // If the promise is destroyed before it gets a value, `get` throws the `future_error` caught
    // below instead of waiting forever.
    Chosen chosen = answer.get();
    if (!chosen || chosen->empty()) return std::optional<std::filesystem::path>{};
    return std::optional<std::filesystem::path>{chosen->front()};
  } catch (const std::future_error&) {
    return Error{"channel closed"};
  }
}

}  // namespace mvl
