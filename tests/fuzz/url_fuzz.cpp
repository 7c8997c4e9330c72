// Feeds arbitrary bytes to the URL parser, alone and against a base. What it serialises must read
// back as itself, and hosts must keep the forms the image rules rely on.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/url/url.h"

namespace {

// Aborting is what makes the fuzzer record the input as a crash. The printed text stops at the
// first zero byte, even when the input goes on.
void require(bool ok, const char* what, std::string_view input) {
  if (ok) return;
  std::fprintf(stderr, "%s for input \"%.*s\"\n", what, static_cast<int>(input.size()), input.data());
  std::abort();
}

// Parsing the serialised form must succeed and serialise to the same text, so one round trip
// reaches a fixed point. A refused input only has to carry a message.
void check(const nimbrel::url::ParseResult& r, std::string_view input) {
  using nimbrel::url::Host;
  if (!r) {
    require(!r.error.empty(), "failure without a message", input);
    return;
  }
  const auto& u = *r.url;
  const std::string href = u.href();
  auto again = nimbrel::url::parse(href);
  require(again.url.has_value(), "serialisation does not parse", input);
  require(again.url->href() == href, "serialisation does not read back as itself", input);
  // File URLs are left out because they may have an empty host.
  if (u.special() && u.scheme != "file") {
    require(u.host.has_value() && !u.host->text.empty(), "special URL without a host", input);
    for (char c : u.host->text) require(!(c >= 'A' && c <= 'Z'), "host not lower case", input);
    if (u.host->kind == Host::Kind::ipv6)
      require(u.host->text.front() == '[' && u.host->text.back() == ']', "IPv6 host without brackets", input);
    require(again.url->host_key() == u.host_key(), "host key changed", input);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  check(nimbrel::url::parse(input), input);
  // Parsed once and kept across runs. Having user, port, path, query and fragment, it gives
  // relative inputs each part to inherit or replace.
  static const auto base = nimbrel::url::parse("https://user@example.com:8443/a/b?c#d");
  check(nimbrel::url::parse(input, &*base.url), input);
  return 0;
}
