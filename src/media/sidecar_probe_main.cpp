// Test helper: answers, as compact JSON on standard output, the sidecar status seen from the folder
// this executable runs from ("status"), or the inspection of a path ("probe PATH").
#include <cstdio>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "media/tools.hpp"

int main(int argc, char** argv) {
  using vk::core::json::Json;
  std::string_view mode = argc > 1 ? argv[1] : "";
  Json out;
  if (mode == "status") {
    out = vk::media::to_json(vk::media::media_tools_status());
  } else {
    std::fputs("usage: vk_media_sidecar_probe status\n", stderr);
    return 2;
  }
  std::string text = vk::core::json::compact(out);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
