// Many random and mutated texts through the strict reader and the record decoder: no crash, no
// valid JSON refused (beyond our two limits), no invalid JSON accepted, the tree as the reference
// reader sees it, and every error text ending with a place that lies inside the text.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <regex>

#include <fmt/format.h>

#include "core/json.hpp"

namespace {
using vk::core::json::Value;

std::optional<std::string> check_position(std::string_view text, const std::string& error) {
  static const std::regex tail(R"(^([^\n]+) at line (\d+) column (\d+)$)");
  std::smatch m;
  if (!std::regex_match(error, m, tail)) return "error text without position: " + error;
  const std::size_t line = std::stoul(m[2].str());
  const std::size_t column = std::stoul(m[3].str());
  std::size_t start = 0;
  for (std::size_t l = 1; l < line; ++l) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) return "line past the text: " + error;
    start = nl + 1;
  }
  const std::size_t end = std::min(text.find('\n', start), text.size());
  if (line == 0 || column > end - start + 1) return "column past its line: " + error;
  return std::nullopt;
}

// A small record as the commands decode theirs: a text, a number, an optional boolean and a list.
struct Sample {
  std::string name;
  double speed = 0;
  std::optional<bool> flag;
  std::vector<std::uint32_t> items;
};

vk::core::json::Decoded<Sample> decode_sample(const Value& v) {
  namespace json = vk::core::json;
  static constexpr json::Field fields[] = {{"name"}, {"speed"}, {"flag", true}, {"items"}};
  auto opened = json::open_record(v, "Sample", fields);
  if (!opened) return vk::unexpected(std::move(opened).error());
  const auto& f = *opened;
  Sample s;
  auto name = json::as_string(*f[0]);
  if (!name) return vk::unexpected(name.error());
  s.name = *name;
  auto speed = json::as_f64(*f[1]);
  if (!speed) return vk::unexpected(speed.error());
  s.speed = *speed;
  if (f[2] && !f[2]->is_null()) {
    auto flag = json::as_bool(*f[2]);
    if (!flag) return vk::unexpected(flag.error());
    s.flag = *flag;
  }
  auto items = json::as_list<std::uint32_t>(*f[3], json::as_u32);
  if (!items) return vk::unexpected(items.error());
  s.items = *items;
  return s;
}

struct Outcome {
  std::optional<std::string> broken;  // the first property that does not hold
  bool parsed = false;
  bool decoded = false;
};

Outcome check(std::string_view text) {
  namespace json = vk::core::json;
  Outcome out;
  auto parsed = json::parse(text);
  const bool reference_accepts = nlohmann::json::accept(text);
  if (!parsed) {
    out.broken = check_position(text, parsed.error());
    // Refusing valid JSON is allowed only for the two limits of our own.
    const bool own_limit =
        parsed.error().starts_with("recursion limit exceeded") || parsed.error().starts_with("number out of range");
    if (!out.broken && reference_accepts && !own_limit) out.broken = "valid JSON refused: " + parsed.error();
    return out;
  }
  out.parsed = true;
  if (!reference_accepts) {
    out.broken = "invalid JSON accepted";
    return out;
  }
  // The tree holds what the text says (a key given twice: the last one, as the reference keeps).
  if (nlohmann::json(parsed->to_json()) != nlohmann::json::parse(text)) {
    out.broken = "tree differs from the reference";
    return out;
  }
  // What we write reads back to the same tree.
  auto again = json::parse(json::compact(parsed->to_json()));
  if (!again || again->to_json() != parsed->to_json()) {
    out.broken = "written form does not read back";
    return out;
  }
  auto decoded = json::read<Sample>(text, decode_sample);
  out.decoded = decoded.has_value();
  if (!decoded) out.broken = check_position(text, decoded.error());
  return out;
}

const std::vector<std::string> kSeeds = {
    R"({"name":"Fast","speed":2,"flag":true,"items":[1,2,3]})",
    R"(["Slow",0.5,null,[]])",
    "{\n  \"name\": \"caf\\u00e9 \\ud83d\\ude00\",\n  \"speed\": 1.25e0,\n  \"items\": [4294967295]\n}",
    R"({"name":"x","speed":-0,"items":[0],"name":"y"})",
    R"({"extra":{"deep":[[[{"a":null}]]]},"name":"","speed":1E-400,"items":[]})",
    R"(["a",1e308,false,[1,2],"too many"])",
    R"({"name":"\"\\\/\b\f\n\r\t","speed":18446744073709551616,"items":[-1]})",
    "[\"\xc3\xa9\",3,true,[7]]",
    "  {\"items\":[1],\"speed\":-12.5,\"name\":\"z\"}  \n",
};

// Bytes that steer the reader into its interesting branches.
constexpr std::string_view kAlphabet = "{}[]\",:\\/-+.0123456789eEtrufalsn \n\t\r\x01\x7f\xc3\xa9\xed\xa0\x80\xf0\x9f\x98\x80ubx";

std::string mutate(std::string s, std::mt19937& rng) {
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int k = 0; k < edits; ++k) {
    const std::size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (rng() % 6) {
      case 0:
        if (at < s.size()) s[at] = kAlphabet[rng() % kAlphabet.size()];
        break;
      case 1:
        if (at < s.size()) s.erase(at, 1 + rng() % 3);
        break;
      case 2: s.insert(at, 1, kAlphabet[rng() % kAlphabet.size()]); break;
      case 3: s.resize(at); break;
      case 4: {
        const std::size_t from = s.empty() ? 0 : rng() % s.size();
        s.insert(at, s.substr(from, 1 + rng() % 8));
        break;
      }
      default:
        if (at < s.size()) s[at] = static_cast<char>(rng() % 256);
        break;
    }
  }
  return s;
}

TEST(JsonFuzzTest, MutatedRecordsKeepEveryProperty) {
  std::mt19937 rng(20261213);
  for (const auto& seed : kSeeds) ASSERT_EQ(check(seed).broken, std::nullopt) << seed;
  int parsed = 0, decoded = 0;
  constexpr int kRuns = 40'000;
  for (int i = 0; i < kRuns; ++i) {
    const std::string text = mutate(kSeeds[rng() % kSeeds.size()], rng);
    const Outcome o = check(text);
    ASSERT_EQ(o.broken, std::nullopt) << ::testing::PrintToString(text);
    parsed += o.parsed;
    decoded += o.decoded;
  }
  // The mutations must leave enough texts whole to exercise the tree and the decoder.
  EXPECT_GT(parsed, kRuns / 20);
  EXPECT_GT(decoded, kRuns / 100);
}

TEST(JsonFuzzTest, RandomTextsKeepEveryProperty) {
  std::mt19937 rng(7);
  for (int i = 0; i < 40'000; ++i) {
    std::string text(rng() % 24, ' ');
    for (char& c : text) c = kAlphabet[rng() % kAlphabet.size()];
    ASSERT_EQ(check(text).broken, std::nullopt) << ::testing::PrintToString(text);
  }
}

// Nesting far past the limit is refused without exhausting the stack.
TEST(JsonFuzzTest, HugeNestingIsRefusedQuietly) {
  for (const std::string open : {"[", "{\"a\":", "[{\"a\":"}) {
    std::string text;
    for (int i = 0; i < 200'000; ++i) text += open;
    EXPECT_EQ(check(text).broken, std::nullopt);
  }
}

}  // namespace
