/*
 * Returns the app handle's log folder after creating it and any missing parents. A missing
 * location or a failed creation becomes a job error carrying the technical detail.
 */
#include "support/log_dir.hpp"

#include <system_error>

namespace vk::support {

core::JobResult<std::filesystem::path> resolve_log_dir(const core::AppHandle& app) {
  auto dir = app.log_dir();
  if (!dir) return unexpected(core::JobError::failed_with_technical("Could not locate the VolaKesti log folder.", dir.error()));
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return unexpected(core::JobError::failed_with_technical("Could not create the VolaKesti log folder.", ec.message()));
  return *dir;
}

}  // namespace vk::support
