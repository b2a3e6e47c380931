#pragma once
// A batch of exports on parallel worker threads. Results come back in job order whatever the order
// of completion; a worker that dies from a fault leaves its job's slot to a placeholder item.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_handle.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "media/hardware.hpp"
#include "media/process_manager.hpp"
#include "media/records.hpp"

namespace vk::media {

struct BatchItemResult {
  std::string inputPath;
  std::optional<ProcessResult> result;       // present exactly when ok
  std::optional<core::CommandError> error;  // present exactly when not ok
  bool ok() const { return result.has_value(); }
};

struct BatchResult {
  std::vector<BatchItemResult> items;
  std::uint32_t concurrency = 1;
  HardwareProfile hardware;
};

core::json::Json to_json(const BatchItemResult& item);
core::json::Json to_json(const BatchResult& result);

// The `jobs` of a batch request: an object with `jobs`, or an array holding only the jobs array.
core::json::Decoded<std::vector<ProcessRequest>> decode_batch_request(const core::json::Value& value);

// How one job is exported; run_export outside of tests.
using ExportFn = std::function<core::JobResult<ProcessResult>(std::shared_ptr<const core::AppHandle>,
                                                             std::shared_ptr<ProcessManager>, ProcessRequest)>;

// Runs the jobs on max(concurrency, 1) workers; never fails. A thread that cannot be started is a
// fault, raised once the started workers have ended.
// Blocks the calling thread until every worker has ended, that is until each job has finished or
// was given up. Progress events of a job are sent by the threads of its export (its worker and
// the reader of FFmpeg's progress; see run_export), so several workers send at once and events of
// different jobs interleave. A cancel comes only through `manager` from another thread
// (cancel_all): running exports end as cancelled, and each worker then gives the jobs still
// queued a cancelled result without starting them.
std::vector<BatchItemResult> run_batch(std::shared_ptr<const core::AppHandle> app,
                                       std::shared_ptr<ProcessManager> manager, std::vector<ProcessRequest> jobs,
                                       std::uint32_t concurrency, ExportFn export_fn = {});

// The placeholder of a position whose job never got a result.
BatchItemResult incomplete_item(std::size_t position);

}  // namespace vk::media
