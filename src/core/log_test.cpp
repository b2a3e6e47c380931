#include "core/log.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace {
std::atomic<int> g_formatted{0};
// An argument whose formatting is counted, to show that dropped records are never formatted.
struct Costly {};
}  // namespace

template <>
struct fmt::formatter<Costly> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <class Ctx>
  auto format(const Costly&, Ctx& ctx) const {
    ++g_formatted;
    return fmt::format_to(ctx.out(), "costly");
  }
};

namespace vk::log {
namespace {
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The file sink as this layer sees it: whole lines, one at a time.
class MemoryFile final : public FileSink {
 public:
  void write(std::string_view line) override {
    std::lock_guard lock(mu_);
    text_ += line;
  }
  std::string text() const {
    std::lock_guard lock(mu_);
    return text_;
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

class LogSinkTest : public ::testing::Test {
 protected:
  void TearDown() override { shutdown(); }

  Config config() const {
    Config c;
    c.to_stdout = false;
    c.file = file_;
    return c;
  }
  std::string file_text() const { return file_->text(); }

  std::shared_ptr<MemoryFile> file_ = std::make_shared<MemoryFile>();
};

TEST(LogFormatTest, LineHasDateTimeLevelTargetMessage) {
  std::string line = format_line(Level::Info, kRoot, "VolaKesti backend starting");
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[INFO\]\[vola_kesti_lib\] VolaKesti backend starting)")))
      << line;
  EXPECT_FALSE(enabled(Level::Debug));
  EXPECT_TRUE(enabled(Level::Info));
}

TEST(LogFormatTest, LevelNamesAndLocalTime) {
  const std::pair<Level, std::string> cases[] = {
      {Level::Error, "ERROR"}, {Level::Warn, "WARN"}, {Level::Info, "INFO"}, {Level::Debug, "DEBUG"}, {Level::Trace, "TRACE"}};
  for (const auto& [level, name] : cases) {
    const std::time_t before = std::time(nullptr);
    const std::string line = format_line(level, "vola_kesti_lib::media::ffmpeg", "m");
    const std::time_t after = std::time(nullptr);
    std::set<std::string> allowed;
    for (std::time_t t = before; t <= after; ++t) {
      std::tm tm{};
      localtime_r(&t, &tm);
      char buf[64];
      std::strftime(buf, sizeof buf, "[%Y-%m-%d][%H:%M:%S]", &tm);
      allowed.insert(std::string(buf) + "[" + name + "][vola_kesti_lib::media::ffmpeg] m");
    }
    EXPECT_TRUE(allowed.count(line)) << line;
  }
}

// Debug and Trace reach no sink and are never formatted; the other levels reach every sink with
// the same line, the page with its numeric level.
TEST_F(LogSinkTest, SinksGetTheSameLineAndDebugNowhere) {
  std::mutex mu;
  std::vector<std::pair<std::string, int>> page;
  Config c = config();
  c.to_stdout = true;
  c.page = [&](const std::string& line, int level) {
    std::lock_guard lock(mu);
    page.emplace_back(line, level);
  };
  ::testing::internal::CaptureStdout();
  configure(c);
  g_formatted = 0;
  debug(kRoot, "hidden {}", Costly{});
  at(Level::Trace, kRoot, "hidden {}", Costly{});
  write(Level::Debug, kRoot, "hidden too");
  EXPECT_EQ(g_formatted, 0);
  info("vola_kesti_lib::a", "one {}", Costly{});
  warn("vola_kesti_lib::b", "two");
  error("vola_kesti_lib::c", "three");
  flush();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(g_formatted, 1);

  const auto file_lines = lines_of(file_text());
  ASSERT_EQ(file_lines.size(), 3u);
  EXPECT_EQ(lines_of(out), file_lines);
  EXPECT_EQ(out.back(), '\n');
  EXPECT_TRUE(file_lines[0].ends_with("[INFO][vola_kesti_lib::a] one costly"));
  std::lock_guard lock(mu);
  ASSERT_EQ(page.size(), 3u);
  const int levels[] = {3, 4, 5};
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(page[k].first, file_lines[k]);
    EXPECT_EQ(page[k].second, levels[k]);
  }
  EXPECT_EQ(file_text().find("hidden"), std::string::npos);
}

// The page is served from a thread of its own: a page that is slow to take a record does not hold
// up the writer, and shutting down still hands over everything accepted.
TEST_F(LogSinkTest, SlowPageDoesNotHoldUpWriters) {
  std::atomic<bool> release{false};
  std::atomic<int> delivered{0};
  Config c = config();
  c.page = [&](const std::string&, int) {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ++delivered;
  };
  configure(c);
  for (int i = 0; i < 50; ++i) info(kRoot, "record {}", i);
  EXPECT_EQ(lines_of(file_text()).size(), 50u);
  EXPECT_EQ(delivered, 0);
  release = true;
  shutdown();
  EXPECT_EQ(delivered, 50);
}

TEST_F(LogSinkTest, ShutdownDiscardsRecords) {
  configure(config());
  info(kRoot, "kept");
  shutdown();
  info(kRoot, "dropped");
  auto lines = lines_of(file_text());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with("kept"));
}



}  // namespace
}  // namespace vk::log
