#include "media/process_manager.hpp"

#include <gtest/gtest.h>

namespace vk::media {
namespace {

TEST(ProcessManager, EightAtMostAndIdsNeverReused) {
  ProcessManager m;
  std::vector<std::uint64_t> ids;
  for (int i = 0; i < 8; ++i) {
    auto r = m.register_job(0, "p" + std::to_string(i), "f");
    ASSERT_TRUE(r);
    ids.push_back(r->id);
  }
  EXPECT_EQ(ids.front(), 1u);
  EXPECT_EQ(ids.back(), 8u);
  auto ninth = m.register_job(0, "p9", "f");
  ASSERT_FALSE(ninth);
  EXPECT_EQ(ninth.error(), core::JobError::busy());

  m.finish_job(3, false);
  m.finish_job(3, false);   // already gone
  m.finish_job(999, true);  // never registered
  EXPECT_EQ(m.registered(), 7u);
  auto next = m.register_job(0, "p10", "f");
  ASSERT_TRUE(next);
  EXPECT_EQ(next->id, 9u);  // the Busy refusal consumed no id
}

TEST(ProcessManager, CancelAllSetsEveryFlagAndRefusesNewJobs) {
  ProcessManager m;
  auto a = m.register_job(0, "a", "fa");
  auto b = m.register_job(0, "b", "fb");
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(m.cancel_all());
  EXPECT_TRUE(a->cancel->load());
  EXPECT_TRUE(b->cancel->load());
  EXPECT_EQ(m.registered(), 2u);  // the runs finish their own jobs

  auto refused = m.register_job(0, "c", "fc");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), core::JobError::cancelled());

  m.cancel_requested = false;
  auto c = m.register_job(0, "c", "fc");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->id, 3u);
  EXPECT_FALSE(c->cancel->load());
}

TEST(ProcessManager, CancelAllOnEmptyTableAnswersTrue) {
  ProcessManager m;
  EXPECT_TRUE(m.cancel_all());
  EXPECT_TRUE(m.cancel_requested.load());
}

TEST(ProcessManager, TaskkillCommandLine) {
  EXPECT_EQ(taskkill_args(4242), (std::vector<std::string>{"/PID", "4242", "/T", "/F"}));
  EXPECT_EQ(taskkill_args(4294967295u), (std::vector<std::string>{"/PID", "4294967295", "/T", "/F"}));
}

}  // namespace
}  // namespace vk::media
