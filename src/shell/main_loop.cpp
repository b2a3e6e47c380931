/*
 * Queues work on the default GLib main context.
 */
#include "shell/main_loop.hpp"

#include <glib.h>

#include <memory>

#include "core/panic.hpp"

namespace vk::shell {

void post_to_main(std::function<void()> work) {
  using Work = std::function<void()>;
  // GLib owns the released copy, and the destroy notify deletes it once the source is done.
  auto owned = std::make_unique<Work>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        core::run_guarded([&] { (*static_cast<Work*>(data))(); });
        return G_SOURCE_REMOVE;
      },
      owned.release(), [](gpointer data) { std::unique_ptr<Work>(static_cast<Work*>(data)); });
}

}  // namespace vk::shell
