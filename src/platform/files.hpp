#pragma once
// Whole-file reads and writes with the operating system's error description on failure.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "core/expected.hpp"
#include "platform/file_lock.hpp"

namespace vk::platform {
enum class Sync { No, Yes };
// Creates or truncates a file and writes `bytes` to it, then (with Sync::Yes) waits until they are
// on the disk, then closes it.
Expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes, Sync sync = Sync::No);
// Writes `bytes` into a new file beside `target` under a name that no other file has: `target`
// with its extension replaced by random hexadecimal digits, a dot and `extension`. The file is
// created exclusively, so neither a file of that name nor a link is ever opened, and a failure
// removes it again: nothing but the file this call made is touched. Answers its path.
Expected<std::filesystem::path, std::string> write_unique_file(const std::filesystem::path& target,
                                                               std::string_view extension, std::string_view bytes,
                                                               Sync sync = Sync::No);
// Removes what write_unique_file left beside `target` with `extension` when a run was cut short
// before it renamed its file: regular files of this user named exactly `target`'s stem, a dot,
// 16 lower-case hexadecimal digits, a dot and `extension`. Anything else of a similar name (a link,
// a folder, another user's file, a "<stem>.<extension>" of the user's) stays. Answers how many went.
std::size_t remove_unique_leftovers(const std::filesystem::path& target, std::string_view extension);
// Removes a file (a link itself, never what it names); a name that is already gone is no failure.
Expected<void, std::string> remove_file(const std::filesystem::path& path);
// Reads every byte of a regular file of at most `max_bytes`. The file is opened without blocking
// and checked on the opened descriptor, so a FIFO, a device or a folder in its place, or a file
// beyond the limit, is refused at once instead of stalling the caller or filling its memory.
Expected<std::string, std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes);
// The file that `path` finally names when it is a link (or a chain of links), relative targets
// taken from the link's own folder; `path` itself when it is no link. The end may not exist yet.
Expected<std::filesystem::path, std::string> final_link_target(const std::filesystem::path& path);
// Renames `from` to `to`, replacing a file at `to`.
Expected<void, std::string> rename_file(const std::filesystem::path& from, const std::filesystem::path& to);
// The same rename, made to survive a power cut: `from`'s bytes reach the disk before it, and the
// folder's new entry after it. Without the first a crash can leave `to` empty; without the second
// it can bring the old file back. Data files and the updated program are replaced through this.
Expected<void, std::string> replace_durably(const std::filesystem::path& from, const std::filesystem::path& to);

// A file opened for reading, closed when it goes out of scope.
class InputFile {
 public:
  static Expected<InputFile, std::string> open(const std::filesystem::path& path);
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&&) = delete;
  ~InputFile();
  // Reads up to `len` bytes from `offset` bytes after the start into `out`; 0 at the end of the
  // file. The file has no position of its own, so a reading can start over at any time.
  Expected<std::size_t, std::error_code> read_at(std::uint64_t offset, char* out, std::size_t len);
  // The file's size now (it may have grown or shrunk since it was opened).
  Expected<std::uint64_t, std::error_code> size() const;

 private:
  explicit InputFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// Whether two paths name the same file (canonical forms when both exist, else the paths as given;
// compared component by component).
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);
// The paths as written, component by component, by Linux's rules: only "/" separates (a backslash is
// a character of a name), empty and "." parts and a trailing "/" are ignored, and case always counts.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace vk::platform
