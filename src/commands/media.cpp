/*
 * Registers two synchronous media commands. One reads the media tools' status record, logs whether
 * each tool can run, and answers the record as JSON. The other reads a required "path" text
 * argument, probes that file, and answers the probe result as JSON.
 */
#include "commands/register.hpp"
#include "core/log.hpp"
#include "media/ffprobe.hpp"
#include "media/tools.hpp"

namespace vk::commands {
namespace {
constexpr std::string_view kTarget = "vola_kesti_lib::commands::media";
}

void register_media(app::CommandTable& table) {
  // Never rejects: missing or broken tools show in the record itself.
  table.add("get_media_tools_status", app::Kind::Sync, [](const app::Injected&, const app::Args&) -> app::Reply {
    media::MediaToolsStatus status = media::media_tools_status();
    log::info(kTarget, "media tools status: ready={} ffmpeg_runnable={} ffprobe_runnable={} triple={}", status.ready,
              status.ffmpeg.runnable, status.ffprobe.runnable, status.targetTriple);
    return app::answer(media::to_json(status));
  });

  table.add("inspect_video", app::Kind::Sync, [](const app::Injected&, const app::Args& args) -> app::Reply {
    auto path = args.text("path");
    // When the argument can't be read, its own rejection is passed back unchanged, before anything
    // is logged or probed.
    if (!path) return unexpected(std::move(path).error());
    log::info(kTarget, "inspect_video path={}", *path);
    auto info = media::probe(*path);
    // A probe failure is a job error, so it rejects as a job rather than as a command error.
    if (!info) return unexpected(app::Rejection::job(std::move(info).error()));
    return app::answer(media::to_json(*info));
  });
}

}  // namespace vk::commands
