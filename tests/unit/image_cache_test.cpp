// The image cache: which URLs are fetched, against a loopback server, and what lands on disk.
#include "core/image_cache/image_cache.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <stop_token>
#include <thread>

#include "core/image_cache/sniff.h"
#include "image_server.h"
#include "net/image_download.h"
#include "param_name.h"
#include "shell/task_pool.h"
#include "temp_dir.h"

namespace nimbrel::image_cache {
namespace {

using namespace std::chrono_literals;
using nimbrel::testing::ImageServer;
using nimbrel::testing::TempDir;
namespace fs = std::filesystem;

const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "pixels";

std::string replace_port(std::string text, std::uint16_t port, std::string_view mark = "{P}") {
  for (auto at = text.find(mark); at != text.npos; at = text.find(mark))
    text.replace(at, mark.size(), std::to_string(port));
  return text;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Public-looking names that the test resolver sends to the loopback server.
std::vector<std::string> test_resolve(const std::string& host) {
  static const std::map<std::string, std::vector<std::string>> names = {
      {"images.example", {"127.0.0.1"}},
      {"xn--exmple-cua.test", {"127.0.0.1"}},
      {"mixed.example", {"192.0.2.7", "127.0.0.1"}},
      {"mapped.example", {"::ffff:127.0.0.1"}},
      {"localhost", {"127.0.0.1"}},
      {"127.images.example", {"127.0.0.1"}},
      {"proxy.example", {"127.0.0.1"}},
  };
  auto it = names.find(host);
  return it == names.end() ? std::vector<std::string>{} : it->second;
}

class ImageCacheTest : public ::testing::Test {
 protected:
  ImageCacheTest() {
    server.route("/img", "200 OK", kPng);
    options.resolve = test_resolve;
    options.idle_timeout = 500ms;
    options.total_timeout = 2500ms;
    // The proxy variables come from the test, never from the machine running it.
    options.environment = [this](const char* name) -> std::optional<std::string> {
      auto it = environment.find(name);
      return it == environment.end() ? std::nullopt : std::optional(it->second);
    };
  }

  Result fetch(const std::string& url, const std::optional<std::string>& trusted, std::size_t cap = kMediaCap,
               const std::string& folder = "media") {
    CacheEnv env{dir.path(), net::image_downloader(options)};
    return fetch_cached_image(env, replace_port(url, server.port()),
                              trusted ? std::optional(replace_port(*trusted, server.port())) : std::nullopt, folder,
                              cap);
  }
  // The tables' expectation: "ok" for the test image as a data URL, else the failure's text with
  // `port` for {P}.
  static void expect_outcome(const Result& result, std::string_view expected, std::uint16_t port) {
    if (expected == "ok") {
      EXPECT_TRUE(result.ok) << result.text;
      EXPECT_EQ(result.text, data_url(kPng));
    } else {
      EXPECT_FALSE(result.ok);
      EXPECT_EQ(result.text, replace_port(std::string(expected), port));
    }
  }
  std::string loopback(const std::string& path) { return "http://127.0.0.1:" + std::to_string(server.port()) + path; }
  std::string trusted_loopback() { return "127.0.0.1:" + std::to_string(server.port()); }

  std::vector<std::string> media_files() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.path() / "media")) names.push_back(entry.path().filename());
    return names;
  }

  TempDir dir;
  ImageServer server;
  net::ImageDownloadOptions options;
  std::map<std::string, std::string> environment;
};

struct SpellingCase {
  const char* url;
  const char* trusted;   // null: none
  const char* expected;  // "ok" for the image, else the error text; {P} is the server's port
};

void PrintTo(const SpellingCase& c, std::ostream* os) {
  *os << '"' << c.url << "\" trusted " << (c.trusted ? c.trusted : "none");
}

const SpellingCase kSpellings[] = {
    {"http://127.0.0.1:{P}/img", nullptr, "blocked host: 127.0.0.1"},
    {"http://127.0.0.1:{P}/img", "127.0.0.1:{P}", "ok"},
    {"http://127.0.0.1:{P}/img", "127.0.0.1", "ok"},
    {"http://127.0.0.1:{P}/img", "127.0.0.1:1", "blocked host: 127.0.0.1"},
    {"http://2130706433:{P}/img", nullptr, "blocked host: 127.0.0.1"},
    {"http://2130706433:{P}/img", "127.0.0.1:{P}", "ok"},
    {"http://0x7f000001:{P}/img", nullptr, "blocked host: 127.0.0.1"},
    {"http://0177.0.0.1:{P}/img", nullptr, "blocked host: 127.0.0.1"},
    {"http://127.1:{P}/img", nullptr, "blocked host: 127.0.0.1"},
    {"http://127.0.0.1%2e:{P}/img", nullptr, "blocked host: 127.0.0.1"},
    {"http://127.0.0.2:{P}/img", nullptr, "blocked host: 127.0.0.2"},
    {"http://0.0.0.0:{P}/img", nullptr, "blocked host: 0.0.0.0"},
    {"http://169.254.169.254/latest", nullptr, "blocked host: 169.254.169.254"},
    {"http://[::1]:{P}/img", nullptr, "blocked host: [::1]"},
    {"http://[::]:{P}/img", nullptr, "blocked host: [::]"},
    {"http://[::ffff:127.0.0.1]:{P}/img", nullptr, "blocked host: [::ffff:7f00:1]"},
    {"http://[::ffff:169.254.1.1]/img", nullptr, "blocked host: [::ffff:a9fe:101]"},
    {"http://[fe80::1]/img", nullptr, "blocked host: [fe80::1]"},
    {"http://[febf::1]/img", nullptr, "blocked host: [febf::1]"},
    {"http://localhost:{P}/img", nullptr, "blocked host: localhost"},
    {"https://LOCALHOST/img", nullptr, "blocked host: localhost"},
    {"http://localhost.:{P}/img", nullptr, "blocked host: localhost."},
    {"http://foo.localhost:{P}/img", nullptr, "blocked host: foo.localhost"},
    {"http://localhost:{P}/img", "localhost:{P}", "ok"},
    {"http://LOCALHOST:{P}/img", "LOCALHOST:{P}", "blocked host: localhost"},  // compared after lower-casing
    // Names that merely begin like a loopback or link-local address are refused before any lookup.
    {"http://127.example.com:{P}/img", nullptr, "blocked host: 127.example.com"},
    {"http://127.0.0.1.example:{P}/img", nullptr, "blocked host: 127.0.0.1.example"},
    {"http://169.254.metadata.example/img", nullptr, "blocked host: 169.254.metadata.example"},
    {"http://127.images.example:{P}/img", "127.images.example:{P}", "ok"},
    {"http://127example.test:{P}/img", nullptr, "Could not resolve host: 127example.test"},
    {"http://169.25.example/img", nullptr, "Could not resolve host: 169.25.example"},
    // Names that resolve to loopback are refused too, whichever address comes first.
    {"http://images.example:{P}/img", nullptr, "blocked host: images.example"},
    {"http://mixed.example:{P}/img", nullptr, "blocked host: mixed.example"},
    {"http://mapped.example:{P}/img", nullptr, "blocked host: mapped.example"},
    {"http://images.example:{P}/img", "images.example:{P}", "ok"},
    {"http://ex\xC3\xA4mple.test:{P}/img", nullptr, "blocked host: xn--exmple-cua.test"},
    {"http://ex\xC3\xA4mple.test:{P}/img", "xn--exmple-cua.test", "ok"},
    {"http://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97.0.0.1:{P}/img", nullptr, "blocked host: 127.0.0.1"},
    {"http://unknown.example:{P}/img", nullptr, "Could not resolve host: unknown.example"},
    // Other parsers read these as another host; ours decides, and curl only sees our result.
    {"http://127.0.0.1\\@images.example:{P}/img", nullptr, "blocked host: 127.0.0.1"},
    {"http://images.example@127.0.0.1:{P}/img", nullptr, "blocked host: 127.0.0.1"},
    {"http://127.0.0.1:{P}@images.example:{P}/img", nullptr, "blocked host: images.example"},
    {"http://127.0.0.1:{P}@images.example:{P}/img", "images.example:{P}", "ok"},
    {"http://127.0.0.1\t:{P}/img", nullptr, "blocked host: 127.0.0.1"},
    {"http://127.0.\n0.1:{P}/img", nullptr, "blocked host: 127.0.0.1"},
    {"http:\\\\127.0.0.1:{P}\\img", nullptr, "blocked host: 127.0.0.1"},
    {"http:\\\\127.0.0.1:{P}\\img", "127.0.0.1:{P}", "ok"},
    // Failures of the URL itself.
    {"", nullptr, "empty url"},
    {" ", nullptr, "invalid url: relative URL without a base"},
    {"/img", nullptr, "invalid url: relative URL without a base"},
    {"http://127.0.0.1:99999/img", nullptr, "invalid url: invalid port number"},
    {"http://127.0.0.1:8a/img", nullptr, "invalid url: invalid port number"},
    {"http:///?img", nullptr, "invalid url: empty host"},
    {"http://user@/img", nullptr, "invalid url: empty host"},
    {"http://256.0.0.1/img", nullptr, "invalid url: invalid IPv4 address"},
    {"http://[::1/img", nullptr, "invalid url: invalid IPv6 address"},
    {"http://exa mple/img", nullptr, "invalid url: invalid domain character"},
    {"http://%ff.test/img", nullptr, "invalid url: invalid international domain name"},
    {"ftp://127.0.0.1/img", nullptr, "unsupported scheme: ftp"},
    {"data:image/png;base64,AAAA", nullptr, "unsupported scheme: data"},
    {"FILE:///etc/passwd", nullptr, "unsupported scheme: file"},
};

class ImageUrlSpellingTest : public ImageCacheTest, public ::testing::WithParamInterface<SpellingCase> {};

TEST_P(ImageUrlSpellingTest, OnlyAllowedHostsAreFetched) {
  const SpellingCase& c = GetParam();
  auto result = fetch(c.url, c.trusted ? std::optional<std::string>(c.trusted) : std::nullopt);
  expect_outcome(result, c.expected, server.port());
  if (!result.ok && server.requests().size() > 0) ADD_FAILURE() << "a refused URL reached the server";
}

INSTANTIATE_TEST_SUITE_P(ImageCache, ImageUrlSpellingTest, ::testing::ValuesIn(kSpellings),
                         nimbrel::test::PrintedName());

struct ServerCase {
  const char* name;
  ImageServer::Answer answer;
  std::size_t cap;
  std::string expected;  // the body when it starts with "=", else the error text
};

void PrintTo(const ServerCase& c, std::ostream* os) { *os << c.name; }

std::string head(const std::string& status, const std::string& headers = "") {
  return "HTTP/1.1 " + status + "\r\nConnection: close\r\n" + headers + "\r\n";
}
std::string chunk(const std::string& data) {
  char size[16];
  std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + data + "\r\n";
}

std::vector<ServerCase> server_cases() {
  const std::string exact(1000, 'x');
  const std::string over(1001, 'x');
  return {
      {"exact_cap_with_length", {{head("200 OK", "Content-Length: 1000\r\n") + exact}}, 1000, "=" + exact},
      {"over_cap_with_length",
       {{head("200 OK", "Content-Length: 1001\r\n") + over}},
       1000,
       "image too large: 1001 bytes (max 1000)"},
      {"announced_over_cap_sends_nothing",
       {{head("200 OK", "Content-Length: 99999999999\r\n")}, 0ms, true},
       1000,
       "image too large: 99999999999 bytes (max 1000)"},
      {"exact_cap_chunked",
       {{head("200 OK", "Transfer-Encoding: chunked\r\n") + chunk(exact.substr(0, 600)),
         chunk(exact.substr(600)) + "0\r\n\r\n"},
        20ms},
       1000,
       "=" + exact},
      {"over_cap_chunked",
       {{head("200 OK", "Transfer-Encoding: chunked\r\n") + chunk(exact), chunk("y") + "0\r\n\r\n"}, 20ms},
       1000,
       "image too large: 1001 bytes (max 1000)"},
      {"over_cap_without_length_until_close",
       {{head("200 OK") + exact, "y"}, 20ms},
       1000,
       "image too large: 1001 bytes (max 1000)"},
      {"over_cap_chunked_then_stalls",
       {{head("200 OK", "Transfer-Encoding: chunked\r\n") + chunk(over)}, 0ms, true},
       1000,
       "image too large: 1001 bytes (max 1000)"},
      {"empty_body", {{head("200 OK", "Content-Length: 0\r\n")}}, 1000, "="},
      {"not_found", {{head("404 Not Found", "Content-Length: 3\r\n") + "nop"}}, 1000, "http 404 Not Found"},
      {"reason_phrase_is_ours", {{head("404 Gone Fishing", "Content-Length: 0\r\n")}}, 1000, "http 404 Not Found"},
      {"unknown_status", {{head("599 Whatever", "Content-Length: 0\r\n")}}, 1000, "http 599 <unknown status code>"},
      {"redirect_without_location", {{head("302 Found", "Content-Length: 0\r\n")}}, 1000, "http 302 Found"},
      {"stalls_after_headers",
       {{head("200 OK", "Content-Length: 100\r\n") + "abc"}, 0ms, true},
       1000,
       "no data received for 500 ms"},
      {"trickles_past_the_whole_request_limit",
       {std::vector<std::string>(40, "z"), 100ms},
       1000,
       "Operation timed out"},
  };
}

class ImageServerTest : public ImageCacheTest, public ::testing::WithParamInterface<ServerCase> {};

TEST_P(ImageServerTest, AnswersAndLimits) {
  ServerCase c = GetParam();
  if (std::string_view(c.name) == "trickles_past_the_whole_request_limit")
    c.answer.pieces.insert(c.answer.pieces.begin(), head("200 OK", "Content-Length: 40\r\n"));
  server.route("/case", c.answer);
  const auto started = std::chrono::steady_clock::now();
  auto result = fetch(loopback("/case"), trusted_loopback(), c.cap);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s);
  const fs::path file = dir.path() / "media" / cache_file_name(loopback("/case"));
  if (c.expected.starts_with('=')) {
    ASSERT_TRUE(result.ok) << result.text;
    EXPECT_EQ(read(file), c.expected.substr(1));
  } else {
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.text.starts_with(c.expected)) << result.text;
    EXPECT_FALSE(fs::exists(file));
  }
  for (const auto& entry : fs::directory_iterator(dir.path() / "media"))
    EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos) << "left a temporary file";
}

INSTANTIATE_TEST_SUITE_P(ImageCache, ImageServerTest, ::testing::ValuesIn(server_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct RedirectCase {
  const char* location;
  const char* expected;  // "ok" or the error text
};

void PrintTo(const RedirectCase& c, std::ostream* os) { *os << c.location; }

const RedirectCase kRedirects[] = {
    {"/img", "ok"},
    {"http://127.0.0.1:{P}/img", "ok"},
    {"//127.0.0.1:{P}/img", "ok"},
    {"http://localhost:{P}/img", "blocked host: localhost"},
    {"http://[::1]:{P}/img", "blocked host: [::1]"},
    {"http://127.0.0.2:{P}/img", "blocked host: 127.0.0.2"},
    {"http://127.0.0.1:1/img", "blocked host: 127.0.0.1"},  // the trusted host names another port
    {"http://images.example:{P}/img", "blocked host: images.example"},
    {"http://169.254.169.254/latest/meta-data", "blocked host: 169.254.169.254"},
    {"ftp://images.example/img", "unsupported scheme: ftp"},
    {"http://:{P}/img", "invalid url: empty host"},
    {"/loop", "Maximum (10) redirects followed"},
};

class ImageRedirectTest : public ImageCacheTest, public ::testing::WithParamInterface<RedirectCase> {};

TEST_P(ImageRedirectTest, EveryTargetIsCheckedAgain) {
  const RedirectCase& c = GetParam();
  const std::string location = replace_port(c.location, server.port());
  server.route("/start", "302 Found", "", "Location: " + location + "\r\n");
  server.route("/loop", "301 Moved Permanently", "", "Location: /loop\r\n");
  expect_outcome(fetch(loopback("/start"), trusted_loopback()), c.expected, server.port());
}

INSTANTIATE_TEST_SUITE_P(ImageCache, ImageRedirectTest, ::testing::ValuesIn(kRedirects), nimbrel::test::PrintedName());

TEST_F(ImageCacheTest, RequestsCarryOnlyAcceptAndNoCredentials) {
  auto result = fetch("http://user:secret@127.0.0.1:{P}/img#frag", "127.0.0.1");
  ASSERT_TRUE(result.ok) << result.text;
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& r = requests[0];
  EXPECT_TRUE(r.starts_with("GET /img HTTP/1.1\r\n")) << r;
  EXPECT_NE(r.find("\r\nAccept: */*\r\n"), std::string::npos) << r;
  EXPECT_EQ(r.find("Authorization"), std::string::npos) << r;
  EXPECT_EQ(r.find("User-Agent"), std::string::npos) << r;
  EXPECT_EQ(r.find("Cookie"), std::string::npos) << r;
  EXPECT_EQ(r.find("frag"), std::string::npos) << r;
}

TEST_F(ImageCacheTest, TheRealCapsOfBothCommands) {
  const std::string body(kMediaCap, 'm');
  server.route("/big", "200 OK", body);
  auto media = fetch(loopback("/big"), trusted_loopback(), kMediaCap, "media");
  ASSERT_TRUE(media.ok) << media.text.substr(0, 100);
  auto icon = fetch(loopback("/big"), trusted_loopback(), kIconCap, "icons");
  EXPECT_FALSE(icon.ok);
  EXPECT_EQ(icon.text, "image too large: 15728640 bytes (max 5242880)");
}

TEST_F(ImageCacheTest, ConcurrentFetchesOfOneUrlAllSeeTheWholeImage) {
  std::string body(200'000, 'q');
  body.replace(0, kPng.size(), kPng);
  server.route("/shared", ImageServer::Answer{{head("200 OK", "Content-Length: 200000\r\n") + body.substr(0, 100'000),
                                               body.substr(100'000)},
                                              30ms});
  std::vector<std::thread> threads;
  std::vector<Result> results(8);
  for (std::size_t i = 0; i < results.size(); ++i)
    threads.emplace_back([&, i] { results[i] = fetch(loopback("/shared"), trusted_loopback()); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) {
    ASSERT_TRUE(r.ok) << r.text;
    EXPECT_EQ(r.text, data_url(body));
  }
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path() / "media")) ++files;
  EXPECT_EQ(files, 1u);  // one image file, no temporary leftovers
}

// Quitting stops the downloads in flight: the pool's shutdown must not wait for a slow server.
struct CancelCase {
  const char* name;
  const char* path;
  ImageServer::Answer answer;  // served at /slow
  bool stop_first = false;     // stopped before the fetch begins
};

std::vector<CancelCase> cancel_cases() {
  return {
      {"silent_server", "/slow", {{}, 0ms, true}},
      {"trickling_body", "/slow", {std::vector<std::string>(200, "z"), 200ms}},
      {"silent_after_a_redirect", "/start", {{}, 0ms, true}},
      {"stopped_before_it_starts", "/slow", {{}, 0ms, true}, true},
  };
}

class ImageCancelTest : public ImageCacheTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(ImageCancelTest, AStopEndsTheFetchSoonAndWritesNothing) {
  CancelCase c = GetParam();
  if (!c.answer.pieces.empty())
    c.answer.pieces.insert(c.answer.pieces.begin(), head("200 OK", "Content-Length: 200\r\n"));
  server.route("/slow", c.answer);
  server.route("/start", "302 Found", "", "Location: /slow\r\n");
  options.idle_timeout = 30s;
  options.total_timeout = 120s;
  std::stop_source stop;
  options.stop = stop.get_token();
  if (c.stop_first) stop.request_stop();

  const auto started = std::chrono::steady_clock::now();
  std::thread stopper([&] {
    std::this_thread::sleep_for(300ms);
    stop.request_stop();
  });
  auto result = fetch(loopback(c.path), trusted_loopback());
  const auto took = std::chrono::steady_clock::now() - started;
  stopper.join();

  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.text, net::kCancelledText);
  EXPECT_LT(took, 5s);
  EXPECT_TRUE(media_files().empty());
  EXPECT_EQ(server.requests().empty(), c.stop_first);
}

INSTANTIATE_TEST_SUITE_P(ImageCache, ImageCancelTest, ::testing::ValuesIn(cancel_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImageCacheTest, ShuttingThePoolDownStopsItsDownloads) {
  for (const char* path : {"/slow0", "/slow1"}) server.route(path, ImageServer::Answer{{}, 0ms, true});
  options.idle_timeout = 30s;
  options.total_timeout = 120s;
  shell::TaskPool pool(2);
  options.stop = pool.stop_token();
  std::vector<Result> results(2);
  for (std::size_t i = 0; i < results.size(); ++i)
    pool.submit([&, i] { results[i] = fetch(loopback("/slow") + std::to_string(i), trusted_loopback()); });
  for (int i = 0; i < 100 && server.requests().size() < results.size(); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_EQ(server.requests().size(), results.size());

  const auto started = std::chrono::steady_clock::now();
  pool.shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  for (const auto& r : results) EXPECT_EQ(r.text, net::kCancelledText);
  EXPECT_TRUE(media_files().empty());
}

// Through a proxy the connection goes to the proxy, and to nothing else; a host the proxy does not
// serve (NO_PROXY, or a scheme with no proxy) is reached directly and checked like any other.
struct ProxyCase {
  const char* name;
  std::map<std::string, std::string> environment;  // {X} is the fake proxy's port
  const char* url;
  const char* trusted;   // null: none
  const char* expected;  // "ok" for the image, else the error text
  const char* reached;   // "proxy", "server" or "nothing"
};

std::vector<ProxyCase> proxy_cases() {
  const std::string proxy = "http://127.0.0.1:{X}";
  return {
      {"no_proxy_set", {}, "http://127.0.0.1:{P}/img", "127.0.0.1", "ok", "server"},
      {"proxied_hop", {{"http_proxy", proxy}}, "http://elsewhere.example/img", nullptr, "ok", "proxy"},
      {"proxy_by_name_without_scheme",
       {{"http_proxy", "proxy.example:{X}"}},
       "http://elsewhere.example/img",
       nullptr,
       "ok",
       "proxy"},
      {"all_proxy", {{"ALL_PROXY", proxy}}, "http://elsewhere.example/img", nullptr, "ok", "proxy"},
      {"redirect_through_the_proxy_to_loopback",
       {{"http_proxy", proxy}},
       "http://elsewhere.example/hop",
       nullptr,
       "blocked host: images.example",
       "proxy"},
      {"proxied_name_resolving_to_loopback",
       {{"http_proxy", proxy}},
       "http://images.example:{P}/img",
       nullptr,
       "blocked host: images.example",
       "nothing"},
      {"no_proxy_name_resolving_to_loopback",
       {{"http_proxy", proxy}, {"no_proxy", "images.example"}},
       "http://images.example:{P}/img",
       nullptr,
       "blocked host: images.example",
       "nothing"},
      // Reached directly, so only a name we resolved and checked ourselves is connected to.
      {"no_proxy_name_we_cannot_resolve",
       {{"http_proxy", proxy}, {"no_proxy", "other.test, elsewhere.example"}},
       "http://elsewhere.example/img",
       nullptr,
       "Could not resolve host: elsewhere.example",
       "nothing"},
      {"no_proxy_domain_suffix",
       {{"http_proxy", proxy}, {"NO_PROXY", ".example"}},
       "http://elsewhere.example/img",
       nullptr,
       "Could not resolve host: elsewhere.example",
       "nothing"},
      {"no_proxy_star",
       {{"http_proxy", proxy}, {"no_proxy", "*"}},
       "http://elsewhere.example/img",
       nullptr,
       "Could not resolve host: elsewhere.example",
       "nothing"},
      {"no_proxy_address_range",
       {{"http_proxy", proxy}, {"no_proxy", "10.0.0.0/8,127.0.0.0/8"}},
       "http://127.0.0.1:{P}/img",
       "127.0.0.1",
       "ok",
       "server"},
      {"https_proxy_leaves_http_direct",
       {{"https_proxy", proxy}},
       "http://elsewhere.example/img",
       nullptr,
       "Could not resolve host: elsewhere.example",
       "nothing"},
      {"upper_case_http_proxy_is_not_read",
       {{"HTTP_PROXY", proxy}},
       "http://elsewhere.example/img",
       nullptr,
       "Could not resolve host: elsewhere.example",
       "nothing"},
      // socks5 (not socks5h) is handed an address, which must then be ours.
      {"socks5_needs_our_lookup",
       {{"http_proxy", "socks5://127.0.0.1:{X}"}},
       "http://elsewhere.example/img",
       nullptr,
       "Could not resolve host: elsewhere.example",
       "nothing"},
      {"proxy_name_unresolvable",
       {{"http_proxy", "http://nowhere.example:{X}"}},
       "http://elsewhere.example/img",
       nullptr,
       "Could not resolve proxy: nowhere.example",
       "nothing"},
      {"unsupported_proxy_scheme",
       {{"http_proxy", "ftp://user:secret@127.0.0.1:{X}"}},
       "http://elsewhere.example/img",
       nullptr,
       "unsupported proxy scheme: ftp",
       "nothing"},
      {"invalid_proxy_setting",
       {{"http_proxy", "http://user:secret@[::1:{X}"}},
       "http://elsewhere.example/img",
       nullptr,
       "invalid proxy setting",
       "nothing"},
  };
}

class ImageProxyTest : public ImageCacheTest, public ::testing::WithParamInterface<ProxyCase> {
 protected:
  std::string ports(const std::string& text) {
    return replace_port(replace_port(text, proxy.port(), "{X}"), server.port());
  }
  ImageServer proxy;
};

TEST_P(ImageProxyTest, OnlyTheProxyOrACheckedAddressIsConnected) {
  const ProxyCase& c = GetParam();
  for (const auto& [name, value] : c.environment) environment[name] = ports(value);
  proxy.route("http://elsewhere.example/img", "200 OK", kPng);
  proxy.route("http://elsewhere.example/hop", "302 Found", "", ports("Location: http://images.example:{P}/img\r\n"));
  expect_outcome(fetch(c.url, c.trusted ? std::optional<std::string>(c.trusted) : std::nullopt), ports(c.expected),
                 server.port());
  EXPECT_EQ(proxy.requests().size(), std::string_view(c.reached) == "proxy" ? 1u : 0u);
  EXPECT_EQ(server.requests().size(), std::string_view(c.reached) == "server" ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(ImageCache, ImageProxyTest, ::testing::ValuesIn(proxy_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The machine's own name, where the system maps it to 127.0.0.1 (as /etc/hosts usually does): our
// lookup must be the only one, or a name that answers otherwise for curl would reach loopback.
TEST_F(ImageCacheTest, TheSystemLookupIsTheOneThatCounts) {
  char name[256] = {};
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  const std::string host = name;
  const auto found = net::system_resolve(host, 5s);
  if (!found || std::find(found->begin(), found->end(), "127.0.0.1") == found->end())
    GTEST_SKIP() << host << " does not resolve to 127.0.0.1 here";
  const std::string url = "http://" + host + ":{P}/img";

  options.resolve = nullptr;
  EXPECT_EQ(fetch(url, std::nullopt).text, "blocked host: " + host);
  EXPECT_EQ(fetch(url, host).text, data_url(kPng));
  ASSERT_EQ(server.requests().size(), 1u);

  // Our lookup knows nothing of the name; curl's would find loopback, so curl must not look.
  fs::remove_all(dir.path() / "media");
  options.resolve = test_resolve;
  environment = {{"http_proxy", "http://127.0.0.1:1"}, {"no_proxy", host}};
  EXPECT_EQ(fetch(url, std::nullopt).text, "Could not resolve host: " + host);
  EXPECT_EQ(server.requests().size(), 1u);
}

// The cache itself, with a stand-in for the network.
class CacheFolderTest : public ::testing::Test {
 protected:
  Result fetch(const std::string& url, std::size_t cap = kMediaCap, std::optional<std::string> trusted = std::nullopt) {
    CacheEnv env{root, [&](const url::Url& u, const std::optional<std::string>&, std::size_t) {
                   downloads.push_back(u.href());
                   return Result::success(body);
                 }};
    return fetch_cached_image(env, url, trusted, "icons", cap);
  }
  fs::path file(const std::string& url) { return *root / "icons" / cache_file_name(url); }

  TempDir dir;
  std::optional<fs::path> root = dir.path() / "cache" / "net.nimbrel.app";
  std::string body = kPng;
  std::vector<std::string> downloads;
};

TEST_F(CacheFolderTest, StoresUnderTheDigestOfTheUrlTextAndServesTheFileAfterwards) {
  const std::string url = "https://images.example/a.png?x=1";
  auto first = fetch(url);
  ASSERT_TRUE(first.ok) << first.text;
  EXPECT_EQ(first.text, "data:image/png;base64,iVBORw0KGgpwaXhlbHM=");
  EXPECT_EQ(read(file(url)), kPng);

  body = "changed on the server";
  auto second = fetch(url);
  EXPECT_EQ(second.text, first.text);
  EXPECT_EQ(downloads.size(), 1u);

  // Another spelling of the same image is another file.
  ASSERT_TRUE(fetch("https://images.example/a.png?x=1&").ok);
  EXPECT_EQ(downloads.size(), 2u);
  EXPECT_TRUE(fs::exists(file("https://images.example/a.png?x=1&")));
}

TEST_F(CacheFolderTest, TheFileNameIsTheSha256OfTheTextAsGiven) {
  EXPECT_EQ(cache_file_name(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(cache_file_name("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(CacheFolderTest, ABlockedUrlFailsEvenWhenItsFileIsThere) {
  const std::string url = "http://127.0.0.1/x.png";
  ASSERT_TRUE(fetch(url, kIconCap, "127.0.0.1").ok);
  ASSERT_TRUE(fs::exists(file(url)));
  auto blocked = fetch(url);
  EXPECT_FALSE(blocked.ok);
  EXPECT_EQ(blocked.text, "blocked host: 127.0.0.1");
}

TEST_F(CacheFolderTest, AFileOverTheCapIsFetchedAgain) {
  const std::string url = "https://images.example/big.png";
  fs::create_directories(file(url).parent_path());
  std::ofstream(file(url), std::ios::binary) << std::string(101, 'a');
  auto result = fetch(url, 100);
  ASSERT_TRUE(result.ok) << result.text;
  EXPECT_EQ(result.text, data_url(kPng));
  EXPECT_EQ(downloads.size(), 1u);
  EXPECT_EQ(read(file(url)), kPng);

  // A file of exactly the cap is served as it is.
  std::ofstream(file(url), std::ios::binary | std::ios::trunc) << std::string(100, 'a');
  EXPECT_EQ(fetch(url, 100).text, data_url(std::string(100, 'a')));
  EXPECT_EQ(downloads.size(), 1u);
}

TEST_F(CacheFolderTest, AnEmptyBodyIsAnEmptyDataUrl) {
  body.clear();
  EXPECT_EQ(fetch("https://images.example/empty").text, "data:application/octet-stream;base64,");
}

TEST_F(CacheFolderTest, FolderFailures) {
  root.reset();
  EXPECT_EQ(fetch("https://images.example/a").text, "unknown path");
  root = dir.path() / "a-file";
  std::ofstream(*root) << "x";
  auto result = fetch("https://images.example/a");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.text, "Not a directory");
  EXPECT_TRUE(downloads.empty());
}

struct SniffCase {
  std::string bytes;
  std::string_view type;
};

TEST(SniffMediaType, ByTheFirstBytes) {
  const SniffCase cases[] = {
      {"", "application/octet-stream"},
      {"\xEF\xBB\xBF", "application/octet-stream"},
      {"\xEF\xBB", "application/octet-stream"},
      {std::string("\x89PNG", 4), "image/png"},
      {std::string("\x89PN", 3), "application/octet-stream"},
      {"\xEF\xBB\xBF\x89PNG", "image/png"},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"\xFF\xD8", "application/octet-stream"},
      {"GIF89a", "image/gif"},
      {"GIF8", "image/gif"},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
      {std::string("RIFF\0\0\0\0WEBP", 12), "image/webp"},
      {std::string("RIFF\0\0\0\0WEB", 11), "application/octet-stream"},
      {std::string("RIFF\0\0\0\0WAVE", 12), "application/octet-stream"},
      {"<svg xmlns='http://www.w3.org/2000/svg'/>", "image/svg+xml"},
      {"<?xml version='1.0'?><note/>", "image/svg+xml"},
      {" \t\r\n\f<svg>", "image/svg+xml"},
      {"\xEF\xBB\xBF  <?xml", "image/svg+xml"},
      {"\v<svg>", "application/octet-stream"},
      {"<SVG>", "application/octet-stream"},
      {"<svg", "image/svg+xml"},
      {"<sv", "application/octet-stream"},
      {"   ", "application/octet-stream"},
      {"  \x89PNG", "application/octet-stream"},  // magic numbers count only at the start
      {"<!DOCTYPE html><html>", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(sniff_media_type(c.bytes), c.type) << '"' << c.bytes << '"';
}

}  // namespace
}  // namespace nimbrel::image_cache

namespace nimbrel::image_cache {
namespace {

TEST(ImageHostRules, PrivateNetworksStayAllowed) {
  for (const char* url :
       {"http://192.168.1.10/i.png", "http://10.0.0.1:8080/i.png", "http://172.16.5.4/i.png", "http://100.64.0.1/i.png",
        "http://[fd00::1]/i.png", "http://[::ffff:192.168.1.10]/i.png", "http://126.255.255.255/i.png",
        "http://128.0.0.1/i.png", "http://169.253.1.1/i.png", "http://[fec0::1]/i.png", "http://gotify.lan/i.png"})
    EXPECT_TRUE(std::holds_alternative<url::Url>(check_url(url, std::nullopt))) << url;
}

}  // namespace
}  // namespace nimbrel::image_cache
