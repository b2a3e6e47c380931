#include "commands/register.hpp"

namespace vk::commands {
void register_media(app::CommandTable&) {}
}  // namespace vk::commands
