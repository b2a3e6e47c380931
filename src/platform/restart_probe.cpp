// Helper of the restart test. The first run notes its program file, waits until the test says
// go (after replacing that file), and starts the program again; the run it started notes what
// it is running.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>

#include "platform/desktop.hpp"

int main() {
  namespace fs = std::filesystem;
  const char* folder = std::getenv("VK_RESTART_PROBE_DIR");
  if (!folder) return 2;
  const fs::path dir(folder);
  std::error_code ec;
  const std::string running = fs::read_symlink("/proc/self/exe", ec).string();
  if (fs::exists(dir / "first")) {
    // What it inherited: every descriptor but the one listing them.
    std::vector<std::string> open;
    for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) open.push_back(e.path().filename().string());
    std::ofstream(dir / "inherited") << open.size() - 1;
    std::ofstream(dir / "second") << running;
    return 0;
  }
  // A descriptor without close-on-exec, as a library or an accepted socket may leave one.
  [[maybe_unused]] const int kept = ::open(folder, O_RDONLY);
  std::ofstream(dir / "first") << running;
  // The limit only keeps a broken test from leaving this process behind for good.
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!fs::exists(dir / "go") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return vk::platform::start_program_again() ? 0 : 1;
}
