#pragma once
// Checking for and installing an application update, as the page asks for them: the version
// policy decides what is offered, `PendingUpdate` remembers the offer between the two steps, and
// the download reports its progress as events. Failures are plain texts for the page.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_handle.hpp"
#include "core/expected.hpp"
#include "core/json.hpp"
#include "updater/pending_update.hpp"

namespace vk::updater {

inline constexpr std::string_view kLogTarget = "vola_kesti_lib::commands::updater";
inline constexpr std::string_view kProgressEvent = "update-download-progress";
inline constexpr std::string_view kFinishedEvent = "update-download-finished";
inline constexpr std::string_view kNoPendingUpdate = "No pending update. Check for updates first.";

// The offer shown to the user.
struct UpdateInfo {
  std::string version;
  std::string current_version;
  std::optional<std::string> notes;
  std::optional<std::string> date;  // "2025-01-02 9:05:00.25 +00:00:00"
};
core::json::Json to_json(const UpdateInfo& info);

// The payload of each progress event of a download.
struct UpdateDownloadProgress {
  std::uint64_t downloaded = 0;                // bytes so far, this chunk included
  std::optional<std::uint64_t> content_length;  // as announced; none when not announced
};
core::json::Json to_json(const UpdateDownloadProgress& progress);

// Asks the update host for its release and holds it to the version policy. An accepted release
// replaces the pending one; none, or one the policy refuses, empties it; a failure (a version that
// is no semantic version included) leaves it as it was.
Expected<std::optional<UpdateInfo>, std::string> check_app_update(PendingUpdate& pending);

// Takes the pending release (it is gone afterwards whatever happens), downloads it with progress
// events, verifies it and installs it.
Expected<void, std::string> install_app_update(const core::AppHandle& app, PendingUpdate& pending);

}  // namespace vk::updater
