#include "shell/startup.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/context.hpp"
#include "app/page_files.hpp"
#include "app/services.hpp"
#include "commands/backend.hpp"
#include "core/log.hpp"
#include "core/panic.hpp"
#include "core/text.hpp"
#include "media/process_manager.hpp"
#include "platform/desktop.hpp"
#include "platform/folders.hpp"
#include "platform/log_file.hpp"
#include "shell/shell.hpp"
#include "support/log_dir.hpp"

namespace vk::shell {
namespace {
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

// In the window, paths open through GIO, which starts the handler without waiting for it.
class WindowAppHandle : public app::StandardAppHandle {
 public:
  using app::StandardAppHandle::StandardAppHandle;
  Expected<void, std::string> open_path(const std::string& path) const override {
    return platform::launch_default_for_path(path);
  }
};

// The log file, kept so that the start can tell on the other sinks when it is not written.
std::shared_ptr<platform::RotatingLogFile>& log_file() {
  static std::shared_ptr<platform::RotatingLogFile> file;
  return file;
}

[[noreturn]] void fail(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}
}  // namespace

void setup_hook(const core::AppHandle& app) {
  core::install_panic_hook();
  log::info(log::kRoot, "VolaKesti backend starting");
  // A log folder that cannot be made costs only this record.
  if (auto dir = support::resolve_log_dir(app)) log::info(log::kRoot, "log_dir={}", core::text::display(*dir));
  if (const auto& file = log_file())
    if (auto why = file->problem()) log::warn(log::kRoot, "log file not written: {}", *why);
}

void run() {
  // The window outlives everything below: events and log records reach the page through it.
  static Shell window;

  log::Config config;
  config.to_stdout = true;
  if (auto dir = platform::app_log_dir()) config.file = log_file() = platform::RotatingLogFile::open(*dir);
  config.page = [](const std::string& line, int level) {
    window.emit("log://log", core::json::Json{{"message", line}, {"level", level}});
  };
  log::configure(config);

  auto handle = std::make_shared<WindowAppHandle>(
      [](std::string_view event, const core::json::Json& payload) { window.emit(event, payload); });
  static commands::Backend backend(handle);

  std::optional<app::AppContext> context;
  bool context_failed = false;
  auto started = platform::run_on_thread_with_stack(kContextStackBytes, [&] {
    try {
      context.emplace(app::build_app_context(app::embedded_page_files()));
    } catch (...) {
      context_failed = true;
      std::fprintf(stderr, "fatal error on the context thread: %s\n", core::panic_payload(std::current_exception()).c_str());
    }
  });
  if (!started) fail("unable to create thread with 8MiB stack: " + started.error());
  if (context_failed || !context) fail("error: creating the application context failed");

  if (auto built = window.build(*context, backend.table); !built)
    fail("error: running the application failed: " + built.error());
  // Closing the window (or a restart) must not leave FFmpeg writing partial files that no run
  // will ever move into place or remove: end the exports and let their runs clean up first.
  set_before_exit([] { backend.table.injected().manager->cancel_all_and_wait(std::chrono::seconds(3)); });
  window.run([handle] { setup_hook(*handle); });
}

}  // namespace vk::shell
