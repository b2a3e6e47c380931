#pragma once
// File creation that never replaces an existing name: the reservation of an output name.
#include <filesystem>
#include <string>

#include "core/expected.hpp"

namespace vk::platform {

struct CreateError {
  bool already_exists = false;  // the name is taken (a file, folder or link of that name exists)
  std::string text;             // the operating system's text
};

// Creates `path` as a new empty file (write access), failing when anything of that name exists,
// even a dangling link. The file is closed again before the call returns.
Expected<void, CreateError> create_new_file(const std::filesystem::path& path);

}  // namespace vk::platform
