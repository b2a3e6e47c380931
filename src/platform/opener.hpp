#pragma once
// Opening paths and addresses with the system's default handler.
#include <string>

#include "core/expected.hpp"

namespace vk::platform {
// Opens a local path (file or folder) with the default handler, naming no program.
Expected<void, std::string> open_path(const std::string& path);
// Opens an address (http, https, mailto, tel) with the default handler.
Expected<void, std::string> open_url(const std::string& url);
}  // namespace vk::platform
