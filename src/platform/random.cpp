/*
 * Builds tokens from std::random_device, taking up to eight lowercase hex digits from each draw,
 * four bits at a time. same_secret ORs the XOR of every byte pair, so the loop runs the full
 * length whatever the first difference.
 */
#include "platform/random.hpp"

#include <random>

namespace vk::platform {

std::string random_hex_token(std::size_t hex_digits) {
  // std::random_device reads the kernel's random source here (getrandom / /dev/urandom).
  std::random_device rd;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string t;
  t.reserve(hex_digits);
  while (t.size() < hex_digits) {
    unsigned v = rd();
    // Ten digits take two draws: eight digits from the first and two from the second.
    for (int k = 0; k < 8 && t.size() < hex_digits; ++k, v >>= 4) t += kHex[v & 0xF];
  }
  return t;
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  return diff == 0;
}

}  // namespace vk::platform
