#pragma once
// A temporary folder that lives as long as the test needs it, and whole-file reads and writes.
#include <filesystem>
#include <string>
#include <string_view>

namespace vk::test_support {

// A fresh empty folder "vk-<tag>-<pid>-<n>" under the system's temporary folder, removed with
// everything in it when the object ends. Converts to its path.
class TempDir {
 public:
  explicit TempDir(std::string_view tag);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  operator const std::filesystem::path&() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// The whole file as bytes ("" when it cannot be read).
std::string read_file(const std::filesystem::path& p);
// Replaces the file with exactly `bytes`.
void write_file(const std::filesystem::path& p, std::string_view bytes);

}  // namespace vk::test_support
