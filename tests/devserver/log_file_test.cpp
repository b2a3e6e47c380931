// The devserver's start with something other than its own log file where the log goes: it starts,
// answers, logs on its other sinks, says why the file is not written, and leaves what it found
// where it found it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "devserver.hpp"
#include "temp_dir.hpp"

namespace {
namespace fs = std::filesystem;
using vk::test_support::read_file;
using vk::test_support::write_file;

std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(DevserverLogFile, StartsAndAnswersWhateverIsWhereTheLogGoes) {
  struct Case {
    const char* name;
    // Plants the thing in the log folder `logs` (not made yet), with the user's own folder `user`.
    std::function<void(const fs::path& logs, const fs::path& user)> plant;
    std::string before, after;  // the reason given, around the log folder's path
  };
  const Case cases[] = {
      {"a FIFO where the log file goes",
       [](const fs::path& logs, const fs::path&) {
         fs::create_directories(logs);
         ASSERT_EQ(::mkfifo((logs / "vola-kesti.log").c_str(), 0600), 0);
       },
       "", "/vola-kesti.log is not a regular file"},
      {"the log file a link to the user's notes",
       [](const fs::path& logs, const fs::path& user) {
         fs::create_directories(logs);
         fs::create_symlink(user / "notes.txt", logs / "vola-kesti.log");
       },
       "", "/vola-kesti.log is a link"},
      {"the log file a second hard link to the user's notes",
       [](const fs::path& logs, const fs::path& user) {
         fs::create_directories(logs);
         fs::create_hard_link(user / "notes.txt", logs / "vola-kesti.log");
       },
       "", "/vola-kesti.log has other links"},
      {"the log folder a link to the user's folder",
       [](const fs::path& logs, const fs::path& user) {
         fs::create_directories(logs.parent_path());
         fs::create_symlink(user, logs);
       },
       "the log folder ", " is a link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vk::test_support::TempDir home("devserver-log");
    vk::test_support::TempDir user("devserver-user");
    // The user's notes, and files of theirs that look like the log and its rotated copies: more
    // than the log keeps, so that a pruning would remove some.
    std::vector<std::string> theirs = {"notes.txt", "vola-kesti.log"};
    for (int k = 1; k <= 7; ++k) theirs.push_back("vola-kesti_2020-01-01_00-00-0" + std::to_string(k) + ".log");
    std::sort(theirs.begin(), theirs.end());
    for (auto& n : theirs) write_file(user / n, "the user's own " + n + "\n");
    const fs::path logs = home / "data" / "com.volakesti.desktop" / "logs";
    c.plant(logs, user);

    // Two copies, as when the user starts the program again: neither waits for the other.
    vk::test_support::Devserver first(VK_DEVSERVER_EXE, home, "sesame");
    EXPECT_EQ(first.failure(), "");
    vk::test_support::Devserver second(VK_DEVSERVER_EXE, home, "sesame");
    EXPECT_EQ(second.failure(), "");
    if (!first.failure().empty() || !second.failure().empty()) continue;
    for (auto* server : {&first, &second}) {
      EXPECT_EQ(server->post("get_app_status", "{}"),
                std::make_pair(200, std::string(R"({"ok":true,"value":{"name":"VolaKesti","version":"1.0.0","backendOk":true}})")));
      // A record of a request, on standard output at least.
      ASSERT_EQ(server->post("cancel_processing", "{}").first, 200);
      EXPECT_TRUE(server->wait_output("[INFO][vola_kesti_lib::commands::process] cancel_processing requested"));
      const std::string warning = "[WARN][vola_kesti_lib] log file not written: " + c.before + logs.string() + c.after + "\n";
      EXPECT_NE(server->output().find(warning), std::string::npos) << server->output();
    }

    EXPECT_EQ(listing(user), theirs);
    for (auto& n : theirs) EXPECT_EQ(read_file(user / n), "the user's own " + n + "\n") << n;
  }
}

}  // namespace
