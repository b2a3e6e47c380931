#pragma once
// The per-user log folder, resolved and created on every call.
#include <filesystem>

#include "core/app_handle.hpp"
#include "core/error.hpp"

namespace vk::support {
core::JobResult<std::filesystem::path> resolve_log_dir(const core::AppHandle& app);
}  // namespace vk::support
