#pragma once
// File operations of an export: reading a child's pipe piece by piece, and moving a finished file
// onto its final name without ever replacing a file that appeared there meanwhile.
#include <cstddef>
#include <filesystem>
#include <string>

#include "core/expected.hpp"

namespace vk::platform {

// One read(2) from `fd`, retried when interrupted: the byte count, 0 at end of file, -1 on error.
std::ptrdiff_t read_some(int fd, char* buffer, std::size_t length);

// Renames `from` to `to`, refusing when `to` exists. The error is the operating system's text.
Expected<void, std::string> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace vk::platform
