/*
 * Parses the release manifest and the RFC 3339 dates inside it, and renders such a date for the
 * page. parse_rfc3339 walks the text once with a Cursor that consumes fixed-width digit runs and
 * single characters, checking ranges as it goes. read_manifest parses the JSON, reads the optional
 * text members, converts pub_date through parse_rfc3339 and picks the url and signature for one
 * platform. date_text renders a parsed date for display only.
 */
#include "updater/manifest.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/text.hpp"

namespace vk::updater {
namespace {

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool is_leap(std::int32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
int days_in_month(std::int32_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12, because kDays is indexed by m - 1; parse_rfc3339 checks the month before
  // asking.
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Reads forward through a string view. Each consuming call advances only on a match, so a failed
// match leaves the position where it was.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}
  // Exactly `n` digits.
  std::optional<int> digits(std::size_t n) {
    if (pos_ + n > s_.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      char c = s_[pos_ + i];
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    pos_ += n;
    return v;
  }
  bool literal(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  std::optional<char> peek() const { return pos_ < s_.size() ? std::optional<char>(s_[pos_]) : std::nullopt; }
  void skip() { ++pos_; }
  bool done() const { return pos_ == s_.size(); }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

Expected<DateTime, std::string> parse_rfc3339(std::string_view text) {
  auto bad = [&](std::string_view why) { return unexpected(fmt::format("invalid RFC 3339 date {}: {}", core::text::debug_quoted(text), why)); };
  Cursor c(text);
  DateTime d;
  auto year = c.digits(4);
  if (!year || !c.literal('-')) return bad("expected a four-digit year and '-'");
  auto month = c.digits(2);
  if (!month || !c.literal('-')) return bad("expected a two-digit month and '-'");
  auto day = c.digits(2);
  if (!day) return bad("expected a two-digit day");
  if (*month < 1 || *month > 12) return bad("month out of range");
  if (*day < 1 || *day > days_in_month(*year, *month)) return bad("day out of range");
  // Besides T, a lower-case t or a space is accepted as the separator.
  if (!(c.literal('T') || c.literal('t') || c.literal(' '))) return bad("expected 'T' between date and time");
  auto hour = c.digits(2);
  if (!hour || !c.literal(':')) return bad("expected a two-digit hour and ':'");
  auto minute = c.digits(2);
  if (!minute || !c.literal(':')) return bad("expected two-digit minutes and ':'");
  auto second = c.digits(2);
  if (!second) return bad("expected two-digit seconds");
  if (*hour > 23 || *minute > 59 || *second > 59) return bad("time out of range");
  std::uint32_t nanos = 0;
  if (c.literal('.')) {
    int count = 0;
    while (c.peek() && *c.peek() >= '0' && *c.peek() <= '9') {
      // Digits beyond nanoseconds are dropped.
      if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(*c.peek() - '0');
      ++count;
      c.skip();
    }
    if (count == 0) return bad("expected digits after '.'");
    // Pads the fraction to nine digits: .25 reads as 25, and seven more factors of ten give
    // 250000000 nanoseconds.
    for (int i = count; i < 9; ++i) nanos *= 10;
  }
  std::int32_t offset = 0;
  if (!(c.literal('Z') || c.literal('z'))) {
    int sign = c.literal('+') ? 1 : c.literal('-') ? -1 : 0;
    if (sign == 0) return bad("expected 'Z' or an offset such as +02:00");
    auto oh = c.digits(2);
    if (!oh || !c.literal(':')) return bad("expected an offset such as +02:00");
    auto om = c.digits(2);
    if (!om || *oh > 23 || *om > 59) return bad("offset out of range");
    // Kept in signed seconds: -08:45 gives -(8*3600 + 45*60) = -31500.
    offset = sign * (*oh * 3600 + *om * 60);
  }
  // Anything left over, such as trailing words, rejects the whole text.
  if (!c.done()) return bad("unexpected text after the offset");
  // Fields are filled only once the whole text has been accepted.
  d.year = *year;
  d.month = static_cast<std::uint8_t>(*month);
  d.day = static_cast<std::uint8_t>(*day);
  d.hour = static_cast<std::uint8_t>(*hour);
  d.minute = static_cast<std::uint8_t>(*minute);
  d.second = static_cast<std::uint8_t>(*second);
  d.nanosecond = nanos;
  d.offset_seconds = offset;
  return d;
}

std::string date_text(const DateTime& d) {
  // Negative years get their sign before the zero padding, so -5 is written -0005. Widening to 64
  // bits keeps the negation of the smallest int32 from overflowing.
  std::string year = d.year < 0 ? fmt::format("-{:04}", -static_cast<std::int64_t>(d.year)) : fmt::format("{:04}", d.year);
  std::string fraction = fmt::format("{:09}", d.nanosecond);
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  std::int32_t off = std::abs(d.offset_seconds);
  // The hour is not padded. The offset is split into hours, minutes and seconds, so 19800 gives
  // +05:30:00.
  return fmt::format("{}-{:02}-{:02} {}:{:02}:{:02}.{} {}{:02}:{:02}:{:02}", year, d.month, d.day, d.hour, d.minute,
                     d.second, fraction, d.offset_seconds < 0 ? '-' : '+', off / 3600, off / 60 % 60, off % 60);
}

Expected<Manifest, std::string> read_manifest(std::string_view text, std::string_view platform) {
  using core::json::Value;
  auto bad = [](std::string why) { return unexpected("Invalid update manifest: " + why); };
  auto parsed = core::json::parse(text);
  if (!parsed) return bad(std::move(parsed).error());
  const Value& root = *parsed;
  if (root.type != Value::Type::Object) return bad("expected a JSON object");

  auto text_member = [](const Value& obj, std::string_view key) -> Expected<std::optional<std::string>, std::string> {
    const Value* v = obj.find(key);
    // A missing key and an explicit null are both treated as absent.
    if (!v || v->is_null()) return std::optional<std::string>();
    if (v->type != Value::Type::String) return unexpected(fmt::format("`{}` must be a string", key));
    return std::optional<std::string>(v->string);
  };

  Manifest m;
  auto version = text_member(root, "version");
  if (!version) return bad(version.error());
  // version is the only text member that must be present.
  if (!*version) return bad("missing `version`");
  m.version = std::move(**version);

  auto notes = text_member(root, "notes");
  if (!notes) return bad(notes.error());
  m.notes = std::move(notes).value();

  auto pub_date = text_member(root, "pub_date");
  if (!pub_date) return bad(pub_date.error());
  if (*pub_date) {
    auto date = parse_rfc3339(**pub_date);
    if (!date) return bad("`pub_date`: " + date.error());
    m.pub_date = *date;
  }

  // The release of one platform: both `url` and `signature` must be strings.
  auto entry = [&](const Value& obj) -> bool {
    const Value* url = obj.find("url");
    const Value* sig = obj.find("signature");
    if (!url || !sig || url->type != Value::Type::String || sig->type != Value::Type::String) return false;
    // Both fields are written only after the check, so a rejected entry leaves m unchanged.
    m.url = url->string;
    m.signature = sig->string;
    return true;
  };
  // A null platforms counts as absent and falls back to the top-level fields. A platforms object
  // that lacks this platform never falls back, even when top-level url and signature exist.
  if (const Value* platforms = root.find("platforms"); platforms && !platforms->is_null()) {
    if (platforms->type != Value::Type::Object) return bad("`platforms` must be an object");
    const Value* mine = platforms->find(platform);
    if (!mine || mine->type != Value::Type::Object || !entry(*mine))
      return unexpected(fmt::format("The update manifest has no release for platform {}", platform));
  } else if (!entry(root)) {
    return unexpected(fmt::format("The update manifest has no release for platform {}", platform));
  }
  return m;
}

}  // namespace vk::updater
