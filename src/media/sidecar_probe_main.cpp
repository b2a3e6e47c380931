// Test helper: answers, as compact JSON on standard output, the sidecar status seen from the folder
// this executable runs from ("status"), or the inspection of a path ("probe PATH") as
// {"ok":true,"value":MediaInfo} or {"ok":false,"error":CommandError}.
#include <cstdio>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "media/ffprobe.hpp"
#include "media/tools.hpp"

int main(int argc, char** argv) {
  using vk::core::json::Json;
  // Standard output carries only the answer; log lines go to standard error.
  vk::log::Config logging;
  logging.to_stdout = false;
  logging.page = [](const std::string& line, int) { std::fprintf(stderr, "%s\n", line.c_str()); };
  vk::log::configure(logging);
  std::string_view mode = argc > 1 ? argv[1] : "";
  Json out;
  if (mode == "status") {
    out = vk::media::to_json(vk::media::media_tools_status());
  } else if (mode == "probe" && argc > 2) {
    auto info = vk::media::probe(argv[2]);
    out["ok"] = info.has_value();
    if (info) {
      out["value"] = vk::media::to_json(*info);
    } else {
      out["error"] = vk::core::command_error_value(vk::core::to_command_error(info.error()));
    }
  } else {
    std::fputs("usage: vk_media_sidecar_probe status | probe PATH\n", stderr);
    return 2;
  }
  std::string text = vk::core::json::compact(out);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
