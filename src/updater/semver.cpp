/*
 * Turns SemVer text into a Version with a one-pass cursor parser, writes versions back as text,
 * and orders them for the update policy. The parser reads major, dot, minor, dot and patch, then
 * an optional '-' pre-release list and an optional '+' build list, and refuses any character left
 * over. Each error names the part being read when the fault was found. Comparison reads all-digit
 * identifiers as numbers of any length, so "10" ranks above "9" with no integer conversion. The
 * pre-release and build orders differ only in how an empty list ranks and how equal numbers tie,
 * and is_update_allowed applies them after the major rule.
 */
#include "updater/semver.hpp"

#include <fmt/format.h>

namespace vk::updater {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) {
  for (char c : s)
    if (!is_digit(c)) return false;
  return !s.empty();
}

// The character starting at `pos`, quoted; a UTF-8 sequence is kept whole.
std::string quoted_char(std::string_view text, std::size_t pos) {
  unsigned char lead = static_cast<unsigned char>(text[pos]);
  // The lead byte sets the length: below 0x80 one byte, from 0xC0 two, from 0xE0 three, from 0xF0
  // four, and a stray continuation byte counts as one; substr clips at the end of the text, so a
  // cut-off sequence cannot read past it.
  std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  return "'" + std::string(text.substr(pos, len)) + "'";
}

class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Expected<Version, std::string> run() {
    // Empty text gets its own message instead of the end-of-input message that number() would
    // give.
    if (text_.empty()) return unexpected(std::string("empty string, expected a semver version"));
    Version v;
    auto major = number("major version number");
    if (!major) return unexpected(std::move(major).error());
    v.major = *major;
    if (auto dot = expect_dot("major version number", "minor version number"); !dot) return unexpected(dot.error());
    auto minor = number("minor version number");
    if (!minor) return unexpected(std::move(minor).error());
    v.minor = *minor;
    if (auto dot = expect_dot("minor version number", "patch version number"); !dot) return unexpected(dot.error());
    auto patch = number("patch version number");
    if (!patch) return unexpected(std::move(patch).error());
    v.patch = *patch;
    if (pos_ < text_.size() && text_[pos_] == '-') {
      ++pos_;
      auto pre = identifiers("pre-release identifier", true);
      if (!pre) return unexpected(std::move(pre).error());
      v.pre = std::move(pre).value();
    }
    if (pos_ < text_.size() && text_[pos_] == '+') {
      ++pos_;
      auto build = identifiers("build metadata", false);
      if (!build) return unexpected(std::move(build).error());
      v.build = std::move(build).value();
    }
    // Input such as "1.2.3x" stops here, with 'x' reported after the part read last.
    if (pos_ < text_.size()) {
      const char* after = v.build.empty() ? (v.pre.empty() ? "patch version number" : "pre-release identifier")
                                          : "build metadata";
      return unexpected(fmt::format("unexpected character {} after {}", quoted_char(text_, pos_), after));
    }
    return v;
  }

 private:
  // Digits are consumed to the end of the run even after an overflow, so the leading-zero check
  // sees the whole number and takes precedence.
  Expected<std::uint64_t, std::string> number(const char* what) {
    if (pos_ >= text_.size()) return unexpected(fmt::format("unexpected end of input while parsing {}", what));
    if (!is_digit(text_[pos_]))
      return unexpected(fmt::format("unexpected character {} while parsing {}", quoted_char(text_, pos_), what));
    std::size_t start = pos_;
    std::uint64_t value = 0;
    bool overflow = false;
    while (pos_ < text_.size() && is_digit(text_[pos_])) {
      std::uint64_t digit = static_cast<std::uint64_t>(text_[pos_] - '0');
      // This is true exactly when value * 10 + digit would exceed UINT64_MAX; for
      // 18446744073709551616 the last step has value 1844674407370955161 against (MAX - 6) / 10 =
      // 1844674407370955160, so it overflows, while a final digit 5 gives exactly MAX.
      if (value > (UINT64_MAX - digit) / 10) overflow = true;
      value = value * 10 + digit;
      ++pos_;
    }
    // A lone "0" is accepted; "01" is refused.
    if (pos_ - start > 1 && text_[start] == '0') return unexpected(fmt::format("invalid leading zero in {}", what));
    if (overflow) return unexpected(fmt::format("value of {} exceeds {}", what, UINT64_MAX));
    return value;
  }

  // At the end of input the message names the part expected next, and a wrong character names the
  // part just read: "1" reports the minor number as missing, and "1,2.3" reports ',' after the
  // major number.
  Expected<void, std::string> expect_dot(const char* after, const char* next) {
    if (pos_ >= text_.size()) return unexpected(fmt::format("unexpected end of input while parsing {}", next));
    if (text_[pos_] != '.')
      return unexpected(fmt::format("unexpected character {} after {}", quoted_char(text_, pos_), after));
    ++pos_;
    return {};
  }

  // Dot-separated identifiers up to '+' (pre-release) or the end.
  Expected<std::vector<std::string>, std::string> identifiers(const char* what, bool pre) {
    // A segment may end only at a dot, at the end of input, or, in a pre-release, at '+'. Any
    // other stop character is reported before an empty segment is, so "1.2.3-_" names '_'. Only
    // numeric pre-release segments refuse leading zeros, so build metadata keeps "007".
    std::vector<std::string> out;
    while (true) {
      std::size_t start = pos_;
      while (pos_ < text_.size() && is_ident_char(text_[pos_])) ++pos_;
      std::string_view ident = text_.substr(start, pos_ - start);
      bool at_end = pos_ >= text_.size();
      char c = at_end ? '\0' : text_[pos_];
      if (!at_end && c != '.' && !(pre && c == '+'))
        return unexpected(fmt::format("unexpected character {} in {}", quoted_char(text_, pos_), what));
      if (ident.empty()) return unexpected(fmt::format("empty identifier segment in {}", what));
      if (pre && ident.size() > 1 && ident[0] == '0' && all_digits(ident))
        return unexpected(fmt::format("invalid leading zero in {}", what));
      out.emplace_back(ident);
      if (at_end || c == '+') return out;
      ++pos_;  // the dot
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Numbers written in digits of any length, compared by value.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  // Leading zeros are dropped, and an all-zero string becomes empty so that "0" equals "000". A
  // longer remainder is then the larger number, and equal lengths compare by character; "010"
  // against "9" becomes "10" against "9", which is greater.
  auto strip = [](std::string_view s) {
    std::size_t i = s.find_first_not_of('0');
    return i == std::string_view::npos ? std::string_view() : s.substr(i);
  };
  std::string_view x = strip(a), y = strip(b);
  if (x.size() != y.size()) return x.size() <=> y.size();
  return x.compare(y) <=> 0;
}

std::strong_ordering compare_text(std::string_view a, std::string_view b) { return a.compare(b) <=> 0; }

// Identifier lists: per identifier by `one`; when all shared are equal, the longer list is greater.
template <class F>
std::strong_ordering compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b, F one) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    // A numeric identifier ranks below a non-numeric one, and two non-numeric identifiers compare
    // by byte value.
    bool na = all_digits(a[i]), nb = all_digits(b[i]);
    std::strong_ordering o = std::strong_ordering::equal;
    if (na && nb) o = one(a[i], b[i]);
    else if (na != nb) o = na ? std::strong_ordering::less : std::strong_ordering::greater;
    else o = compare_text(a[i], b[i]);
    if (o != 0) return o;
  }
  // When every shared position is equal, the longer list ranks higher, so "b" < "b.0".
  return a.size() <=> b.size();
}

}  // namespace

Expected<Version, std::string> parse_version(std::string_view text) { return Parser(text).run(); }

std::string Version::text() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  for (std::size_t i = 0; i < pre.size(); ++i) out += (i == 0 ? "-" : ".") + pre[i];
  for (std::size_t i = 0; i < build.size(); ++i) out += (i == 0 ? "+" : ".") + build[i];
  return out;
}

std::strong_ordering compare_pre(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // The sizes are compared in reverse, so an empty list, meaning a release, ranks above any
  // pre-release, and two empty lists are equal.
  if (a.empty() || b.empty()) return b.size() <=> a.size();  // no pre-release ranks above any
  return compare_lists(a, b, compare_numeric);
}

std::strong_ordering compare_build(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.empty() || b.empty()) return a.size() <=> b.size();  // no metadata ranks below any
  return compare_lists(a, b, [](std::string_view x, std::string_view y) {
    std::strong_ordering o = compare_numeric(x, y);
    // For "0" against "00" the values are equal, so the lengths 1 and 2 decide; this gives the
    // order "1" < "01" < "9".
    return o != 0 ? o : x.size() <=> y.size();  // same value: more leading zeros ranks higher
  });
}

bool is_update_allowed(const Version& current, const Version& remote) {
  // A current major of 0 with a remote major of 0 falls through to the minor comparison.
  if (current.major != 0 && remote.major != current.major) return false;
  if (current.major == 0 && remote.major != 0) return true;
  if (auto o = remote.minor <=> current.minor; o != 0) return o > 0;
  if (auto o = remote.patch <=> current.patch; o != 0) return o > 0;
  if (auto o = compare_pre(remote.pre, current.pre); o != 0) return o > 0;
  // Identical versions reach this point, compare equal and are refused.
  return compare_build(remote.build, current.build) > 0;
}

}  // namespace vk::updater
