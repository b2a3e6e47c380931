#include "userdata/data_file.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "temp_dir.hpp"

namespace vk::userdata {
namespace {
namespace fs = std::filesystem;

TEST(DataFileTest, RenameAndDirectWriteFailuresAreBothReported) {
  test_support::TempDir root("datafile");
  fs::create_directories(root / "data.json" / "inside");  // the data file is a folder: both steps fail
  const DataFileMessages messages{"read", "invalid", "encode", "write", "finalize"};
  auto r = write_data_file(root / "data.json", core::json::Json::object(), messages);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "finalize");
  ASSERT_TRUE(r.error().technical);
  EXPECT_TRUE(r.error().technical->starts_with("rename: ")) << *r.error().technical;
  EXPECT_NE(r.error().technical->find("; write: "), std::string::npos);
  // The temporary file that the failed write made is gone; the folder is all there is.
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
  EXPECT_TRUE(fs::is_directory(root / "data.json" / "inside"));

  auto bad_text = write_data_file(root / "other.json", core::json::Json(std::string("\xFF")), messages);
  ASSERT_FALSE(bad_text);
  EXPECT_EQ(bad_text.error().message, "encode");
  EXPECT_FALSE(fs::exists(root / "other.json.tmp"));
}

TEST(DataFileTest, AWriteThatTheReaderWouldRefuseIsRefused) {
  test_support::TempDir root("datafile");
  const DataFileMessages messages{"read", "invalid", "encode", "write", "finalize"};
  const fs::path path = root / "data.json";
  test_support::write_file(path, "\"before\"");
  // A JSON text is written with its quotes: the first record fills the limit exactly.
  struct Case {
    std::uint64_t bytes;
    bool written;
  };
  for (const Case c : {Case{kMaxDataFileBytes + 1, false}, Case{kMaxDataFileBytes, true}}) {
    const std::string text(c.bytes - 2, 'x');
    auto r = write_data_file(path, core::json::Json(text), messages);
    ASSERT_EQ(static_cast<bool>(r), c.written) << c.bytes;
    if (c.written) {
      EXPECT_EQ(fs::file_size(path), c.bytes);
      auto read = read_data_text(path, messages);
      ASSERT_TRUE(read && *read);
      EXPECT_EQ((*read)->size(), c.bytes);
    } else {
      EXPECT_EQ(r.error().message, "write");
      EXPECT_TRUE(r.error().technical && !r.error().technical->empty());
      EXPECT_EQ(test_support::read_file(path), "\"before\"");
      EXPECT_FALSE(fs::exists(root / "data.json.tmp"));
    }
  }
}

// The number of values is bounded as the size is: a record at the bound is written and read
// back, one value more is neither written nor read.
TEST(DataFileTest, ValuesAreBoundedWhenWrittenAndWhenRead) {
  test_support::TempDir root("datafile-values");
  const DataFileMessages messages{"read", "invalid", "encode", "write", "finalize"};
  const fs::path path = root / "data.json";
  auto items = [](const core::json::Value& v) -> core::json::Decoded<std::size_t> { return v.items.size(); };
  // A list of n zeros holds n + 1 values.
  const core::json::Json at_bound(std::vector<int>(kMaxDataFileValues - 1, 0));
  ASSERT_TRUE(write_data_file(path, at_bound, messages));
  auto read = read_data_file<std::size_t>(path, messages, items);
  ASSERT_TRUE(read && *read) << (read ? "" : *read.error().technical);
  EXPECT_EQ(**read, kMaxDataFileValues - 1);

  const std::string before = test_support::read_file(path);
  auto refused = write_data_file(path, core::json::Json(std::vector<int>(kMaxDataFileValues, 0)), messages);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "write");
  EXPECT_EQ(test_support::read_file(path), before);
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);

  // Written by hand, nested: [[0,0],…,0] of 1 + 3 × 33,333 + 1 values, one past the bound.
  std::string nested = "[";
  for (std::size_t i = 0; i < kMaxDataFileValues / 3; ++i) nested += "[0,0],";
  test_support::write_file(path, nested + "0]");
  auto too_many = read_data_file<std::size_t>(path, messages, items);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().message, "invalid");
  EXPECT_TRUE(too_many.error().technical && too_many.error().technical->starts_with("more than 100000 values"))
      << (too_many.error().technical ? *too_many.error().technical : "");
}

// Writes cut short between their write and their rename (the program killed mid-save) leave their
// temporary files; the next write of the same data file removes every one of them and nothing else.
TEST(DataFileTest, LeftoversOfCutWritesGoWithTheNextWrite) {
  test_support::TempDir root("datafile-leftovers");
  test_support::TempDir user("datafile-user");
  const DataFileMessages messages{"read", "invalid", "encode", "write", "finalize"};
  const fs::path path = root / "presets.json";
  const std::vector<std::string> stale = {"presets.0123456789abcdef.json.tmp", "presets.fedcba9876543210.json.tmp",
                                          "presets.00000000deadbeef.json.tmp"};
  for (const auto& name : stale) test_support::write_file(root / name, "{\"presets\": [");
  test_support::write_file(user / "notes.txt", "my notes");
  const std::vector<std::string> kept = {
      "presets.json.tmp",                   // a file of the user's, of the fixed name
      "settings.0123456789abcdef.json.tmp",  // the other data file's: its own write sweeps it
      "presets.0123456789ABCDEF.json.tmp",   // not a name this program makes
      "presets.0123456789abcde.json.tmp",
      "presets.0123456789abcdef0.json.tmp",
      "presets.0123456789abcdef.json.tmp.bak",
      "xpresets.0123456789abcdef.json.tmp",
  };
  for (const auto& name : kept) test_support::write_file(root / name, "kept " + name);
  fs::create_symlink(user / "notes.txt", root / "presets.aaaaaaaaaaaaaaaa.json.tmp");
  fs::create_directory(root / "presets.bbbbbbbbbbbbbbbb.json.tmp");

  ASSERT_TRUE(write_data_file(path, core::json::Json::object(), messages));
  for (const auto& name : stale) EXPECT_FALSE(fs::exists(fs::symlink_status(root / name))) << name;
  for (const auto& name : kept) EXPECT_EQ(test_support::read_file(root / name), "kept " + name);
  EXPECT_TRUE(fs::is_symlink(root / "presets.aaaaaaaaaaaaaaaa.json.tmp"));
  EXPECT_EQ(test_support::read_file(user / "notes.txt"), "my notes");
  EXPECT_TRUE(fs::is_directory(root / "presets.bbbbbbbbbbbbbbbb.json.tmp"));
  // Besides those: the data file alone.
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()),
            static_cast<std::ptrdiff_t>(kept.size() + 3));
  EXPECT_EQ(test_support::read_file(path), "{}");
}

}  // namespace
}  // namespace vk::userdata
