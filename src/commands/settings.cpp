#include "commands/register.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/paths.hpp"
#include "settings/store.hpp"

namespace vk::commands {
namespace {
constexpr std::string_view kTarget = "vola_kesti_lib::commands::settings";

app::Reply get_settings(const app::Injected& in, const app::Args&) {
  auto path = settings::settings_path(*in.app);
  if (!path) return unexpected(app::Rejection::job(std::move(path).error()));
  auto loaded = settings::load_settings(*path);
  if (!loaded) return unexpected(app::Rejection::job(std::move(loaded).error()));
  return app::answer(settings::to_json(*loaded));
}

app::Reply save_export_dir(const app::Injected& in, const app::Args& args) {
  auto dir = args.text_or_null("exportDir");
  if (!dir) return unexpected(std::move(dir).error());
  log::info(kTarget, "save_export_dir={}", *dir ? "Some(" + core::text::debug_quoted(**dir) + ")" : std::string("None"));
  // Refused before the configuration folder is made: such a path names no folder.
  if (*dir && platform::holds_nul(**dir))
    return unexpected(app::Rejection::job(core::JobError::failed(std::string(settings::kExportDirMissing))));
  auto path = settings::settings_path(*in.app);
  if (!path) return unexpected(app::Rejection::job(std::move(path).error()));
  auto stored = settings::store_export_dir(*path, *dir);
  if (!stored) return unexpected(app::Rejection::job(std::move(stored).error()));
  return app::answer(settings::to_json(*stored));
}
}  // namespace

void register_settings(app::CommandTable& table) {
  table.add("get_settings", app::Kind::Sync, get_settings);
  // As the preset changes: off the calling thread, in the order called, while it waits for the lock.
  table.add("save_export_dir", app::Kind::InOrder, save_export_dir);
}

}  // namespace vk::commands
