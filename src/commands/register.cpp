/*
 * Runs each area's registration in one fixed order: app commands first, updater commands last.
 */
#include "commands/register.hpp"

namespace vk::commands {
void register_all(app::CommandTable& table) {
  register_app(table);
  register_media(table);
  register_process(table);
  register_presets(table);
  register_settings(table);
  register_support(table);
  register_updater(table);
}
}  // namespace vk::commands
