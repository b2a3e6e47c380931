/*
 * Desktop calls built on POSIX threads and spawning, on GIO default handlers and on a D-Bus call
 * to the session file manager. Each call returns an Expected whose error is readable text naming
 * the target or the system's message. GLib objects and strings are held in unique_ptrs with their
 * release functions, so every early return frees them.
 */
#include "platform/desktop.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>

#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <vector>

#include <gio/gio.h>

#include "platform/folders.hpp"

extern char** environ;

namespace vk::platform {

// The body stays alive for the whole run, because the call joins the thread before it returns.
Expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return unexpected(std::string(std::strerror(rc)));
  // The guard destroys the attribute object on every return path, including the failures below.
  struct AttrGuard {
    pthread_attr_t* attr;
    ~AttrGuard() { pthread_attr_destroy(attr); }
  } guard{&attr};
  if (int rc = pthread_attr_setstacksize(&attr, stack_bytes); rc != 0)
    return unexpected(std::string(std::strerror(rc)));
  pthread_t thread;
  // A lambda without captures converts to the plain function pointer that pthread_create takes.
  auto trampoline = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  // pthread_create passes a void*, hence the const_cast; the trampoline only calls the function
  // through it.
  if (int rc = pthread_create(&thread, &attr, trampoline, const_cast<std::function<void()>*>(&body)); rc != 0)
    return unexpected(std::string(std::strerror(rc)));
  pthread_join(thread, nullptr);
  return {};
}

Expected<void, std::string> start_program_again() {
  auto exe = current_exe();
  if (!exe) return unexpected(exe.error());
  // After the file was renamed over, the link names the old, unlinked file: start the path.
  std::string path = exe->string();
  constexpr std::string_view kDeleted = " (deleted)";
  // For example, "/opt/vk/vola-kesti (deleted)" becomes "/opt/vk/vola-kesti", the path where the
  // new file now lives.
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  // argv holds only the program's path, so the new process gets no arguments.
  std::vector<char*> argv{path.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is read from /dev/null; standard output and standard error are inherited.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Nothing of ours but the standard streams: a socket or file of this process left open there
  // would live as long as the program started, which may be long after we are gone.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own session, so that it outlives this process and its terminal.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  // posix_spawn returns its error number instead of setting errno, which is why `rc` is passed to
  // strerror.
  int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return unexpected("could not start " + path + ": " + std::strerror(rc));
  return {};
}

namespace {
// GIO's message is used when there is one, else "no handler". Success means the handler was
// started, not that it finished.
Expected<void, std::string> launch(const char* uri, const std::string& what) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri, nullptr, &error)) return {};
  std::string text = "could not open " + what + ": " + (error ? error->message : "no handler");
  g_clear_error(&error);
  return unexpected(std::move(text));
}
}  // namespace

Expected<void, std::string> launch_default_for_url(const std::string& url) { return launch(url.c_str(), url); }

Expected<void, std::string> launch_default_for_path(const std::string& path) {
  std::error_code ec;
  // Checked first, so that a missing path gives its own plain message.
  if (!std::filesystem::exists(path, ec)) return unexpected("path does not exist: " + path);
  GError* error = nullptr;
  // g_filename_to_uri accepts only absolute paths, so a relative path fails here.
  std::unique_ptr<char, decltype(&g_free)> uri(g_filename_to_uri(path.c_str(), nullptr, &error), &g_free);
  if (!uri) {
    std::string text = "could not open " + path + ": " + (error ? error->message : "not an absolute path");
    g_clear_error(&error);
    return unexpected(std::move(text));
  }
  return launch(uri.get(), path);
}

Expected<void, std::string> show_item_in_file_manager(const std::string& path) {
  GError* error = nullptr;
  auto take_error = [&]() {
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
  };
  // The bus reference is released when `bus` goes out of scope, on every path.
  std::unique_ptr<GDBusConnection, decltype(&g_object_unref)> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error),
                                                                   &g_object_unref);
  if (!bus) return unexpected("no session bus: " + take_error());
  std::unique_ptr<char, decltype(&g_free)> uri(g_filename_to_uri(path.c_str(), nullptr, &error), &g_free);
  if (!uri) return unexpected(take_error());
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&items, "s", uri.get());
  // A five-second limit (5000 ms); the argument is an array holding the one URI and an empty
  // string. The floating variant is taken over by the call.
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) return unexpected("the file manager did not answer: " + take_error());
  g_variant_unref(reply);
  return {};
}

// A missing or unreadable folder sets `ec`, which ends the loop and gives false. Names are matched
// by prefix, so "renderD128" counts and "card0" does not.
bool has_gpu_render_node(const std::filesystem::path& dri_dir) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with("renderD")) return true;
  return false;
}

}  // namespace vk::platform
