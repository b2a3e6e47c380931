#pragma once
// Output names of an export and their partial files. A name is reserved by creating its partial
// file exclusively, under one process-wide lock: concurrent exports of the same input at the same
// speed get the plain name and then the numbered ones (clip-1.5x.mp4, clip-1.5x-1.mp4, …). A stem
// near the file system's name limit is shortened, on a character boundary, just enough that the
// final and the partial name both fit.
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error.hpp"

namespace vk::media {

// The final path; on success its partial file exists, empty, created by this call.
core::JobResult<std::filesystem::path> allocate_output_path(const std::filesystem::path& input,
                                                            const std::optional<std::filesystem::path>& dir,
                                                            double speed);
// clip-1.5x.mp4 → clip-1.5x.partial.mp4, in the same folder.
std::filesystem::path partial_path_for(const std::filesystem::path& final_path);
// Whether `file_name` has the form of the partial names that allocate_output_path reserves:
// stem, "-", speed label, "x", optionally "-" and a number of 1 to 9999, ".partial.", one of the
// accepted extensions in lower case. Pure text; a start-up sweep removes nothing else.
bool is_partial_name(std::string_view file_name);
// Deletes the partial file (logged) and an empty final file; never fails.
void remove_partial_output(const std::filesystem::path& partial, const std::filesystem::path& final_path);

}  // namespace vk::media
