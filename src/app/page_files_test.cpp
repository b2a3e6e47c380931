/*
 * Tests how embedded page files are found and served. A request path maps to a table key, every
 * file of the UI folder on disk is embedded and decompresses to exactly its bytes, a damaged
 * Brotli stream is an error, and a MIME type is chosen from a path's extension.
 */
#include "app/page_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "temp_dir.hpp"

namespace vk::app {
namespace {

using test_support::read_file;

// The cases fix the lookup order: an empty path and "/" mean "/index.html", the leading slash is
// optional, a folder such as "/docs" finds its "index.html", and any unknown route falls back to
// "/index.html".
TEST(PageFiles, LookupRule) {
  const PageFile table[] = {
      {"/index.html", {}}, {"/about.html", {}}, {"/docs/index.html", {}}, {"/assets/app.js", {}}, {"/about", {}},
  };
  const struct {
    std::string_view request;
    std::string_view key;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/assets/app.js", "/assets/app.js"},
      {"assets/app.js", "/assets/app.js"},
      {"/about", "/about"},  // the exact key wins over ".html"
      {"/docs", "/docs/index.html"},
      {"/missing/route", "/index.html"},
      {"/index.html", "/index.html"},
  };
  for (const auto& c : cases) {
    const PageFile* f = find_page_file(table, c.request);
    ASSERT_NE(f, nullptr) << c.request;
    EXPECT_EQ(f->key, c.key) << c.request;
  }
  // With only "/about.html" in the table, "/about" still finds it by adding ".html". "/" finds
  // nothing, because there is no "/index.html" to fall back to.
  const PageFile about_only[] = {{"/about.html", {}}};
  EXPECT_EQ(find_page_file(about_only, "/about")->key, "/about.html");
  EXPECT_EQ(find_page_file(about_only, "/"), nullptr);
}

// Every file of the page folder is in the table under "/" + its relative path, and decompresses
// to exactly its bytes.
TEST(PageFiles, EveryEmbeddedFileRoundTrips) {
  // Each regular file under the folder becomes "/" plus its path relative to the folder, in
  // forward-slash form. That is the same form as the table's keys, so the two sets compare
  // directly.
  const std::filesystem::path dir = VK_EMBEDDED_UI_DIR;
  std::set<std::string> on_disk;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file()) on_disk.insert("/" + e.path().lexically_relative(dir).generic_string());
  std::set<std::string> embedded;
  for (const PageFile& f : embedded_page_files()) {
    embedded.insert(std::string(f.key));
    auto bytes = brotli_decompress(f.brotli);
    ASSERT_TRUE(bytes) << f.key << ": " << bytes.error();
    // substr(1) drops the key's leading "/" so it joins onto dir as a relative path; joining
    // "/assets/app.js" as it stands would replace dir entirely.
    EXPECT_EQ(*bytes, read_file(dir / std::string(f.key.substr(1)))) << f.key;
  }
  // Set equality fails on a file that was never embedded as well as on an embedded key with no
  // file behind it.
  EXPECT_EQ(embedded, on_disk);
  ASSERT_NE(find_page_file(embedded_page_files(), "/"), nullptr);
}

TEST(PageFiles, DamagedStreamIsAnError) {
  const PageFile* index = find_page_file(embedded_page_files(), "/");
  ASSERT_NE(index, nullptr);
  // Half of the compressed bytes must give an error, not a shortened page.
  auto truncated = brotli_decompress(index->brotli.first(index->brotli.size() / 2));
  EXPECT_FALSE(truncated);
  const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x12};
  EXPECT_FALSE(brotli_decompress(garbage));
}

TEST(PageFiles, MimeTypes) {
  EXPECT_EQ(mime_type_for("/index.html"), "text/html");
  EXPECT_EQ(mime_type_for("/assets/index-X.js"), "text/javascript");
  // Extensions are matched without regard to case: ".CSS" and ".MP4" get the same types as their
  // lower-case forms.
  EXPECT_EQ(mime_type_for("/assets/index-X.CSS"), "text/css");
  EXPECT_EQ(mime_type_for("/favicon.svg"), "image/svg+xml");
  EXPECT_EQ(mime_type_for("/home/u/clip.MP4"), "video/mp4");
  // The dot in the folder name "u.d" is not taken as an extension; a name with no extension gets
  // "application/octet-stream".
  EXPECT_EQ(mime_type_for("/home/u.d/README"), "application/octet-stream");
}

}  // namespace
}  // namespace vk::app
