// The product's window with its update service pointed at a loopback host: the finished page as a
// user sees it, offered an update, for the screenshots of the look.
//   vk_window_showcase <update base> <base64 public key> <install target>
#include <cstdio>
#include <memory>

#include "app/context.hpp"
#include "app/page_files.hpp"
#include "app/services.hpp"
#include "commands/backend.hpp"
#include "core/log.hpp"
#include "shell/shell.hpp"
#include "updater/pending_update.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: vk_window_showcase <update base> <public key> <install target>\n");
    return 2;
  }
  static vk::shell::Shell window;
  vk::log::configure(vk::log::Config{});
  auto handle = std::make_shared<vk::app::StandardAppHandle>(
      [](std::string_view event, const vk::core::json::Json& payload) { window.emit(event, payload); });
  static vk::commands::Backend backend(handle);
  auto& pending = *backend.table.injected().pending;
  vk::updater::Settings settings = pending.settings();
  settings.base = argv[1];
  settings.pubkey = argv[2];
  settings.install_target = argv[3];
  pending.configure(std::move(settings));
  static const vk::app::AppContext context = vk::app::build_app_context(vk::app::embedded_page_files());
  if (auto built = window.build(context, backend.table); !built) {
    std::fprintf(stderr, "%s\n", built.error().c_str());
    return 101;
  }
  window.run([] {});
}
