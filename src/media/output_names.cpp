#include "media/output_names.hpp"

#include <mutex>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "media/containers.hpp"
#include "media/tools.hpp"
#include "platform/exclusive_file.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

namespace vk::media {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view kJobTarget = "vola_kesti_lib::media::job";
constexpr int kMaxNumber = 9999;
// The longest file name, in bytes, that the file systems of interest accept.
constexpr std::size_t kMaxNameBytes = 255;

// Held for the whole of each allocation: the name search and the reservation never interleave.
std::mutex output_allocation_lock;

bool has_metadata(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::status(p, ec));
}

// Whether anything at all sits at `p`, a link counted as itself, whether or not it leads anywhere.
// Looking through links would take a dangling one for a free name, and the finished video, which
// is moved in without replacing anything, would then fail only after the whole encode.
bool name_taken(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// The file name split at its last dot, where a leading dot does not count.
struct NameParts {
  std::string_view stem;
  std::string_view extension;  // empty when there is none
};
NameParts split_name(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name == "..") return {name, {}};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// The name built from `stem` and `tail` (everything after the stem: speed, number, extension),
// with the stem cut back on a character boundary just enough that the partial name, the longer of
// the two, fits the file system. A stem that fits is kept whole.
std::string fitted_name(std::string_view stem, const std::string& tail) {
  const std::size_t partial_extra = std::string_view(".partial").size();
  const std::size_t fixed = tail.size() + partial_extra;
  if (stem.size() + fixed > kMaxNameBytes && fixed < kMaxNameBytes) {
    std::size_t cut = kMaxNameBytes - fixed;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;  // continuation byte
    stem = stem.substr(0, cut);
  }
  return std::string(stem) + tail;
}
}  // namespace

fs::path partial_path_for(const fs::path& final_path) {
  const std::string name = final_path.filename().string();
  NameParts parts = split_name(name);
  std::string stem = !parts.stem.empty() && core::text::is_utf8(parts.stem) ? std::string(parts.stem) : "output";
  std::string ext =
      !parts.extension.empty() && core::text::is_utf8(parts.extension) ? std::string(parts.extension) : "mp4";
  return final_path.parent_path() / fmt::format("{}.partial.{}", stem, ext);
}

bool is_partial_name(std::string_view name) {
  constexpr std::string_view kPartial = ".partial.";
  const std::size_t mark = name.rfind(kPartial);
  if (mark == std::string_view::npos) return false;
  const std::string_view ext = name.substr(mark + kPartial.size());
  if (ext != core::text::ascii_lower(ext) || !container_from_extension(ext)) return false;
  std::string_view rest = name.substr(0, mark);  // stem-<label>x or stem-<label>x-<n>
  auto all_digits = [](std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  const std::size_t dash = rest.rfind('-');
  if (dash != std::string_view::npos) {
    const std::string_view n = rest.substr(dash + 1);
    if (all_digits(n) && n.size() <= 4 && n.front() != '0') rest = rest.substr(0, dash);
  }
  if (rest.empty() || rest.back() != 'x') return false;
  rest.remove_suffix(1);
  const std::size_t label_at = rest.rfind('-');
  if (label_at == std::string_view::npos || label_at == 0) return false;  // the stem is never empty
  const std::string_view label = rest.substr(label_at + 1);
  const std::size_t point = label.find('.');
  if (point == std::string_view::npos) return all_digits(label);
  return all_digits(label.substr(0, point)) && all_digits(label.substr(point + 1));
}

core::JobResult<fs::path> allocate_output_path(const fs::path& input, const std::optional<fs::path>& dir, double speed) {
  std::lock_guard lock(output_allocation_lock);

  if (auto kind = supported_container(input); !kind) return unexpected(std::move(kind).error());
  auto extension = supported_extension(input);
  if (!extension) return unexpected(std::move(extension).error());

  fs::path folder;
  if (dir) {
    std::error_code ec;
    fs::file_status st = fs::status(*dir, ec);
    if (platform::holds_nul(dir->native()) || !fs::exists(st))
      return unexpected(core::JobError::failed("The output folder does not exist."));
    if (!fs::is_directory(st)) return unexpected(core::JobError::failed("The output path is not a folder."));
    folder = *dir;
  } else {
    folder = input.has_filename() ? input.parent_path() : fs::path(".");
  }

  // The parts view into `name`: it must outlive them.
  const std::string name = input.filename().string();
  NameParts parts = split_name(name);
  std::string stem = !parts.stem.empty() && core::text::is_utf8(parts.stem) ? std::string(parts.stem) : "video";
  const std::string label = core::json::label_number(speed);

  fs::path candidate = folder / fitted_name(stem, fmt::format("-{}x.{}", label, *extension));
  for (int n = 1;; ++n) {
    fs::path partial = partial_path_for(candidate);
    if (!name_taken(candidate) && !name_taken(partial)) {
      auto created = platform::create_new_file(partial);
      if (created) return candidate;
      if (!created.error().already_exists)
        return unexpected(core::JobError::failed_with_technical("Could not prepare the output file.",
                                                                std::move(created).error().text));
    }
    if (n > kMaxNumber) return unexpected(core::JobError::failed("Could not find a free output file name."));
    candidate = folder / fitted_name(stem, fmt::format("-{}x-{}.{}", label, n, *extension));
  }
}

void remove_partial_output(const fs::path& partial, const fs::path& final_path) {
  if (has_metadata(partial)) {
    std::error_code ec;
    fs::remove(partial, ec);
    if (ec) {
      log::warn(kJobTarget, "could not remove partial {}: {}", core::text::display(partial), ec.message());
    } else {
      log::info(kJobTarget, "removed partial output {}", core::text::display(partial));
    }
  }
  std::error_code ec;
  fs::file_status st = fs::status(final_path, ec);
  if (fs::exists(st) && !platform::same_path(final_path, partial) && fs::is_regular_file(st) &&
      fs::file_size(final_path, ec) == 0 && !ec) {
    fs::remove(final_path, ec);  // an empty leftover; a failure changes nothing worth reporting
  }
}

}  // namespace vk::media
