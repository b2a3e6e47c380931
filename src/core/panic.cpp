#include "core/panic.hpp"

#include <atomic>

#include <fmt/format.h>

#include "core/log.hpp"

namespace vk::core {
namespace {
std::atomic<bool> g_installed{false};
}

void install_panic_hook() { g_installed = true; }

std::string report_panic(std::exception_ptr fault, std::source_location caught_at) {
  std::string payload = "unknown panic payload";
  std::source_location where = caught_at;
  try {
    if (fault) std::rethrow_exception(fault);
  } catch (const Panic& p) {
    payload = p.what();
    where = p.where();
  } catch (const std::exception& e) {
    payload = e.what();
  } catch (const std::string& s) {
    payload = s;
  } catch (const char* s) {
    payload = s ? s : payload;
  } catch (...) {
  }
  log::error(log::kRoot, "PANIC at {}:{}:{}: {}", where.file_name(), where.line(), where.column(), payload);
  return payload;
}

bool run_guarded(const std::function<void()>& body, std::source_location caught_at) {
  try {
    body();
    return true;
  } catch (...) {
    report_panic(std::current_exception(), caught_at);
    return false;
  }
}
}  // namespace vk::core
