#pragma once
// The application handle: how modules reach event emission, the per-user folders and the opener
// without knowing the window. The shell and the devserver give the real one; tests pass a
// recording handle and temporary folders.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/expected.hpp"
#include "core/json.hpp"

namespace vk::core {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Sends an event to every page listener; callable from any thread.
  virtual void emit(std::string_view event, const json::Json& payload) const = 0;
  // Configuration folder (identifier inside the roaming data folder); not created here.
  virtual Expected<std::filesystem::path, std::string> config_dir() const = 0;
  // Log folder (identifier and "logs" inside the local data folder); not created here.
  virtual Expected<std::filesystem::path, std::string> log_dir() const = 0;
  // Opens a path with the system's default handler.
  virtual Expected<void, std::string> open_path(const std::string& path) const = 0;
};

}  // namespace vk::core
