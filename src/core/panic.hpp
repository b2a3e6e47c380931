#pragma once
// Panic capture: a fault that escapes a thread body of ours is logged at Error as
// "PANIC at {file}:{line}:{column}: {payload}" and nothing goes to standard error.
//
// Our code raises faults with `vk::panic(...)`, which carries the raising location. Any other
// exception is reported with the location of the thread body that caught it.
#include <exception>
#include <functional>
#include <source_location>
#include <stdexcept>
#include <string>

namespace vk {

// A fault raised by our own code, carrying where it was raised.
class Panic : public std::runtime_error {
 public:
  explicit Panic(const std::string& payload, std::source_location where = std::source_location::current())
      : std::runtime_error(payload), where_(where) {}
  const std::source_location& where() const { return where_; }

 private:
  std::source_location where_;
};

[[noreturn]] inline void panic(const std::string& payload,
                               std::source_location where = std::source_location::current()) {
  throw Panic(payload, where);
}

namespace core {
// Installs the process-wide last resort: a fault that reaches std::terminate (one that escaped
// where no guard stands) is logged in the panic form before the process aborts, instead of the
// runtime's report on standard error. Idempotent. Thread bodies of ours still guard themselves.
void install_panic_hook();
// The payload text of a fault: the message of a Panic or std::exception, a thrown std::string or
// C string, else "unknown panic payload".
std::string panic_payload(std::exception_ptr fault);
// Logs the exception in flight in the panic form; `caught_at` names the catching thread body.
// Answers the payload text ("unknown panic payload" when the fault carries no text).
std::string report_panic(std::exception_ptr fault,
                         std::source_location caught_at = std::source_location::current());
// Runs `body`, reporting whatever escapes it; answers false when it ended by a fault.
bool run_guarded(const std::function<void()>& body,
                 std::source_location caught_at = std::source_location::current());
}  // namespace core
}  // namespace vk
