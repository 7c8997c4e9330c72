#pragma once
// The image cache's rules: which image URLs may be fetched, where their files live, and the reply.
// Image URLs come from anyone who can post to the server and are fetched with no user action, so
// loopback, unspecified and link-local hosts are refused unless they are the trusted host.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/url/url.h"

namespace nimbrel::image_cache {

inline constexpr std::size_t kMediaCap = 15'728'640;
inline constexpr std::size_t kIconCap = 5'242'880;

bool blocked_ipv4(std::uint32_t address);
bool blocked_ipv6(const std::array<std::uint16_t, 8>& address);
// The host refused by itself: a loopback, unspecified or link-local address, or a localhost name.
bool blocked_host(const url::Host& host);
// The trusted host equals the host key or the host alone, byte for byte.
bool trusted(const url::Url& url, const std::optional<std::string>& trusted_host);
std::string blocked_host_text(std::string_view host);

// Parses `text` and checks scheme and host: the URL, or the failure's text. `text` is never empty.
std::variant<url::Url, std::string> check_url(std::string_view text, const std::optional<std::string>& trusted_host,
                                              const url::Url* base = nullptr);

// "http 404 Not Found"; a code without a standard phrase gets "<unknown status code>".
std::string http_status_text(long status);
std::string too_large_text(std::uint64_t length, std::size_t cap);
// Lower-case hexadecimal SHA-256 of the URL text exactly as given.
std::string cache_file_name(std::string_view url_text);
std::string data_url(std::string_view bytes);

// A text that is either the answer (`ok`) or the failure's message.
struct Result {
  bool ok = false;
  std::string text;
  static Result success(std::string text) { return {true, std::move(text)}; }
  static Result failure(std::string text) { return {false, std::move(text)}; }
};

// Downloads the checked URL: the body, or the failure's text. Follows redirects, checking each
// target with `check_url`, and counts `cap` while the body arrives.
using Downloader =
    std::function<Result(const url::Url& url, const std::optional<std::string>& trusted_host, std::size_t cap)>;

struct CacheEnv {
  std::optional<std::filesystem::path> root;  // none: the user's cache folder is unknown
  Downloader download;
};

// The data URL of the image, or the failure's text.
Result fetch_cached_image(const CacheEnv& env, std::string_view url_text,
                          const std::optional<std::string>& trusted_host, std::string_view subfolder, std::size_t cap);

}  // namespace nimbrel::image_cache
