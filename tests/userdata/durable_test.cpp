// Data files and the updated program are replaced durably: the new file's bytes are synced before
// the rename and the folder after it. The order of those calls is only visible from outside the
// process, so the test runs itself again under strace (a real tracer, no stand-in for the file
// system) and reads the order off its trace.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "platform/replace_file.hpp"
#include "presets/store.hpp"
#include "settings/store.hpp"
#include "temp_dir.hpp"

namespace vk {
namespace {
namespace fs = std::filesystem;

constexpr const char* kChildFolder = "VK_DURABLE_WRITES_IN";

// One traced call: its name and the paths it names (a descriptor's path as strace shows it).
struct Call {
  std::string name;
  std::vector<std::string> paths;
};

std::vector<Call> read_trace(const fs::path& file) {
  static const std::regex call(R"(^\d+\s+(\w+)\((.*)\)\s+= 0)");
  static const std::regex path(R"rx(<([^<>]+)>|"([^"]+)")rx");
  std::vector<Call> out;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_search(line, m, call)) continue;
    Call c{m[1], {}};
    const std::string args = m[2];
    for (std::sregex_iterator it(args.begin(), args.end(), path), end; it != end; ++it)
      c.paths.push_back((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
    out.push_back(std::move(c));
  }
  return out;
}

// The position of the first call at or after `from` that `match` accepts, or npos.
template <class F>
std::size_t find_call(const std::vector<Call>& calls, std::size_t from, F&& match) {
  for (std::size_t i = from; i < calls.size(); ++i)
    if (match(calls[i])) return i;
  return std::string::npos;
}

// Expects: a sync of the new file, whose name `temp_name` matches, then its rename onto `target`,
// then a sync of `target`'s folder.
void expect_durable_replace(const std::vector<Call>& calls, const fs::path& target, const std::string& temp_name) {
  const std::regex temp_form(temp_name);
  const auto is_temp = [&](const std::string& p) {
    const fs::path path(p);
    return path.parent_path() == target.parent_path() && std::regex_match(path.filename().string(), temp_form);
  };
  const std::size_t rename = find_call(calls, 0, [&](const Call& c) {
    return c.name.starts_with("rename") && c.paths.size() >= 2 && is_temp(c.paths[c.paths.size() - 2]) &&
           c.paths.back() == target.string();
  });
  ASSERT_NE(rename, std::string::npos) << "no rename onto " << target;
  const std::string temp = calls[rename].paths[calls[rename].paths.size() - 2];
  const std::size_t synced = find_call(calls, 0, [&](const Call& c) {
    return c.name == "fsync" && c.paths.size() == 1 && c.paths[0] == temp;
  });
  EXPECT_LT(synced, rename) << "the new file " << temp << " is not synced before its rename";
  const std::size_t folder = find_call(calls, rename + 1, [&](const Call& c) {
    return c.name == "fsync" && c.paths.size() == 1 && c.paths[0] == target.parent_path().string();
  });
  EXPECT_NE(folder, std::string::npos) << "the folder of " << target << " is not synced after the rename";
}

TEST(DurableWritesTest, NewFilesAreSyncedBeforeTheRenameAndTheirFolderAfterIt) {
  if (const char* dir = std::getenv(kChildFolder)) {
    // The traced run: one write of each kind.
    const fs::path root = dir;
    ASSERT_TRUE(presets::write_presets(root / "config" / "presets.json",
                                       {{"custom-1", "Lecture", 1.5, true, presets::PresetKind::Custom}}));
    ASSERT_TRUE(settings::store_export_dir(root / "config" / "settings.json", root.string()));
    const unsigned char program[] = {'#', '!', '/', 'b', 'i', 'n', '/', 's', 'h', '\n'};
    ASSERT_TRUE(platform::replace_executable(root / "bin" / "vola-kesti", program));
    return;
  }
  ASSERT_EQ(std::system("strace -V > /dev/null 2>&1"), 0) << "strace is needed (scripts/bootstrap installs it)";
  test_support::TempDir temp("durable");
  // The tracer names descriptors by their real path.
  const fs::path root = fs::canonical(temp.path());
  fs::create_directories(root / "config");
  fs::create_directories(root / "bin");
  test_support::write_file(root / "config" / "presets.json", "{}");
  test_support::write_file(root / "bin" / "vola-kesti", "old");
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const fs::path trace = root / "trace.txt";
  // The leak checker of the sanitizer build cannot run under a tracer; the traced run is about the
  // order of its calls, the untraced one still checks for leaks.
  const std::string command = std::string(kChildFolder) + "='" + root.string() +
                              "' ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace -f -qq -y -e trace=fsync,fdatasync,rename,renameat,renameat2 -o '" +
                              trace.string() + "' '" + self.string() +
                              "' --gtest_filter=DurableWritesTest.* > '" + (root / "child.txt").string() + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << test_support::read_file(root / "child.txt");

  const auto calls = read_trace(trace);
  expect_durable_replace(calls, root / "config" / "presets.json", R"(presets\.[0-9a-f]{16}\.json\.tmp)");
  expect_durable_replace(calls, root / "config" / "settings.json", R"(settings\.[0-9a-f]{16}\.json\.tmp)");
  expect_durable_replace(calls, root / "bin" / "vola-kesti", R"(vola-kesti\.update-[0-9a-f]+)");
  EXPECT_NE(test_support::read_file(root / "config" / "presets.json").find("\"Lecture\""), std::string::npos);
  EXPECT_EQ(test_support::read_file(root / "bin" / "vola-kesti"), "#!/bin/sh\n");
}

}  // namespace
}  // namespace vk
