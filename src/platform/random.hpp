#pragma once
// Secrets for loopback servers: random tokens from the system's random source.
#include <string>
#include <string_view>

namespace vk::platform {
// `hex_digits` lowercase hexadecimal digits from the system's random source.
std::string random_hex_token(std::size_t hex_digits = 32);
// Compares in full whatever the first difference, so a token cannot be found byte by byte.
bool same_secret(std::string_view a, std::string_view b);
}  // namespace vk::platform
