#pragma once
// The backend as the window and the devserver both host it: the two shared states (the exports'
// manager and the pending update), the task runtime and the command table with every command
// registered.
#include <memory>

#include "app/command_table.hpp"
#include "core/app_handle.hpp"
#include "core/runtime.hpp"

namespace vk::commands {

struct Backend {
  explicit Backend(std::shared_ptr<core::AppHandle> app, std::size_t workers = 4);
  core::TaskRuntime runtime;
  app::CommandTable table;
};

}  // namespace vk::commands
