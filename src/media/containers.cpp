/*
 * Maps file names to the five accepted container kinds and compares FFprobe's format name with the
 * extension. lowercase_extension cuts the extension from the path's native text by hand,
 * container_from_extension maps it to a kind, and the supported_* wrappers turn an unknown
 * extension into the single unsupported-format error. The two format checks are independent:
 * check_format_name looks for any token of the extension's own family, while is_container_mismatch
 * fires only when the name carries a token of a rival family and none of its own.
 */
#include "media/containers.hpp"

#include <initializer_list>

#include <fmt/format.h>

#include "core/text.hpp"

namespace vk::media {
namespace {
// Plain substring search, not token matching: a needle counts wherever it appears in the
// comma-separated name.
bool contains_any(std::string_view hay, std::initializer_list<std::string_view> needles) {
  for (std::string_view n : needles)
    if (hay.find(n) != std::string_view::npos) return true;
  return false;
}
}  // namespace

std::string lowercase_extension(const std::filesystem::path& path) {
  std::string_view text = path.native();
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  std::size_t slash = text.rfind('/');
  std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return {};
  std::size_t dot = name.rfind('.');
  // A name like ".mp4" has its dot first and so no extension; "x." passes here and yields an empty
  // extension.
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string_view ext = name.substr(dot + 1);
  if (!core::text::is_utf8(ext)) return {};
  return core::text::ascii_lower(ext);
}

std::optional<ContainerKind> container_from_extension(std::string_view ext) {
  std::string e = core::text::ascii_lower(ext);
  if (e == "mp4" || e == "m4v") return ContainerKind::Mp4;
  if (e == "mov") return ContainerKind::Mov;
  if (e == "mkv") return ContainerKind::Mkv;
  if (e == "webm") return ContainerKind::Webm;
  if (e == "avi") return ContainerKind::Avi;
  return std::nullopt;
}

core::JobError unsupported_format_error() {
  return core::JobError::failed(fmt::format("Only {} files are supported in this version.", kSupportedFormats));
}

core::JobResult<std::string> supported_extension(const std::filesystem::path& path) {
  std::string ext = lowercase_extension(path);
  if (!container_from_extension(ext)) return unexpected(unsupported_format_error());
  return ext;
}

core::JobResult<ContainerKind> supported_container(const std::filesystem::path& path) {
  auto kind = container_from_extension(lowercase_extension(path));
  if (!kind) return unexpected(unsupported_format_error());
  return *kind;
}

bool check_format_name(std::string_view format_name, std::string_view extension) {
  std::string f = core::text::ascii_lower(format_name);
  auto kind = container_from_extension(extension);
  if (!kind) return false;
  switch (*kind) {
    case ContainerKind::Mp4:
    case ContainerKind::Mov: return contains_any(f, {"mp4", "mov", "isom", "m4v", "3gp", "qt"});
    case ContainerKind::Mkv: return contains_any(f, {"matroska", "mkv", "webm"});
    case ContainerKind::Webm: return contains_any(f, {"webm", "matroska"});
    case ContainerKind::Avi: return contains_any(f, {"avi"});
  }
  return false;
}

bool is_container_mismatch(std::string_view format_name, std::string_view ext) {
  std::string f = core::text::ascii_lower(format_name);
  // The extension is compared as given, with no folding, so callers must pass it lower-cased; only
  // the format name is folded.
  if (ext == "mp4" || ext == "m4v" || ext == "mov") return contains_any(f, {"avi"}) && !contains_any(f, {"mp4", "mov"});
  if (ext == "mkv" || ext == "webm")
    return contains_any(f, {"avi"}) && !contains_any(f, {"matroska", "webm"});
  if (ext == "avi") return contains_any(f, {"mp4", "matroska", "webm"}) && !contains_any(f, {"avi"});
  return false;
}

core::JobError container_mismatch_error(std::string_view lower_extension) {
  return core::JobError::failed(
      fmt::format("This file does not look like a {} video. Supported: {}.", lower_extension, kSupportedFormats));
}

}  // namespace vk::media
