/*
 * Turns minisign key and signature files into fixed-size structs and back, and signs and checks
 * data with Ed25519 through libsodium. The parsers split the text into lines, decode a Base64 line
 * to an exact byte count and slice it at fixed offsets; the writers join the same fields in the
 * same order. sign and verify build the same two messages: the data or its hash, then the
 * signature bytes followed by the trusted comment. A change to a layout or a message therefore has
 * to be made on both sides.
 */
#include "core/updater/minisign.h"

#include "core/util/base64.h"

#include <cstring>
#include <stdexcept>
#include <vector>

#include <sodium.h>

namespace nimbrel::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// sodium_init returns 1 when the library is already running, so repeated calls are fine and only a
// negative result is a failure.
void ensure_sodium() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not start");
}

// The views point into text, so the caller's buffer must outlive them. A final line break adds no
// empty line: "a\r\nb\n" gives "a" and "b", and empty text gives no lines.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == text.npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// The exact size check is what keeps the parsers' fixed offsets in range.
std::string decoded_line(std::string_view line, std::size_t size, const char* what) {
  auto bytes = decode_base64(line);
  if (!bytes || bytes->size() != size) throw std::runtime_error(std::string("invalid encoding in ") + what);
  return *bytes;
}

// Copies N bytes without checking the length, so from must hold at least N.
template <std::size_t N>
void copy_out(std::array<unsigned char, N>& to, std::string_view from) {
  std::memcpy(to.data(), from.data(), N);
}

std::array<unsigned char, 64> blake2b_512(std::string_view data) {
  std::array<unsigned char, 64> out{};
  crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr,
                     0);
  return out;
}

std::string bytes_of(const auto& a) { return std::string(reinterpret_cast<const char*>(a.data()), a.size()); }

}  // namespace

std::string key_id_hex(const KeyId& id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s;
  // The test comes before the decrement, so the body sees 7 down to 0. Bytes 01 02 03 04 05 06 07
  // 08 give "0807060504030201".
  for (std::size_t i = id.size(); i-- > 0;) {
    s += kHex[id[i] >> 4];
    s += kHex[id[i] & 15];
  }
  return s;
}

std::optional<std::string> decode_base64(std::string_view text) {
  // Line breaks are allowed: `base64` wraps its output unless told not to.
  std::string joined;
  joined.reserve(text.size());
  for (char c : text)
    if (c != '\r' && c != '\n') joined += c;
  return base64_decode(joined);
}

PublicKey parse_public_key(std::string_view file_text) {
  auto ls = lines(file_text);
  if (ls.size() < 2 || !ls[0].starts_with(kUntrusted)) throw std::runtime_error("invalid public key file");
  std::string b = decoded_line(ls[1], 42, "the public key");
  if (b.substr(0, 2) != "Ed") throw std::runtime_error("unsupported public key algorithm");
  PublicKey k;
  copy_out(k.id, std::string_view(b).substr(2, 8));
  copy_out(k.key, std::string_view(b).substr(10, 32));
  return k;
}

// Layout: "Ed", KDF algorithm, "B2", salt (32), opslimit (8), memlimit (8), key id (8), secret
// key (64), BLAKE2b-256 checksum of "Ed" + key id + secret key (32). Only unencrypted keys (KDF 0).
SecretKey parse_secret_key(std::string_view file_text) {
  auto ls = lines(file_text);
  if (ls.size() < 2 || !ls[0].starts_with(kUntrusted)) throw std::runtime_error("invalid secret key file");
  // Adding up the layout puts the key id at 54, the secret key at 62 and the checksum at 126, 158
  // bytes in all.
  std::string b = decoded_line(ls[1], 158, "the secret key");
  if (b.substr(0, 2) != "Ed" || b.substr(4, 2) != "B2") throw std::runtime_error("unsupported secret key algorithm");
  if (b[2] != 0 || b[3] != 0)
    throw std::runtime_error("encrypted secret keys are not supported; make one without a password");
  SecretKey k;
  copy_out(k.id, std::string_view(b).substr(54, 8));
  copy_out(k.key, std::string_view(b).substr(62, 64));
  std::array<unsigned char, 32> sum{};
  // The 72 bytes from offset 54 are the key id and the secret key; the KDF bytes, salt and limits
  // stay outside the checksum.
  std::string checked = "Ed" + b.substr(54, 72);
  crypto_generichash(sum.data(), sum.size(), reinterpret_cast<const unsigned char*>(checked.data()), checked.size(),
                     nullptr, 0);
  // minisign leaves the checksum of a key without a password zero.
  const std::string stored = b.substr(126, 32);
  if (stored != std::string(32, '\0') && std::memcmp(sum.data(), stored.data(), 32) != 0)
    throw std::runtime_error("the secret key's checksum is wrong");
  return k;
}

Signature parse_signature(std::string_view file_text) {
  auto ls = lines(file_text);
  if (ls.size() < 4 || !ls[0].starts_with(kUntrusted) || !ls[2].starts_with(kTrusted))
    throw std::runtime_error("invalid signature file");
  std::string b = decoded_line(ls[1], 74, "the signature");
  Signature s;
  // The case of the second letter decides which message verify rebuilds: the hash for "ED", the
  // data itself for "Ed".
  if (b.substr(0, 2) == "ED") s.prehashed = true;
  else if (b.substr(0, 2) != "Ed") throw std::runtime_error("unsupported signature algorithm");
  copy_out(s.id, std::string_view(b).substr(2, 8));
  copy_out(s.sig, std::string_view(b).substr(10, 64));
  s.trusted_comment = std::string(ls[2].substr(kTrusted.size()));
  // The decoded temporary lives until the end of this statement, so the view passed to copy_out
  // stays valid.
  copy_out(s.global_sig, decoded_line(ls[3], 64, "the global signature"));
  return s;
}

std::string public_key_file(const PublicKey& key) {
  return std::string(kUntrusted) + "minisign public key " + key_id_hex(key.id) + "\n" +
         base64_encode("Ed" + bytes_of(key.id) + bytes_of(key.key)) + "\n";
}

std::string secret_key_file(const SecretKey& key) {
  std::string b = "Ed";
  // Built by count because a "\0\0" literal would end at its first zero byte.
  b += std::string(2, '\0');
  b += "B2";
  b += std::string(48, '\0');  // salt, opslimit and memlimit: unused without a KDF
  b += bytes_of(key.id) + bytes_of(key.key);
  std::array<unsigned char, 32> sum{};
  std::string checked = "Ed" + bytes_of(key.id) + bytes_of(key.key);
  crypto_generichash(sum.data(), sum.size(), reinterpret_cast<const unsigned char*>(checked.data()), checked.size(),
                     nullptr, 0);
  b += bytes_of(sum);
  std::string text =
      std::string(kUntrusted) + "minisign secret key " + key_id_hex(key.id) + "\n" + base64_encode(b) + "\n";
  // Wiped after encoding, since base64_encode reads b. The returned text still carries the key, so
  // the caller has to protect it.
  sodium_memzero(b.data(), b.size());
  return text;
}

std::string signature_file(const Signature& sig, std::string_view untrusted_comment) {
  std::string head = sig.prehashed ? "ED" : "Ed";
  return std::string(kUntrusted) + std::string(untrusted_comment) + "\n" +
         base64_encode(head + bytes_of(sig.id) + bytes_of(sig.sig)) + "\n" + std::string(kTrusted) +
         sig.trusted_comment + "\n" + base64_encode(bytes_of(sig.global_sig)) + "\n";
}

std::pair<PublicKey, SecretKey> generate_key_pair() {
  ensure_sodium();
  PublicKey pk;
  SecretKey sk;
  crypto_sign_keypair(pk.key.data(), sk.key.data());
  // The id is random, not derived from the key. Both halves carry it so that verify can match a
  // signature to its key.
  randombytes_buf(pk.id.data(), pk.id.size());
  sk.id = pk.id;
  return {pk, sk};
}

Signature sign(std::string_view data, const SecretKey& key, std::string_view trusted_comment, bool prehashed) {
  ensure_sodium();
  Signature s;
  s.prehashed = prehashed;
  s.id = key.id;
  s.trusted_comment = std::string(trusted_comment);
  // A line break would push the global signature off the fourth line, where parse_signature reads
  // it.
  if (s.trusted_comment.find('\n') != std::string::npos)
    throw std::runtime_error("the trusted comment holds a line break");
  // Declared outside the branch because signed_bytes may point into it until the signing call.
  std::array<unsigned char, 64> hash{};
  std::string_view signed_bytes = data;
  if (prehashed) {
    hash = blake2b_512(data);
    signed_bytes = std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size());
  }
  crypto_sign_detached(s.sig.data(), nullptr, reinterpret_cast<const unsigned char*>(signed_bytes.data()),
                       signed_bytes.size(), key.key.data());
  // Covers the raw signature followed by the comment without its prefix, which ties the comment to
  // this one signature.
  std::string global = bytes_of(s.sig) + s.trusted_comment;
  crypto_sign_detached(s.global_sig.data(), nullptr, reinterpret_cast<const unsigned char*>(global.data()),
                       global.size(), key.key.data());
  return s;
}

void verify(std::string_view data, const PublicKey& key, const Signature& sig) {
  ensure_sodium();
  // Comparing ids gives a clearer message for a mixed-up key; the proof comes from the two
  // signature checks below.
  if (key.id != sig.id)
    throw std::runtime_error("The signature was created with a different key than the one provided");
  std::array<unsigned char, 64> hash{};
  std::string_view signed_bytes = data;
  if (sig.prehashed) {
    hash = blake2b_512(data);
    signed_bytes = std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size());
  }
  if (crypto_sign_verify_detached(sig.sig.data(), reinterpret_cast<const unsigned char*>(signed_bytes.data()),
                                  signed_bytes.size(), key.key.data()) != 0)
    throw std::runtime_error("The signature verification failed");
  // Must join the same bytes in the same order as sign. The trusted comment can be relied on only
  // once this check has passed.
  std::string global = bytes_of(sig.sig) + sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_sig.data(), reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.key.data()) != 0)
    throw std::runtime_error("The trusted comment's signature verification failed");
}

}  // namespace nimbrel::minisign
