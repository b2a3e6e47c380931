#include "platform/folders.hpp"

#include <cstdlib>
#include <system_error>

#include "core/identity.hpp"

namespace vk::platform {
namespace fs = std::filesystem;

namespace {
Expected<fs::path, std::string> xdg(const char* var, const char* fallback_under_home) {
  if (const char* v = std::getenv(var); v && *v && fs::path(v).is_absolute()) return fs::path(v);
  const char* home = std::getenv("HOME");
  if (!home || !*home) return unexpected(std::string("neither ") + var + " nor HOME is set");
  return fs::path(home) / fallback_under_home;
}
}  // namespace

Expected<fs::path, std::string> roaming_data_dir() { return xdg("XDG_CONFIG_HOME", ".config"); }
Expected<fs::path, std::string> local_data_dir() { return xdg("XDG_DATA_HOME", ".local/share"); }

Expected<fs::path, std::string> app_config_dir() {
  auto base = roaming_data_dir();
  if (!base) return base;
  return *base / std::string(identity::kIdentifier);
}

Expected<fs::path, std::string> app_log_dir() {
  auto base = local_data_dir();
  if (!base) return base;
  return *base / std::string(identity::kIdentifier) / "logs";
}

Expected<fs::path, std::string> current_exe() {
  // Read once: after an update has put a new file in its place, the link names the old,
  // unlinked file ("<path> (deleted)"), and a second update or a restart must still find the path.
  static const Expected<fs::path, std::string> exe = []() -> Expected<fs::path, std::string> {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return unexpected("could not read /proc/self/exe: " + ec.message());
    return p;
  }();
  return exe;
}
}  // namespace vk::platform
