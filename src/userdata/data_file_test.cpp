#include "userdata/data_file.hpp"

#include <gtest/gtest.h>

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
  EXPECT_FALSE(fs::exists(root / "data.json.tmp"));
  EXPECT_TRUE(fs::is_directory(root / "data.json" / "inside"));

  auto bad_text = write_data_file(root / "other.json", core::json::Json(std::string("\xFF")), messages);
  ASSERT_FALSE(bad_text);
  EXPECT_EQ(bad_text.error().message, "encode");
  EXPECT_FALSE(fs::exists(root / "other.json.tmp"));
}

}  // namespace
}  // namespace vk::userdata
