#include "core/log.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace vk::log {
namespace {

TEST(LogFormatTest, LineHasDateTimeLevelTargetMessage) {
  std::string line = format_line(Level::Info, kRoot, "VolaKesti backend starting");
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[INFO\]\[vola_kesti_lib\] VolaKesti backend starting)")))
      << line;
  EXPECT_FALSE(enabled(Level::Debug));
  EXPECT_TRUE(enabled(Level::Info));
}

}  // namespace
}  // namespace vk::log
