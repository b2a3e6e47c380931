#pragma once
// Text helpers: trimming, ASCII-only case folding, the display form of a path, bounded details.
#include <filesystem>
#include <string>
#include <string_view>

namespace vk::core::text {

// Removes Unicode White_Space characters at both ends.
std::string trim(std::string_view s);
// Folds only A-Z to a-z; every other byte stays.
std::string ascii_lower(std::string_view s);
bool ascii_iequals(std::string_view a, std::string_view b);
// Whether `s` is valid UTF-8.
bool is_utf8(std::string_view s);
// `s` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view s);
// The display form of a path: its text with invalid sequences replaced by U+FFFD.
std::string display(const std::filesystem::path& p);
// Number of Unicode scalar values in valid UTF-8 text.
std::size_t char_count(std::string_view s);
// Debug form of a text as the logs show it: quoted, with \" \\ \n \r \t \0 and \u{..} escapes.
std::string debug_quoted(std::string_view s);
// `s` with its control characters (C0, DEL, C1) written as \n \r \t \0 or \u{..}; everything else,
// backslashes included, unchanged. A log record passes through this, so that text from the user or
// the page can never start a line of its own in the log.
std::string escape_controls(std::string_view s);
// Trimmed `s`, cut at a character boundary to at most `limit` bytes with "…" appended when cut
// (an error detail kept short).
std::string truncate_detail(std::string_view s, std::size_t limit);

}  // namespace vk::core::text
