/*
 * Registers get_app_status, a synchronous command that answers the program name, the identity
 * version and backendOk set to true.
 */
#include "commands/register.hpp"
#include "core/identity.hpp"

namespace vk::commands {

void register_app(app::CommandTable& table) {
  table.add("get_app_status", app::Kind::Sync, [](const app::Injected&, const app::Args&) -> app::Reply {
    core::json::Json status;
    status["name"] = "VolaKesti";
    status["version"] = std::string(identity::kVersion);
    status["backendOk"] = true;
    return app::answer(status);
  });
}

}  // namespace vk::commands
