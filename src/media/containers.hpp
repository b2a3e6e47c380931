#pragma once
// The five accepted containers, chosen by the file name's extension, and the two checks of
// FFprobe's format name against that extension (a soft one that warns, a hard one that refuses
// crossings between the AVI and the MP4/QuickTime or Matroska/WebM families). Pure text logic.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace vk::media {

enum class ContainerKind { Mp4, Mov, Mkv, Webm, Avi };

inline constexpr std::string_view kSupportedFormats = "MP4, M4V, MOV, MKV, WebM, AVI";

// FFmpeg's readers (demuxers) of these containers, by the names FFmpeg gives them: one reader
// serves the MP4/QuickTime family and one Matroska and WebM, each under a list of names.
inline constexpr std::string_view kContainerDemuxers = "mov,mp4,m4a,3gp,3g2,mj2,matroska,webm,avi";

// The last component's extension with A-Z folded to lower case; "" when there is none or it is not
// valid UTF-8. A name whose only dot is its first character has none.
std::string lowercase_extension(const std::filesystem::path& path);
std::optional<ContainerKind> container_from_extension(std::string_view extension);

// "Only MP4, M4V, MOV, MKV, WebM, AVI files are supported in this version."
core::JobError unsupported_format_error();
core::JobResult<std::string> supported_extension(const std::filesystem::path& path);
core::JobResult<ContainerKind> supported_container(const std::filesystem::path& path);

// Soft test: the format name carries a token of the extension's kind.
bool check_format_name(std::string_view format_name, std::string_view extension);
// Hard test: the format name plainly belongs to another family.
bool is_container_mismatch(std::string_view format_name, std::string_view lower_extension);
// "This file does not look like a {ext} video. Supported: …."
core::JobError container_mismatch_error(std::string_view lower_extension);

}  // namespace vk::media
