#include "commands/register.hpp"
#include "core/log.hpp"
#include "media/hardware.hpp"
#include "media/process_manager.hpp"

namespace vk::commands {
namespace {
constexpr std::string_view kTarget = "vola_kesti_lib::commands::process";
}

void register_process(app::CommandTable& table) {
  table.add("cancel_processing", app::Kind::Sync, [](const app::Injected& in, const app::Args&) -> app::Reply {
    bool r = in.manager->cancel_all();
    log::info(kTarget, "cancel_processing requested active_or_flag={}", r);
    return app::answer(r);
  });

  table.add("get_hardware_profile", app::Kind::Sync, [](const app::Injected&, const app::Args& args) -> app::Reply {
    auto hint = args.text_or_null("pathHint");
    if (!hint) return unexpected(std::move(hint).error());
    return app::answer(media::hardware_json(media::probe_hardware(hint->value_or("."))));
  });
}

}  // namespace vk::commands
