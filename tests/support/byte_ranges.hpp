#pragma once
// Byte range requests for local files, as a media element or a hostile local client sends them,
// over a raw loopback socket: the answer is read to the end of the connection, so a body that
// disagrees with its announced length shows, whatever the length says.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "temp_dir.hpp"

namespace vk::test_support {

struct RawAnswer {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of the first header of that name (any case), nullopt when there is none.
  std::optional<std::string> header(const std::string& name) const {
    auto lower = [](std::string s) {
      for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return s;
    };
    for (const auto& [n, v] : headers)
      if (lower(n) == lower(name)) return v;
    return std::nullopt;
  }
};

// GET `target` from 127.0.0.1:`port` with `headers` ("Name: value" lines) and Connection: close;
// everything up to the end of the connection. Nullopt when no answer came (the 120 s limit only
// turns a hang into a failure).
inline std::optional<RawAnswer> raw_get(int port, const std::string& target, const std::string& host,
                                        const std::vector<std::string>& headers) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return std::nullopt;
  timeval limit{120, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n";
  for (const std::string& h : headers) request += h + "\r\n";
  request += "\r\n";
  std::string got;
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(s, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[16384];
    for (ssize_t n; (n = ::recv(s, buffer, sizeof buffer, 0)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(s);
  const std::size_t head_end = got.find("\r\n\r\n");
  if (got.rfind("HTTP/1.1 ", 0) != 0 || head_end == std::string::npos) return std::nullopt;
  RawAnswer answer;
  answer.status = std::stoi(got.substr(9, 3));
  std::size_t at = got.find("\r\n") + 2;
  while (at < head_end) {
    const std::size_t end = got.find("\r\n", at);
    const std::string line = got.substr(at, end - at);
    const std::size_t colon = line.find(':');
    std::size_t value = colon + 1;
    while (value < line.size() && line[value] == ' ') ++value;
    answer.headers.emplace_back(line.substr(0, colon), line.substr(value));
    at = end + 2;
  }
  answer.body = got.substr(head_end + 4);
  return answer;
}

// The files the table below asks for, made in `dir`.
struct RangeFiles {
  std::filesystem::path big, three, empty;
  std::string big_bytes;
};
inline RangeFiles make_range_files(const std::filesystem::path& dir) {
  RangeFiles f{dir / "big.bin", dir / "abc.bin", dir / "empty.bin", {}};
  for (int i = 0; i < 56 * 1024; ++i) f.big_bytes.push_back(static_cast<char>(i % 251));
  write_file(f.big, f.big_bytes);
  write_file(f.three, "abc");
  write_file(f.empty, "");
  return f;
}

// Asks for ranges of the three files through `get` (file, extra header lines → answer) and checks
// each answer's status, Content-Range and exact bytes, and that its Content-Length is what came.
inline void expect_range_answers(const RangeFiles& files,
                                 const std::function<std::optional<RawAnswer>(const std::filesystem::path&,
                                                                              const std::vector<std::string>&)>& get) {
  const std::string& big = files.big_bytes;
  const std::string size = std::to_string(big.size());  // 57344
  struct Case {
    const char* name;
    std::filesystem::path file;
    std::optional<std::string> range;
    int status;
    std::optional<std::string> content_range;  // nullopt: none may be sent
    std::string body;
  };
  const Case cases[] = {
      {"no range", files.big, std::nullopt, 200, std::nullopt, big},
      {"a start far past the end", files.big, "bytes=99999999-", 416, "bytes */" + size, ""},
      {"a start just at the end", files.three, "bytes=3-", 416, "bytes */3", ""},
      {"a range inside", files.big, "bytes=1000-1009", 206, "bytes 1000-1009/" + size, big.substr(1000, 10)},
      {"an end past the end, clipped", files.big, "bytes=57000-99999", 206, "bytes 57000-57343/" + size,
       big.substr(57000)},
      {"an open range", files.big, "bytes=57300-", 206, "bytes 57300-57343/" + size, big.substr(57300)},
      {"one byte", files.three, "bytes=1-1", 206, "bytes 1-1/3", "b"},
      {"a suffix", files.big, "bytes=-100", 206, "bytes 57244-57343/" + size, big.substr(57244)},
      {"a suffix longer than the file", files.three, "bytes=-5", 206, "bytes 0-2/3", "abc"},
      {"a suffix of nothing", files.three, "bytes=-0", 416, "bytes */3", ""},
      {"several overlapping ranges: the whole file", files.three, "bytes=0-2,1-3,0-", 200, std::nullopt, "abc"},
      {"several ranges: the whole file", files.big, "bytes=0-0, 100-199", 200, std::nullopt, big},
      {"an empty file", files.empty, std::nullopt, 200, std::nullopt, ""},
      {"an empty file's first byte", files.empty, "bytes=0-", 416, "bytes */0", ""},
      {"an empty file's last byte", files.empty, "bytes=-1", 416, "bytes */0", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.range.value_or("(no Range)"));
    std::vector<std::string> headers;
    if (c.range) headers.push_back("Range: " + *c.range);
    const std::optional<RawAnswer> r = get(c.file, headers);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->header("Content-Range"), c.content_range);
    EXPECT_EQ(r->header("Content-Length"), std::to_string(r->body.size()));
    EXPECT_EQ(r->body.size(), c.body.size());
    EXPECT_TRUE(r->body == c.body);
    if (c.status != 416) {
      EXPECT_EQ(r->header("Accept-Ranges"), "bytes");
    }
  }
  // A header that is no list of byte ranges (an end before its start, another unit) may be
  // refused or ignored, but never brings a part of the file.
  for (const char* range : {"bytes=2-1", "items=0-1"}) {
    SCOPED_TRACE(range);
    std::optional<RawAnswer> r = get(files.three, {std::string("Range: ") + range});
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->status == 416 || r->status == 200) << r->status;
    EXPECT_EQ(r->header("Content-Length"), std::to_string(r->body.size()));
    EXPECT_EQ(r->body, r->status == 200 ? "abc" : "");
  }
}

}  // namespace vk::test_support
