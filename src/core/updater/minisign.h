#pragma once
// The minisign file formats over libsodium: public and (unencrypted) secret key files, and
// signature files with a trusted comment.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel::minisign {

using KeyId = std::array<unsigned char, 8>;

struct PublicKey {
  KeyId id{};
  std::array<unsigned char, 32> key{};
};

struct SecretKey {
  KeyId id{};
  std::array<unsigned char, 64> key{};  // libsodium's Ed25519 secret key (seed and public key)
};

struct Signature {
  bool prehashed = false;  // "ED": the signature is over the BLAKE2b-512 hash of the data
  KeyId id{};
  std::array<unsigned char, 64> sig{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_sig{};
};

// The key id as minisign prints it: 16 upper-case hex digits, last byte first.
std::string key_id_hex(const KeyId& id);
// Standard Base64 with padding; nothing when it is not.
std::optional<std::string> decode_base64(std::string_view text);

// Parsers throw std::runtime_error naming what is wrong.
PublicKey parse_public_key(std::string_view file_text);
SecretKey parse_secret_key(std::string_view file_text);
Signature parse_signature(std::string_view file_text);

std::string public_key_file(const PublicKey& key);
std::string secret_key_file(const SecretKey& key);
std::string signature_file(const Signature& sig, std::string_view untrusted_comment);

std::pair<PublicKey, SecretKey> generate_key_pair();
Signature sign(std::string_view data, const SecretKey& key, std::string_view trusted_comment, bool prehashed);
// Throws std::runtime_error with the verifier's text.
void verify(std::string_view data, const PublicKey& key, const Signature& sig);

}  // namespace nimbrel::minisign
