#include "commands/register.hpp"
#include "core/log.hpp"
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
}

}  // namespace vk::commands
