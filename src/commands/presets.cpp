#include "commands/register.hpp"

namespace vk::commands {
void register_presets(app::CommandTable&) {}
}  // namespace vk::commands
