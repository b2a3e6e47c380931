#include "core/panic.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "core/log.hpp"
#include "core/runtime.hpp"
#include "temp_dir.hpp"

namespace vk::core {
namespace {

std::string location(const std::source_location& at) {
  return fmt::format("{}:{}:{}", at.file_name(), at.line(), at.column());
}

// The log's file sink: a plain file, which a child that dies of a fault has written to as well.
class LogText final : public log::FileSink {
 public:
  explicit LogText(std::filesystem::path path) : path_(std::move(path)) {}
  void write(std::string_view line) override {
    std::ofstream(path_, std::ios::app | std::ios::binary) << line << std::flush;
  }
  std::string text() const { return test_support::read_file(path_); }

 private:
  std::filesystem::path path_;
};

class PanicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::Config c;
    c.to_stdout = false;
    c.file = file_;
    log::configure(c);
  }
  void TearDown() override { log::shutdown(); }
  std::string log_text() const {
    log::flush();
    return file_->text();
  }
  test_support::TempDir dir_{"panic"};
  std::shared_ptr<LogText> file_ = std::make_shared<LogText>(dir_ / "vola-kesti.log");
};

// The "PANIC at" record names where our code raised the fault; a fault raised elsewhere is placed
// at the guard that caught it. Nothing reaches standard error.
TEST_F(PanicTest, FaultsEscapingThreadBodiesAreLoggedAsPanics) {
  std::source_location raised;
  struct Case {
    std::function<void()> body;
    std::string expected_suffix;
  };
  std::vector<Case> cases;
  cases.push_back({[&] {
                     raised = std::source_location::current(); vk::panic("worker broke");
                   },
                   ""});
  cases.push_back({[] { throw std::runtime_error("plain fault"); }, ": plain fault"});
  cases.push_back({[] { throw std::string("owned text"); }, ": owned text"});
  cases.push_back({[] { throw "fixed text"; }, ": fixed text"});
  cases.push_back({[] { throw 42; }, ": unknown panic payload"});

  ::testing::internal::CaptureStderr();
  // One runtime per case, drained before the next, so the records come in case order.
  for (auto& c : cases) {
    TaskRuntime rt(1);
    rt.spawn(c.body);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  std::vector<std::string> lines;
  std::istringstream in(log_text());
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), cases.size());
  const std::regex prefix(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[ERROR\]\[vola_kesti_lib\] PANIC at (.*))");
  // The raising location: same line as the capture above, at the column of the call.
  std::smatch m;
  ASSERT_TRUE(std::regex_match(lines[0], m, prefix)) << lines[0];
  const std::string first = m[1];
  EXPECT_TRUE(first.starts_with(fmt::format("{}:{}:", raised.file_name(), raised.line()))) << first;
  EXPECT_TRUE(first.ends_with(": worker broke")) << first;
  EXPECT_NE(first, location(raised) + ": worker broke");  // the column is the panic call's, not the capture's
  for (std::size_t k = 1; k < cases.size(); ++k) {
    ASSERT_TRUE(std::regex_match(lines[k], m, prefix)) << lines[k];
    // Placed at the worker's guard, since no location travels with a foreign fault.
    EXPECT_TRUE(std::regex_match(m[1].str(), std::regex(R"(.*runtime\.cpp:\d+:\d+: .+)"))) << lines[k];
    EXPECT_TRUE(m[1].str().ends_with(cases[k].expected_suffix)) << lines[k];
  }
}

TEST_F(PanicTest, BlockingWorkFaultIsLoggedAndJoinedAsText) {
  const auto at = std::source_location::current(); auto joined = TaskRuntime::spawn_blocking([]() -> int { vk::panic("no frames"); }).join();
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error(), "task panicked: no frames");
  const std::string text = log_text();
  EXPECT_NE(text.find(fmt::format("PANIC at {}:{}:", at.file_name(), at.line())), std::string::npos) << text;
  EXPECT_NE(text.find(": no frames\n"), std::string::npos) << text;
}

TEST_F(PanicTest, RunGuardedReportsWhereItWasCalledForForeignFaults) {
  const auto at = std::source_location::current(); const bool ok = run_guarded([] { throw std::logic_error("bad"); });
  EXPECT_FALSE(ok);
  EXPECT_TRUE(run_guarded([] {}));
  EXPECT_NE(log_text().find(fmt::format("PANIC at {}:{}:", at.file_name(), at.line())), std::string::npos);
}

// A fault escaping a thread that no guard covers still ends up in the log, in the panic form,
// instead of the runtime's report on standard error.
TEST_F(PanicTest, UnguardedFaultIsLoggedBeforeAbort) {
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        install_panic_hook();
        std::thread([] { vk::panic("escaped"); }).join();
      },
      ::testing::KilledBySignal(SIGABRT), "^$");
  const std::string text = log_text();
  EXPECT_NE(text.find("[ERROR][vola_kesti_lib] PANIC at "), std::string::npos) << text;
  EXPECT_NE(text.find("panic_test.cpp:"), std::string::npos) << text;
  EXPECT_NE(text.find(": escaped\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace vk::core
