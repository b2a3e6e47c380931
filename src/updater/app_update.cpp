/*
 * Runs the two update steps the page asks for. A check builds an updater for the running major
 * version's endpoint, fetches the host's release, applies the version policy and records the
 * outcome in PendingUpdate. An install takes that recorded release, downloads it while emitting
 * progress events, verifies the bytes and installs them. Each step builds its own updater from the
 * pending settings, so a check must come before an install.
 */
#include "updater/app_update.hpp"

#include "core/identity.hpp"
#include "core/log.hpp"

namespace vk::updater {
namespace {

// An event that cannot be delivered does not stop the download.
void emit_quietly(const core::AppHandle& app, std::string_view event, const core::json::Json& payload) {
  try {
    app.emit(event, payload);
  } catch (...) {
  }
}

Expected<Version, std::string> running_version(const Settings& s) {
  // A non-empty current_version in the settings takes the place of the built-in identity version.
  return parse_version(s.current_version.empty() ? identity::kVersion : std::string_view(s.current_version));
}

}  // namespace

core::json::Json to_json(const UpdateInfo& info) {
  core::json::Json j = core::json::Json::object();
  j["version"] = info.version;
  j["currentVersion"] = info.current_version;
  // Absent notes and dates are written as JSON null rather than left out, so the object always has
  // all four keys.
  j["notes"] = info.notes ? core::json::Json(*info.notes) : core::json::Json(nullptr);
  j["date"] = info.date ? core::json::Json(*info.date) : core::json::Json(nullptr);
  return j;
}

core::json::Json to_json(const UpdateDownloadProgress& progress) {
  core::json::Json j = core::json::Json::object();
  j["downloaded"] = progress.downloaded;
  j["contentLength"] = progress.content_length ? core::json::Json(*progress.content_length) : core::json::Json(nullptr);
  return j;
}

Expected<std::optional<UpdateInfo>, std::string> check_app_update(PendingUpdate& pending) {
  const Settings settings = pending.settings();
  auto current = running_version(settings);
  if (!current) return unexpected("Invalid running version: " + current.error());
  // The endpoint depends on the running major version, so a 1.x build asks only the path for major
  // 1.
  auto endpoint = update_endpoint(settings.base, current->major);
  if (!endpoint) return unexpected(std::move(endpoint).error());
  log::info(kLogTarget, "check_app_update current={} endpoint={}", current->text(), *endpoint);

  UpdaterBuilder builder(settings, *current);
  if (auto set = builder.endpoints({*endpoint}); !set) return unexpected(set.error());
  auto updater = builder.build();
  if (!updater) return unexpected(std::move(updater).error());

  // The service reports the host's release whatever its version; the policy is applied here, so
  // that a version that does not parse and a refusal are each told apart.
  auto found = updater->check();
  if (!found) return unexpected(std::move(found).error());
  // No release at all clears any earlier offer, so a later install reports that nothing is
  // pending.
  if (!*found) {
    pending.store(std::nullopt);
    return std::optional<UpdateInfo>();
  }
  Release release = std::move(**found);
  auto remote = parse_version(release.version_text);
  if (!remote) return unexpected("Remote version is not valid SemVer: " + remote.error());
  if (!is_update_allowed(*current, *remote)) {
    log::info(kLogTarget, "check_app_update skipped by policy current={} remote={}", current->text(), remote->text());
    pending.store(std::nullopt);
    return std::optional<UpdateInfo>();
  }
  UpdateInfo info{release.version_text, release.current_version, release.notes,
                  release.date ? std::optional<std::string>(date_text(*release.date)) : std::nullopt};
  // Stored only after the offer is built, because the release is moved out here.
  pending.store(std::move(release));
  return std::optional<UpdateInfo>(std::move(info));
}

Expected<void, std::string> install_app_update(const core::AppHandle& app, PendingUpdate& pending) {
  // A failed install therefore needs a new check before it can be tried again.
  std::optional<Release> release = pending.take();
  if (!release) return unexpected(std::string(kNoPendingUpdate));
  log::info(kLogTarget, "install_app_update version={}", release->version_text);

  const Settings settings = pending.settings();
  auto current = running_version(settings);
  if (!current) return unexpected("Invalid running version: " + current.error());
  auto updater = UpdaterBuilder(settings, *current).build();
  if (!updater) return unexpected(std::move(updater).error());

  // Running total across chunks: chunks of 4096 and 1000 bytes give events reporting 4096, then
  // 5096.
  std::uint64_t downloaded = 0;
  auto bytes = updater->download(*release, [&](std::size_t chunk, std::optional<std::uint64_t> content_length) {
    downloaded += chunk;
    emit_quietly(app, kProgressEvent, to_json(UpdateDownloadProgress{downloaded, content_length}));
  });
  if (!bytes) return unexpected(std::move(bytes).error());
  // The finished event is sent as soon as the download succeeds, before verification, so it is
  // sent even when verify or install then fails.
  emit_quietly(app, kFinishedEvent, nullptr);

  // The signature is checked over the whole downloaded buffer, and install is reached only if that
  // check passes.
  if (auto verified = updater->verify(*release, *bytes); !verified) return unexpected(verified.error());
  return updater->install(*bytes);
}

}  // namespace vk::updater
