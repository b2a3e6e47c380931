#pragma once
// JSON conventions shared by every record of the program.
//
// Writers: records are built as ordered JSON (keys in the record's order) and written compact or
// pretty (two-space indent). Doubles are written in the shortest round-trip form, whole values with
// ".0", values that are not finite as null.
//
// Strict reader: `parse` builds a tree that remembers where each value ends, so that record
// decoding can say where a fault lies. Error texts follow the form "<what> at line L column C".
// Records are decoded with `open_record`, which accepts an object (unknown keys skipped, a named key
// given twice refused) or an array of the values in key order.
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/expected.hpp"

namespace vk::core::json {

using Json = nlohmann::ordered_json;

// ---- writers -------------------------------------------------------------------------------
// What a writer does with a text that is not valid UTF-8: replace the faulty bytes by U+FFFD, or
// refuse the value (the writer then throws Json::type_error, which a data file reports as its
// encoding failure).
enum class InvalidText { Replace, Refuse };
std::string compact(const Json& value, InvalidText invalid = InvalidText::Replace);
std::string pretty(const Json& value, InvalidText invalid = InvalidText::Replace);

// ---- number forms --------------------------------------------------------------------------
// Records: shortest round-trip decimal, whole values with ".0", null when not finite; an exponent
// (without "+") only below 1e-5 and from 1e16 on.
std::string record_number(double value);
// Filters, messages and logs: shortest round-trip decimal without exponent and without ".0".
std::string plain_number(double value);
// Output names: four decimals (ties to even, exact from the binary value), trailing zeros and
// point removed ("1.5", "0.6667", "1").
std::string label_number(double value);

// ---- strict reader -------------------------------------------------------------------------
struct Position {
  std::size_t line = 1;
  std::size_t column = 0;
};

class Value {
 public:
  enum class Type { Null, Bool, Integer, Float, String, Array, Object };

  Type type = Type::Null;
  bool boolean = false;
  // Integer: a number written without fraction or exponent that fits 64 bits.
  bool negative = false;
  std::uint64_t magnitude = 0;  // Integer: absolute value
  double number = 0.0;          // Integer and Float: the value as a double
  std::string string;
  std::vector<Value> items;                            // Array
  std::vector<std::pair<std::string, Value>> members;  // Object, in document order
  Position end;  // the last character of the value

  bool is_null() const { return type == Type::Null; }
  bool is_number() const { return type == Type::Integer || type == Type::Float; }
  // The member named `key` (the first one when given twice), or nullptr.
  const Value* find(std::string_view key) const;
  // The value as generic JSON (integers stay integers).
  Json to_json() const;
  // How a mismatched value is named in reader errors: `string "x"`, `integer `2``,
  // `floating point `1.5``, `boolean `true``, `null`, `map`, `sequence`.
  std::string describe() const;
};

// Parse a whole text; anything but white space after the value is refused, as is nesting deeper
// than 128 levels or more than `max_values` values (every array item and object member counts,
// as does the whole). The error text ends with " at line L column C".
Expected<Value, std::string> parse(std::string_view text,
                                   std::size_t max_values = std::numeric_limits<std::size_t>::max());

struct DecodeError {
  std::string message;  // without position
  Position at;
  std::string text() const;  // message + " at line L column C"
};
template <class T>
using Decoded = Expected<T, DecodeError>;

DecodeError invalid_type(const Value& value, std::string_view expected);

Decoded<std::string> as_string(const Value& value);
Decoded<double> as_f64(const Value& value);  // any JSON number
Decoded<bool> as_bool(const Value& value);
Decoded<std::int64_t> as_i64(const Value& value);
Decoded<std::uint32_t> as_u32(const Value& value);
// Optional members: a missing member (nullptr) or null gives no value.
Decoded<std::optional<std::string>> as_opt_string(const Value* value);
Decoded<std::optional<std::uint32_t>> as_opt_u32(const Value* value);
// A unit enum written as its variant name: "unknown variant `x`, expected `a` or `b`".
Decoded<std::size_t> as_variant(const Value& value, std::span<const std::string_view> names);
// A list: each element decoded by `item`.
template <class T, class F>
Decoded<std::vector<T>> as_list(const Value& value, F&& item) {
  if (value.type != Value::Type::Array) return unexpected(invalid_type(value, "a sequence"));
  std::vector<T> out;
  out.reserve(value.items.size());
  for (const Value& v : value.items) {
    auto r = item(v);
    if (!r) return unexpected(std::move(r).error());
    out.push_back(std::move(r).value());
  }
  return out;
}

struct Field {
  std::string_view key;
  bool optional = false;  // may be missing (or null) in the object form
};

// Opens `value` as the record `name` ("Preset" → "struct Preset") with `fields` in key order.
// Answers one pointer per field (nullptr for a missing optional member).
Decoded<std::vector<const Value*>> open_record(const Value& value, std::string_view name,
                                               std::span<const Field> fields);

// Parse `text` (at most `max_values` values, as `parse`) and decode it with `decode`; the error is
// the reader's full text.
template <class T, class F>
Expected<T, std::string> read(std::string_view text, F&& decode,
                              std::size_t max_values = std::numeric_limits<std::size_t>::max()) {
  auto parsed = parse(text, max_values);
  if (!parsed) return unexpected(std::move(parsed).error());
  Decoded<T> d = decode(parsed.value());
  if (!d) return unexpected(d.error().text());
  return std::move(d).value();
}

}  // namespace vk::core::json
