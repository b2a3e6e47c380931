/*
 * Tests the three number forms, the compact and pretty writers, and the strict reader: syntax,
 * depth and value limits, and decoding records through `open_record` and the `as_*` helpers.
 * Reader errors are compared as whole texts, so each expected line and column pins down where the
 * reader puts positions: column 0 stands before a line's first character, and record faults point
 * at the last character of the offending value.
 */
#include "core/json.hpp"

#include <gtest/gtest.h>

namespace vk::core::json {
namespace {

// A null expected form in a case means that form is not checked for that value.
TEST(JsonNumbersTest, ThreeForms) {
  struct Case {
    double v;
    const char* record;
    const char* plain;
    const char* label;
  };
  // 5e-324 written plainly is "0." followed by 323 zeros and then "5".
  const std::string zeros_323(323, '0');
  // The largest double written plainly is these 17 digits followed by 292 zeros, 309 digits in
  // all.
  const std::string max_plain = "17976931348623157" + std::string(292, '0');
  const Case cases[] = {
      {2.0, "2.0", "2", "2"},
      {1.5, "1.5", "1.5", "1.5"},
      {0.25, "0.25", "0.25", "0.25"},
      {1.00004, "1.00004", "1.00004", "1"},
      {0.66666, "0.66666", "0.66666", "0.6667"},
      {1.23456, "1.23456", "1.23456", "1.2346"},
      {0.1, "0.1", "0.1", "0.1"},
      {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004", "0.3"},
      // Long mantissas come back with exactly the digits that were given.
      {3.07087330681199, "3.07087330681199", "3.07087330681199", "3.0709"},
      {2.0000000000000004, "2.0000000000000004", "2.0000000000000004", "2"},
      {-1.25, "-1.25", "-1.25", "-1.25"},
      {1e-5, "0.00001", "0.00001", "0"},
      {1e-7, "1e-7", "0.0000001", "0"},
      {123456789012345.0, "123456789012345.0", "123456789012345", "123456789012345"},
      {1e15, "1000000000000000.0", "1000000000000000", "1000000000000000"},
      {1e16, "1e16", "10000000000000000", "10000000000000000"},
      {1e21, "1e21", "1000000000000000000000", "1000000000000000000000"},
      {1e23, "1e23", "100000000000000000000000", nullptr},
      {1.5e300, "1.5e300", nullptr, nullptr},
      {1e308, "1e308", nullptr, nullptr},
  };
  // For example, 1.00004 rounds to 1.0000 at four decimals, and dropping the zeros and the point
  // leaves "1". 1e-5 stays plain because exponents start only below it, and 1e15 keeps ".0"
  // because the exponent form starts at 1e16.
  for (const auto& c : cases) {
    EXPECT_EQ(record_number(c.v), c.record) << c.record;
    if (c.plain) {
      EXPECT_EQ(plain_number(c.v), c.plain) << c.record;
    }
    if (c.label) {
      EXPECT_EQ(label_number(c.v), c.label) << c.record;
    }
  }
  // Both ends of the range.
  EXPECT_EQ(record_number(5e-324), "5e-324");
  EXPECT_EQ(plain_number(5e-324), "0." + zeros_323 + "5");
  EXPECT_EQ(record_number(2.2250738585072014e-308), "2.2250738585072014e-308");
  EXPECT_EQ(record_number(1.7976931348623157e308), "1.7976931348623157e308");
  EXPECT_EQ(plain_number(1.7976931348623157e308), max_plain);
  EXPECT_EQ(plain_number(1e308), "1" + std::string(308, '0'));
  EXPECT_EQ(record_number(0.0), "0.0");
  EXPECT_EQ(record_number(-0.0), "-0.0");
  EXPECT_EQ(record_number(std::nan("")), "null");
  EXPECT_EQ(record_number(-INFINITY), "null");
  // Every record form reads back to the same value, through our reader and another one.
  for (double v : {5e-324, 1e-7, 0.1, 3.07087330681199, 1e21, 1.7976931348623157e308, -2.5e-10}) {
    // Each value is read back both by `parse` and by nlohmann's own parser.
    EXPECT_EQ(parse(record_number(v)).value().number, v) << record_number(v);
    EXPECT_EQ(Json::parse(record_number(v)).get<double>(), v) << record_number(v);
  }
  // Ties go to even only when the binary value sits exactly on the tie.
  EXPECT_EQ(label_number(1.00005), "1.0001");  // 1.00005 is slightly above the tie in binary
  EXPECT_EQ(label_number(0.03125), "0.0312");  // exact tie → even
}

TEST(JsonWriterTest, PrettyAndCompactKeepKeyOrder) {
  // The keys are inserted as z, a, e, and the ordered JSON keeps that order instead of sorting
  // them.
  Json v = Json::object();
  v["z"] = 1;
  v["a"] = Json::array({2.0, nullptr});
  v["e"] = Json::array();
  // The integer 1 stays "1" while the double 2.0 gets ".0". An empty array is written "[]" even in
  // pretty form.
  EXPECT_EQ(compact(v), R"({"z":1,"a":[2.0,null],"e":[]})");
  EXPECT_EQ(pretty(v), "{\n  \"z\": 1,\n  \"a\": [\n    2.0,\n    null\n  ],\n  \"e\": []\n}");

  // Doubles anywhere in a record take the shortest form; texts are escaped as before.
  Json r = Json::object();
  r["speed"] = 3.07087330681199;
  r["list"] = Json::array({1e308, 5e-324, Json::object()});
  r["text"] = "tab\t\x01\"\\é";
  r["n"] = -3;
  EXPECT_EQ(compact(r), R"({"speed":3.07087330681199,"list":[1e308,5e-324,{}],"text":"tab\t\u0001\"\\é","n":-3})");
  EXPECT_EQ(pretty(r), "{\n  \"speed\": 3.07087330681199,\n  \"list\": [\n    1e308,\n    5e-324,\n    {}\n  ],\n"
                       "  \"text\": \"tab\\t\\u0001\\\"\\\\é\",\n  \"n\": -3\n}");
  // A text that is not UTF-8 is replaced, or refused when the caller asks for that.
  Json bad = Json::array({std::string("a\xFF")});
  // The faulty byte becomes the three bytes of U+FFFD.
  EXPECT_EQ(compact(bad), "[\"a\xEF\xBF\xBD\"]");
  EXPECT_THROW(pretty(bad, InvalidText::Refuse), Json::type_error);
}

// Positions mark the character where the fault is found. For example, in "[1,]" the `]` is at
// column 4, and in "[1e999]" the number ends at column 6.
TEST(JsonReaderTest, SyntaxRefusals) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"a\":1} x", "trailing characters at line 1 column 9"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\n  \"a\": tru\n}", "expected ident at line 3 column 0"},
      {"[1e999]", "number out of range at line 1 column 6"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(JsonReaderTest, DepthLimit) {
  // 128 nested arrays are accepted. With 129, the error points at the 129th `[`.
  std::string ok(128, '['), too_deep(129, '[');
  ok += std::string(128, ']');
  too_deep += std::string(129, ']');
  EXPECT_TRUE(parse(ok));
  auto r = parse(too_deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 129");
}

// A reader may cap the number of values a text holds (each costs a tree node whatever its size in
// the text): the whole, every item and every member count; the first one beyond is refused where
// it starts.
TEST(JsonReaderTest, ValueLimit) {
  struct Case {
    std::string text;
    std::size_t max_values;
    std::string error;  // empty: read
  };
  // "[0,0,0]" holds 4 values, the array and its three items, so a limit of 3 refuses the third 0
  // at column 6. The object case counts 3 values: the object, {} and []. With a limit of 2, the []
  // starting at column 13 is refused.
  const Case cases[] = {
      {"[0,0,0]", 4, ""},
      {"[0,0,0]", 3, "more than 3 values at line 1 column 6"},
      {R"({"a":{},"b":[]})", 3, ""},
      {R"({"a":{},"b":[]})", 2, "more than 2 values at line 1 column 13"},
      {"[\n 1,\n 2]", 2, "more than 2 values at line 3 column 2"},
      {"7", 1, ""},
      {"7", 0, "more than 0 values at line 1 column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " at most " + std::to_string(c.max_values));
    auto r = parse(c.text, c.max_values);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// The note field is optional, so it can exercise both a missing member and a null one.
struct Pair {
  std::string name;
  double speed;
  std::optional<std::string> note;
};

// The indexes into the pointer list follow the order of `kFields`. Only index 2 can be nullptr,
// because `open_record` refuses a missing member that is not optional, so dereferencing indexes 0
// and 1 relies on that refusal.
Decoded<Pair> decode_pair(const Value& v) {
  static constexpr Field kFields[] = {{"name"}, {"speed"}, {"note", true}};
  auto f = open_record(v, "Pair", kFields);
  if (!f) return unexpected(f.error());
  auto name = as_string(*(*f)[0]);
  if (!name) return unexpected(name.error());
  auto speed = as_f64(*(*f)[1]);
  if (!speed) return unexpected(speed.error());
  auto note = as_opt_string((*f)[2]);
  if (!note) return unexpected(note.error());
  return Pair{*name, *speed, *note};
}

TEST(JsonReaderTest, RecordFromObjectOrArray) {
  // The unknown "extra" member is skipped, nested content included. The integer 2 is accepted as
  // f64, and the missing note gives no value.
  auto a = read<Pair>(R"({"speed":2,"extra":{"x":[1]},"name":"n"})", decode_pair);
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->name, "n");
  EXPECT_EQ(a->speed, 2.0);
  EXPECT_FALSE(a->note);
  // In array form the values come in key order, and a null note gives no value.
  auto b = read<Pair>(R"(["n", 1.5, null])", decode_pair);
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(b->speed, 1.5);
}

TEST(JsonReaderTest, RecordRefusals) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Record faults point at the last character of the value concerned. The repeated "name" is
  // reported where its value "b" ends (column 32). A missing field or a short array is reported at
  // the closing bracket, and a fourth array item is reported as trailing characters at the array's
  // end (column 17).
  const Case cases[] = {
      {R"({"name":"a","speed":1,"name":"b"})", "duplicate field `name` at line 1 column 32"},
      {R"(["a", 1])", "invalid length 2, expected struct Pair with 3 elements at line 1 column 8"},
      {R"(["a", 1, null, 4])", "trailing characters at line 1 column 17"},
      {R"({"name":"a"})", "missing field `speed` at line 1 column 12"},
      {R"({"name":"a","speed":"2"})", "invalid type: string \"2\", expected f64 at line 1 column 23"},
      {R"(5)", "invalid type: integer `5`, expected struct Pair at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto r = read<Pair>(c.text, decode_pair);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

TEST(JsonReaderTest, StringsAndNumbers) {
  // The surrogate-pair escape must combine into a single character. 18446744073709551615 is the
  // largest magnitude that fits 64 bits, and the exponent in 1.5e2 makes it Float even though it
  // is whole.
  auto r = parse(R"(["\u00e9\ud83d\ude00\n", -0, 18446744073709551615, -9223372036854775808, 1.5e2])");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->items[0].string, "é😀\n");
  EXPECT_EQ(r->items[2].type, Value::Type::Integer);
  EXPECT_EQ(r->items[2].magnitude, 18446744073709551615ull);
  EXPECT_EQ(r->items[3].to_json().get<std::int64_t>(), INT64_MIN);
  EXPECT_EQ(r->items[4].type, Value::Type::Float);
  EXPECT_EQ(r->items[4].number, 150.0);
  // A string holding a byte that is not valid UTF-8 is refused by the reader.
  EXPECT_FALSE(parse("\"\xFF\""));
  static constexpr std::string_view kKinds[] = {"builtIn", "custom"};
  // The message lists every variant name, joined by "or" in this two-name case.
  auto bad = as_variant(parse("\"other\"").value(), kKinds);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "unknown variant `other`, expected `builtIn` or `custom`");
}

}  // namespace
}  // namespace vk::core::json
