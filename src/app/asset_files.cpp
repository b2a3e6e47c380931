#include "app/asset_files.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/context.hpp"
#include "app/page_files.hpp"

namespace vk::app {

bool in_asset_scope(const AppContext& context, std::string_view path) {
  for (const std::string& pattern : context.security.asset_scope)
    if (glob_match(pattern, path)) return true;
  return false;
}

Expected<AssetFile, int> find_asset_file(const AppContext& context, std::string path) {
  if (path.empty() || path.find('\0') != std::string::npos) return unexpected(400);
  if (path.front() != '/') path.insert(path.begin(), '/');
  if (!in_asset_scope(context, path)) return unexpected(403);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return unexpected(404);
  const std::uint64_t size = std::filesystem::file_size(path, ec);
  if (ec) return unexpected(404);
  return AssetFile{std::move(path), size};
}

bool serve_asset_file(const AppContext& context, std::string path, httplib::Response& res) {
  auto file = find_asset_file(context, std::move(path));
  if (!file) {
    res.status = file.error();
    return false;
  }
  auto in = std::make_shared<std::ifstream>(file->path, std::ios::binary);
  if (!*in) {
    res.status = 404;
    return false;
  }
  res.set_header("Accept-Ranges", "bytes");
  // The server cuts the requested range out of this provider's stream.
  res.set_content_provider(static_cast<std::size_t>(file->size), std::string(mime_type_for(file->path)),
                           [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             std::array<char, 64 * 1024> buffer{};
                             in->clear();
                             in->seekg(static_cast<std::streamoff>(offset));
                             const std::size_t n = std::min(length, buffer.size());
                             in->read(buffer.data(), static_cast<std::streamsize>(n));
                             const auto got = static_cast<std::size_t>(in->gcount());
                             if (got == 0) return false;
                             return sink.write(buffer.data(), got);
                           });
  return true;
}

}  // namespace vk::app
