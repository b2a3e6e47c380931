#include "core/panic.hpp"

#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "core/log.hpp"

namespace vk::core {
namespace {

// Last resort for a fault that escaped somewhere no guard stands (a thread not started by us, a
// destructor, a noexcept boundary): log it in the panic form, then end the process without the
// runtime's own report on standard error.
[[noreturn]] void on_terminate() noexcept {
  try {
    // Standard output and the file are already written; waiting for the page could hang here.
    report_panic(std::current_exception());
  } catch (...) {
  }
  std::abort();
}

}  // namespace

void install_panic_hook() {
  static std::once_flag once;
  std::call_once(once, [] { std::set_terminate(on_terminate); });
}

std::string panic_payload(std::exception_ptr fault) {
  try {
    if (fault) std::rethrow_exception(fault);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const std::string& s) {
    return s;
  } catch (const char* s) {
    if (s) return s;
  } catch (...) {
  }
  return "unknown panic payload";
}

std::string report_panic(std::exception_ptr fault, std::source_location caught_at) {
  std::source_location where = caught_at;
  try {
    if (fault) std::rethrow_exception(fault);
  } catch (const Panic& p) {
    where = p.where();
  } catch (...) {
  }
  std::string payload = panic_payload(fault);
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
