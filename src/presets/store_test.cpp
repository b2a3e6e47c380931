/*
 * Exercises the presets store against a real temporary configuration folder. Each test gets a
 * fresh folder from the fixture, puts presets.json text in place directly with write_file, then
 * checks what all_presets, load_custom_presets, save_custom_preset and delete_custom_preset return
 * and what text is left on disk. Errors are checked twice over: the message a user sees, and the
 * technical reader text with its line and column. Some tests make writes fail with NoRoomToWrite,
 * or switch user in a forked child to test a lock file the user cannot write.
 */
#include "presets/store.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "core/app_handle_testing.hpp"
#include "no_room.hpp"
#include "temp_dir.hpp"
#include "userdata/data_file.hpp"

namespace vk::presets {
namespace {
namespace fs = std::filesystem;

using test_support::read_file;
using test_support::write_file;

class PresetStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The handle's configuration folder sits under the temporary root. presets_path creates that
    // folder, so every test starts with the folder present but no presets.json.
    app_ = std::make_unique<core::RecordingAppHandle>(root_ / "config" / "com.volakesti.desktop", root_ / "logs");
    auto p = presets_path(*app_);
    ASSERT_TRUE(p);
    path_ = *p;
  }

  // Lists every name, built-ins first, through all_presets. On a failed reading it records a
  // non-fatal failure and returns an empty list, so the caller's comparison fails as well.
  std::vector<std::string> names() {
    auto all = all_presets(path_);
    EXPECT_TRUE(all) << (all ? "" : all.error().message);
    std::vector<std::string> out;
    if (all)
      for (const auto& p : *all) out.push_back(p.name);
    return out;
  }

  test_support::TempDir root_{"presets"};
  std::unique_ptr<core::RecordingAppHandle> app_;
  fs::path path_;
};

// These are the five built-in names in listing order. A listing equals this whenever the file
// holds no custom entries.
const std::vector<std::string> kBuiltinNames{"Slow review 0.75x", "Normal 1x", "Course 1.25x", "Faster 1.5x",
                                             "Fast review 2x"};

TEST_F(PresetStoreTest, WithoutFileListsBuiltinsAndCreatesFolder) {
  EXPECT_EQ(path_, root_ / "config" / "com.volakesti.desktop" / "presets.json");
  EXPECT_TRUE(fs::is_directory(path_.parent_path()));
  auto all = all_presets(path_);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 5u);
  // A built-in's id is "builtin-" followed by its speed. A whole-number speed such as 2 is written
  // as 2.0.
  EXPECT_EQ(core::json::compact(to_json((*all)[0])),
            R"({"id":"builtin-0.75","name":"Slow review 0.75x","speed":0.75,"preservePitch":true,"kind":"builtIn"})");
  EXPECT_EQ(core::json::compact(to_json((*all)[4])),
            R"({"id":"builtin-2","name":"Fast review 2x","speed":2.0,"preservePitch":true,"kind":"builtIn"})");
  EXPECT_EQ(names(), kBuiltinNames);
  // Listing never creates the file; only a save or delete writes it.
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(PresetStoreTest, BlankAndEmptyFilesListOnlyBuiltins) {
  // Each text here means no custom presets: empty or blank text, an empty object or array, the
  // record in array form holding an empty list, and an object with an unknown extra field.
  for (std::string_view text : {"", "  \n\t\r ", "\xE3\x80\x80", "{}", "[]", "[[]]", R"({"presets":[],"other":1})"}) {
    write_file(path_, text);
    EXPECT_EQ(names(), kBuiltinNames) << text;
  }
}

TEST_F(PresetStoreTest, InvalidFilesAreReportedWithReaderTextAndPosition) {
  struct Case {
    std::string text;
    std::string technical;
  };
  // Every case gets the same user message; only the technical text differs. It shows that kind
  // names are case-sensitive, the array form needs all five values, a field may not appear twice,
  // and nothing may follow the record.
  const std::vector<Case> cases{
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {R"({"presets":[{"id":"a","name":"n","speed":1,"preservePitch":true,"kind":"BuiltIn"}]})",
       "unknown variant `BuiltIn`, expected `builtIn` or `custom` at line 1 column 80"},
      {R"({"presets":[["a","n",1]]})", "invalid length 3, expected struct Preset with 5 elements at line 1 column 23"},
      {R"({"presets":[{"id":"a","name":"n","speed":"2","preservePitch":true,"kind":"custom"}]})",
       "invalid type: string \"2\", expected f64 at line 1 column 44"},
      {R"({"presets":[{"id":"a","name":"n","speed":2,"preservePitch":true}]})", "missing field `kind` at line 1 column 64"},
      {R"({"presets":[],"presets":[]})", "duplicate field `presets` at line 1 column 26"},
      {"5", "invalid type: integer `5`, expected struct PresetFile at line 1 column 1"},
      {"{} x", "trailing characters at line 1 column 4"},
  };
  for (const auto& c : cases) {
    write_file(path_, c.text);
    auto all = all_presets(path_);
    ASSERT_FALSE(all) << c.text;
    EXPECT_EQ(all.error().message, "Saved presets file is invalid. Fix or delete presets.json.");
    EXPECT_EQ(all.error().technical, c.technical) << c.text;
    // A save is blocked too, and the file keeps its text.
    auto saved = save_custom_preset(path_, "x", 1, true);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "Saved presets file is invalid. Fix or delete presets.json.");
    // A refused save leaves the invalid text untouched, so the user can still fix it by hand.
    EXPECT_EQ(read_file(path_), c.text);
  }
}

TEST_F(PresetStoreTest, UnreadableOrNonUtf8FileCannotBeRead) {
  // Bytes that are not valid UTF-8 count as a read failure, not as an invalid file.
  write_file(path_, "{\"presets\":[{\"id\":\"a\",\"name\":\"\xFF\"}]}");
  auto all = all_presets(path_);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().message, "Could not read saved presets.");
  EXPECT_EQ(all.error().technical, "stream did not contain valid UTF-8");
  fs::remove(path_);
  // A folder at the file's path also fails to read. The technical text then comes from the
  // platform, so the test checks only that one is present.
  fs::create_directory(path_);
  auto dir = all_presets(path_);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().message, "Could not read saved presets.");
  EXPECT_TRUE(dir.error().technical);
}

TEST_F(PresetStoreTest, StoredEntriesAreListedAsCustomInEveryAcceptedForm) {
  // Reading is lenient. A stored kind of builtIn is still listed as custom. Names keep their
  // spaces, and a name may run past 64 characters. Speeds outside the saving range (10, 0.1) load
  // as stored. Unknown fields are ignored. The kind may also be given as an object, and an entry
  // may use the array form in field order.
  const std::string text = R"({"presets":[
    {"id":"custom-1","name":"   Wide   ","speed":10,"preservePitch":false,"kind":"builtIn","extra":[1]},
    {"id":"custom-2","name":")" + std::string(200, 'n') + R"(","speed":0.1,"preservePitch":true,"kind":{"custom":null}},
    ["custom-3","Array",1.5,true,"custom"]
  ]})";
  write_file(path_, text);
  auto custom = load_custom_presets(path_);
  ASSERT_TRUE(custom);
  ASSERT_EQ(custom->size(), 3u);
  EXPECT_EQ((*custom)[0], (Preset{"custom-1", "   Wide   ", 10.0, false, PresetKind::Custom}));
  EXPECT_EQ((*custom)[1].name.size(), 200u);
  EXPECT_EQ((*custom)[1].speed, 0.1);
  EXPECT_EQ((*custom)[2], (Preset{"custom-3", "Array", 1.5, true, PresetKind::Custom}));
  EXPECT_EQ(read_file(path_), text);  // reading changes nothing on disk
}

TEST_F(PresetStoreTest, EmptyIdsAreTheSameOnEveryReadingUntilWritten) {
  // Two entries alike but for their place in the list, and a third that differs only in its speed.
  const std::string text = R"({"presets":[{"id":"","name":"a","speed":1,"preservePitch":true,"kind":"custom"},
                            {"id":"","name":"a","speed":1,"preservePitch":true,"kind":"custom"},
                            {"id":"","name":"a","speed":1.5,"preservePitch":true,"kind":"custom"}]})";
  write_file(path_, text);
  auto first = load_custom_presets(path_);
  ASSERT_TRUE(first);
  for (const Preset& p : *first) {
    EXPECT_TRUE(p.id.starts_with("custom-")) << p.id;
    // 7 is the length of "custom-". Digits must follow it, and nothing else.
    EXPECT_GT(p.id.size(), 7u);
    EXPECT_EQ(p.id.find_first_not_of("0123456789", 7), std::string::npos) << p.id;
  }
  // The first two entries differ only in their place in the list, yet all three made ids are
  // distinct.
  EXPECT_EQ((std::set<std::string>{(*first)[0].id, (*first)[1].id, (*first)[2].id}).size(), 3u);
  // Readings a clock tick apart still agree, so the id a listing shows names the entry.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  auto second = load_custom_presets(path_);
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(read_file(path_), text);

  // A save writes the ids it made; they are stable afterwards.
  ASSERT_TRUE(save_custom_preset(path_, "c", 1, true));
  auto after = load_custom_presets(path_);
  auto again = load_custom_presets(path_);
  ASSERT_TRUE(after && again);
  EXPECT_EQ(*after, *again);
  EXPECT_FALSE((*after)[0].id.empty());
}

TEST_F(PresetStoreTest, EveryEntryWithoutIdGetsItsOwnAndIsDeletedAlone) {
  // Stored ids that take the next two seconds of clock numbers: the ids made now must pass them.
  using namespace std::chrono;
  // Current time in milliseconds since 1970, the same unit new_custom_id counts in.
  const auto now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  std::string stored;
  // The loop is inclusive, giving 2001 stored entries, from now through now+2000.
  for (long long ms = now; ms <= now + 2000; ++ms)
    stored += fmt::format(R"({{"id":"custom-{}","name":"s{}","speed":1,"preservePitch":true,"kind":"custom"}},)", ms, ms);
  write_file(path_, R"({"presets":[)" + stored + R"(
    {"id":"","name":"a","speed":1,"preservePitch":true,"kind":"custom"},
    {"id":"","name":"b","speed":1,"preservePitch":true,"kind":"custom"},
    {"id":"","name":"c","speed":1,"preservePitch":true,"kind":"custom"}]})");

  // A save writes the ids that the reading made, so they can be deleted by.
  auto saved = save_custom_preset(path_, "d", 2, true);
  ASSERT_TRUE(saved) << saved.error().message;
  auto listed = load_custom_presets(path_);
  ASSERT_TRUE(listed);
  // 2001 stored entries, plus a, b and c with made ids, plus the saved d.
  ASSERT_EQ(listed->size(), 2001u + 4u);
  std::set<std::string> ids;
  for (const Preset& p : *listed) {
    EXPECT_TRUE(p.id.starts_with("custom-")) << p.id;
    EXPECT_EQ(p.id.find_first_not_of("0123456789", 7), std::string::npos) << p.id;
    ids.insert(p.id);
  }
  // No made id repeats a stored one or another made one, because new_custom_id counts past every
  // taken id.
  EXPECT_EQ(ids.size(), listed->size());

  // Entries 0 to 2000 are the stored ones, so a sits at 2001 and b at 2002.
  const std::string b_id = (*listed)[2002].id;
  ASSERT_EQ((*listed)[2002].name, "b");
  ASSERT_TRUE(delete_custom_preset(path_, b_id));
  auto left = load_custom_presets(path_);
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 2001u + 3u);
  // Deleting b keeps the others in their order, so c and d each move up one place.
  EXPECT_EQ((*left)[2001].name, "a");
  EXPECT_EQ((*left)[2002].name, "c");
  EXPECT_EQ((*left)[2003].name, "d");
}

TEST_F(PresetStoreTest, SaveTrimsNameAndStoresTheExactFileText) {
  // The leading spaces and tab and the trailing three-byte sequence are all trimmed away as
  // whitespace.
  auto saved = save_custom_preset(path_, " \t My review \xE2\x80\x83", 2, false);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(saved->name, "My review");
  EXPECT_EQ(saved->kind, PresetKind::Custom);
  EXPECT_TRUE(saved->id.starts_with("custom-"));
  EXPECT_EQ(saved->id.find_first_not_of("0123456789", 7), std::string::npos);
  // The file is pretty-printed with two-space indents and no trailing newline, in the same field
  // order as to_json.
  EXPECT_EQ(read_file(path_), "{\n"
                          "  \"presets\": [\n"
                          "    {\n"
                          "      \"id\": \"" + saved->id + "\",\n"
                          "      \"name\": \"My review\",\n"
                          "      \"speed\": 2.0,\n"
                          "      \"preservePitch\": false,\n"
                          "      \"kind\": \"custom\"\n"
                          "    }\n"
                          "  ]\n"
                          "}");
  // The temporary file has been renamed over presets.json and is not left behind.
  EXPECT_FALSE(fs::exists(path_.parent_path() / "presets.json.tmp"));
  std::vector<std::string> expected = kBuiltinNames;
  expected.push_back("My review");
  EXPECT_EQ(names(), expected);
}

TEST_F(PresetStoreTest, SaveChecksNameAndSpeedInOrder) {
  const std::string speed_message = "Speed must be between 0.25x and 4x.";
  std::string ae64, ae65;
  // 64 of these are 128 bytes, so the length limit counts characters, not bytes.
  for (int i = 0; i < 64; ++i) ae64 += "\xC3\xA6";  // æ, two bytes each
  ae65 = ae64 + "\xC3\xA6";
  struct Case {
    std::string name;
    double speed;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases{
      {"", 1, "Preset name cannot be empty."},
      {" \xC2\xA0\t", 99, "Preset name cannot be empty."},
      {ae65, 99, "Preset name is too long. Use 64 characters or fewer."},
      {"   " + ae64 + "  ", 1, ""},
      {"low", 0.2499, speed_message},
      {"high", 4.0001, speed_message},
      {"nan", std::nan(""), speed_message},
      {"inf", INFINITY, speed_message},
      {"min", 0.25, ""},
      {"max", 4, ""},
  };
  for (const auto& c : cases) {
    auto saved = save_custom_preset(path_, c.name, c.speed, true);
    if (c.error.empty()) {
      EXPECT_TRUE(saved) << c.name << ": " << saved.error().message;
    } else {
      ASSERT_FALSE(saved) << c.name;
      EXPECT_EQ(saved.error().message, c.error) << c.name;
      // Check failures carry only a user message, with no technical text.
      EXPECT_FALSE(saved.error().technical);
    }
  }
  auto custom = load_custom_presets(path_);
  ASSERT_TRUE(custom);
  // Only three cases pass: the padded 64-character name, and the speeds at each limit.
  ASSERT_EQ(custom->size(), 3u);
  // The name was stored trimmed.
  EXPECT_EQ((*custom)[0].name, ae64);
  EXPECT_EQ((*custom)[1].speed, 0.25);
  EXPECT_EQ((*custom)[2].speed, 4.0);
}

TEST_F(PresetStoreTest, DuplicateNamesFoldOnlyAsciiLetters) {
  // Duplicate names are matched only among custom presets, with only ASCII letters folded to one
  // case.
  ASSERT_TRUE(save_custom_preset(path_, "lecture mode \xC3\xA9", 1.1, true));
  auto dup = save_custom_preset(path_, "LECTURE MODE \xC3\xA9", 1.2, true);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message, "A custom preset with that name already exists. Choose another name.");
  EXPECT_TRUE(save_custom_preset(path_, "lecture mode \xC3\x89", 1.3, true));  // É differs from é
  EXPECT_TRUE(save_custom_preset(path_, "Normal 1x", 1, true));                // built-in names are free
  // Stored names are compared untrimmed.
  write_file(path_, R"({"presets":[{"id":"custom-9","name":" padded ","speed":1,"preservePitch":true,"kind":"custom"}]})");
  EXPECT_TRUE(save_custom_preset(path_, "padded", 1, true));
}

TEST_F(PresetStoreTest, DeleteRefusesBuiltinsWithoutReadingAndRemovesEveryMatch) {
  // The file cannot be parsed, so the "built-in" refusal below shows those ids are refused before
  // the file is read.
  write_file(path_, "not json");
  for (std::string id : {"builtin-1", "builtin-nothing", "builtin-"}) {
    auto r = delete_custom_preset(path_, id);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().message, "Built-in presets cannot be deleted.");
  }
  // These do not start with the exact, case-sensitive "builtin-", so the file is read and found
  // invalid.
  for (std::string id : {"builtin", "Builtin-1"}) {
    auto r = delete_custom_preset(path_, id);
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().message, "Saved presets file is invalid. Fix or delete presets.json.");
  }

  write_file(path_, R"({"presets":[
    {"id":"custom-5","name":"a","speed":1,"preservePitch":true,"kind":"custom"},
    {"id":"custom-6","name":"b","speed":1,"preservePitch":true,"kind":"custom"},
    {"id":"custom-5","name":"c","speed":1,"preservePitch":true,"kind":"custom"}]})");
  // Once the file is valid, an id matching nothing reports "not found".
  auto missing = delete_custom_preset(path_, "builtin");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "That preset was not found.");
  // Both entries bearing custom-5 go in one call.
  ASSERT_TRUE(delete_custom_preset(path_, "custom-5"));
  auto left = load_custom_presets(path_);
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].name, "b");

  ASSERT_TRUE(delete_custom_preset(path_, "custom-6"));
  // Deleting the last entry writes an empty list instead of removing the file.
  EXPECT_EQ(read_file(path_), "{\n  \"presets\": []\n}");
  EXPECT_EQ(names(), kBuiltinNames);
}

TEST_F(PresetStoreTest, FailedWriteKeepsThePreviousFile) {
  ASSERT_TRUE(save_custom_preset(path_, "kept", 1.5, true));
  const std::string before = read_file(path_);
  {
    // While this object lives, writes in the folder fail for lack of room; reads still work.
    test_support::NoRoomToWrite full;
    auto saved = save_custom_preset(path_, "lost", 1.5, true);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message, "Could not write presets file.");
    EXPECT_TRUE(saved.error().technical && !saved.error().technical->empty());
    auto custom = load_custom_presets(path_);
    ASSERT_TRUE(custom);
    // Deleting fails the same way, even though it only shrinks the file.
    auto deleted = delete_custom_preset(path_, (*custom)[0].id);
    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().message, "Could not write presets file.");
  }
  EXPECT_EQ(read_file(path_), before);
  // Nothing of the failed writes is left behind.
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(path_.parent_path())) left.insert(e.path().filename().string());
  // data.lock is created by the store's lock. No temporary file from the failed writes remains.
  EXPECT_EQ(left, (std::set<std::string>{"data.lock", "presets.json"}));
}

TEST_F(PresetStoreTest, SaveRefusesAFileTheReaderWouldRefuse) {
  // One stored preset whose long name brings the file a few bytes under the reading limit.
  const auto file_text = [](std::size_t name_bytes) {
    core::json::Json file = core::json::Json::object();
    file["presets"] = to_json(std::vector<Preset>{{"custom-1", std::string(name_bytes, 'n'), 1.0, true, PresetKind::Custom}});
    return core::json::pretty(file);
  };
  // The frame is the file text with an empty name, so each name byte adds one byte to the file.
  const std::size_t frame = file_text(0).size();
  const std::string near_limit = file_text(userdata::kMaxDataFileBytes - frame - 40);
  // Frame plus name bytes lands exactly 40 bytes below the reading limit.
  ASSERT_EQ(near_limit.size(), userdata::kMaxDataFileBytes - 40);
  write_file(path_, near_limit);
  // Five built-ins and the one stored preset: a file this size still reads.
  ASSERT_EQ(names().size(), 6u);

  // The new entry adds more than 40 bytes, so the file would pass the reading limit. The save
  // fails with the write message and writes nothing.
  auto saved = save_custom_preset(path_, "one more", 2, true);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "Could not write presets file.");
  EXPECT_TRUE(saved.error().technical && !saved.error().technical->empty());
  EXPECT_EQ(read_file(path_), near_limit);
  EXPECT_FALSE(fs::exists(path_.parent_path() / "presets.json.tmp"));
  EXPECT_EQ(names().size(), 6u);  // listing still works, built-in presets included
  // Deleting still works, because it makes the file smaller.
  EXPECT_TRUE(delete_custom_preset(path_, "custom-1"));
  EXPECT_EQ(names(), kBuiltinNames);
}

// A lock file that this user may read but not write, as a run under sudo leaves one (root's, 0644):
// a save must still take the lock and write. As root, permission bits do not bite, so the save runs
// in a child that has become an unprivileged user owning the folder; otherwise the user's own lock
// file is made read-only.
TEST_F(PresetStoreTest, SaveWorksWithALockFileThisUserCannotWrite) {
  // The user and group the child switches to when the test runs as root.
  constexpr uid_t kNobody = 65534;
  const fs::path folder = path_.parent_path();
  const fs::path lock = folder / "data.lock";
  write_file(lock, "");
  const bool as_root = ::geteuid() == 0;
  if (as_root) {
    ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);
    // Owning the folder lets the switched child create the temporary file and presets.json there.
    ASSERT_EQ(::chown(folder.c_str(), kNobody, kNobody), 0);
  } else {
    ASSERT_EQ(::chmod(lock.c_str(), 0444), 0);
  }

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Groups and gid are dropped before the uid: once setuid gives up root, the others can no
    // longer be changed. Exit code 2 marks a failed switch.
    if (as_root && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(2);
    // Exit code 77 means the user cannot reach the folder; the parent turns it into a skip instead
    // of a failure.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) ::_exit(77);  // the temporary folder is out of its reach
    // The lock file really is out of this user's write reach, as in the fault being shown.
    if (::open(lock.c_str(), O_WRONLY) >= 0) ::_exit(3);
    auto saved = save_custom_preset(path_, "after sudo", 1.5, true);
    // The parent sees only the exit code, so the error is printed here. _exit skips atexit
    // handlers and static destructors that the child copied from the parent.
    if (!saved) std::fprintf(stderr, "%s %s\n", saved.error().message.c_str(), saved.error().technical.value_or("").c_str());
    ::_exit(saved ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "an unprivileged user cannot reach " << folder;
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::vector<std::string> expected = kBuiltinNames;
  expected.push_back("after sudo");
  EXPECT_EQ(names(), expected);
}

TEST_F(PresetStoreTest, ConfigFolderFailures) {
  // A handle with no configuration folder at all.
  core::RecordingAppHandle nowhere({}, {});
  auto unlocated = presets_path(nowhere);
  ASSERT_FALSE(unlocated);
  EXPECT_EQ(unlocated.error().message, "Could not locate the app config folder.");
  EXPECT_EQ(unlocated.error().technical, "no configuration folder");

  write_file(root_ / "plain-file", "x");
  // The folder would lie under a plain file, so it cannot be created.
  core::RecordingAppHandle blocked(root_ / "plain-file" / "com.volakesti.desktop", {});
  auto uncreatable = presets_path(blocked);
  ASSERT_FALSE(uncreatable);
  EXPECT_EQ(uncreatable.error().message, "Could not create the app config folder.");
  EXPECT_TRUE(uncreatable.error().technical);
}

}  // namespace
}  // namespace vk::presets
