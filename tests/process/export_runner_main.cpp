// Runs one export of argv[1] at speed argv[2] with the sidecars found beside this program and
// prints {"ok":…,"value"|"error":…}. The export tests copy it beside sidecar scripts.
#include <cstdio>
#include <string>

#include "core/app_handle_testing.hpp"
#include "core/error.hpp"
#include "media/export_run.hpp"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  vk::media::ProcessRequest request;
  request.inputPath = argv[1];
  request.speed = std::stod(argv[2]);
  auto app = std::make_shared<vk::core::RecordingAppHandle>("", "");
  auto r = vk::media::run_export(app, std::make_shared<vk::media::ProcessManager>(), request);
  std::string out;
  if (r) {
    out = "{\"ok\":true,\"value\":" + vk::core::json::compact(vk::media::to_json(*r)) + "}";
  } else {
    out = "{\"ok\":false,\"error\":" +
          vk::core::json::compact(vk::core::command_error_json(vk::core::to_command_error(std::move(r).error()))) + "}";
  }
  std::puts(out.c_str());
  return 0;
}
