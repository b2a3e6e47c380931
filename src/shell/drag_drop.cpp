/*
 * Keeps drags of files from other programs away from WebKit and reports them to the page through
 * the sink. One DropState per view, owned by the widget, holds the single claimed drag and is
 * shared by the four signal handlers. Motion claims a drag and requests its uri-list, and the data
 * handler then sends enter; later motions send over. Drop sets dropping and requests the data
 * again, so the next data callback sends drop and finishes the drag. Leave waits on a short timer,
 * because GTK also sends it before a drop.
 */
#include "shell/drag_drop.hpp"

#include <gtk/gtk.h>

#include <memory>

namespace vk::shell {
namespace {

// The handlers tell the claimed drag from any other by comparing each signal's context with drag,
// which holds its own reference.
struct DropState {
  EventSink emit;
  GdkDragContext* drag = nullptr;  // the external drag over the view, referenced
  bool entered = false;            // "vk://drag-enter" sent
  bool dropping = false;
  int x = 0;
  int y = 0;
  guint leave_timer = 0;
  // URI-list targets only; every target lookup below matches the drag's offers against this list.
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);

  DropState() { gtk_target_list_add_uri_targets(targets, 0); }
  ~DropState() {
    reset();
    gtk_target_list_unref(targets);
  }
  // Cancels a pending leave and releases the context; used before claiming a drag, after a drop or
  // leave, and on destruction.
  void reset() {
    if (leave_timer) g_source_remove(leave_timer);
    leave_timer = 0;
    if (drag) g_object_unref(drag);
    drag = nullptr;
    entered = false;
    dropping = false;
  }
  core::json::Json position() const { return {{"x", x}, {"y", y}}; }
};

// A drag with a source widget began in this process and is left to WebKit.
bool external_files(GtkWidget* widget, GdkDragContext* context, DropState* s) {
  if (gtk_drag_get_source_widget(context)) return false;  // a drag inside our own window
  return gtk_drag_dest_find_target(widget, context, s->targets) != GDK_NONE;
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* s = static_cast<DropState*>(data);
  if (context != s->drag) {
    if (!external_files(widget, context, s)) return FALSE;  // WebKit handles it
    s->reset();
    s->drag = GDK_DRAG_CONTEXT(g_object_ref(context));
    s->x = x;
    s->y = y;
    // The paths arrive in drag-data-received, which sends the enter event.
    gtk_drag_get_data(widget, context, gtk_drag_dest_find_target(widget, context, s->targets), time);
  } else {
    // Motion after a leave means the pointer came back within the delay, so that leave never
    // fires.
    if (s->leave_timer) {
      g_source_remove(s->leave_timer);
      s->leave_timer = 0;
    }
    s->x = x;
    s->y = y;
    // Before enter the paths are still on their way, so motion only records the position.
    if (s->entered) s->emit("vk://drag-over", {{"position", s->position()}});
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint, guint time,
             gpointer data) {
  auto* s = static_cast<DropState*>(data);
  if (context != s->drag) return;
  // Keeps WebKit's own handler from getting a claimed drag's data.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  const guchar* raw = gtk_selection_data_get_data(selection);
  const gint length = gtk_selection_data_get_length(selection);
  std::vector<std::string> paths =
      raw && length > 0 ? paths_from_uri_list(std::string_view(reinterpret_cast<const char*>(raw), length))
                        : std::vector<std::string>{};
  // After on_drop this data completes the drop; before it, only the first arrival sends enter.
  if (s->dropping) {
    s->emit("vk://drag-drop", {{"paths", paths}, {"position", s->position()}});
    gtk_drag_finish(context, TRUE, FALSE, time);
    s->reset();
  } else if (!s->entered) {
    s->entered = true;
    s->emit("vk://drag-enter", {{"paths", paths}, {"position", s->position()}});
  }
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  auto* s = static_cast<DropState*>(data);
  if (context != s->drag) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK sends drag-leave just before drag-drop too: only a leave that no drop follows counts.
  if (s->leave_timer) g_source_remove(s->leave_timer);
  // A later leave restarts the wait; a callback that runs after a drop sees dropping and leaves
  // the state alone.
  s->leave_timer = g_timeout_add(
      80,
      [](gpointer data) -> gboolean {
        auto* s = static_cast<DropState*>(data);
        s->leave_timer = 0;
        if (s->dropping) return G_SOURCE_REMOVE;
        if (s->entered) s->emit("vk://drag-leave", nullptr);
        s->reset();
        return G_SOURCE_REMOVE;
      },
      s);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* s = static_cast<DropState*>(data);
  // A drop with no earlier motion of this drag claims it here.
  if (context != s->drag) {
    if (!external_files(widget, context, s)) return FALSE;
    s->reset();
    s->drag = GDK_DRAG_CONTEXT(g_object_ref(context));
  }
  if (s->leave_timer) {
    g_source_remove(s->leave_timer);
    s->leave_timer = 0;
  }
  s->dropping = true;
  s->x = x;
  s->y = y;
  gtk_drag_get_data(widget, context, gtk_drag_dest_find_target(widget, context, s->targets), time);
  return TRUE;
}

}  // namespace

std::vector<std::string> paths_from_uri_list(std::string_view uri_list) {
  std::vector<std::string> out;
  while (!uri_list.empty()) {
    std::size_t end = uri_list.find('\n');
    std::string_view line = uri_list.substr(0, end);
    uri_list = end == std::string_view::npos ? std::string_view{} : uri_list.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\0' || line.back() == ' ')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    std::unique_ptr<char, decltype(&g_free)> path(g_filename_from_uri(std::string(line).c_str(), nullptr, nullptr),
                                                  &g_free);
    if (path) out.emplace_back(path.get());
  }
  return out;
}

void attach_file_drops(GtkWidget* view, EventSink emit) {
  auto state = std::make_unique<DropState>();
  state->emit = std::move(emit);
  DropState* s = state.get();
  // The state is freed with the view's data, so the raw pointer the handlers get lives as long as
  // the view.
  g_object_set_data_full(G_OBJECT(view), "vk-drop-state", state.release(),
                         [](gpointer p) { std::unique_ptr<DropState>(static_cast<DropState*>(p)); });
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), s);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), s);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), s);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), s);
}

}  // namespace vk::shell
