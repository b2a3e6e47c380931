#pragma once
// minisign signatures (Ed25519, plain "Ed" or BLAKE2b-512 prehashed "ED"), verified with libsodium.
// Keys and signatures travel as base64 of the whole minisign file text.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/expected.hpp"

namespace vk::updater {

struct PublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

// Decodes base64 of a minisign public-key file.
Expected<PublicKey, std::string> decode_public_key(std::string_view base64_file);
// The key id as minisign prints it (16 upper-case hex digits).
std::string key_id_text(const std::array<unsigned char, 8>& id);

// Checks `data` against base64 of a minisign signature file: the key id, the signature over the
// data (or its BLAKE2b-512 hash), and the global signature over the trusted comment. Answers the
// trusted comment, which is as authentic as the data once this succeeds.
Expected<std::string, std::string> verify_signature(std::span<const unsigned char> data,
                                                    std::string_view base64_signature, const PublicKey& key);

}  // namespace vk::updater
