/*
 * Registers the update check and the update install as Task commands. Both work on the
 * pending-update state taken from the injected values. Failures reject with plain text rather than
 * a command error record.
 */
#include "commands/register.hpp"
#include "updater/app_update.hpp"

namespace vk::commands {
namespace {

app::Reply check_app_update(const app::Injected& in, const app::Args&) {
  auto info = updater::check_app_update(*in.pending);
  if (!info) return unexpected(app::Rejection::text(std::move(info).error()));
  // An empty inner result answers null instead of an update record.
  if (!*info) return app::answer(nullptr);
  return app::answer(updater::to_json(**info));
}

app::Reply install_app_update(const app::Injected& in, const app::Args&) {
  auto installed = updater::install_app_update(*in.app, *in.pending);
  if (!installed) return unexpected(app::Rejection::text(std::move(installed).error()));
  return app::answer(nullptr);
}

}  // namespace

void register_updater(app::CommandTable& table) {
  table.add("check_app_update", app::Kind::Task, check_app_update);
  table.add("install_app_update", app::Kind::Task, install_app_update);
}

}  // namespace vk::commands
