#pragma once
// What the system calls make of a path's text (a path's `native()` form or a page's text).
#include <string_view>

namespace vk::platform {

// A path holding a NUL character names no file: every system call would read it only up to the
// NUL, a different path from the one the text shows (whose name and extension the checks read).
inline bool holds_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

}  // namespace vk::platform
