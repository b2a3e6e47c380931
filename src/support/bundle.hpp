#pragma once
// The support bundle: a ZIP archive with a README, the program's metadata and the newest log
// files, written under a temporary name and renamed over the chosen target when complete.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/app_handle.hpp"
#include "core/error.hpp"
#include "core/json.hpp"

struct zip;

namespace vk::support {

inline constexpr std::size_t kBundleLogLimit = 12;
inline constexpr std::uint64_t kLogTailBytes = 8'388'608;
inline constexpr std::string_view kSupportAddress = "support@volakesti.com";

struct SupportMeta {
  std::string app_name;
  std::string app_version;
  std::string identifier;
  std::string os;
  std::string arch;
  std::uint64_t exported_at_unix = 0;
  std::string note;
};
core::json::Json to_json(const SupportMeta& meta);

struct SupportZipResult {
  std::string zip_path;
  std::string log_dir;
  std::uint64_t files_included = 0;
};
core::json::Json to_json(const SupportZipResult& result);

// Options shared by every entry of one archive: Deflate at the default level, one MS-DOS time.
struct EntryOptions {
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = (1 << 5) | 1;  // 1980-01-01
};
// The MS-DOS date and time of `t` in UTC; 1980-01-01 00:00:00 outside the years 1980 to 2107.
EntryOptions entry_options_at(std::chrono::system_clock::time_point t);

// "txt" or "log" as extension (ASCII case ignored), or a file name holding the product's name.
bool is_log_file(const std::filesystem::path& path);
// The log files of `dir`, newest first (files without a readable time last). Never fails.
std::vector<std::filesystem::path> list_log_files(const std::filesystem::path& dir);
// The entry name of a log: "logs/<file name>", or "logs/log.txt" when the name is not UTF-8.
std::string log_entry_name(const std::filesystem::path& path);
// Adds one log (its last 8 MiB behind a header line when larger). False when it is no longer a
// regular file. The file is opened here and read only when the archive is finished, a piece at a
// time, straight into the compressor; it stays open until then.
core::JobResult<bool> add_log_to_zip(::zip* archive, const std::string& entry_name, const std::filesystem::path& path,
                                     const EntryOptions& options);

std::string readme_text(const std::filesystem::path& log_dir);

struct BundleOptions {
  std::function<std::chrono::system_clock::time_point()> clock = [] { return std::chrono::system_clock::now(); };
  // The logs to add, in order; by default the newest 12 of the folder.
  std::function<std::vector<std::filesystem::path>(const std::filesystem::path& log_dir)> select_logs;
};

// Writes the bundle to `target` (already trimmed; its extension must be zip). A log that cannot be
// read or written is left out with a warning; a bundle that fails leaves no temporary file behind.
core::JobResult<SupportZipResult> write_support_bundle(const core::AppHandle& app, const std::filesystem::path& target,
                                                       const BundleOptions& options = {});

}  // namespace vk::support
