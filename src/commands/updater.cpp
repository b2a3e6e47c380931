#include "commands/register.hpp"

namespace vk::commands {
void register_updater(app::CommandTable&) {}
}  // namespace vk::commands
