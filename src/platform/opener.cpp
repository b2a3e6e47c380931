#include "platform/opener.hpp"

#include <filesystem>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

namespace vk::platform {
namespace {
// Runs xdg-open (or gio open) detached from our process: the handler may stay open for long.
Expected<void, std::string> launch_default(const std::string& target) {
  if (!std::filesystem::exists("/usr/bin/xdg-open") && !std::filesystem::exists("/usr/bin/gio"))
    return unexpected(std::string("no default handler (xdg-open) is installed"));
  const bool xdg = std::filesystem::exists("/usr/bin/xdg-open");
  std::vector<std::string> argv_s = xdg ? std::vector<std::string>{"/usr/bin/xdg-open", target}
                                        : std::vector<std::string>{"/usr/bin/gio", "open", target};
  std::vector<char*> argv;
  for (auto& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // Nothing of ours but the standard streams: a socket or file of this process left open there
  // would live as long as the program started, which may be long after we are gone.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return unexpected(std::string("could not start the default handler: ") + std::strerror(rc));
  int status = 0;
  // xdg-open returns once the handler is started; its exit status tells whether it found one.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return unexpected("the default handler failed for " + target);
  return {};
}
}  // namespace

Expected<void, std::string> open_path(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return unexpected("path does not exist: " + path);
  return launch_default(path);
}

Expected<void, std::string> open_url(const std::string& url) { return launch_default(url); }

Expected<void, std::string> reveal_in_folder(const std::string& path) {
  std::filesystem::path p(path);
  return open_path(p.has_parent_path() ? p.parent_path().string() : path);
}
}  // namespace vk::platform
