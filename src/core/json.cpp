/*
 * Writes a JSON tree as compact or indented text with its own number forms, and reads JSON text
 * into a position-tracking Value tree that decoders turn into typed results. Writing walks the
 * nlohmann tree itself so floats go through record_number; keys, strings, integers and literals
 * are left to nlohmann's dump with a strict or replacing error handler. Parsing is a single
 * recursive-descent pass that counts lines and columns, limits nesting to 128 and the total number
 * of values to a caller's maximum, and records where each value ends so decode errors can point at
 * it.
 */
#include "core/json.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "core/text.hpp"

namespace vk::core::json {

// ---- writers -------------------------------------------------------------------------------
namespace {
// nlohmann's own dump writes doubles in a form that is not always the shortest (3.07087330681199
// came back as 3.0708733068119898) and with "e+308" exponents, so the tree is walked here and only
// texts, integers and literals are left to it.
void write_value(std::string& out, const Json& v, int indent, int depth, Json::error_handler_t handler) {
  // An indent below zero means compact, with no newlines or padding. With indent 2, a member at
  // depth 1 gets a newline and 2 spaces.
  auto newline = [&](int level) {
    if (indent < 0) return;
    out += '\n';
    out.append(static_cast<std::size_t>(indent) * static_cast<std::size_t>(level), ' ');
  };
  switch (v.type()) {
    case Json::value_t::object: {
      // Empty containers stay on one line as {} or [], even in pretty form.
      if (v.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, member] : v.items()) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        // Keys are dumped as JSON strings so their escaping follows the handler: strict throws on
        // invalid UTF-8, replace substitutes the bad bytes.
        out += Json(key).dump(-1, ' ', false, handler);
        out += indent < 0 ? ":" : ": ";
        write_value(out, member, indent, depth + 1, handler);
      }
      newline(depth);
      out += '}';
      return;
    }
    case Json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += ',';
        first = false;
        newline(depth + 1);
        write_value(out, item, indent, depth + 1, handler);
      }
      newline(depth);
      out += ']';
      return;
    }
    // Only floats use record_number; every other scalar is nlohmann's compact dump.
    case Json::value_t::number_float: out += record_number(v.get<double>()); return;
    default: out += v.dump(-1, ' ', false, handler); return;
  }
}

std::string write(const Json& value, int indent, Json::error_handler_t handler) {
  std::string out;
  write_value(out, value, indent, 0, handler);
  return out;
}

// The shortest digits that read back to `value` (finite, not zero), and the decimal exponent of
// the first digit: 0.25 gives "25" and -1.
std::pair<std::string, int> shortest_digits(double value) {
  char buf[64];
  // Scientific to_chars without a precision gives the shortest digits that round-trip, for example
  // 0.25 as 2.5e-01. The sign is stripped here, and the caller adds it back.
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
  const std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e))
    if (c != '.') digits += c;
  int exponent = 0;
  std::string_view exp_text = text.substr(e + 1);
  // A leading '+' is dropped because from_chars accepts only a '-' sign.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  return {digits, exponent};
}

// `digits` with the point after the digit of 10^`exponent`, padded with zeros; no point for a
// whole value.
std::string without_exponent(bool negative, const std::string& digits, int exponent) {
  const int n = static_cast<int>(digits.size());
  std::string out = negative ? "-" : "";
  // For a negative exponent, zeros follow "0." before the digits: 25 with -1 gives 0.25, and 25
  // with -3 gives 0.0025.
  if (exponent < 0) return out + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
  // If the exponent reaches past the digits, zeros are padded on: 15 with exponent 3 gives 1500.
  if (exponent + 1 >= n) return out + digits + std::string(static_cast<std::size_t>(exponent + 1 - n), '0');
  // Otherwise the point splits the digits: 125 with exponent 1 gives 12.5.
  return out + digits.substr(0, static_cast<std::size_t>(exponent + 1)) + "." +
         digits.substr(static_cast<std::size_t>(exponent + 1));
}
}  // namespace

std::string compact(const Json& value, InvalidText invalid) {
  // Refuse maps to nlohmann's strict handler, which throws on invalid UTF-8 text; otherwise bad
  // bytes are replaced.
  return write(value, -1, invalid == InvalidText::Refuse ? Json::error_handler_t::strict : Json::error_handler_t::replace);
}
std::string pretty(const Json& value, InvalidText invalid) {
  return write(value, 2, invalid == InvalidText::Refuse ? Json::error_handler_t::strict : Json::error_handler_t::replace);
}

// ---- number forms --------------------------------------------------------------------------
std::string record_number(double value) {
  // Non-finite values have no JSON form, so they are written as null.
  if (!std::isfinite(value)) return "null";
  // Zero keeps its sign and a fraction: -0.0 or 0.0.
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  const auto [digits, exponent] = shortest_digits(value);
  // An exponent of 16 or more, or below -5, switches to exponent form. 1e16 writes 1e16, 1e15
  // writes 1000000000000000.0, 0.00001 writes 0.00001, and 0.000001 writes 1e-6.
  if (exponent >= 16 || exponent < -5) {
    // Far from 1 the digits go behind an exponent, as JSON writes it: 1e21, 5e-324, 1.5e300.
    std::string out = std::signbit(value) ? "-" : "";
    out += digits.front();
    if (digits.size() > 1) out += "." + digits.substr(1);
    // The exponent has no plus sign and no padding: 1.5e300, 1e-6.
    return out + "e" + std::to_string(exponent);
  }
  std::string out = without_exponent(std::signbit(value), digits, exponent);
  // A whole value gets ".0", so 3 is written as 3.0 and keeps its float form in the text.
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

std::string plain_number(double value) {
  // Non-finite values are written as the words NaN, inf or -inf.
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value > 0 ? "inf" : "-inf");
  // Zero has no fraction here: 0 or -0.
  if (value == 0) return std::signbit(value) ? "-0" : "0";
  // The shortest digits, laid out without an exponent. (to_chars in fixed form would print the
  // exact binary value of a large number: 1e23 as 99999999999999991611392.)
  const auto [digits, exponent] = shortest_digits(value);
  // Unlike record_number, there is no ".0" and no exponent at any size: 1e23 gives
  // 100000000000000000000000, and 2 gives 2.
  return without_exponent(std::signbit(value), digits, exponent);
}

std::string label_number(double value) {
  if (!std::isfinite(value)) return plain_number(value);
  char buf[400];
  // Fixed form with four decimals, then trailing zeros and a bare point are trimmed. 1.25 becomes
  // 1.2500 and then 1.25; 2.0 becomes 2; 0.00004 rounds to 0.0000 and ends as 0. The 400-byte
  // buffer holds the largest double's digits plus the four decimals.
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 4);
  std::string s(buf, r.ptr);
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  // A small negative value such as -0.00001 rounds to -0.0000, is trimmed to -0, and is shown as
  // 0.
  if (s == "-0") s = "0";
  return s;
}

// ---- tree ----------------------------------------------------------------------------------
const Value* Value::find(std::string_view key) const {
  // A linear scan in member order; with duplicate keys, the first match wins.
  for (const auto& [k, v] : members)
    if (k == key) return &v;
  return nullptr;
}

Json Value::to_json() const {
  switch (type) {
    case Type::Null: return nullptr;
    case Type::Bool: return boolean;
    case Type::Integer:
      // A negative value is built from magnitude-1 so that a magnitude of 2^63 maps to the
      // smallest int64 without overflow.
      if (negative) return static_cast<std::int64_t>(-static_cast<std::int64_t>(magnitude - 1) - 1);
      // Positive magnitudes stay unsigned, so values above the int64 maximum survive as nlohmann
      // unsigned numbers.
      return magnitude;
    case Type::Float: return number;
    case Type::String: return string;
    case Type::Array: {
      Json a = Json::array();
      for (const auto& v : items) a.push_back(v.to_json());
      return a;
    }
    case Type::Object: {
      Json o = Json::object();
      // Assigning by key means a later duplicate key overwrites an earlier one.
      for (const auto& [k, v] : members) o[k] = v.to_json();
      return o;
    }
  }
  return nullptr;
}

std::string Value::describe() const {
  switch (type) {
    case Type::Null: return "null";
    case Type::Bool: return fmt::format("boolean `{}`", boolean ? "true" : "false");
    case Type::Integer: return fmt::format("integer `{}{}`", negative ? "-" : "", magnitude);
    // Uses the wording of decode errors; floats go through record_number, so a float 1 shows as
    // `1.0`.
    case Type::Float: return fmt::format("floating point `{}`", record_number(number));
    // Strings are quoted and escaped, with invalid bytes replaced, so the description is always
    // valid text.
    case Type::String: return fmt::format("string {}", Json(string).dump(-1, ' ', false, Json::error_handler_t::replace));
    case Type::Array: return "sequence";
    case Type::Object: return "map";
  }
  return "value";
}

// ---- parser --------------------------------------------------------------------------------
namespace {

// Depth counts opening brackets from 1 at the top level, so 128 nested arrays pass and 129 fail.
constexpr int kMaxDepth = 128;

class Parser {
 public:
  // values_left_ counts down from max_values across the whole document; each scalar, container and
  // item counts as one, but object keys do not.
  Parser(std::string_view text, std::size_t max_values) : s_(text), max_values_(max_values), values_left_(max_values) {}

  Expected<Value, std::string> run() {
    Value v;
    skip_ws();
    if (i_ >= s_.size()) return fail_here("EOF while parsing a value");
    if (!parse_value(v, 0)) return unexpected(err_);
    skip_ws();
    // Anything but whitespace after the first value is an error, reported at the first extra
    // character.
    if (i_ < s_.size()) return fail_peek("trailing characters");
    return v;
  }

 private:
  std::string_view s_;
  std::size_t max_values_;
  std::size_t values_left_;
  std::size_t i_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
  std::string err_;

  // Columns are 1-based byte counts: after the first character of a line is consumed, the column
  // is 1. pos_peek is one further on and points at the next character.
  Position pos_consumed() const { return {line_, i_ - line_start_}; }
  // The position of the next (unconsumed) character.
  Position pos_peek() const { return {line_, i_ - line_start_ + 1}; }

  Unexpected<std::string> fail_here(std::string_view what) {
    // Reports the column of the last consumed character, which is why error paths advance past a
    // bad character before calling it.
    err_ = fmt::format("{} at line {} column {}", what, line_, i_ - line_start_);
    return unexpected(err_);
  }
  Unexpected<std::string> fail_peek(std::string_view what) {
    err_ = fmt::format("{} at line {} column {}", what, line_, i_ - line_start_ + 1);
    return unexpected(err_);
  }
  bool error_here(std::string_view what) {
    fail_here(what);
    return false;
  }
  bool error_peek(std::string_view what) {
    fail_peek(what);
    return false;
  }

  void advance() {
    // A newline moves to the next line and puts the column origin at the following byte.
    if (s_[i_] == '\n') {
      ++line_;
      line_start_ = i_ + 1;
    }
    ++i_;
  }
  void skip_ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) advance();
  }

  bool parse_value(Value& v, int depth) {
    if (i_ >= s_.size()) return error_here("EOF while parsing a value");
    // The limit is checked before each value, so a max_values of 3 accepts [1,2] (three values)
    // and refuses [1,2,3].
    if (values_left_ == 0) return error_peek(fmt::format("more than {} values", max_values_));
    --values_left_;
    char c = s_[i_];
    switch (c) {
      case '{': return parse_object(v, depth + 1);
      case '[': return parse_array(v, depth + 1);
      case '"':
        v.type = Value::Type::String;
        if (!parse_string(v.string)) return false;
        // Strings record their end just after the closing quote; every other kind sets its end
        // inside its own parser.
        v.end = pos_consumed();
        return true;
      case 't': return parse_ident("true", v, Value::Type::Bool, true);
      case 'f': return parse_ident("false", v, Value::Type::Bool, false);
      case 'n': return parse_ident("null", v, Value::Type::Null, false);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return parse_number(v);
        // The bad character is consumed first so that the error column points at it.
        advance();
        return error_here("expected value");
    }
  }

  bool parse_ident(std::string_view word, Value& v, Value::Type type, bool b) {
    for (char w : word) {
      // A word cut off by the end of the text, such as "tru", reports EOF rather than a bad ident.
      if (i_ >= s_.size()) return error_here("EOF while parsing a value");
      if (s_[i_] != w) {
        advance();
        return error_here("expected ident");
      }
      advance();
    }
    v.type = type;
    v.boolean = b;
    v.end = pos_consumed();
    return true;
  }

  bool parse_number(Value& v) {
    std::size_t start = i_;
    bool neg = false;
    if (s_[i_] == '-') {
      neg = true;
      advance();
    }
    if (i_ >= s_.size()) return error_here("EOF while parsing a value");
    if (s_[i_] == '0') {
      advance();
      // Leading zeros are refused: "01" fails at its second digit, while "0" and "0.5" pass.
      if (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') return error_peek("invalid number");
    } else if (s_[i_] >= '1' && s_[i_] <= '9') {
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') advance();
    } else {
      advance();
      return error_here("invalid number");
    }
    bool is_float = false;
    if (i_ < s_.size() && s_[i_] == '.') {
      is_float = true;
      advance();
      if (i_ >= s_.size()) return error_here("EOF while parsing a value");
      // At least one digit must follow the point, and likewise the exponent below: "1.x" and "1e+"
      // are refused, and a number cut off right there reports EOF.
      if (!(s_[i_] >= '0' && s_[i_] <= '9')) return error_peek("invalid number");
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') advance();
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      is_float = true;
      advance();
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) advance();
      if (i_ >= s_.size()) return error_here("EOF while parsing a value");
      if (!(s_[i_] >= '0' && s_[i_] <= '9')) return error_peek("invalid number");
      while (i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9') advance();
    }
    std::string_view digits = s_.substr(start, i_ - start);
    // The end is recorded before the kind is settled, so integers and floats share it.
    v.end = pos_consumed();
    if (!is_float) {
      std::uint64_t mag = 0;
      std::string_view m = neg ? digits.substr(1) : digits;
      auto r = std::from_chars(m.data(), m.data() + m.size(), mag);
      // A negative integer fits down to -2^63. Larger magnitudes, and any integer beyond 2^64-1,
      // fall through and are read as floats, so 18446744073709551616 becomes a Float.
      const bool fits = r.ec == std::errc() && (!neg || mag <= (std::uint64_t{1} << 63));
      if (fits) {
        v.type = Value::Type::Integer;
        // -0 is stored as an Integer with negative false, so integer decoders see 0.
        v.negative = neg && mag != 0;
        v.magnitude = mag;
        // The double copy lets the same Value be read as a floating-point number too.
        v.number = neg ? -static_cast<double>(mag) : static_cast<double>(mag);
        return true;
      }
    }
    double d = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), d);
    // from_chars reports out of range both for overflow (1e400) and for underflow (1e-400). Only a
    // number with a negative exponent is treated as underflow, and it is read as a zero of the
    // number's sign.
    if (r.ec == std::errc::result_out_of_range) {
      // Underflow reads as zero; overflow is out of range.
      const std::size_t e = digits.find_first_of("eE");
      const bool tiny = e != std::string_view::npos && e + 1 < digits.size() && digits[e + 1] == '-';
      if (!tiny) return error_here("number out of range");
      d = neg ? -0.0 : 0.0;
    } else if (r.ec != std::errc() || !std::isfinite(d)) {
      return error_here("number out of range");
    }
    v.type = Value::Type::Float;
    v.number = d;
    return true;
  }

  // Encodes a code point as 1 to 4 UTF-8 bytes; U+00E9 becomes the two bytes 0xC3 0xA9.
  static void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  bool parse_hex4(char32_t& out) {
    out = 0;
    for (int k = 0; k < 4; ++k) {
      if (i_ >= s_.size()) return error_here("EOF while parsing a string");
      char c = s_[i_];
      advance();
      // Each hex digit is consumed before it is checked, so an invalid digit is reported at its
      // own column.
      int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
      if (d < 0) return error_here("invalid escape");
      out = out * 16 + static_cast<char32_t>(d);
    }
    return true;
  }

  bool parse_string(std::string& out) {
    advance();  // opening quote
    out.clear();
    for (;;) {
      if (i_ >= s_.size()) return error_here("EOF while parsing a string");
      const auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        advance();
        return true;
      }
      // Raw bytes below 0x20, such as a literal tab or newline, must be escaped inside JSON
      // strings.
      if (c < 0x20) {
        advance();
        return error_here("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c == '\\') {
        advance();
        if (i_ >= s_.size()) return error_here("EOF while parsing a string");
        char e = s_[i_];
        advance();
        switch (e) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            char32_t cp;
            if (!parse_hex4(cp)) return false;
            if (cp >= 0xDC00 && cp <= 0xDFFF) return error_here("lone leading surrogate in hex escape");
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
                return error_here("unexpected end of hex escape");
              }
              advance();
              advance();
              char32_t lo;
              if (!parse_hex4(lo)) return false;
              if (lo < 0xDC00 || lo > 0xDFFF) return error_here("lone leading surrogate in hex escape");
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            }
            append_utf8(out, cp);
            break;
          }
          default: return error_here("invalid escape");
        }
        continue;
      }
      // Raw bytes: must be valid UTF-8.
      std::size_t start = i_;
      // The lead byte gives the sequence length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3, and
      // 11110xxx is 4. A stray continuation byte gives 0 and fails; is_utf8 then checks the whole
      // sequence.
      std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
      if (len == 0 || start + len > s_.size() || !text::is_utf8(s_.substr(start, len))) {
        advance();
        return error_here("invalid unicode code point");
      }
      out.append(s_.substr(start, len));
      // Advancing one byte at a time keeps the line counter right; a multi-byte character adds
      // several to the column.
      for (std::size_t k = 0; k < len; ++k) advance();
    }
  }

  bool parse_array(Value& v, int depth) {
    if (depth > kMaxDepth) {
      advance();
      return error_here("recursion limit exceeded");
    }
    advance();  // [
    v.type = Value::Type::Array;
    skip_ws();
    // An empty array closes at once, having used only the one count already taken for the array
    // itself.
    if (i_ < s_.size() && s_[i_] == ']') {
      advance();
      v.end = pos_consumed();
      return true;
    }
    for (;;) {
      skip_ws();
      if (i_ >= s_.size()) return error_here("EOF while parsing a list");
      Value item;
      if (!parse_value(item, depth)) return false;
      v.items.push_back(std::move(item));
      skip_ws();
      if (i_ >= s_.size()) return error_here("EOF while parsing a list");
      if (s_[i_] == ',') {
        advance();
        skip_ws();
        // A comma directly before ] is refused rather than ignored.
        if (i_ < s_.size() && s_[i_] == ']') return error_peek("trailing comma");
        continue;
      }
      if (s_[i_] == ']') {
        advance();
        v.end = pos_consumed();
        return true;
      }
      return error_peek("expected `,` or `]`");
    }
  }

  bool parse_object(Value& v, int depth) {
    if (depth > kMaxDepth) {
      advance();
      return error_here("recursion limit exceeded");
    }
    advance();  // {
    v.type = Value::Type::Object;
    skip_ws();
    if (i_ < s_.size() && s_[i_] == '}') {
      advance();
      v.end = pos_consumed();
      return true;
    }
    for (;;) {
      skip_ws();
      if (i_ >= s_.size()) return error_here("EOF while parsing an object");
      // Only string keys are accepted.
      if (s_[i_] != '"') return error_peek("key must be a string");
      std::string key;
      if (!parse_string(key)) return false;
      skip_ws();
      if (i_ >= s_.size()) return error_here("EOF while parsing an object");
      if (s_[i_] != ':') return error_peek("expected `:`");
      advance();
      skip_ws();
      Value item;
      if (!parse_value(item, depth)) return false;
      // Members keep document order, duplicates included; open_record later turns a repeat of a
      // known field into an error.
      v.members.emplace_back(std::move(key), std::move(item));
      skip_ws();
      if (i_ >= s_.size()) return error_here("EOF while parsing an object");
      if (s_[i_] == ',') {
        advance();
        skip_ws();
        if (i_ < s_.size() && s_[i_] == '}') return error_peek("trailing comma");
        continue;
      }
      if (s_[i_] == '}') {
        advance();
        v.end = pos_consumed();
        return true;
      }
      return error_peek("expected `,` or `}`");
    }
  }
};

}  // namespace

// Each call builds a fresh parser, so counts, positions and the value limit start over.
Expected<Value, std::string> parse(std::string_view text, std::size_t max_values) {
  return Parser(text, max_values).run();
}

// ---- decoding ------------------------------------------------------------------------------
std::string DecodeError::text() const { return fmt::format("{} at line {} column {}", message, at.line, at.column); }

// Decode errors point at the end of the offending value, the position the parser recorded for it.
DecodeError invalid_type(const Value& value, std::string_view expected) {
  return {fmt::format("invalid type: {}, expected {}", value.describe(), expected), value.end};
}

Decoded<std::string> as_string(const Value& v) {
  if (v.type != Value::Type::String) return unexpected(invalid_type(v, "a string"));
  return v.string;
}
Decoded<double> as_f64(const Value& v) {
  if (!v.is_number()) return unexpected(invalid_type(v, "f64"));
  return v.number;
}
Decoded<bool> as_bool(const Value& v) {
  if (v.type != Value::Type::Bool) return unexpected(invalid_type(v, "a boolean"));
  return v.boolean;
}

namespace {
DecodeError invalid_value(const Value& v, std::string_view expected) {
  return {fmt::format("invalid value: {}, expected {}", v.describe(), expected), v.end};
}
}  // namespace

Decoded<std::int64_t> as_i64(const Value& v) {
  if (v.type != Value::Type::Integer) return unexpected(invalid_type(v, "i64"));
  // A magnitude above the int64 maximum has the right type but an invalid value:
  // 9223372036854775808 fails, while -9223372036854775808 passes.
  if (!v.negative && v.magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return unexpected(invalid_value(v, "i64"));
  if (v.negative) return static_cast<std::int64_t>(-static_cast<std::int64_t>(v.magnitude - 1) - 1);
  return static_cast<std::int64_t>(v.magnitude);
}
Decoded<std::uint32_t> as_u32(const Value& v) {
  if (v.type != Value::Type::Integer) return unexpected(invalid_type(v, "u32"));
  // Negative numbers and values over 4294967295 are refused as invalid values, not invalid types.
  if (v.negative || v.magnitude > 0xFFFFFFFFull) return unexpected(invalid_value(v, "u32"));
  return static_cast<std::uint32_t>(v.magnitude);
}

template <class T, class F>
static Decoded<std::optional<T>> optional_of(const Value* v, F&& f) {
  // An absent member and an explicit null both give an empty optional.
  if (!v || v->is_null()) return std::optional<T>();
  auto r = f(*v);
  if (!r) return unexpected(std::move(r).error());
  return std::optional<T>(std::move(r).value());
}
Decoded<std::optional<std::string>> as_opt_string(const Value* v) { return optional_of<std::string>(v, as_string); }
Decoded<std::optional<std::uint32_t>> as_opt_u32(const Value* v) { return optional_of<std::uint32_t>(v, as_u32); }

// Returns the index of the matching name. With the names a, b and c, an unknown "d" gets "unknown
// variant `d`, expected one of `a`, `b`, `c`".
Decoded<std::size_t> as_variant(const Value& v, std::span<const std::string_view> names) {
  if (v.type != Value::Type::String) return unexpected(invalid_type(v, "variant identifier"));
  for (std::size_t k = 0; k < names.size(); ++k)
    if (names[k] == v.string) return k;
  std::string expected;
  if (names.size() == 1) {
    expected = fmt::format("`{}`", names[0]);
  } else if (names.size() == 2) {
    expected = fmt::format("`{}` or `{}`", names[0], names[1]);
  } else {
    expected = "one of ";
    for (std::size_t k = 0; k < names.size(); ++k) expected += fmt::format("{}`{}`", k ? ", " : "", names[k]);
  }
  return unexpected(DecodeError{fmt::format("unknown variant `{}`, expected {}", v.string, expected), v.end});
}

// Gives one pointer per field, matched by position for an array and by key for an object, and null
// for an absent optional field. An array must have exactly as many items as there are fields.
// Object members whose keys match no field are skipped, a repeated known key fails at the repeat,
// and a missing required field fails at the object's end.
Decoded<std::vector<const Value*>> open_record(const Value& value, std::string_view name, std::span<const Field> fields) {
  std::vector<const Value*> out(fields.size(), nullptr);
  if (value.type == Value::Type::Array) {
    if (value.items.size() < fields.size()) {
      return unexpected(DecodeError{fmt::format("invalid length {}, expected struct {} with {} element{}", value.items.size(),
                                                name, fields.size(), fields.size() == 1 ? "" : "s"),
                                    value.end});
    }
    // Too many items reports trailing characters at the array's end.
    if (value.items.size() > fields.size()) return unexpected(DecodeError{"trailing characters", value.end});
    for (std::size_t k = 0; k < fields.size(); ++k) out[k] = &value.items[k];
    return out;
  }
  if (value.type != Value::Type::Object) return unexpected(invalid_type(value, fmt::format("struct {}", name)));
  for (const auto& [key, member] : value.members) {
    for (std::size_t k = 0; k < fields.size(); ++k) {
      if (fields[k].key != key) continue;
      if (out[k]) return unexpected(DecodeError{fmt::format("duplicate field `{}`", key), member.end});
      out[k] = &member;
    }
  }
  for (std::size_t k = 0; k < fields.size(); ++k) {
    if (!out[k] && !fields[k].optional)
      return unexpected(DecodeError{fmt::format("missing field `{}`", fields[k].key), value.end});
  }
  return out;
}

}  // namespace vk::core::json
