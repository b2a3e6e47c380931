#include "platform/opener.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace vk::platform {
namespace {

// xdg-open runs to its own end here: a scheme nothing handles is a failure the caller hears of,
// not a success. No display and no browser, so that nothing on the machine can open it.
TEST(OpenerTest, AHandlerThatFailsIsAFailure) {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "BROWSER", "XDG_CURRENT_DESKTOP"}) ::unsetenv(name);
  auto opened = open_url("x-vk-nothing-handles-this://item");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "the default handler failed for x-vk-nothing-handles-this://item");

  auto missing = open_path("/no such folder/ç 夏.mp4");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "path does not exist: /no such folder/ç 夏.mp4");
}

}  // namespace
}  // namespace vk::platform
