/*
 * Registers three synchronous support commands. The first reports the log folder as display text.
 * The second opens that folder with the system's handler. The third writes a support zip to a
 * chosen path. A failure to resolve the folder or write the bundle becomes a job rejection; an
 * opener failure or an unusable save path becomes a failed command rejection.
 */
#include "commands/register.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"
#include "support/bundle.hpp"
#include "support/log_dir.hpp"

namespace vk::commands {
namespace {
constexpr std::string_view kTarget = "vola_kesti_lib::commands::support";

app::Reply get_log_dir(const app::Injected& in, const app::Args&) {
  auto dir = support::resolve_log_dir(*in.app);
  if (!dir) return unexpected(app::Rejection::job(std::move(dir).error()));
  return app::answer(core::text::display(*dir));
}

app::Reply open_log_dir(const app::Injected& in, const app::Args&) {
  auto dir = support::resolve_log_dir(*in.app);
  if (!dir) return unexpected(app::Rejection::job(std::move(dir).error()));
  std::string path = core::text::display(*dir);
  // The folder is opened before logging, so only a successful open is logged; the opener's message
  // becomes the technical text.
  if (auto opened = in.app->open_path(path); !opened)
    return unexpected(app::Rejection::command(core::command_error_failed("Could not open the log folder.", opened.error())));
  log::info(kTarget, "open_log_dir path={}", path);
  return app::answer(path);
}

app::Reply export_support_zip(const app::Injected& in, const app::Args& args) {
  auto output = args.text("outputPath");
  if (!output) return unexpected(std::move(output).error());
  // The trimmed text, not the raw argument, is what gets checked, logged and handed to the bundle
  // writer.
  const std::string trimmed = core::text::trim(*output);
  // A path with a NUL names no file the bundle could be written to: as good as none chosen.
  if (trimmed.empty() || platform::holds_nul(trimmed))
    return unexpected(app::Rejection::command(core::command_error_failed("No save path was chosen for the support zip.")));
  log::info(kTarget, "export_support_zip output={}", trimmed);
  // The bundle writer receives the application handle, so it can reach the folders the handle
  // reports.
  auto written = support::write_support_bundle(*in.app, std::filesystem::path(trimmed));
  if (!written) return unexpected(app::Rejection::job(std::move(written).error()));
  return app::answer(support::to_json(*written));
}
}  // namespace

void register_support(app::CommandTable& table) {
  table.add("get_log_dir", app::Kind::Sync, get_log_dir);
  table.add("open_log_dir", app::Kind::Sync, open_log_dir);
  table.add("export_support_zip", app::Kind::Sync, export_support_zip);
}

}  // namespace vk::commands
