#pragma once
// URL parsing as browsers do it (the WHATWG URL Standard), for every native check of a URL: the
// image cache's host rules and the capability table's scopes. One parser, so that two places never
// read one URL differently. Errors carry the texts the image commands reply with.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::url {

struct Host {
  enum class Kind { domain, ipv4, ipv6, opaque, empty } kind = Kind::empty;
  std::string text;                     // serialised: lower-case domain, dotted IPv4, "[...]" IPv6
  std::uint32_t ipv4 = 0;               // for Kind::ipv4
  std::array<std::uint16_t, 8> ipv6{};  // for Kind::ipv6
};

struct Url {
  std::string scheme;  // lower case, without ':'
  std::string username;
  std::string password;
  std::optional<Host> host;
  std::optional<std::uint16_t> port;  // none for the scheme's default port
  std::optional<std::string> opaque_path;
  std::vector<std::string> path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool special() const;
  // The explicit port, else the scheme's default; nothing for a scheme without one.
  std::optional<std::uint16_t> port_or_default() const;
  // The whole URL, serialised.
  std::string href() const;
  // The URL to send over the wire: no user name, password or fragment.
  std::string request_target() const;
  // The host, then ":" and the port when one other than the default is named.
  std::string host_key() const;
  // The path and query, as an HTTP request line names them ("/" at least for a special URL).
  std::string path_and_query() const;
};

struct ParseResult {
  std::optional<Url> url;
  std::string error;  // "relative URL without a base", "empty host", "invalid port number", ...
  explicit operator bool() const { return url.has_value(); }
};

// Parses `input`, relative to `base` when one is given.
ParseResult parse(std::string_view input, const Url* base = nullptr);

std::optional<std::uint16_t> default_port(std::string_view scheme);

}  // namespace nimbrel::url
