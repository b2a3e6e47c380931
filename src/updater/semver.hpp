#pragma once
// Semantic versions (SemVer 2.0.0 syntax) and the policy that decides which release may replace
// the running one.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.hpp"

namespace vk::updater {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // dot-separated pre-release identifiers; empty: none
  std::vector<std::string> build;  // dot-separated build metadata identifiers; empty: none
  bool operator==(const Version&) const = default;
  // The canonical text form: 1.2.0-beta.1+7.
  std::string text() const;
};

// Parses the whole text; the error says what was wrong and where (for example
// "unexpected character 'x' after patch version number").
Expected<Version, std::string> parse_version(std::string_view text);

// SemVer precedence of pre-release identifiers: none ranks above any.
std::strong_ordering compare_pre(const std::vector<std::string>& a, const std::vector<std::string>& b);
// Our own order of build metadata: none ranks below any; equal numbers rank by digit count.
std::strong_ordering compare_build(const std::vector<std::string>& a, const std::vector<std::string>& b);

// Whether `remote` may replace `current`: never across major versions, except out of major 0;
// within a major, only a greater minor, patch, pre-release or build metadata (in that order).
bool is_update_allowed(const Version& current, const Version& remote);

}  // namespace vk::updater
