/*
 * Registers the three preset commands. Listing reads every preset from the presets file. Saving
 * reads a name, a speed and a preserve-pitch flag, then stores a custom preset. Deleting removes a
 * custom preset by id. Each handler first resolves the presets file path from the application
 * handle. Failures of that path or of the store become job rejections, while failures to read an
 * argument are passed back unchanged.
 */
#include "commands/register.hpp"
#include "core/log.hpp"
#include "presets/store.hpp"

namespace vk::commands {
namespace {
constexpr std::string_view kTarget = "vola_kesti_lib::commands::presets";

app::Reply list_presets(const app::Injected& in, const app::Args&) {
  auto path = presets::presets_path(*in.app);
  if (!path) return unexpected(app::Rejection::job(std::move(path).error()));
  auto all = presets::all_presets(*path);
  if (!all) return unexpected(app::Rejection::job(std::move(all).error()));
  return app::answer(presets::to_json(*all));
}

app::Reply save_preset(const app::Injected& in, const app::Args& args) {
  auto name = args.text("name");
  if (!name) return unexpected(std::move(name).error());
  // The speed is a JSON number; plain_number logs it without an exponent or a trailing ".0", so
  // 1.5 logs as 1.5 and 2.0 as 2.
  auto speed = args.number("speed");
  if (!speed) return unexpected(std::move(speed).error());
  auto pitch = args.boolean("preservePitch");
  if (!pitch) return unexpected(std::move(pitch).error());
  log::info(kTarget, "save_preset name={} speed={} pitch={}", *name, core::json::plain_number(*speed), *pitch);
  // The path is resolved only after all three arguments have been read, so a bad argument rejects
  // without touching the file system.
  auto path = presets::presets_path(*in.app);
  if (!path) return unexpected(app::Rejection::job(std::move(path).error()));
  auto saved = presets::save_custom_preset(*path, *name, *speed, *pitch);
  if (!saved) return unexpected(app::Rejection::job(std::move(saved).error()));
  return app::answer(presets::to_json(*saved));
}

app::Reply delete_preset(const app::Injected& in, const app::Args& args) {
  auto id = args.text("id");
  if (!id) return unexpected(std::move(id).error());
  log::info(kTarget, "delete_preset id={}", *id);
  auto path = presets::presets_path(*in.app);
  if (!path) return unexpected(app::Rejection::job(std::move(path).error()));
  // Deleting answers null on success; only the failure is inspected.
  if (auto deleted = presets::delete_custom_preset(*path, *id); !deleted)
    return unexpected(app::Rejection::job(std::move(deleted).error()));
  return app::answer(nullptr);
}
}  // namespace

void register_presets(app::CommandTable& table) {
  // Listing is registered as Sync, unlike the two changes below, which are registered as InOrder.
  table.add("list_presets", app::Kind::Sync, list_presets);
  // The changes wait for the data lock, which another running copy may hold for seconds: they run
  // off the calling thread, in the order called (app::Kind::InOrder), so that nothing else waits.
  table.add("save_preset", app::Kind::InOrder, save_preset);
  table.add("delete_preset", app::Kind::InOrder, delete_preset);
}

}  // namespace vk::commands
