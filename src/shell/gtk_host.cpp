/*
 * Performs the shell services for a GTK window. File dialogs are native choosers run modally on
 * the parent window and released on every return; helpers turn the option filters into case-blind
 * glob patterns, apply a default path as starting folder, preset name or preselected file, and
 * collect the chosen names. Message boxes are modal message dialogs. Opening, revealing and
 * restarting go through the platform desktop functions, and ending the process goes through the
 * callback given to the constructor.
 */
#include "shell/gtk_host.hpp"

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>

#include "core/log.hpp"
#include "platform/desktop.hpp"

namespace vk::shell {
namespace {
constexpr std::string_view kTarget = "vola_kesti_lib::shell";

// GTK 3 file patterns are case-sensitive: "mp4" becomes "*.[mM][pP]4".
std::string extension_pattern(const std::string& ext) {
  // "*" or an empty extension matches any file; characters without case, such as digits, go in
  // unchanged.
  if (ext == "*" || ext.empty()) return "*";
  std::string p = "*.";
  for (char c : ext) {
    const char lo = g_ascii_tolower(c), up = g_ascii_toupper(c);
    if (lo != up) {
      p += '[';
      p += lo;
      p += up;
      p += ']';
    } else {
      p += c;
    }
  }
  return p;
}

void add_filters(GtkFileChooser* chooser, const std::vector<app::DialogFilter>& filters) {
  for (const app::DialogFilter& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& ext : f.extensions) gtk_file_filter_add_pattern(filter, extension_pattern(ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// A default path names a folder to start in, or a file whose folder is the start and whose name
// is preset (save) or preselected (open).
void apply_default_path(GtkFileChooser* chooser, const std::optional<std::string>& default_path, bool save) {
  if (!default_path || default_path->empty()) return;
  // The error_code overloads make an unreadable path count as absent instead of throwing.
  std::error_code ec;
  const std::filesystem::path p(*default_path);
  if (std::filesystem::is_directory(p, ec)) {
    gtk_file_chooser_set_current_folder(chooser, p.c_str());
    return;
  }
  // Example: /home/u/out.mp4 with /home/u a folder starts there; a save presets out.mp4, an open
  // preselects it only if it exists.
  if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path(), ec))
    gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
  if (save && p.has_filename()) gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
  else if (std::filesystem::exists(p, ec)) gtk_file_chooser_set_filename(chooser, p.c_str());
}

// Drops the dialog's reference on every return path.
struct NativeDeleter {
  void operator()(GtkFileChooserNative* d) const { g_object_unref(d); }
};

// Copies each chosen filename, then frees the list and its strings.
std::vector<std::string> chosen(GtkFileChooser* chooser) {
  std::vector<std::string> out;
  GSList* names = gtk_file_chooser_get_filenames(chooser);
  for (GSList* n = names; n; n = n->next) out.emplace_back(static_cast<char*>(n->data));
  g_slist_free_full(names, g_free);
  return out;
}
}  // namespace

Expected<core::json::Json, std::string> GtkShellHost::dialog_open(const app::OpenDialogOptions& options) {
  const GtkFileChooserAction action =
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* title = options.title ? options.title->c_str() : (options.directory ? "Open Folder" : "Open File");
  std::unique_ptr<GtkFileChooserNative, NativeDeleter> dialog(
      gtk_file_chooser_native_new(title, parent_, action, nullptr, nullptr));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  if (!options.directory) add_filters(chooser, options.filters);
  apply_default_path(chooser, options.default_path, false);
  // Cancelling, or accepting with nothing chosen, answers JSON null rather than an error.
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog.get())) != GTK_RESPONSE_ACCEPT) return core::json::Json(nullptr);
  std::vector<std::string> paths = chosen(chooser);
  if (paths.empty()) return core::json::Json(nullptr);
  // Multiple selection answers an array even for one path; otherwise the first path as a string.
  if (options.multiple) return core::json::Json(paths);
  return core::json::Json(paths.front());
}

Expected<core::json::Json, std::string> GtkShellHost::dialog_save(const app::SaveDialogOptions& options) {
  const char* title = options.title ? options.title->c_str() : "Save File";
  std::unique_ptr<GtkFileChooserNative, NativeDeleter> dialog(
      gtk_file_chooser_native_new(title, parent_, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr));
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog.get());
  // GTK asks before an existing file is replaced.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  add_filters(chooser, options.filters);
  apply_default_path(chooser, options.default_path, true);
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog.get())) != GTK_RESPONSE_ACCEPT) return core::json::Json(nullptr);
  std::vector<std::string> paths = chosen(chooser);
  if (paths.empty()) return core::json::Json(nullptr);
  return core::json::Json(paths.front());
}

Expected<void, std::string> GtkShellHost::dialog_message(const app::MessageDialogOptions& options) {
  GtkMessageType type = GTK_MESSAGE_INFO;
  // Any other kind shows as information.
  if (options.kind == "warning") type = GTK_MESSAGE_WARNING;
  if (options.kind == "error") type = GTK_MESSAGE_ERROR;
  // The "%s" format keeps percent signs in the message from being read as directives.
  GtkWidget* dialog = gtk_message_dialog_new(parent_, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s",
                                             options.message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), options.title ? options.title->c_str() : "VolaKesti");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return {};
}

// GIO starts the handler without waiting for it: xdg-open may run a handler in the foreground,
// which would hold the window until the handler closed.
Expected<void, std::string> GtkShellHost::open_url(const std::string& url) {
  return platform::launch_default_for_url(url);
}

Expected<void, std::string> GtkShellHost::open_path(const std::string& path) {
  return platform::launch_default_for_path(path);
}

Expected<void, std::string> GtkShellHost::reveal(const std::string& path) {
  std::error_code ec;
  // A missing path fails before the file manager is asked.
  if (!std::filesystem::exists(path, ec)) return unexpected("path does not exist: " + path);
  auto shown = platform::show_item_in_file_manager(path);
  if (shown) return {};
  // If the file manager cannot show the item, its folder is opened; a path with no parent is
  // opened itself.
  log::warn(kTarget, "{}; opening the folder instead", shown.error());
  const std::filesystem::path p(path);
  return platform::launch_default_for_path(p.has_parent_path() ? p.parent_path().string() : path);
}

Expected<void, std::string> GtkShellHost::restart() {
  // If the new instance cannot start, its error is returned and this process keeps running.
  auto started = platform::start_program_again();
  if (!started) return started;
  exit_process_(0);
  return {};
}

void GtkShellHost::exit(int code) { exit_process_(code); }

}  // namespace vk::shell
