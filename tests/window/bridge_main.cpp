// The window with a test page in place of the product's: the page drives the bridge, the shell
// services and both schemes inside the real web view, and ends the process through the process
// service with 0 when every check passed.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <gtk/gtk.h>

#include "app/context.hpp"
#include "app/services.hpp"
#include "commands/backend.hpp"
#include "core/log.hpp"
#include "platform/file_lock.hpp"
#include "shell/shell.hpp"

vk::app::PageFiles vk_test_page_files();

namespace {
// Plays the user in front of the dialogs the page opens: picks a fixture file in an open dialog, accepts a save dialog as it was preset, confirms a message; and notes what it saw.
struct DialogUser {
  std::vector<std::string> pick;
  vk::core::json::Json seen = vk::core::json::Json::array();
};
DialogUser g_user;

// Named gates that hold a task (a long export) until the page opens them.
struct Gates {
  std::mutex mu;
  std::condition_variable cv;
  std::set<std::string> open;

  void wait(const std::string& name) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return open.count(name) > 0; });
  }
  void release(const std::string& name) {
    std::lock_guard lock(mu);
    open.insert(name);
    cv.notify_all();
  }
};
Gates g_gates;

// Every log record written so far, so that the page can wait for one the shell writes (a refused
// navigation) instead of waiting a while to see that something did not happen.
struct LogSeen {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> lines;

  void add(const std::string& line) {
    std::lock_guard lock(mu);
    lines.push_back(line);
    cv.notify_all();
  }
  void wait_for(const std::string& text) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] {
      for (const std::string& line : lines)
        if (line.find(text) != std::string::npos) return true;
      return false;
    });
  }
};
LogSeen g_records;

gboolean answer_dialogs(gpointer) {
  GList* windows = gtk_window_list_toplevels();
  for (GList* l = windows; l; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    if (!gtk_widget_get_visible(w)) continue;
    // A dialog may turn an answer down while it is still busy (a folder loading): answer again
    // a second later, noting it only once.
    const int waited = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(w), "answered"));
    if (waited) {
      g_object_set_data(G_OBJECT(w), "answered", GINT_TO_POINTER(waited + 1));
      if (waited % 10 == 0) gtk_dialog_response(GTK_DIALOG(w), GTK_IS_MESSAGE_DIALOG(w) ? GTK_RESPONSE_OK : GTK_RESPONSE_ACCEPT);
      continue;
    }
    if (GTK_IS_FILE_CHOOSER_DIALOG(w)) {
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(w);
      const bool save = gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE;
      if (!save) {
        // A selection made while the folder still loads can get lost, and selecting again restarts
        // the load: ask once a second until it holds.
        const int ticks = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(w), "ticks"));
        g_object_set_data(G_OBJECT(w), "ticks", GINT_TO_POINTER(ticks + 1));
        if (ticks % 10 == 0)
          for (const std::string& f : g_user.pick) gtk_file_chooser_select_filename(chooser, f.c_str());
        GSList* chosen = gtk_file_chooser_get_filenames(chooser);
        const guint n = g_slist_length(chosen);
        g_slist_free_full(chosen, g_free);
        if (n < g_user.pick.size()) continue;  // the folder is still loading: next tick
      }
      vk::core::json::Json note{{"kind", save ? "save" : "open"}, {"title", gtk_window_get_title(GTK_WINDOW(w))}};
      note["multiple"] = static_cast<bool>(gtk_file_chooser_get_select_multiple(chooser));
      auto filters = vk::core::json::Json::array();
      GSList* list = gtk_file_chooser_list_filters(chooser);
      for (GSList* f = list; f; f = f->next) filters.push_back(gtk_file_filter_get_name(GTK_FILE_FILTER(f->data)));
      g_slist_free(list);
      note["filters"] = filters;
      if (save) {
        char* name = gtk_file_chooser_get_current_name(chooser);
        note["name"] = name ? name : "";
        g_free(name);
      }
      g_user.seen.push_back(note);
      g_object_set_data(G_OBJECT(w), "answered", GINT_TO_POINTER(1));
      gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_ACCEPT);
    } else if (GTK_IS_MESSAGE_DIALOG(w)) {
      g_user.seen.push_back({{"kind", "message"}, {"title", gtk_window_get_title(GTK_WINDOW(w))}});
      g_object_set_data(G_OBJECT(w), "answered", GINT_TO_POINTER(1));
      gtk_dialog_response(GTK_DIALOG(w), GTK_RESPONSE_OK);
    }
  }
  g_list_free(windows);
  return G_SOURCE_CONTINUE;
}
}  // namespace

int main() {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("vk-bridge-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The shell ends the program without unwinding: the folder goes in its last step.
  vk::shell::set_before_exit([dir] {
    std::error_code ec;
    fs::remove_all(dir, ec);
  });
  // A file whose byte n is n % 256, so that any range is easy to check.
  const fs::path data = dir / "ranges.bin";
  {
    std::ofstream out(data, std::ios::binary);
    for (int i = 0; i < 100000; ++i) out.put(static_cast<char>(i % 256));
  }
  const fs::path image = dir / "mark één.svg";
  std::ofstream(image) << R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"><rect width="4" height="4"/></svg>)";
  const fs::path video = dir / "clip one.mp4";
  const std::string make_clip = "ffmpeg -v error -f lavfi -i testsrc=size=160x90:rate=25:duration=1 -pix_fmt yuv420p -y '" +
                                video.string() + "'";
  const bool have_video = std::system(make_clip.c_str()) == 0;

  static vk::shell::Shell window;
  vk::log::Config config;
  config.page = [](const std::string& line, int) { g_records.add(line); };
  vk::log::configure(config);
  auto handle = std::make_shared<vk::app::StandardAppHandle>(
      [](std::string_view event, const vk::core::json::Json& payload) { window.emit(event, payload); });
  static vk::commands::Backend backend(handle);
  backend.table.add("test_fixture", vk::app::Kind::Sync, [&](const vk::app::Injected&, const vk::app::Args&) {
    return vk::app::answer({{"dir", dir.string()},
                            {"path", data.string()},
                            {"size", fs::file_size(data)},
                            {"image", image.string()},
                            {"video", have_video ? vk::core::json::Json(video.string()) : vk::core::json::Json()}});
  });
  g_user.pick = {have_video ? video.string() : data.string()};
  backend.table.add("test_dialogs_seen", vk::app::Kind::Sync, [](const vk::app::Injected&, const vk::app::Args&) {
    return vk::app::answer(g_user.seen);
  });
  backend.table.add("test_drag_paths", vk::app::Kind::Sync, [](const vk::app::Injected&, const vk::app::Args&) {
    // Set by the drag-and-drop test: the files it will drag over the window.
    const char* list = std::getenv("VK_TEST_DRAG_PATHS");
    if (!list) return vk::app::answer(nullptr);
    auto paths = vk::core::json::Json::array();
    std::string_view rest = list;
    while (!rest.empty()) {
      const auto colon = rest.find(':');
      paths.push_back(std::string(rest.substr(0, colon)));
      rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
    return vk::app::answer(paths);
  });
  backend.table.add("test_task", vk::app::Kind::Task, [](const vk::app::Injected& in, const vk::app::Args& args) -> vk::app::Reply {
    auto n = args.number("n");
    if (!n) return vk::unexpected(n.error());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    in.app->emit("test-event", {{"from", "worker"}});
    return vk::app::answer(*n + 1);
  });
  backend.table.add("test_hold", vk::app::Kind::Task, [](const vk::app::Injected&, const vk::app::Args& args) -> vk::app::Reply {
    auto gate = args.text("gate");
    if (!gate) return vk::unexpected(gate.error());
    g_gates.wait(*gate);
    return vk::app::answer(*gate + " released");
  });
  backend.table.add("test_release", vk::app::Kind::Sync, [](const vk::app::Injected&, const vk::app::Args& args) -> vk::app::Reply {
    auto gate = args.text("gate");
    if (!gate) return vk::unexpected(gate.error());
    g_gates.release(*gate);
    return vk::app::answer(nullptr);
  });
  backend.table.add("test_wait_log", vk::app::Kind::Task, [](const vk::app::Injected&, const vk::app::Args& args) -> vk::app::Reply {
    auto text = args.text("text");
    if (!text) return vk::unexpected(text.error());
    g_records.wait_for(*text);
    return vk::app::answer(nullptr);
  });
  // Plays another running copy of the program that keeps the data files' lock (one stopped while
  // it saved), and lets it go.
  static std::optional<vk::platform::FileLock> data_lock;
  backend.table.add("test_hold_data_lock", vk::app::Kind::Sync, [](const vk::app::Injected& in, const vk::app::Args&) -> vk::app::Reply {
    auto config = in.app->config_dir();
    if (!config) return vk::unexpected(vk::app::Rejection::text(config.error()));
    std::error_code ec;
    fs::create_directories(*config, ec);
    auto lock = vk::platform::FileLock::acquire(*config / "data.lock", std::chrono::milliseconds(0));
    if (!lock) return vk::unexpected(vk::app::Rejection::text(lock.error().message));
    data_lock.emplace(std::move(lock).value());
    return vk::app::answer(nullptr);
  });
  backend.table.add("test_let_go_data_lock", vk::app::Kind::Sync, [](const vk::app::Injected&, const vk::app::Args&) {
    data_lock.reset();
    return vk::app::answer(nullptr);
  });
  static const vk::app::AppContext context = vk::app::build_app_context(vk_test_page_files());
  if (auto built = window.build(context, backend.table); !built) {
    std::fprintf(stderr, "%s\n", built.error().c_str());
    return 101;
  }
  window.run([] { g_timeout_add(100, answer_dialogs, nullptr); });
}
