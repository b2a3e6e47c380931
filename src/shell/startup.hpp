#pragma once
// The spine of the process: `run` sets up logging, the backend and the application context,
// then hands the main thread to the window's event loop. It never returns; the process ends
// inside it (0 when the window closes, 101 when the context or the window cannot be made).
#include "core/app_handle.hpp"

namespace vk::shell {

[[noreturn]] void run();

// Runs once the window exists: switches on panic logging, logs the start and the log folder.
void setup_hook(const core::AppHandle& app);

}  // namespace vk::shell
