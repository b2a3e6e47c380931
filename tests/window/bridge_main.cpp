// The window with a test page in place of the product's: the page drives the bridge, the shell
// services and both schemes inside the real web view, and ends the process through the process
// service with 0 when every check passed.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/context.hpp"
#include "app/services.hpp"
#include "core/log.hpp"
#include "shell/shell.hpp"

vk::app::PageFiles vk_test_page_files();

int main() {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("vk-bridge-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // A file whose byte n is n % 256, so that any range is easy to check.
  const fs::path data = dir / "ranges.bin";
  {
    std::ofstream out(data, std::ios::binary);
    for (int i = 0; i < 100000; ++i) out.put(static_cast<char>(i % 256));
  }
  const fs::path video = dir / "clip one.mp4";
  const std::string make_clip = "ffmpeg -v error -f lavfi -i testsrc=size=160x90:rate=25:duration=1 -pix_fmt yuv420p -y '" +
                                video.string() + "'";
  const bool have_video = std::system(make_clip.c_str()) == 0;

  static vk::shell::Shell window;
  vk::log::Config config;
  vk::log::configure(config);
  auto handle = std::make_shared<vk::app::StandardAppHandle>(
      [](std::string_view event, const vk::core::json::Json& payload) { window.emit(event, payload); });
  static vk::app::Backend backend(handle);
  backend.table.add("test_fixture", vk::app::Kind::Sync, [&](const vk::app::Injected&, const vk::app::Args&) {
    return vk::app::answer({{"path", data.string()},
                            {"size", fs::file_size(data)},
                            {"video", have_video ? vk::core::json::Json(video.string()) : vk::core::json::Json()}});
  });
  backend.table.add("test_task", vk::app::Kind::Task, [](const vk::app::Injected& in, const vk::app::Args& args) -> vk::app::Reply {
    auto n = args.number("n");
    if (!n) return vk::unexpected(n.error());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    in.app->emit("test-event", {{"from", "worker"}});
    return vk::app::answer(*n + 1);
  });
  static const vk::app::AppContext context = vk::app::build_app_context(vk_test_page_files());
  if (auto built = window.build(context, backend.table); !built) {
    std::fprintf(stderr, "%s\n", built.error().c_str());
    return 101;
  }
  window.run({});
}
