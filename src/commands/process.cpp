#include "commands/register.hpp"

namespace vk::commands {
void register_process(app::CommandTable&) {}
}  // namespace vk::commands
