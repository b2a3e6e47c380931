/*
 * Checks minisign signatures with libsodium. The public key and the signature each arrive as
 * base64 of a whole minisign text file, which is decoded and split into lines. The key or
 * signature line inside is then decoded again and checked for its algorithm tag, key id and
 * length. verify_signature checks the Ed25519 signature over the data, or over its BLAKE2b hash,
 * then checks the global signature over signature plus trusted comment, and returns that comment.
 */
#include "updater/minisign.hpp"

#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

#include "core/panic.hpp"
#include "core/text.hpp"

namespace vk::updater {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

void ensure_sodium() {
  // call_once runs the initialisation a single time even with concurrent callers, and a failure
  // panics.
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) vk::panic("libsodium could not be initialised");
  });
}

// Strict standard base64 (surrounding white space trimmed).
std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
  ensure_sodium();
  std::string t = core::text::trim(text);
  // Sized above the largest possible decode of the trimmed text; len then gives the real byte
  // count.
  std::vector<unsigned char> out(t.size() / 4 * 3 + 3);
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), t.data(), t.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != t.data() + t.size())
    return std::nullopt;
  out.resize(len);
  return out;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A trailing CR is dropped, so CRLF files split the same way as LF files. No empty part is
    // added after a final newline.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace

std::string key_id_text(const std::array<unsigned char, 8>& id) {
  std::string out;
  // Bytes are printed from the last to the first, each as two upper-case hex digits.
  for (std::size_t i = id.size(); i-- > 0;) out += fmt::format("{:02X}", id[i]);
  return out;
}

Expected<PublicKey, std::string> decode_public_key(std::string_view base64_file) {
  auto file = base64_decode(base64_file);
  if (!file) return unexpected(std::string("Invalid public key: not base64"));
  std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  auto lines = lines_of(text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted))
    return unexpected(std::string("Invalid public key: expected a comment line and a key line"));
  auto raw = base64_decode(lines[1]);
  // The 42 bytes are the two-byte Ed tag, the eight-byte key id and the 32-byte Ed25519 key.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return unexpected(std::string("Invalid public key: the key line is not an Ed25519 minisign key"));
  PublicKey key;
  std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), key.key.begin());
  return key;
}

Expected<std::string, std::string> verify_signature(std::span<const unsigned char> data,
                                                    std::string_view base64_signature, const PublicKey& key) {
  auto fail = [](std::string why) { return unexpected("Signature verification failed: " + why); };
  auto file = base64_decode(base64_signature);
  if (!file) return fail("the signature is not base64");
  std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  auto lines = lines_of(text);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    return fail("the signature is not a minisign signature file");
  auto sig = base64_decode(lines[1]);
  // The 74 bytes are the two-byte algorithm tag, the eight-byte key id and the 64-byte signature.
  if (!sig || sig->size() != 74) return fail("the signature line is malformed");
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) return fail("the trusted comment's signature is malformed");

  // ED marks a signature over a hash of the data, and Ed marks one over the data itself.
  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  if (!prehashed && !((*sig)[0] == 'E' && (*sig)[1] == 'd')) return fail("unsupported signature algorithm");
  std::array<unsigned char, 8> id{};
  std::copy(sig->begin() + 2, sig->begin() + 10, id.begin());
  if (id != key.key_id)
    return fail(fmt::format("the signature was made with key {}, expected key {}", key_id_text(id), key_id_text(key.key_id)));
  const unsigned char* signature = sig->data() + 10;

  int ok;
  if (prehashed) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    // Hashed without a key at the maximum 64-byte output length.
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    ok = crypto_sign_verify_detached(signature, hash.data(), hash.size(), key.key.data());
  } else {
    ok = crypto_sign_verify_detached(signature, data.data(), data.size(), key.key.data());
  }
  if (ok != 0) return fail("the signature does not match the downloaded file");

  // The trusted comment is signed together with the signature, so it cannot be swapped.
  std::string_view comment = lines[2].substr(kTrusted.size());
  // The global signature covers the 64 signature bytes followed by the comment text.
  std::vector<unsigned char> signed_comment(signature, signature + crypto_sign_BYTES);
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key.key.data()) != 0)
    return fail("the trusted comment's signature does not match");
  // The comment is returned only after its own signature has matched.
  return std::string(comment);
}

}  // namespace vk::updater
