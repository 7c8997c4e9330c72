/*
 * Downloads one image on the calling thread, following redirects itself and accepting a connection
 * only to an address it has listed beforehand. For each hop it picks a proxy, looks names up, pins
 * the answers for curl and runs one transfer, while curl's callbacks note in a Hop what they saw
 * or why they broke off. Those notes are read before curl's own result code, which cannot tell the
 * reasons apart. One deadline and one stop token span all hops.
 */
#include "net/image_download.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <variant>

#include "net/trust_store.h"

namespace nimbrel::net {
namespace {

using image_cache::Result;

bool address_blocked(const std::string& text) {
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return image_cache::blocked_ipv4(ntohl(v4.s_addr));
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    // Two bytes in network order make one piece: 0x20 and 0x01 give 0x2001.
    std::array<std::uint16_t, 8> pieces{};
    for (int i = 0; i < 8; ++i)
      pieces[i] = static_cast<std::uint16_t>((v6.s6_addr[2 * i] << 8) | v6.s6_addr[2 * i + 1]);
    return image_cache::blocked_ipv6(pieces);
  }
  return true;  // not an address we can judge
}

// Normalised so that the address curl reports compares equal to the one we resolved.
std::string canonical_address(const std::string& text) {
  // Parsing and printing again leaves one spelling: hex digits in lower case and a run of zero
  // groups shortened. Text that is no address comes back unchanged.
  char out[INET6_ADDRSTRLEN] = {};
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return inet_ntop(AF_INET, &v4, out, sizeof out);
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) return inet_ntop(AF_INET6, &v6, out, sizeof out);
  return text;
}

// Whether `a` and `b` (network order, `size` bytes) agree on their first `bits` bits.
bool same_prefix(const unsigned char* a, const unsigned char* b, std::size_t size, unsigned bits) {
  // With 12 bits, the first byte is compared under the mask 0xFF and 4 bits remain; 0xFF00 >> 4
  // leaves 0xF0 for the second byte, and the loop ends. With 0 bits nothing is compared and any
  // two addresses agree.
  for (std::size_t i = 0; i < size && bits > 0; ++i, bits = bits > 8 ? bits - 8 : 0) {
    const unsigned mask = bits >= 8 ? 0xFFU : (0xFF00U >> bits) & 0xFFU;
    if ((a[i] & mask) != (b[i] & mask)) return false;
  }
  return true;
}

// Whether an entry of a NO_PROXY list names the host, as curl reads the list: "*" alone for every
// host; names match themselves and their subdomains; addresses match exactly or by a /bits prefix.
bool in_no_proxy(const url::Host& host, std::string_view list) {
  if (list == "*") return true;
  // Brings the host to the form entries are compared in: no brackets around an IPv6 address, no
  // final dot on a name. Names are not looked up here, so a name is matched only against names and
  // an address only against addresses.
  std::string name = host.text;
  if (host.kind == url::Host::Kind::ipv6) name = name.substr(1, name.size() - 2);
  if (host.kind == url::Host::Kind::domain && name.ends_with('.')) name.pop_back();
  unsigned char address[16] = {};
  const int family = host.kind == url::Host::Kind::ipv6 ? AF_INET6 : AF_INET;
  const std::size_t size = family == AF_INET6 ? 16 : 4;
  if (host.kind != url::Host::Kind::domain && inet_pton(family, name.c_str(), address) != 1) return false;

  std::size_t at = 0;
  while (at < list.size()) {
    const auto begin = list.find_first_not_of(" \t,", at);
    if (begin == list.npos) break;
    auto end = list.find_first_of(" \t,", begin);
    if (end == list.npos) end = list.size();
    std::string entry(list.substr(begin, end - begin));
    at = end;
    if (host.kind == url::Host::Kind::domain) {
      // ".example.org" and "example.org" mean the same. The dot put before the entry in the
      // comparison lets "img.example.org" match but not "myexample.org".
      if (entry.starts_with('.')) entry.erase(0, 1);
      if (entry.ends_with('.')) entry.pop_back();
      std::transform(entry.begin(), entry.end(), entry.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      if (!entry.empty() && (name == entry || name.ends_with("." + entry))) return true;
      continue;
    }
    // Without a slash all 32 or 128 bits count. A prefix longer than the address, such as /33 for
    // IPv4, makes the entry match nothing.
    unsigned bits = static_cast<unsigned>(size * 8);
    if (const auto slash = entry.find('/'); slash != entry.npos) {
      bits = static_cast<unsigned>(std::strtoul(entry.c_str() + slash + 1, nullptr, 10));
      entry.resize(slash);
      if (bits > size * 8) continue;
    }
    unsigned char other[16] = {};
    if (inet_pton(family, entry.c_str(), other) == 1 && same_prefix(address, other, size, bits)) return true;
  }
  return false;
}

// A proxy from the environment, read the way curl reads it.
struct Proxy {
  std::string text;  // as curl is handed it
  std::string host;  // without brackets
  std::uint16_t port = 0;
  bool resolves_names = true;  // socks4 and socks5 take an address we looked up; the others a name
};

struct ProxyChoice {
  std::optional<Proxy> proxy;  // none: a direct connection
  std::string error;
};

// The variables curl would read for this URL, in its order: "http_proxy" only in lower case (a CGI
// program gets a request header as HTTP_PROXY), then "all_proxy"; NO_PROXY exempts hosts.
ProxyChoice choose_proxy(const url::Url& url, const Environment& environment) {
  // The first variable with a value wins. An empty value, should the environment function return
  // one, ends the search and means a direct connection.
  std::optional<std::string> value;
  if (url.scheme == "http") {
    value = environment("http_proxy");
  } else {
    value = environment("https_proxy");
    if (!value) value = environment("HTTPS_PROXY");
  }
  if (!value) value = environment("all_proxy");
  if (!value) value = environment("ALL_PROXY");
  if (!value || value->empty()) return {};
  auto no_proxy = environment("no_proxy");
  if (!no_proxy) no_proxy = environment("NO_PROXY");
  if (no_proxy && in_no_proxy(*url.host, *no_proxy)) return {};

  Proxy proxy;
  proxy.text = value->find("://") == std::string::npos ? "http://" + *value : *value;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
  // Copies one part of the parsed URL and releases curl's own string. A part that is absent gives
  // nothing, just as an error does.
  const auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* text = nullptr;
    if (curl_url_get(parsed.get(), which, &text, 0) != CURLUE_OK) return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
  };
  // The setting may hold a password: the texts name no more than the scheme.
  const std::string bad = "invalid proxy setting";
  // The flag lets through schemes that curl cannot transfer with, the socks ones among them; the
  // list below then decides and can name the scheme it refuses.
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, proxy.text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return {std::nullopt, bad};
  auto scheme = part(CURLUPART_SCHEME);
  auto host = part(CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return {std::nullopt, bad};
  std::transform(scheme->begin(), scheme->end(), scheme->begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (*scheme != "http" && *scheme != "https" && *scheme != "socks4" && *scheme != "socks4a" && *scheme != "socks5" &&
      *scheme != "socks5h")
    return {std::nullopt, "unsupported proxy scheme: " + *scheme};
  if (host->starts_with('[')) *host = host->substr(1, host->find(']') - 1);
  proxy.host = std::move(*host);
  const auto port = part(CURLUPART_PORT);
  // Without a port curl takes 443 for an https proxy and 1080 for the others, http included. The
  // value must agree with curl's, because it goes into the resolve entry and into allowed_port.
  proxy.port = port                 ? static_cast<std::uint16_t>(std::strtoul(port->c_str(), nullptr, 10))
               : *scheme == "https" ? 443
                                    : 1080;
  proxy.resolves_names = *scheme != "socks4" && *scheme != "socks5";
  return {std::move(proxy), {}};
}

bool is_address(const std::string& text) {
  unsigned char out[16];
  return inet_pton(AF_INET, text.c_str(), out) == 1 || inet_pton(AF_INET6, text.c_str(), out) == 1;
}

// "host:port:addr,addr" for CURLOPT_RESOLVE, IPv6 addresses in brackets.
std::string resolve_entry(const std::string& host, std::uint16_t port, const std::vector<std::string>& addresses) {
  std::string entry = host + ":" + std::to_string(port) + ":";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) entry += ',';
    entry += addresses[i].find(':') != std::string::npos ? "[" + addresses[i] + "]" : addresses[i];
  }
  return entry;
}

// What download_image and the callbacks share for one hop. download_image fills in the limits and
// the allowed addresses, and the callbacks set the status, the body and the flags. The next hop
// gets a fresh one, so nothing carries over.
struct Hop {
  std::size_t cap = 0;
  long status = 0;
  std::string location;
  std::string body;
  std::optional<std::uint64_t> too_large;
  bool stopped = false;              // we ended the transfer on purpose (a body we do not want)
  std::vector<std::string> allowed;  // canonical addresses we checked: the image's host or the proxy
  long allowed_port = 0;
  std::string host;
  bool refused_connection = false;
  std::chrono::milliseconds idle{0};
  std::chrono::steady_clock::time_point last_data = std::chrono::steady_clock::now();
  // Below any real sum, so the first progress call counts as movement and starts the idle clock.
  curl_off_t last_total = -1;
  bool idle_too_long = false;
};

// `name` must be in lower case, as only the line is converted. The match begins at the front and
// the colon must follow at once, so "Content-Location:" is not taken for "location".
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
  // Each status line begins a new response, interim ones included, so an earlier Location is
  // forgotten. "HTTP/1.1 302 Found" gives the three characters "302"; a code that is no number
  // gives 0.
  if (line.starts_with("HTTP/")) {
    auto space = line.find(' ');
    hop.status = space == line.npos ? 0 : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    hop.location.clear();
  } else if (header_is(line, "location")) {
    hop.location = std::string(header_value(line, 8));
  } else if (header_is(line, "content-length") && hop.status >= 200 && hop.status < 300) {
    // Refuses an oversized image before its body arrives. A value that cannot be read to its end
    // is ignored and left to the count in on_body. One too large for the type comes back as the
    // highest number and is refused as well; a length equal to the cap passes.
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
  // Returning 0 makes curl report a write error; `stopped` tells download_image to disregard that
  // and go by the status.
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

// Through a proxy, the address connected is the proxy's.
int on_connected(void* user, char* primary_ip, char*, int primary_port, int) {
  // curl calls this when the connection is up and before it sends the request, so an address that
  // is not on the list gets no request for the image. A missing address becomes "" and matches no
  // address.
  auto& hop = *static_cast<Hop*>(user);
  const std::string ip = canonical_address(primary_ip ? primary_ip : "");
  if (primary_port == hop.allowed_port && std::find(hop.allowed.begin(), hop.allowed.end(), ip) != hop.allowed.end())
    return CURL_PREREQFUNC_OK;
  hop.refused_connection = true;
  return CURL_PREREQFUNC_ABORT;
}

// Ends a transfer that has moved no byte either way for the idle time.
int on_progress(void* user, curl_off_t down_total, curl_off_t down_now, curl_off_t up_total, curl_off_t up_now) {
  auto& hop = *static_cast<Hop*>(user);
  // The sum is looked at only for change. Waiting for a connection or for the first answer moves
  // nothing, so it counts as idle time.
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

std::vector<std::string> blocking_resolve(const std::string& host) {
  // A failed lookup gives the same empty list as a name without addresses. SOCK_STREAM keeps
  // getaddrinfo from listing an address once per socket type; remaining repeats are dropped and
  // the system's order is kept.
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

// Shared by the waiting caller and the detached thread; the last to let go frees it. The mutex
// guards `done` and `addresses`. Only condition_variable_any can wait with a stop token.
struct Lookup {
  std::mutex mutex;
  std::condition_variable_any finished;
  bool done = false;
  std::vector<std::string> addresses;
};

// Runs the transfer on a multi handle of its own so that a stop wakes its wait at once.
CURLcode perform(CURL* easy, const std::stop_token& stop, bool& cancelled) {
  std::unique_ptr<CURLM, decltype(&curl_multi_cleanup)> multi(curl_multi_init(), curl_multi_cleanup);
  if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_OK;
  {
    // Runs at once if the stop came earlier. Its destructor waits for a call in progress, so the
    // multi handle is not freed under it.
    const std::stop_callback wake(stop, [m = multi.get()] { curl_multi_wakeup(m); });
    for (;;) {
      int running = 0;
      if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
      // Looked at before the stop, so a transfer that has just ended keeps its result. Only one
      // handle was added, so there is one result to take.
      if (running == 0) {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &left))
          if (message->msg == CURLMSG_DONE) result = message->data.result;
        break;
      }
      if (stop.stop_requested()) {
        cancelled = true;
        break;
      }
      // A second at most, even without traffic: on_progress is called from within
      // curl_multi_perform, and the idle limit is measured there.
      curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
    }
  }
  curl_multi_remove_handle(multi.get(), easy);
  return result;
}

}  // namespace

std::optional<std::vector<std::string>> system_resolve(const std::string& host, std::chrono::milliseconds limit,
                                                       const std::stop_token& stop) {
  // getaddrinfo can be neither bounded nor stopped, so it runs on a thread of its own; when we give
  // up waiting, that thread finishes by itself and the shared state goes with it.
  auto lookup = std::make_shared<Lookup>();
  // The thread gets its own copy of the name and a share of the state, so it touches nothing of
  // the caller's after a time-out.
  try {
    std::thread([lookup, host] {
      auto found = blocking_resolve(host);
      const std::lock_guard lock(lookup->mutex);
      lookup->addresses = std::move(found);
      lookup->done = true;
      lookup->finished.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return std::nullopt;
  }
  std::unique_lock lock(lookup->mutex);
  // Nothing means that time ran out, a stop came or no thread could be started; a name that does
  // not resolve gives an empty list instead. An answer already there wins over a stop.
  if (!lookup->finished.wait_for(lock, stop, limit, [&] { return lookup->done; })) return std::nullopt;
  return std::move(lookup->addresses);
}

// An empty variable counts as not set, so choose_proxy goes on to the next name.
std::optional<std::string> process_environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

// Returns the body of the first hop that answers with a 2xx status, or a failure text. `start`
// must have a host and is used as given, while each redirect target passes check_url first.
Result download_image(const url::Url& start, const std::optional<std::string>& trusted_host, std::size_t cap,
                      const ImageDownloadOptions& options) {
  static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)global;
  const std::string_view roots = options.ca_pem.empty() ? builtin_roots_pem() : std::string_view(options.ca_pem);
  // Fixed once before the first hop, so a redirect or a slow lookup gains no extra time.
  const auto deadline = std::chrono::steady_clock::now() + options.total_timeout;
  const auto time_left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  };
  // Addresses of a name, or the failure's text (a lookup given up, or stopped).
  const auto lookup = [&](const std::string& name) -> std::variant<std::vector<std::string>, std::string> {
    if (options.resolve) return options.resolve(name);
    // With a connect timeout of 10 s and 400 ms left, the limit is 400 ms. If the time is already
    // over it is 1 ms, so the wait never gets a negative one.
    const auto limit = std::max(std::chrono::milliseconds(1), std::min(options.connect_timeout, time_left()));
    auto found = system_resolve(name, limit, options.stop);
    if (options.stop.stop_requested()) return std::string(kCancelledText);
    if (!found) return "Resolving timed out after " + std::to_string(limit.count()) + " milliseconds";
    return std::move(*found);
  };

  url::Url target = start;
  for (int redirects = 0;; ++redirects) {
    if (options.stop.stop_requested()) return Result::failure(kCancelledText);
    // Worked out for each hop, so a redirect to another host does not inherit the exemption from
    // the address check.
    const bool is_trusted = image_cache::trusted(target, trusted_host);
    const url::Host& host = *target.host;
    const std::uint16_t port = target.port_or_default().value_or(80);

    auto choice = choose_proxy(target, options.environment);
    if (!choice.error.empty()) return Result::failure(std::move(choice.error));
    const std::optional<Proxy>& proxy = choice.proxy;

    Hop hop;
    hop.cap = cap;
    hop.host = host.text;
    std::vector<std::string> resolve_entries;
    if (host.kind == url::Host::Kind::domain) {
      auto found = lookup(host.text);
      if (auto* why = std::get_if<std::string>(&found)) {
        // A proxy that looks names up itself may know names we cannot resolve here.
        if (*why == kCancelledText || !proxy || !proxy->resolves_names) return Result::failure(std::move(*why));
        found = std::vector<std::string>{};
      }
      const auto& addresses = std::get<std::vector<std::string>>(found);
      // An empty list gets past this only when the proxy resolves names; then nothing is pinned
      // for the host and the proxy is handed its name.
      if (addresses.empty() && (!proxy || !proxy->resolves_names))
        return Result::failure("Could not resolve host: " + host.text);
      for (const auto& a : addresses) {
        // One blocked address refuses the whole name, because curl may connect to any address it
        // is given.
        if (!is_trusted && address_blocked(a)) return Result::failure(image_cache::blocked_host_text(host.text));
        if (!proxy) hop.allowed.push_back(canonical_address(a));
      }
      if (!addresses.empty()) {
        // Pins the answer: curl takes the addresses checked above and does not ask the resolver
        // again, which might answer differently the second time.
        resolve_entries.push_back(resolve_entry(host.text, port, addresses));
        // curl may look the name up without its final dot.
        if (host.text.ends_with('.'))
          resolve_entries.push_back(resolve_entry(host.text.substr(0, host.text.size() - 1), port, addresses));
      }
    } else if (!proxy) {
      // The host is an address already, so there is nothing to look up. The brackets go because
      // curl reports addresses without them.
      std::string literal = host.text;
      if (host.kind == url::Host::Kind::ipv6) literal = literal.substr(1, literal.size() - 2);
      hop.allowed.push_back(canonical_address(literal));
    }
    hop.allowed_port = port;

    // Through a proxy, curl connects to the proxy alone, at the address we looked up for it; the
    // proxy is the user's own choice, so a local one is fine.
    if (proxy) {
      std::vector<std::string> addresses;
      if (is_address(proxy->host)) {
        addresses.push_back(proxy->host);
      } else {
        auto found = lookup(proxy->host);
        if (auto* why = std::get_if<std::string>(&found)) return Result::failure(std::move(*why));
        addresses = std::move(std::get<std::vector<std::string>>(found));
        if (addresses.empty()) return Result::failure("Could not resolve proxy: " + proxy->host);
        resolve_entries.push_back(resolve_entry(proxy->host, proxy->port, addresses));
      }
      for (const auto& a : addresses) hop.allowed.push_back(canonical_address(a));
      hop.allowed_port = proxy->port;
    }
    if (options.stop.stop_requested()) return Result::failure(kCancelledText);

    const auto left = time_left();
    // Must be caught here, because curl takes a timeout of 0 as no limit at all.
    if (left.count() <= 0) return Result::failure("Operation timed out");

    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
    if (!easy) return Result::failure("Failed to initialize");
    CURL* e = easy.get();
    char error[CURL_ERROR_SIZE] = {};
    curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};
    curl_slist* resolve = nullptr;
    for (const auto& entry : resolve_entries) resolve = curl_slist_append(resolve, entry.c_str());
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> resolve_holder(resolve, curl_slist_free_all);
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(curl_slist_append(nullptr, "Accept: */*"),
                                                                        curl_slist_free_all);
    const std::string request_url = target.request_target();
    curl_easy_setopt(e, CURLOPT_URL, request_url.c_str());
    curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);  // the path is already in its final form
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // The loop follows redirects itself, so that each target passes check_url and gets its own
    // address list before a request goes to it.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error);
    // Our choice, never curl's own reading of the environment: "" is no proxy.
    curl_easy_setopt(e, CURLOPT_PROXY, proxy ? proxy->text.c_str() : "");
    // in_no_proxy has already applied the list. The empty value keeps curl from reading it again
    // from the environment and going past the chosen proxy.
    curl_easy_setopt(e, CURLOPT_NOPROXY, "");
    if (resolve) curl_easy_setopt(e, CURLOPT_RESOLVE, resolve);
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, on_connected);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &hop);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    hop.idle = options.idle_timeout;
    // Without this curl never calls on_progress, and the idle limit would have no effect.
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

    bool cancelled = false;
    const CURLcode code = perform(e, options.stop, cancelled);
    // The notes come before `code`, since a callback that broke off leaves only a general abort or
    // write error there. `stopped` is not a failure in itself: the status decides below.
    if (cancelled) return Result::failure(kCancelledText);
    if (hop.refused_connection) return Result::failure(image_cache::blocked_host_text(hop.host));
    if (hop.too_large) return Result::failure(image_cache::too_large_text(*hop.too_large, cap));
    if (hop.idle_too_long)
      return Result::failure("no data received for " + std::to_string(options.idle_timeout.count()) + " ms");
    if (code != CURLE_OK && !hop.stopped) return Result::failure(error[0] ? error : curl_easy_strerror(code));

    if (redirect_status(hop.status) && !hop.location.empty()) {
      // With max_redirects at 5 the fifth redirect is followed and the sixth refused. A redirect
      // status without a Location does not get here and fails by its status.
      if (redirects >= options.max_redirects)
        return Result::failure("Maximum (" + std::to_string(options.max_redirects) + ") redirects followed");
      auto next = image_cache::check_url(hop.location, trusted_host, &target);
      if (auto* why = std::get_if<std::string>(&next)) return Result::failure(std::move(*why));
      // `host` refers into `target`, so replacing it has to be the last step of the round.
      target = std::move(std::get<url::Url>(next));
      continue;
    }
    if (hop.status < 200 || hop.status >= 300) return Result::failure(image_cache::http_status_text(hop.status));
    return Result::success(std::move(hop.body));
  }
}

}  // namespace nimbrel::net
