#include "net/image_download.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "net/trust_store.h"

namespace nimbrel::net {
namespace {

using image_cache::Result;

bool address_blocked(const std::string& text) {
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return image_cache::blocked_ipv4(ntohl(v4.s_addr));
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    std::array<std::uint16_t, 8> pieces{};
    for (int i = 0; i < 8; ++i)
      pieces[i] = static_cast<std::uint16_t>((v6.s6_addr[2 * i] << 8) | v6.s6_addr[2 * i + 1]);
    return image_cache::blocked_ipv6(pieces);
  }
  return true;  // not an address we can judge
}

// Normalised so that the address curl reports compares equal to the one we resolved.
std::string canonical_address(const std::string& text) {
  char out[INET6_ADDRSTRLEN] = {};
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return inet_ntop(AF_INET, &v4, out, sizeof out);
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) return inet_ntop(AF_INET6, &v6, out, sizeof out);
  return text;
}

// Whether curl may be sending this request through a proxy from the environment. The proxy then
// makes the connection to the image's host, and our check of the names above is what remains.
bool proxy_in_environment() {
  for (const char* name : {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
    if (const char* v = std::getenv(name); v && *v) return true;
  return false;
}

struct Hop {
  std::size_t cap = 0;
  long status = 0;
  std::string location;
  std::string body;
  std::optional<std::uint64_t> too_large;
  bool stopped = false;  // we ended the transfer on purpose (a body we do not want)
  bool check_connection = false;
  std::vector<std::string> allowed;  // canonical addresses we checked
  std::string host;
  bool refused_connection = false;
  std::chrono::milliseconds idle{0};
  std::chrono::steady_clock::time_point last_data = std::chrono::steady_clock::now();
  curl_off_t last_total = -1;
  bool idle_too_long = false;
};

bool header_is(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
  return true;
}

std::string_view header_value(std::string_view line, std::size_t name_size) {
  line.remove_prefix(name_size + 1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' ' || line.back() == '\t'))
    line.remove_suffix(1);
  return line;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    auto space = line.find(' ');
    hop.status = space == line.npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    hop.location.clear();
  } else if (header_is(line, "location")) {
    hop.location = std::string(header_value(line, 8));
  } else if (header_is(line, "content-length") && hop.status >= 200 && hop.status < 300) {
    std::string value(header_value(line, 14));
    char* end = nullptr;
    unsigned long long length = std::strtoull(value.c_str(), &end, 10);
    if (!value.empty() && end && *end == 0 && length > hop.cap) {
      hop.too_large = length;
      return 0;
    }
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const size_t n = size * count;
  if (hop.status < 200 || hop.status >= 300) {
    hop.stopped = true;  // only the status matters
    return 0;
  }
  if (hop.body.size() + n > hop.cap) {
    hop.too_large = hop.body.size() + n;
    return 0;
  }
  hop.body.append(data, n);
  return n;
}

int on_connected(void* user, char* primary_ip, char*, int, int) {
  auto& hop = *static_cast<Hop*>(user);
  if (!hop.check_connection) return CURL_PREREQFUNC_OK;
  const std::string ip = canonical_address(primary_ip ? primary_ip : "");
  if (std::find(hop.allowed.begin(), hop.allowed.end(), ip) != hop.allowed.end()) return CURL_PREREQFUNC_OK;
  hop.refused_connection = true;
  return CURL_PREREQFUNC_ABORT;
}

// Ends a transfer that has moved no byte either way for the idle time.
int on_progress(void* user, curl_off_t down_total, curl_off_t down_now, curl_off_t up_total, curl_off_t up_now) {
  auto& hop = *static_cast<Hop*>(user);
  const curl_off_t moved = down_total + down_now + up_total + up_now;
  const auto now = std::chrono::steady_clock::now();
  if (moved != hop.last_total) {
    hop.last_total = moved;
    hop.last_data = now;
    return 0;
  }
  if (now - hop.last_data < hop.idle) return 0;
  hop.idle_too_long = true;
  return 1;
}

bool redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

std::vector<std::string> system_resolve(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::vector<std::string> out;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return out;
  for (addrinfo* a = found; a; a = a->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* where = a->ai_family == AF_INET
                            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr)
                            : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
    if ((a->ai_family == AF_INET || a->ai_family == AF_INET6) && inet_ntop(a->ai_family, where, text, sizeof text) &&
        std::find(out.begin(), out.end(), text) == out.end())
      out.emplace_back(text);
  }
  freeaddrinfo(found);
  return out;
}

Result download_image(const url::Url& start, const std::optional<std::string>& trusted_host, std::size_t cap,
                      const ImageDownloadOptions& options) {
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)global;
  const std::string_view roots = options.ca_pem.empty() ? builtin_roots_pem() : std::string_view(options.ca_pem);
  const auto deadline = std::chrono::steady_clock::now() + options.total_timeout;
  const bool proxied = proxy_in_environment();

  url::Url target = start;
  for (int redirects = 0;; ++redirects) {
    const bool is_trusted = image_cache::trusted(target, trusted_host);
    const url::Host& host = *target.host;
    const std::uint16_t port = target.port_or_default().value_or(80);

    Hop hop;
    hop.cap = cap;
    hop.host = host.text;
    std::string resolve_entry;
    if (host.kind == url::Host::Kind::domain) {
      auto addresses = options.resolve(host.text);
      // Behind a proxy the name may resolve only there; the proxy then makes the connection.
      if (addresses.empty() && !proxied) return Result::failure("Could not resolve host: " + host.text);
      std::string list;
      for (const auto& a : addresses) {
        if (!is_trusted && address_blocked(a)) return Result::failure(image_cache::blocked_host_text(host.text));
        hop.allowed.push_back(canonical_address(a));
        if (!list.empty()) list += ',';
        list += a.find(':') != a.npos ? "[" + a + "]" : a;
      }
      if (!list.empty()) resolve_entry = host.text + ":" + std::to_string(port) + ":" + list;
    } else {
      std::string literal = host.text;
      if (host.kind == url::Host::Kind::ipv6) literal = literal.substr(1, literal.size() - 2);
      hop.allowed.push_back(canonical_address(literal));
    }
    hop.check_connection = !proxied;

    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Result::failure("Operation timed out");

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
    if (!easy) return Result::failure("Failed to initialize");
    CURL* e = easy.get();
    char error[CURL_ERROR_SIZE] = {};
    curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};
    curl_slist* resolve = nullptr;
    if (!resolve_entry.empty()) {
      resolve = curl_slist_append(resolve, resolve_entry.c_str());
      // curl may look the name up without its final dot.
      if (host.text.ends_with('.'))
        resolve = curl_slist_append(
            resolve, (host.text.substr(0, host.text.size() - 1) + resolve_entry.substr(host.text.size())).c_str());
    }
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> resolve_holder(resolve, curl_slist_free_all);
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(curl_slist_append(nullptr, "Accept: */*"),
                                                                        curl_slist_free_all);
    const std::string request_url = target.request_target();
    curl_easy_setopt(e, CURLOPT_URL, request_url.c_str());
    curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);  // the path is already in its final form
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error);
    if (resolve) curl_easy_setopt(e, CURLOPT_RESOLVE, resolve);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, on_connected);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &hop);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    hop.idle = options.idle_timeout;
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &hop);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_CAINFO, static_cast<char*>(nullptr));
    curl_easy_setopt(e, CURLOPT_CAPATH, static_cast<char*>(nullptr));
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, static_cast<char*>(nullptr));
    curl_easy_setopt(e, CURLOPT_PROXY_CAPATH, static_cast<char*>(nullptr));
    curl_easy_setopt(e, CURLOPT_PROXY_CAINFO_BLOB, &blob);
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's answer is not the image's
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &hop);

    const CURLcode code = curl_easy_perform(e);
    if (hop.refused_connection) return Result::failure(image_cache::blocked_host_text(hop.host));
    if (hop.too_large) return Result::failure(image_cache::too_large_text(*hop.too_large, cap));
    if (hop.idle_too_long)
      return Result::failure("no data received for " + std::to_string(options.idle_timeout.count()) + " ms");
    if (code != CURLE_OK && !hop.stopped) return Result::failure(error[0] ? error : curl_easy_strerror(code));

    if (redirect_status(hop.status) && !hop.location.empty()) {
      if (redirects >= options.max_redirects)
        return Result::failure("Maximum (" + std::to_string(options.max_redirects) + ") redirects followed");
      auto next = image_cache::check_url(hop.location, trusted_host, &target);
      if (auto* why = std::get_if<std::string>(&next)) return Result::failure(std::move(*why));
      target = std::move(std::get<url::Url>(next));
      continue;
    }
    if (hop.status < 200 || hop.status >= 300) return Result::failure(image_cache::http_status_text(hop.status));
    return Result::success(std::move(hop.body));
  }
}

}  // namespace nimbrel::net
