#include "commands/register.hpp"

namespace vk::commands {
void register_settings(app::CommandTable&) {}
}  // namespace vk::commands
