// Files dragged from the desktop onto a web view: instead of WebKit's own
// handling (which would open the file in the view), the view's page gets
// the shell's drag events with the local paths of the dropped files:
//
//   "drag:enter" {paths: [], position: {x, y}}   the first motion of a drag
//   "drag:over"  {position: {x, y}}               every further motion
//   "drag:leave" null                             the drag left (or dropped)
//   "drag:drop"  {paths: [...], position: {x, y}} the dropped local files
//
// Only drags that offer a URI list are taken; any other drag (text dragged
// inside the page) stays WebKit's. URIs that are not local files are left
// out. The events go to the page of the view the drag is over.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "desktop/gtk/desktop_internal.h"

namespace mvl {
namespace {

struct DropState {
  Desktop::View* view = nullptr;
  bool inside = false;    // a file drag is over the view
  bool awaiting = false;  // our drop asked for the data
};

GdkAtom uri_list() { return gdk_atom_intern_static_string("text/uri-list"); }

bool offers_files(GdkDragContext* context) {
  for (GList* target = gdk_drag_context_list_targets(context); target != nullptr;
       target = target->next) {
    if (GDK_POINTER_TO_ATOM(target->data) == uri_list()) return true;
  }
  return false;
}

json::Value position(gint x, gint y) {
  json::Value at = json::Value::object();
  at["x"] = x;
  at["y"] = y;
  return at;
}

void send(DropState* state, const std::string& name, const json::Value& payload) {
  Desktop::View* view = state->view;
  view->owner->deliver(name, json::dump_compact(payload), view->label);
}

gboolean on_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (!offers_files(context)) return FALSE;
  json::Value payload = json::Value::object();
  payload["position"] = position(x, y);
  if (!state->inside) {
    state->inside = true;
    payload["paths"] = json::Value::array();
    send(state, "drag:enter", payload);
  } else {
    send(state, "drag:over", payload);
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_leave(GtkWidget*, GdkDragContext* context, guint, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (!state->inside || !offers_files(context)) return;
  state->inside = false;
  send(state, "drag:leave", json::Value());
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                 gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (!offers_files(context)) return FALSE;
  state->inside = false;
  state->awaiting = true;
  gtk_drag_get_data(widget, context, uri_list(), time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
             GtkSelectionData* selection, guint, guint time, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (!state->awaiting) return;
  state->awaiting = false;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  json::Value paths = json::Value::array();
  gchar** uris = gtk_selection_data_get_uris(selection);
  for (gchar** uri = uris; uri != nullptr && *uri != nullptr; ++uri) {
    gchar* file = g_filename_from_uri(*uri, nullptr, nullptr);
    if (file == nullptr) continue;
    paths.push_back(std::string(file));
    g_free(file);
  }
  g_strfreev(uris);
  json::Value payload = json::Value::object();
  payload["paths"] = paths;
  payload["position"] = position(x, y);
  send(state, "drag:drop", payload);
  gtk_drag_finish(context, TRUE, FALSE, time);
}

}  // namespace

void watch_file_drops(Desktop::View* view) {
  auto* state = new DropState{view};
  GObject* widget = G_OBJECT(view->web_view);
  g_object_set_data_full(widget, "mvl-drops", state,
                         [](gpointer data) { delete static_cast<DropState*>(data); });
  g_signal_connect(widget, "drag-motion", G_CALLBACK(on_motion), state);
  g_signal_connect(widget, "drag-leave", G_CALLBACK(on_leave), state);
  g_signal_connect(widget, "drag-drop", G_CALLBACK(on_drop), state);
  g_signal_connect(widget, "drag-data-received", G_CALLBACK(on_data), state);
}

}  // namespace mvl
