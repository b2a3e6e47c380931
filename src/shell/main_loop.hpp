#pragma once
// Handing work to the GTK main loop: the web view may only be touched on the main thread, so
// answers and events made on other threads go through here.
#include <functional>

namespace vk::shell {
// Runs `work` on the main loop: at once when called on the main thread while it owns the loop,
// otherwise at the loop's next turn. A fault that escapes `work` is logged.
void post_to_main(std::function<void()> work);
}  // namespace vk::shell
