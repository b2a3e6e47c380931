/*
 * Tests for the support bundle: log-file recognition and ordering, the archive written by
 * write_support_bundle, log truncation, how failed logs are skipped and failed bundles cleaned up,
 * and how target paths are checked. Each BundleTest case works in its own temporary folder with a
 * RecordingAppHandle and a fixed clock. The archives are read back with libzip through
 * read_archive, and in one case also with the unzip and zipinfo tools. Write failures are forced
 * with a file-size limit rather than with permissions, so they still happen when the tests run as
 * root.
 */
#include "support/bundle.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zip.h>

#include <csignal>
#include <ctime>
#include <fstream>
#include <random>

#include "core/app_handle_testing.hpp"
#include "core/log.hpp"

namespace vk::support {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono;

// Writes the bytes in binary mode, truncating any earlier file of that name.
void put(const fs::path& p, std::string_view bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// What a second reader (libzip's) finds in an archive.
struct Entry {
  std::string name;
  std::uint16_t method = 0;
  std::string content;
  std::time_t mtime = 0;
  std::uint32_t unix_mode = 0;
};
// Opens with ZIP_CHECKCONS so that an inconsistent archive fails here, and closes with zip_discard
// because nothing was changed. Entries come back in archive order.
std::vector<Entry> read_archive(const fs::path& path) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  EXPECT_TRUE(z) << "cannot open " << path << " error " << err;
  std::vector<Entry> out;
  if (!z) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, i, 0, &st);
    // The content buffer is sized from the stat, so a short read shows up as a failed EXPECT_EQ
    // and not as a resize.
    Entry e{st.name, st.comp_method, std::string(st.size, '\0'), st.mtime, 0};
    zip_file_t* f = zip_fopen_index(z, i, 0);
    EXPECT_EQ(zip_fread(f, e.content.data(), st.size), static_cast<zip_int64_t>(st.size));
    zip_fclose(f);
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    // For a Unix entry the permission and type bits sit in the upper 16 bits of the external
    // attributes, which is why the shift follows.
    zip_file_get_external_attributes(z, i, 0, &opsys, &attr);
    EXPECT_EQ(opsys, ZIP_OPSYS_UNIX);
    e.unix_mode = attr >> 16;
    out.push_back(std::move(e));
  }
  zip_discard(z);
  return out;
}
std::vector<std::string> names_of(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}
// How a reader turns stored MS-DOS fields back into a time (local time, as libzip does).
std::time_t dos_local(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  // The entries are written in UTC but read back by libzip as local time, so the expected time_t
  // has to go through mktime in the same way; tm_isdst of -1 leaves the daylight-saving choice to
  // mktime.
  tm.tm_year = y - 1900, tm.tm_mon = mo - 1, tm.tm_mday = d, tm.tm_hour = h, tm.tm_min = mi, tm.tm_sec = s;
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}
void set_age(const fs::path& p, int seconds_ago) {
  // Ages are taken from the file clock's now, so only the order of the ages matters, not their
  // absolute values.
  fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
}

class BundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::configure(log::Config{});
    // The folder name combines the process id and the test name, so parallel runs and the tests in
    // one run never share a folder; remove_all clears anything left by a crashed run.
    root_ = fs::temp_directory_path() /
            ("vk-bundle-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    logs_ = root_ / "data" / "logs";
    fs::create_directories(logs_);
    // The handle reports the config folder and the log folder that write_support_bundle reads.
    app_ = std::make_unique<core::RecordingAppHandle>(root_ / "config", logs_);
    // 2024-05-06 07:08:09 UTC gives exportedAtUnix 1714979289 (1714953600 for the day, plus 25200,
    // plus 480, plus 9).
    options_.clock = [] { return sys_days{2024y / 5 / 6} + 7h + 8min + 9s; };
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_, logs_;
  std::unique_ptr<core::RecordingAppHandle> app_;
  BundleOptions options_;
};

TEST(LogSelectionTest, IsLogFile) {
  struct Case {
    std::string name;
    bool log;
  };
  // The extension test ignores case (app.TXT, notes.Log) but needs a real extension: .log alone is
  // a stem with no extension, and a.logs and a.tx do not match. The name test accepts any
  // extension but is not case blind, as VOLA-KESTI.dat shows. The last two cases show that the
  // extension test still works when the name holds non-UTF-8 bytes, while the name test then does
  // not match.
  const std::vector<Case> cases{
      {"vola-kesti.log", true},     {"app.TXT", true},       {"notes.Log", true},  {"vola-kesti.bak", true},
      {"old-VolaKesti.1", true},    {"a.bak", false},        {"VOLA-KESTI.dat", false}, {".log", false},
      {"a.logs", false},            {"noext", false},        {"a.tx", false},      {"\xFF\xFE.log", true},
      {"\xFFvola-kesti.bak", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_log_file(fs::path("/x") / c.name), c.log) << c.name;
}

TEST_F(BundleTest, ListsLogFilesNewestFirstAndSkipsTheRest) {
  // A folder with a log extension must be skipped, because only regular files count.
  fs::create_directory(logs_ / "folder.log");
  put(logs_ / "a.bak", "x");
  put(logs_ / "old.txt", "x");
  put(logs_ / "new.LOG", "x");
  put(logs_ / "vola-kesti.bak", "x");
  set_age(logs_ / "old.txt", 300);
  set_age(logs_ / "new.LOG", 10);
  set_age(logs_ / "vola-kesti.bak", 100);
  // The ages 10, 100 and 300 seconds give the expected order; a.bak and the folder are left out.
  EXPECT_EQ(list_log_files(logs_),
            (std::vector<fs::path>{logs_ / "new.LOG", logs_ / "vola-kesti.bak", logs_ / "old.txt"}));
  // A missing folder gives an empty list instead of an error.
  EXPECT_TRUE(list_log_files(root_ / "missing").empty());
}

TEST_F(BundleTest, WritesReadmeMetaAndTheTwelveNewestLogs) {
  for (int i = 0; i < 15; ++i) {
    put(logs_ / fmt::format("vola-kesti.{:02}.log", i), fmt::format("log number {}\n", i));
    // i = 14 gets age 860 and is the newest, so the 12 newest are 14 down to 3. filesIncluded is
    // 14 because the 12 logs are counted together with README.txt and meta.json.
    set_age(logs_ / fmt::format("vola-kesti.{:02}.log", i), 1000 - i * 10);  // higher number, newer
  }
  auto result = write_support_bundle(*app_, root_ / "out" / "bundle.zip", options_);
  ASSERT_TRUE(result) << result.error().message << " " << result.error().technical.value_or("");
  EXPECT_EQ(core::json::compact(to_json(*result)),
            fmt::format(R"({{"zipPath":"{}","logDir":"{}","filesIncluded":14}})", (root_ / "out" / "bundle.zip").string(),
                        logs_.string()));

  auto entries = read_archive(root_ / "out" / "bundle.zip");
  std::vector<std::string> expected{"README.txt", "meta.json"};
  for (int i = 14; i >= 3; --i) expected.push_back(fmt::format("logs/vola-kesti.{:02}.log", i));
  EXPECT_EQ(names_of(entries), expected);
  for (const auto& e : entries) {
    EXPECT_EQ(e.method, ZIP_CM_DEFLATE) << e.name;
    // DOS time stores seconds halved, so the clock's 9 seconds come back as 8.
    EXPECT_EQ(e.mtime, dos_local(2024, 5, 6, 7, 8, 8)) << e.name;  // two-second resolution
    // 0100644 is a regular file with rw-r--r-- permissions.
    EXPECT_EQ(e.unix_mode, 0100644u) << e.name;
  }
  EXPECT_EQ(entries[2].content, "log number 14\n");
  EXPECT_EQ(entries[13].content, "log number 3\n");

  // The README must match readme_text exactly and name the log folder in its last line.
  EXPECT_EQ(entries[0].content, readme_text(logs_));
  EXPECT_TRUE(entries[0].content.starts_with("VolaKesti support package\n=========================\n\n"
                                             "Attach this zip to an email to support@volakesti.com.\n"));
  EXPECT_TRUE(entries[0].content.ends_with("\n\nLog folder on this device:\n" + logs_.string() + "\n"));
  EXPECT_NE(entries[0].content.find("\n- logs/ \xE2\x80\x94 recent VolaKesti log files from this computer\n"),
            std::string::npos);
  EXPECT_EQ(entries[1].content,
            "{\n"
            "  \"appName\": \"VolaKesti\",\n"
            "  \"appVersion\": \"1.0.0\",\n"
            "  \"identifier\": \"com.volakesti.desktop\",\n"
            "  \"os\": \"linux\",\n"
            "  \"arch\": \"x86_64\",\n"
            "  \"exportedAtUnix\": 1714979289,\n"
            "  \"note\": \"Local diagnostics only: app details and recent log files from this computer. No video files "
            "are included.\"\n"
            "}");
  // A successful bundle renames its temporary file away.
  EXPECT_FALSE(fs::exists(root_ / "out" / "bundle.zip.partial"));
  // A second, independent reader agrees, and sees Deflate at the normal level ("defN") throughout.
  const std::string zip = (root_ / "out" / "bundle.zip").string();
  // unzip -tqq exits with 0 only if every entry tests as correct; the single quotes keep the
  // temporary path as one shell word.
  EXPECT_EQ(std::system(("unzip -tqq '" + zip + "'").c_str()), 0);
  ASSERT_EQ(std::system(("zipinfo '" + zip + "' > '" + zip + ".info'").c_str()), 0);
  std::ifstream info(zip + ".info");
  int deflated = 0;
  for (std::string line; std::getline(info, line);) {
    // Only entry lines are checked; zipinfo's header and summary lines are skipped. The count of
    // 14 shows that every entry was seen.
    if (line.find(" logs/") == std::string::npos && !line.ends_with(" README.txt") && !line.ends_with(" meta.json")) continue;
    EXPECT_TRUE(line.starts_with("-rw-r--r--")) << line;
    EXPECT_NE(line.find(" defN "), std::string::npos) << line;
    ++deflated;
  }
  EXPECT_EQ(deflated, 14);
}

TEST_F(BundleTest, TimesOutsideTheDosRangeBecome1980) {
  // One time falls just before the Unix epoch and one just after the DOS range ends in 2107; both
  // must fall back to 1980-01-01 00:00:00.
  for (auto t : {sys_days{1969y / 12 / 31} + 23h, sys_days{2108y / 1 / 1} + 1h}) {
    options_.clock = [t] { return t; };
    auto result = write_support_bundle(*app_, root_ / "b.zip", options_);
    ASSERT_TRUE(result);
    // The log folder is empty here, so only the two fixed entries are counted.
    EXPECT_EQ(result->files_included, 2u);
    auto entries = read_archive(root_ / "b.zip");
    ASSERT_EQ(names_of(entries), (std::vector<std::string>{"README.txt", "meta.json"}));
    for (const auto& e : entries) EXPECT_EQ(e.mtime, dos_local(1980, 1, 1, 0, 0, 0));
    // Before 1970 the Unix time would be negative; the metadata then shows 0.
    if (t < sys_days{1970y / 1 / 1}) {
      EXPECT_NE(entries[1].content.find("\"exportedAtUnix\": 0,"), std::string::npos);
    }
  }
}

TEST_F(BundleTest, LogsLargerThanTheTailAreCutBehindAHeader) {
  // exact holds kLogTailBytes bytes and marks its first byte with S, and larger puts one more
  // byte, X, in front. A cut of exactly the tail must therefore drop the X and keep the S.
  std::string exact(kLogTailBytes, 'a');
  exact.front() = 'S';
  std::string larger = "X" + exact;
  put(logs_ / "exact.log", exact);
  put(logs_ / "larger.log", larger);
  // exact is made older so that larger comes first.
  set_age(logs_ / "exact.log", 50);
  auto result = write_support_bundle(*app_, root_ / "b.zip", options_);
  ASSERT_TRUE(result);
  auto entries = read_archive(root_ / "b.zip");
  ASSERT_EQ(names_of(entries), (std::vector<std::string>{"README.txt", "meta.json", "logs/larger.log", "logs/exact.log"}));
  EXPECT_EQ(entries[2].content,
            "[VolaKesti] Truncated log; showing last 8388608 bytes of 8388609 bytes.\n" + exact);
  // A file of exactly the limit is kept whole with no header; == is used so that a failure does
  // not print 8 MiB.
  EXPECT_TRUE(entries[3].content == exact);
}

TEST_F(BundleTest, FailedLogsAreSkippedWithAWarning) {
  put(logs_ / "gone.log", "soon deleted");
  // The newest to oldest order is gone.log, the non-UTF-8 name, then log.txt. The odd name falls
  // back to the entry name logs/log.txt, so the real log.txt, coming later, asks for a name that
  // is already taken.
  put(logs_ / "\xFF\xFEweird.log", "not utf-8 name");
  put(logs_ / "log.txt", "really log.txt");
  set_age(logs_ / "gone.log", 10);
  set_age(logs_ / "\xFF\xFEweird.log", 20);
  set_age(logs_ / "log.txt", 30);
  options_.select_logs = [](const fs::path& dir) {
    auto logs = list_log_files(dir);
    fs::remove(dir / "gone.log");  // deleted between listing and adding
    logs.push_back(dir / "now-a-folder.log");
    fs::create_directory(dir / "now-a-folder.log");  // no longer a regular file
    return logs;
  };
  ::testing::internal::CaptureStdout();
  auto result = write_support_bundle(*app_, root_ / "b.zip", options_);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result);
  // README.txt, meta.json and the one log that was added; the INFO line counts only the logs.
  EXPECT_EQ(result->files_included, 3u);
  auto entries = read_archive(root_ / "b.zip");
  ASSERT_EQ(names_of(entries), (std::vector<std::string>{"README.txt", "meta.json", "logs/log.txt"}));
  EXPECT_EQ(entries[2].content, "not utf-8 name");
  // A log removed after listing fails when it is opened and is reported as a read error.
  EXPECT_NE(out.find("[WARN][vola_kesti_lib::support] could not add log " + (logs_ / "gone.log").string() +
                     ": Could not read a log file.\n"),
            std::string::npos)
      << out;
  // The duplicate entry name is refused by the archive and reported as a write error.
  EXPECT_NE(out.find("[WARN][vola_kesti_lib::support] could not add log " + (logs_ / "log.txt").string() +
                     ": Could not write the support zip.\n"),
            std::string::npos)
      << out;
  // A path that is no longer a regular file makes add_log_to_zip return false, which gives this
  // other warning.
  EXPECT_NE(out.find("[WARN][vola_kesti_lib::support] skipped oversized or unreadable log " +
                     (logs_ / "now-a-folder.log").string() + "\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[INFO][vola_kesti_lib::support] support zip written path=" + (root_ / "b.zip").string() +
                     " logs_included=1\n"),
            std::string::npos)
      << out;
}

// A log that the kernel refuses to read although it opens: through the link, this process's own
// memory file, whose first page is never mapped (EIO, also for root).
TEST_F(BundleTest, ALogThatCannotBeReadIsSkippedAndTheBundleGoesOn) {
  put(logs_ / "a.log", "first\n");
  put(logs_ / "b.log", "second\n");
  set_age(logs_ / "a.log", 10);
  set_age(logs_ / "b.log", 1000);
  // The link has a name with the log extension, so it is listed and added; opening it succeeds and
  // only reading fails, at the moment the archive is finished.
  fs::create_symlink("/proc/self/mem", logs_ / "vola-kesti_unreadable.log");
  ::testing::internal::CaptureStdout();
  auto result = write_support_bundle(*app_, root_ / "b.zip", options_);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result) << result.error().message << " " << result.error().technical.value_or("");
  // The unreadable log costs only itself: 4 is the two fixed entries and a.log and b.log, and the
  // bundle is still finalized with no temporary file left.
  EXPECT_EQ(result->files_included, 4u);
  auto entries = read_archive(root_ / "b.zip");
  ASSERT_EQ(names_of(entries), (std::vector<std::string>{"README.txt", "meta.json", "logs/a.log", "logs/b.log"}));
  EXPECT_EQ(entries[2].content, "first\n");
  EXPECT_EQ(entries[3].content, "second\n");
  EXPECT_NE(out.find("[WARN][vola_kesti_lib::support] could not add log " + (logs_ / "vola-kesti_unreadable.log").string() +
                     ": Could not write the support zip.\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("support zip written path=" + (root_ / "b.zip").string() + " logs_included=2\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(root_ / "b.zip.partial"));
}

// A file-size limit makes writes fail for real (EFBIG), also for root.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    // The old limits are saved so the destructor can restore them; only the soft limit is lowered,
    // and the hard limit is kept.
    getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);  // the write fails instead of ending the process
    const rlimit limit{bytes, old_.rlim_max};
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = nullptr;
};

TEST_F(BundleTest, AWriteFailureCostsOnlyItsOwnLogAndAFailedBundleLeavesNothingBehind) {
  // A fixed seed makes the noise repeat from run to run. Random bytes stay about 200 KiB after
  // Deflate, well over the 64 KiB limit, while the small log fits.
  std::mt19937 noise(7);
  std::string random(200 * 1024, '\0');
  for (char& c : random) c = static_cast<char>(noise());
  put(logs_ / "noise.log", random);  // does not compress: too large for the limit below
  put(logs_ / "small.log", "small\n");
  set_age(logs_ / "small.log", 100);
  {
    FileSizeLimit limit(64 * 1024);
    ::testing::internal::CaptureStdout();
    auto result = write_support_bundle(*app_, root_ / "b.zip", options_);
    const std::string out = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(result) << result.error().message << " " << result.error().technical.value_or("");
    // The noise log is dropped and the bundle goes on with README.txt, meta.json and small.log.
    EXPECT_EQ(result->files_included, 3u);
    EXPECT_NE(out.find("could not add log " + (logs_ / "noise.log").string() + ": Could not write the support zip.\n"),
              std::string::npos)
        << out;
  }
  auto entries = read_archive(root_ / "b.zip");
  ASSERT_EQ(names_of(entries), (std::vector<std::string>{"README.txt", "meta.json", "logs/small.log"}));
  EXPECT_EQ(entries[2].content, "small\n");

  // Not even the fixed entries fit: the bundle fails, and no temporary file stays behind.
  {
    // 200 bytes is too small even for README.txt and meta.json, so the whole bundle fails with
    // technical detail attached.
    FileSizeLimit limit(200);
    auto failed = write_support_bundle(*app_, root_ / "c.zip", options_);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "Could not write the support zip.");
    EXPECT_TRUE(failed.error().technical);
  }
  EXPECT_FALSE(fs::exists(root_ / "c.zip.partial"));
  EXPECT_FALSE(fs::exists(root_ / "c.zip"));
  // No temporary file of any name starting with c.zip may stay behind.
  for (const auto& entry : fs::directory_iterator(root_))
    EXPECT_FALSE(entry.path().filename().string().starts_with("c.zip")) << entry.path();
}

// Open descriptors of this process (the listing's own one included each time).
std::size_t open_descriptors() {
  // The iterator's own descriptor is counted in every call, so differences between two calls are
  // exact.
  return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST_F(BundleTest, AddedLogsAreReadFromTheirOpenFileWhenTheArchiveIsFinished) {
  std::string big(kLogTailBytes + 3, 'b');
  // big is 8388611 bytes, so its first three bytes fall outside the 8388608-byte tail. The tail
  // therefore starts at the | of the marker.
  big.replace(0, 4, "CUT|");  // the first three bytes fall outside the tail
  put(logs_ / "removed.log", "kept although removed\n");
  put(logs_ / "grown.log", big);
  put(logs_ / "discarded.log", "never finished\n");
  const std::size_t before = open_descriptors();
  const EntryOptions opts = entry_options_at(options_.clock());

  // True only when the call succeeds and the log was added.
  auto add = [&](zip_t* z, const std::string& name, const fs::path& p) {
    auto r = add_log_to_zip(z, name, p, opts);
    return r && *r;
  };
  int err = 0;
  zip_t* z = zip_open((root_ / "s.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_TRUE(z);
  ASSERT_TRUE(add(z, "logs/removed.log", logs_ / "removed.log"));
  ASSERT_TRUE(add(z, "logs/grown.log", logs_ / "grown.log"));
  // A refused entry does not keep its file open.
  EXPECT_FALSE(add_log_to_zip(z, "logs/grown.log", logs_ / "removed.log", opts));
  // The two accepted logs hold one descriptor each; neither the rejected add nor the unwritten
  // archive adds another.
  EXPECT_EQ(open_descriptors(), before + 2);  // the archive file is not open until it is finished

  // The removed log stays readable through its open descriptor, and the append happens before the
  // archive reads the file.
  fs::remove(logs_ / "removed.log");
  std::ofstream(logs_ / "grown.log", std::ios::binary | std::ios::app) << "appended\n";
  ASSERT_EQ(zip_close(z), 0) << zip_strerror(z);
  EXPECT_EQ(open_descriptors(), before);

  auto entries = read_archive(root_ / "s.zip");
  ASSERT_EQ(names_of(entries), (std::vector<std::string>{"logs/removed.log", "logs/grown.log"}));
  EXPECT_EQ(entries[0].content, "kept although removed\n");
  // The cut follows the size seen when the log was added; the content runs to the file's end.
  EXPECT_TRUE(entries[1].content ==
              "[VolaKesti] Truncated log; showing last 8388608 bytes of 8388611 bytes.\n|" + big.substr(4) + "appended\n");
  EXPECT_EQ(entries[1].method, ZIP_CM_DEFLATE);

  // An archive given up instead of finished closes its logs too.
  z = zip_open((root_ / "d.zip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_TRUE(z);
  ASSERT_TRUE(add(z, "logs/discarded.log", logs_ / "discarded.log"));
  // zip_discard must release the descriptor of the log that was added but never written.
  EXPECT_EQ(open_descriptors(), before + 1);
  zip_discard(z);
  EXPECT_EQ(open_descriptors(), before);
}

TEST_F(BundleTest, TargetNamesAndFolders) {
  // None of these has zip as its extension: a.zip.txt ends in txt, .zip is a stem with no
  // extension, and a.zip/ has an empty file name. All are rejected without technical detail.
  for (std::string name : {"a.zip.txt", "noext", ".zip", "a.zip/"}) {
    auto r = write_support_bundle(*app_, root_ / name, options_);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().message, "Support export must be a .zip file.");
    EXPECT_FALSE(r.error().technical);
  }
  // Capital extension: accepted, with its temporary file named .zip.partial.
  fs::create_directories(root_ / "Report.zip.partial" / "blocker");
  auto blocked = write_support_bundle(*app_, root_ / "Report.ZIP", options_);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message, "Could not create the support zip file.");
  fs::remove_all(root_ / "Report.zip.partial");
  // A stale regular file at the temporary path does not block the bundle and is gone afterwards.
  put(root_ / "Report.zip.partial", "stale");
  ASSERT_TRUE(write_support_bundle(*app_, root_ / "Report.ZIP", options_));
  EXPECT_EQ(read_archive(root_ / "Report.ZIP").size(), 2u);
  EXPECT_FALSE(fs::exists(root_ / "Report.zip.partial"));

  // A missing folder chain is created.
  ASSERT_TRUE(write_support_bundle(*app_, root_ / "x" / "y" / "z" / "b.zip", options_));
  EXPECT_EQ(read_archive(root_ / "x" / "y" / "z" / "b.zip").size(), 2u);
  put(root_ / "plain", "x");
  // A regular file where a parent folder should be makes folder creation fail.
  auto no_parent = write_support_bundle(*app_, root_ / "plain" / "b.zip", options_);
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().message, "Could not create the folder for the support zip.");

  // The log folder is needed.
  core::RecordingAppHandle no_logs(root_ / "config", {});
  auto unlocated = write_support_bundle(no_logs, root_ / "c.zip", options_);
  ASSERT_FALSE(unlocated);
  EXPECT_EQ(unlocated.error().message, "Could not locate the VolaKesti log folder.");
}

TEST_F(BundleTest, ABundleSavedIntoTheLogFolderLeavesItsOwnFilesOut) {
  put(logs_ / "vola-kesti.log", "the log\n");
  // Saved twice: the second time the first bundle is there as well as the partial file.
  for (int round = 0; round < 2; ++round) {
    // The target and its temporary file both hold the product's name, so is_log_file alone would
    // take them as logs; both rounds still count only the one real log.
    auto result = write_support_bundle(*app_, logs_ / "vola-kesti-support.zip", options_);
    ASSERT_TRUE(result) << result.error().message << " " << result.error().technical.value_or("");
    EXPECT_EQ(result->files_included, 3u) << round;
    EXPECT_EQ(names_of(read_archive(logs_ / "vola-kesti-support.zip")),
              (std::vector<std::string>{"README.txt", "meta.json", "logs/vola-kesti.log"}))
        << round;
    EXPECT_FALSE(fs::exists(logs_ / "vola-kesti-support.zip.partial"));
  }
}

TEST_F(BundleTest, ExistingTargetIsReplacedAndAFailedRenameLeavesNoTemporaryFile) {
  put(root_ / "b.zip", "old content");
  ASSERT_TRUE(write_support_bundle(*app_, root_ / "b.zip", options_));
  EXPECT_EQ(read_archive(root_ / "b.zip").size(), 2u);

  // A non-empty folder at the target makes the final rename fail, and that failure removes the
  // temporary file as well.
  fs::create_directories(root_ / "dir.zip" / "inside");
  auto r = write_support_bundle(*app_, root_ / "dir.zip", options_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Could not finalize the support zip.");
  EXPECT_TRUE(r.error().technical);
  EXPECT_FALSE(fs::exists(root_ / "dir.zip.partial"));
}

}  // namespace
}  // namespace vk::support
