#pragma once
// The log file's operating-system side: a file that several running copies of the program append
// to at once, each through a descriptor of its own, and that any of them may rename away.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/expected.hpp"

namespace vk::platform {

class AppendFile {
 public:
  // Opens `path` for appending, creating it when missing. Close-on-exec: the programs we start
  // never hold it open.
  static Expected<AppendFile, std::string> open(const std::filesystem::path& path);
  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&&) = delete;
  ~AppendFile();

  // Whether `path` still names the file this descriptor writes to; no once another copy has
  // renamed it away or it was removed.
  bool named_by(const std::filesystem::path& path) const;
  // The file's size now, the bytes of every writer included.
  Expected<std::uint64_t, std::string> size() const;
  // Adds `bytes` at the end of the file in one write, so that a record never mixes with another
  // copy's (only a full disk or a signal splits it; the rest then follows).
  Expected<void, std::string> append(std::string_view bytes);

 private:
  explicit AppendFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace vk::platform
