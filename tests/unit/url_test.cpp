// URL parsing the way browsers read URLs: what the hosts become, and the error texts.
#include "core/url/url.h"

#include <gtest/gtest.h>

#include <ostream>

#include "param_name.h"

namespace nimbrel::url {
namespace {

struct ParseCase {
  const char* input;
  const char* base;      // null for none
  const char* expected;  // href, or "!" followed by the error text
  const char* host_key = nullptr;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << '"' << c.input << '"'; }

const ParseCase kCases[] = {
    // Hosts: lower case, IPv4 in every spelling, IPv6 compressed.
    {"HTTP://Example.COM/a", nullptr, "http://example.com/a", "example.com"},
    {"http://127.1/", nullptr, "http://127.0.0.1/", "127.0.0.1"},
    {"http://2130706433/", nullptr, "http://127.0.0.1/"},
    {"http://0x7f000001/", nullptr, "http://127.0.0.1/"},
    {"http://0x7F.1/", nullptr, "http://127.0.0.1/"},
    {"http://0177.0.0.1/", nullptr, "http://127.0.0.1/"},
    {"http://017700000001/", nullptr, "http://127.0.0.1/"},
    {"http://127.0.0.1./", nullptr, "http://127.0.0.1/"},
    {"http://127.0.0.1%2e/", nullptr, "http://127.0.0.1/"},
    {"http://0x/", nullptr, "http://0.0.0.0/"},
    {"http://192.168.0.257/", nullptr, "!invalid IPv4 address"},
    {"http://256.0.0.1/", nullptr, "!invalid IPv4 address"},
    {"http://4294967296/", nullptr, "!invalid IPv4 address"},
    {"http://1.2.3.4.5/", nullptr, "!invalid IPv4 address"},
    {"http://1..2/", nullptr, "!invalid IPv4 address"},
    {"http://0x1g/", nullptr, "http://0x1g/"},  // not a number: a domain
    {"http://a.0x1g.1/", nullptr, "!invalid IPv4 address"},
    {"http://[::1]:8080/x", nullptr, "http://[::1]:8080/x", "[::1]:8080"},
    {"http://[0:0:0:0:0:0:0:1]/", nullptr, "http://[::1]/"},
    {"http://[::ffff:127.0.0.1]/", nullptr, "http://[::ffff:7f00:1]/"},
    {"http://[1:0:0:2:0:0:0:3]/", nullptr, "http://[1:0:0:2::3]/"},
    {"http://[1:0:0:0:2:0:0:3]/", nullptr, "http://[1::2:0:0:3]/"},
    {"http://[FE80::A%25eth0]/", nullptr, "!invalid IPv6 address"},
    {"http://[::1/", nullptr, "!invalid IPv6 address"},
    {"http://[1:2:3:4:5:6:7:8:9]/", nullptr, "!invalid IPv6 address"},
    {"http://[1::2::3]/", nullptr, "!invalid IPv6 address"},
    {"http://[::1.2.3]/", nullptr, "!invalid IPv6 address"},
    {"http://[::256.0.0.1]/", nullptr, "!invalid IPv6 address"},
    // International names go through IDNA; full-width digits become an address.
    {"http://ex\xC3\xA4mple.test/", nullptr, "http://xn--exmple-cua.test/"},
    {"http://EX\xC3\x84MPLE.test/", nullptr, "http://xn--exmple-cua.test/"},
    {"http://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.0.0.1/", nullptr, "http://127.0.0.1/"},
    {"http://xn--exmple-cua.test/", nullptr, "http://xn--exmple-cua.test/"},
    {"http://xn--a.test/", nullptr, "!invalid international domain name"},
    {"http://%ff.test/", nullptr, "!invalid international domain name"},
    {"http://exa mple.com/", nullptr, "!invalid domain character"},
    {"http://exa%20mple.com/", nullptr, "!invalid domain character"},
    {"http://a<b/", nullptr, "!invalid domain character"},
    {"http://a%25b/", nullptr, "!invalid domain character"},
    // Ports: the default one is dropped.
    {"https://example.com:443/", nullptr, "https://example.com/", "example.com"},
    {"http://example.com:0080/", nullptr, "http://example.com/"},
    {"http://example.com:8080/", nullptr, "http://example.com:8080/", "example.com:8080"},
    {"http://example.com:/", nullptr, "http://example.com/"},
    {"http://example.com:65535/", nullptr, "http://example.com:65535/"},
    {"http://example.com:65536/", nullptr, "!invalid port number"},
    {"http://example.com:99999999999999999999/", nullptr, "!invalid port number"},
    {"http://example.com:8a/", nullptr, "!invalid port number"},
    {"http://example.com:-1/", nullptr, "!invalid port number"},
    // Missing hosts and relative input.
    {"http://", nullptr, "!empty host"},
    {"http:///", nullptr, "!empty host"},
    {"http://user@/", nullptr, "!empty host"},
    {"http://:80/", nullptr, "!empty host"},
    {" ", nullptr, "!relative URL without a base"},
    {"", nullptr, "!relative URL without a base"},
    {"/images/a.png", nullptr, "!relative URL without a base"},
    {"1http://example.com", nullptr, "!relative URL without a base"},
    // What blanks, backslashes and user names do to the host.
    {"  http://example.com/ \x01", nullptr, "http://example.com/"},
    {"ht\ttp://exa\nmple.com/\r", nullptr, "http://example.com/"},
    {"http://127.0.0.1\\@example.com/", nullptr, "http://127.0.0.1/@example.com/", "127.0.0.1"},
    {"http://example.com@127.0.0.1/", nullptr, "http://example.com@127.0.0.1/", "127.0.0.1"},
    {"http://127.0.0.1:80@example.com/", nullptr, "http://127.0.0.1:80@example.com/", "example.com"},
    {"http://a@b@example.com/", nullptr, "http://a%40b@example.com/", "example.com"},
    {"http:\\\\example.com\\x\\y", nullptr, "http://example.com/x/y"},
    {"http:example.com/x", nullptr, "http://example.com/x"},
    {"https:///example.com/x", nullptr, "https://example.com/x"},
    // Paths, queries and fragments.
    {"http://example.com/a/./b/../c/%2e%2E/d", nullptr, "http://example.com/a/d"},
    {"http://example.com/a b?c d#e f", nullptr, "http://example.com/a%20b?c%20d#e%20f"},
    {"http://example.com/\xC3\xA4?'", nullptr, "http://example.com/%C3%A4?%27"},
    {"http://example.com", nullptr, "http://example.com/"},
    // Other schemes.
    {"mailto:Someone@Example.com", nullptr, "mailto:Someone@Example.com"},
    {"data:image/png;base64,AA", nullptr, "data:image/png;base64,AA"},
    {"foo://Host:12/x", nullptr, "foo://Host:12/x"},
    {"file:///etc/passwd", nullptr, "file:///etc/passwd"},
    {"file://localhost/etc", nullptr, "file:///etc"},
    // Relative to a base, as redirect targets are.
    {"/b?q", "http://example.com:8080/a/x", "http://example.com:8080/b?q"},
    {"c", "http://example.com/a/x?y", "http://example.com/a/c"},
    {"../c", "http://example.com/a/b/x", "http://example.com/a/c"},
    {"?z", "http://example.com/a?y#f", "http://example.com/a?z"},
    {"#g", "http://example.com/a?y#f", "http://example.com/a?y#g"},
    {"", "http://example.com/a?y#f", "http://example.com/a?y"},
    {"//other.test/p", "https://example.com/a", "https://other.test/p"},
    {"\\\\other.test\\p", "https://example.com/a", "https://other.test/p"},
    {"http:/p", "http://example.com/a", "http://example.com/p"},
    {"https://127.1/", "http://example.com/a", "https://127.0.0.1/"},
    {"x", "mailto:a@b", "!relative URL with a cannot-be-a-base base"},
};

class UrlParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(UrlParseTest, ParsesAsBrowsersDo) {
  const ParseCase& c = GetParam();
  std::optional<Url> base;
  if (c.base) {
    auto b = parse(c.base);
    ASSERT_TRUE(b) << b.error;
    base = b.url;
  }
  auto result = parse(c.input, base ? &*base : nullptr);
  std::string_view expected = c.expected;
  if (expected.starts_with('!')) {
    EXPECT_FALSE(result) << result.url->href();
    EXPECT_EQ(result.error, expected.substr(1));
    return;
  }
  ASSERT_TRUE(result) << result.error;
  EXPECT_EQ(result.url->href(), expected);
  if (c.host_key) {
    EXPECT_EQ(result.url->host_key(), c.host_key);
  }
  // What we serialise reads back as itself.
  auto again = parse(result.url->href());
  ASSERT_TRUE(again) << again.error;
  EXPECT_EQ(again.url->href(), expected);
}

INSTANTIATE_TEST_SUITE_P(Url, UrlParseTest, ::testing::ValuesIn(kCases), nimbrel::test::PrintedName());

TEST(Url, HostKindsCarryTheirAddresses) {
  auto v4 = parse("http://10.1.2.3/");
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4.url->host->kind, Host::Kind::ipv4);
  EXPECT_EQ(v4.url->host->ipv4, 0x0A010203u);

  auto v6 = parse("http://[fe80::1:2]/");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6.url->host->kind, Host::Kind::ipv6);
  EXPECT_EQ(v6.url->host->ipv6, (std::array<std::uint16_t, 8>{0xfe80, 0, 0, 0, 0, 0, 1, 2}));

  auto name = parse("https://gotify.lan/");
  ASSERT_TRUE(name);
  EXPECT_EQ(name.url->host->kind, Host::Kind::domain);
  EXPECT_EQ(name.url->port_or_default(), 443);
}

TEST(Url, TheRequestTargetCarriesNoCredentialsOrFragment) {
  auto u = parse("http://user:secret@example.com:81/a?b#c");
  ASSERT_TRUE(u);
  EXPECT_EQ(u.url->href(), "http://user:secret@example.com:81/a?b#c");
  EXPECT_EQ(u.url->request_target(), "http://example.com:81/a?b");
}

}  // namespace
}  // namespace nimbrel::url
