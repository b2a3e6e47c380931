#pragma once
// The text of an operating-system error, as every failure of this layer words it: the system's
// message and its number, "No such file or directory (os error 2)".
#include <string>
#include <system_error>

namespace vk::platform {

inline std::string os_error(int code) {
  return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}

}  // namespace vk::platform
