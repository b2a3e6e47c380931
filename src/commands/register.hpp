#pragma once
// Registration of every command body in the table, one function per area.
#include "app/command_table.hpp"

namespace vk::commands {
void register_app(app::CommandTable& table);
void register_media(app::CommandTable& table);
void register_process(app::CommandTable& table);
void register_presets(app::CommandTable& table);
void register_settings(app::CommandTable& table);
void register_support(app::CommandTable& table);
void register_updater(app::CommandTable& table);

// All of the above, in the table's order.
void register_all(app::CommandTable& table);
}  // namespace vk::commands
