#include "platform/opener.hpp"

#include <filesystem>
#include <vector>

#include "platform/process.hpp"

namespace vk::platform {
namespace {
// Runs xdg-open (or gio open) detached from our process: the handler may stay open for long.
Expected<void, std::string> launch_default(const std::string& target) {
  if (!std::filesystem::exists("/usr/bin/xdg-open") && !std::filesystem::exists("/usr/bin/gio"))
    return unexpected(std::string("no default handler (xdg-open) is installed"));
  const bool xdg = std::filesystem::exists("/usr/bin/xdg-open");
  std::vector<std::string> argv_s = xdg ? std::vector<std::string>{"/usr/bin/xdg-open", target}
                                        : std::vector<std::string>{"/usr/bin/gio", "open", target};
  // The shared child start: standard input on the null device, the standard streams only, and
  // signals as a fresh program has them. Its own group is not needed: it is waited for here.
  auto child = Child::spawn(argv_s.front(), {argv_s.begin() + 1, argv_s.end()},
                            SpawnOptions{.in = Stream::Null, .out = Stream::Inherit, .err = Stream::Inherit, .new_group = false});
  if (!child) return unexpected("could not start the default handler: " + child.error());
  // xdg-open returns once the handler is started; its exit status tells whether it found one.
  auto status = child->wait();
  if (!status) return unexpected("could not start the default handler: " + status.error());
  if (!status->success()) return unexpected("the default handler failed for " + target);
  return {};
}
}  // namespace

Expected<void, std::string> open_path(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return unexpected("path does not exist: " + path);
  return launch_default(path);
}

Expected<void, std::string> open_url(const std::string& url) { return launch_default(url); }
}  // namespace vk::platform
