#include "media/process_manager_testing.hpp"
#include "media/process_manager.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "media/test_support.hpp"
#include "platform/process.hpp"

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
  EXPECT_EQ(ProcessManagerTesting::registered(m), 7u);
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
  EXPECT_EQ(ProcessManagerTesting::registered(m), 2u);  // the runs finish their own jobs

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

// Cancel reaches the real FFmpeg stand-in: by its group id alone, or through its child handle.
TEST(ProcessManager, CancelAllKillsEachProcessGroup) {
  auto by_pid = platform::Child::spawn("/bin/sleep", {"30"});
  auto by_handle = platform::Child::spawn("/bin/sleep", {"30"});
  ASSERT_TRUE(by_pid && by_handle);
  ProcessManager m;
  ASSERT_TRUE(m.register_job(static_cast<std::uint32_t>(by_pid->pid()), "a", "fa"));
  bool stopped = false;
  ASSERT_TRUE(m.register_job(static_cast<std::uint32_t>(by_handle->pid()), "b", "fb", [&] {
    stopped = true;
    by_handle->kill_group();
  }));
  EXPECT_TRUE(m.cancel_all());
  EXPECT_TRUE(stopped);
  auto a = by_pid->wait();
  auto b = by_handle->wait();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->signal, 9);
  EXPECT_EQ(b->signal, 9);  // killed, not ended by themselves after 30 s
}

// When the program ends it cancels and waits for each run to clean up after its FFmpeg.
TEST(ProcessManager, CancelAndWaitLetsRunsCleanUp) {
  testing::TempDir dir("exit");
  auto child = platform::Child::spawn("/bin/sleep", {"30"});
  ASSERT_TRUE(child);
  ProcessManager m;
  testing::write_file(dir / "talk-1.5x.partial.mp4", "half");
  auto job = m.register_job(static_cast<std::uint32_t>(child->pid()), dir / "talk-1.5x.partial.mp4",
                            dir / "talk-1.5x.mp4", [&] { child->kill_group(); });
  ASSERT_TRUE(job);
  // The run: waits for its FFmpeg to end, then removes what it left behind.
  std::thread run([&] {
    while (!job->cancel->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    (void)child->wait();
    m.finish_job(job->id, true);
  });
  EXPECT_TRUE(m.cancel_all_and_wait(std::chrono::seconds(20)));
  run.join();
  EXPECT_EQ(ProcessManagerTesting::registered(m), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir / "talk-1.5x.partial.mp4"));

  // A run that never reports back costs the caller no more than the limit.
  ProcessManager stuck;
  ASSERT_TRUE(stuck.register_job(0, dir / "x.partial.mp4", dir / "x.mp4"));
  EXPECT_FALSE(stuck.cancel_all_and_wait(std::chrono::milliseconds(50)));
}

TEST(ProcessManager, FinishRemovesTheLeftoversOnlyWhenAsked) {
  testing::TempDir dir("finish");
  ProcessManager m;
  testing::write_file(dir / "kept.partial.mp4", "");
  testing::write_file(dir / "kept.mp4", "video");
  auto kept = m.register_job(0, dir / "kept.partial.mp4", dir / "kept.mp4");
  testing::write_file(dir / "gone.partial.mp4", "half");
  testing::write_file(dir / "gone.mp4", "");
  auto gone = m.register_job(0, dir / "gone.partial.mp4", dir / "gone.mp4");
  testing::write_file(dir / "user.partial.mp4", "half");
  testing::write_file(dir / "user.mp4", "the user's own video");
  auto user = m.register_job(0, dir / "user.partial.mp4", dir / "user.mp4");
  ASSERT_TRUE(kept && gone && user);

  m.finish_job(kept->id, false);
  m.finish_job(gone->id, true);
  m.finish_job(user->id, true);
  m.finish_job(gone->id, true);  // a second finish finds nothing
  EXPECT_EQ(ProcessManagerTesting::registered(m), 0u);
  EXPECT_TRUE(std::filesystem::exists(dir / "kept.partial.mp4"));
  EXPECT_TRUE(std::filesystem::exists(dir / "kept.mp4"));
  EXPECT_FALSE(std::filesystem::exists(dir / "gone.partial.mp4"));
  EXPECT_FALSE(std::filesystem::exists(dir / "gone.mp4"));  // empty: a leftover of ours
  EXPECT_FALSE(std::filesystem::exists(dir / "user.partial.mp4"));
  EXPECT_TRUE(std::filesystem::exists(dir / "user.mp4"));  // never a non-empty final file
}

TEST(ProcessManager, AStartRemovesOnlyPartialFilesThatEndedProgramsRecorded) {
  struct Case {
    std::string name;
    bool removed;
  };
  const Case cases[] = {
      {"holiday.mp4", false},  // a finished video of the user's
      {"clip-2x.mp4", false},  // a finished export
      {"clip-2x.partial.txt", false},
      {"clip-2x.partial.mp4", true},
      {"Caf\u00e9 \u6771\u4eac-0.25x-12.partial.webm", true},
  };
  testing::TempDir home("abandoned");
  const std::filesystem::path records = home / "reserved-partials";
  for (const Case& c : cases) {
    testing::write_file(home / c.name, "video");
    // Recorded by a process that ends without clearing the record, as a killed program does.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) ::_exit(platform::PartialRecord::write(records, home / c.name) ? 0 : 1);
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  remove_abandoned_partials(records);
  for (const Case& c : cases) EXPECT_EQ(std::filesystem::exists(home / c.name), !c.removed) << c.name;
  EXPECT_TRUE(std::filesystem::is_empty(records));
}

// Things under a record's name that cannot be a running export's record (a socket; a record of
// another user's, which that user's program alone may sweep) are passed over with a warning each;
// the records beside them are swept as usual.
TEST(ProcessManager, ASweepPassesOverWhatCannotBeARecordAndSweepsTheRest) {
  struct Case {
    const char* name;
    bool needs_root;  // only root can make a file that belongs to another user
    // Turns the record at the path into the foreign thing.
    std::function<void(const std::filesystem::path&)> plant;
    const char* why;
  };
  const Case cases[] = {
      {"a socket", false,
       [](const std::filesystem::path& record) {
         std::filesystem::remove(record);
         sockaddr_un addr{};
         addr.sun_family = AF_UNIX;
         ASSERT_LT(record.native().size(), sizeof addr.sun_path);
         std::memcpy(addr.sun_path, record.c_str(), record.native().size() + 1);
         platform::UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
         ASSERT_TRUE(sock.valid());
         ASSERT_EQ(::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
       },
       "it is not a regular file"},
      {"another user's record", true,
       [](const std::filesystem::path& record) { ASSERT_EQ(::chown(record.c_str(), 65534, 65534), 0); },
       "it belongs to another user"},
  };
  std::vector<std::string> not_run;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) {
      not_run.emplace_back(c.name);
      continue;
    }
    testing::TempDir home("foreign-record");
    const std::filesystem::path records = home / "reserved-partials";
    auto record_in_a_process_that_dies = [&](const std::filesystem::path& partial) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) ::_exit(platform::PartialRecord::write(records, partial) ? 0 : 1);
      int st = 0;
      ASSERT_EQ(::waitpid(pid, &st, 0), pid);
      ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    };
    const std::filesystem::path theirs = home / "theirs-2x.partial.mp4";
    testing::write_file(theirs, "their video");
    record_in_a_process_that_dies(theirs);
    std::filesystem::path foreign;
    for (const auto& e : std::filesystem::directory_iterator(records)) foreign = e.path();
    c.plant(foreign);
    std::vector<std::filesystem::path> ours;
    for (const char* name : {"Vid\u00e9o 1-1.5x.partial.mp4", "\u52d5\u753b-0.5x.partial.mkv"}) {
      ours.push_back(home / name);
      testing::write_file(ours.back(), "half a video");
      record_in_a_process_that_dies(ours.back());
    }

    testing::LogCapture log;
    remove_abandoned_partials(records);
    for (const auto& partial : ours) EXPECT_FALSE(std::filesystem::exists(partial)) << partial;
    EXPECT_EQ(test_support::read_file(theirs), "their video");
    std::vector<std::filesystem::path> left;
    for (const auto& e : std::filesystem::directory_iterator(records)) left.push_back(e.path());
    EXPECT_EQ(left, std::vector<std::filesystem::path>{foreign});
    std::size_t warnings = 0;
    for (const std::string& line : log.lines()) warnings += line.find("[WARN]") != std::string::npos;
    EXPECT_EQ(warnings, 1u);
    EXPECT_TRUE(log.has("WARN", "vola_kesti_lib::media::job",
                        "partial-export record " + foreign.string() + " passed over: " + c.why));
  }
  // The other cases have been checked; what needs root is told as skipped, not passed in silence.
  if (!not_run.empty()) GTEST_SKIP() << "not run without root: " << ::testing::PrintToString(not_run);
}

}  // namespace
}  // namespace vk::media
