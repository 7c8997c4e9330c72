#pragma once
// Downloads one image for the image cache, on the calling thread. Only our own serialisation of the
// checked URL reaches curl, and the connection is pinned to the addresses we resolved and checked,
// so curl can never read another host out of the URL text or the DNS than the one we refused or
// allowed. Redirects are followed here, each target checked again. A proxy from the environment is
// chosen here too, by curl's own rules, and handed to curl, so that we know which address each
// connection must reach.
#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/image_cache/image_cache.h"

namespace nimbrel::net {

// Numeric addresses ("192.0.2.1", "2001:db8::1") of a domain name; empty when it does not resolve.
using Resolver = std::function<std::vector<std::string>(const std::string& host)>;
// The system's lookup, given up (none) after `limit` or once `stop` is requested.
std::optional<std::vector<std::string>> system_resolve(const std::string& host, std::chrono::milliseconds limit,
                                                       const std::stop_token& stop = {});

// A variable of the process environment; none when unset.
using Environment = std::function<std::optional<std::string>(const char* name)>;
std::optional<std::string> process_environment(const char* name);

struct ImageDownloadOptions {
  std::chrono::milliseconds connect_timeout{15'000};  // also bounds each name lookup
  std::chrono::milliseconds idle_timeout{30'000};     // no byte for this long ends the request
  std::chrono::milliseconds total_timeout{120'000};
  int max_redirects = 10;
  Resolver resolve;                               // empty: system_resolve
  Environment environment = process_environment;  // where the proxy settings are read
  std::string ca_pem;                             // trusted roots in PEM; empty means the built-in list
  std::stop_token stop;                           // once requested, the download ends at once with "cancelled"
};

// The failure of a download ended through `stop`.
inline constexpr const char* kCancelledText = "cancelled";

image_cache::Result download_image(const url::Url& url, const std::optional<std::string>& trusted_host, std::size_t cap,
                                   const ImageDownloadOptions& options = {});

inline image_cache::Downloader image_downloader(ImageDownloadOptions options = {}) {
  return [options = std::move(options)](const url::Url& url, const std::optional<std::string>& trusted_host,
                                        std::size_t cap) { return download_image(url, trusted_host, cap, options); };
}

}  // namespace nimbrel::net
