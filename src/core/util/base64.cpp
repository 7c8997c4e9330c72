/*
 * Converts between bytes and Base64 text with OpenSSL's block functions, sizing each output buffer
 * up front and then trimming it to the bytes really produced.
 */
#include "core/util/base64.h"

#include <openssl/evp.h>

#include <algorithm>

namespace nimbrel {

std::string base64_encode(std::string_view bytes) {
  // Each started group of three bytes takes four characters, so 4 bytes give 8. EVP_EncodeBlock
  // also writes a closing NUL, which lands on the string's own terminator.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  auto alphabet = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  };
  // EVP_DecodeBlock alone would let white space and stray padding through.
  if (!std::all_of(text.begin(), text.end() - static_cast<std::ptrdiff_t>(pad), alphabet)) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts each '=' as a zero byte: "TQ==" gives n = 3, and taking off pad = 2
  // leaves "M".
  out.resize(static_cast<std::size_t>(n) - pad);
  return out;
}

}  // namespace nimbrel
