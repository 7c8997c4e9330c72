// The pages' HTTP path against loopback servers: what goes on the wire, the Origin rule,
// redirects and the credentials they may carry, TLS trust, time limits, the body cap and
// cancellation; then the facility's handles as the page binding drives them.
#include <gtest/gtest.h>

#include <utility>  // before Asio (Boost 1.74 with g++ 12)

#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include <openssl/evp.h>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "core/config/capability_table.h"
#include "fake_backend.h"
#include "net/http_client.h"
#include "shell/facilities/http_facility.h"
#include "test_certificate.h"

namespace nimbrel {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using asio::ip::tcp;
using net::HeaderList;
using net::HttpRequest;
using net::HttpResult;
using nlohmann::json;
using testing::TestCertificate;
using namespace std::chrono_literals;

// The same 16777216 that the client's error texts give as the maximum; a body of exactly this size
// still passes.
constexpr std::size_t kCap = 16 * 1024 * 1024;
constexpr const char* kToken = "AbCdEfGhIjKlMnO";  // what a client token looks like

// ---- Throwaway certificates ----

const TestCertificate& loopback_cert() {
  // Made on first use and then shared by all tests. It names the address the test servers listen
  // on, so a client that trusts it accepts them.
  static const TestCertificate cert = testing::make_test_certificate({"127.0.0.1", "localhost"});
  return cert;
}

// Names a host that no test server has. Since the fixture's client trusts it as a root, only the
// check of the host name can turn it down.
const TestCertificate& other_host_cert() {
  static const TestCertificate cert = testing::make_test_certificate({"other.example"});
  return cert;
}

// ---- A loopback server that records what arrives ----

struct Seen {
  std::string method;
  std::string target;
  HeaderList fields;  // as received, Host included
  std::string body;
};

// What a handler wants sent back. hang, trickle and bare_status are looked at in that order and
// the first one set decides. Each leaves out what it has no use for: a trickled answer goes out as
// 200 without the extra headers, and a bare one drops headers and reason.
struct Answer {
  unsigned status = 200;
  std::string reason;  // empty: the standard phrase
  HeaderList headers;
  std::string body;
  bool chunked = false;
  bool hang = false;         // read the request, then never answer
  bool bare_status = false;  // a status line without a reason phrase, as HTTP/2 has none
  // When set: the head at once, then the body in `pieces` parts with this pause before each.
  std::chrono::milliseconds trickle{0};
  // Read only with trickle set, and must be at least 1, as the body size is divided by it.
  int pieces = 1;
};

// One thread accepts, and each connection gets a thread that serves requests for as long as the
// client keeps it open. The handler runs on those connection threads, perhaps on several at once,
// so it must guard shared state it changes, and whatever it captures by reference must outlive the
// server.
class TestServer {
 public:
  using Handler = std::function<Answer(const Seen&)>;

  explicit TestServer(Handler handler, const TestCertificate* cert = nullptr) : handler_(std::move(handler)) {
    if (cert) {
      tls_.emplace(ssl::context::tls_server);
      tls_->use_certificate_chain(asio::buffer(cert->cert_pem));
      tls_->use_private_key(asio::buffer(cert->key_pem), ssl::context::pem);
    }
    acceptor_.open(tcp::v4());
    // Port 0 lets the system choose a free port, so servers of one test or of parallel runs do not
    // collide; origin() reads back which it was.
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    // Started last, with the socket already listening: a client may connect as soon as the
    // constructor returns, since the system holds the connection until it is accepted.
    accepting_ = std::thread([this] { accept_loop(); });
  }

  ~TestServer() {
    // A blocked accept does not end by itself; on Linux, shutdown on the listening socket wakes it
    // with an error. The flag is set before that, so a connection accepted at that very moment is
    // dropped instead of served.
    stopping_ = true;
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    // Joined before the lists are walked: with this thread gone, neither fds_ nor connections_ can
    // grow any more, which is why the last loop needs no lock.
    accepting_.join();
    {
      std::lock_guard lock(mutex_);
      for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : connections_) t.join();
  }

  std::string origin() const {
    return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
  }
  std::vector<Seen> seen() const {
    // The copy is made under the lock, as connection threads may append at any moment.
    std::lock_guard lock(mutex_);
    return seen_;
  }
  bool wait_for_requests(std::size_t n) {
    std::unique_lock lock(mutex_);
    // Counts over the server's whole life, not since the last call, and gives up with false after
    // 20 seconds.
    return arrived_.wait_for(lock, 20s, [&] { return seen_.size() >= n; });
  }

 private:
  void accept_loop() {
    for (;;) {
      beast::error_code ec;
      tcp::socket socket(io_);
      acceptor_.accept(socket, ec);
      if (ec || stopping_) return;
      std::lock_guard lock(mutex_);
      // The descriptor is read before the socket moves into the thread's lambda on the next line,
      // since a moved-from socket no longer has it.
      fds_.push_back(socket.native_handle());
      connections_.emplace_back([this, s = std::move(socket)]() mutable { connection(std::move(s)); });
    }
  }

  void connection(tcp::socket socket) {
    if (!tls_) return serve(socket);
    ssl::stream<tcp::socket> stream(std::move(socket), *tls_);
    beast::error_code ec;
    stream.handshake(ssl::stream_base::server, ec);
    // A failed handshake, as when the client turns the certificate down, ends the connection with
    // nothing added to seen_. The TLS test relies on this to show that no request got through.
    if (!ec) serve(stream);
  }

  template <class Stream>
  void serve(Stream& stream) {
    // Lives across requests, because a read may already take in the beginning of the next one.
    beast::flat_buffer buffer;
    for (;;) {
      beast::error_code ec;
      // A parser reads one message only, so each round needs a new one.
      http::request_parser<http::string_body> parser;
      // The library's default limit for a request body is 1 MiB, which the 2 MiB POST of the
      // header test would exceed.
      parser.body_limit(64 * 1024 * 1024);
      http::read(stream, buffer, parser, ec);
      // The normal end too: a client that closes a kept-alive connection is noticed here.
      if (ec) return;
      const auto& req = parser.get();
      Seen seen{std::string(req.method_string()), std::string(req.target()), {}, req.body()};
      for (const auto& f : req) seen.fields.emplace_back(std::string(f.name_string()), std::string(f.value()));
      Answer answer = handler_(seen);
      {
        // Recorded before any byte of the answer leaves, so a client that has its response finds
        // the request in seen(), and wait_for_requests() also counts a request that will hang.
        std::lock_guard lock(mutex_);
        seen_.push_back(seen);
      }
      arrived_.notify_all();

      if (answer.hang) {
        char c;
        while (!ec) stream.read_some(asio::buffer(&c, 1), ec);  // until the client gives up
        return;
      }
      if (answer.trickle.count() > 0) {
        // A slow link: the head, then the body a piece at a time.
        std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(answer.body.size()) +
                           "\r\nConnection: close\r\n\r\n";
        asio::write(stream, asio::buffer(head), ec);
        // Rounded up, so the body goes out in no more than the given number of parts: 4000 bytes
        // in 8 make 500 each, and 10 bytes in 4 make 3, 3, 3 and 1.
        const std::size_t step = (answer.body.size() + answer.pieces - 1) / answer.pieces;
        for (std::size_t at = 0; at < answer.body.size() && !ec; at += step) {
          std::this_thread::sleep_for(answer.trickle);
          asio::write(stream, asio::buffer(answer.body.data() + at, std::min(step, answer.body.size() - at)), ec);
        }
        // The head announced Connection: close, so the connection ends after this answer.
        return;
      }
      if (answer.bare_status) {
        // Written by hand, because the library fills in the standard phrase for a status it knows
        // when none is set. The space after the number belongs to the status line even with no
        // phrase behind it.
        std::string raw = "HTTP/1.1 " + std::to_string(answer.status) +
                          " \r\nContent-Length: " + std::to_string(answer.body.size()) + "\r\n\r\n" + answer.body;
        asio::write(stream, asio::buffer(raw), ec);
        if (ec || !req.keep_alive()) return;
        continue;
      }
      http::response<http::string_body> res{static_cast<http::status>(answer.status), req.version()};
      if (!answer.reason.empty()) res.reason(answer.reason);
      // insert keeps a field of the same name that is already there, where set would replace it;
      // the answer with two Set-Cookie fields needs both.
      for (const auto& [name, value] : answer.headers) res.insert(name, value);
      res.body() = std::move(answer.body);
      // A chunked answer carries no Content-Length, so the client cannot know the size in advance;
      // otherwise prepare_payload derives the length from the body.
      if (answer.chunked) res.chunked(true);
      else res.prepare_payload();
      http::write(stream, res, ec);
      if (ec || !req.keep_alive()) return;
    }
  }

  Handler handler_;
  // Nothing runs this context, since all socket calls here are blocking ones; the sockets just
  // need one to be made from. It has to stand before acceptor_, which is built with it.
  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  std::optional<ssl::context> tls_;
  std::atomic<bool> stopping_{false};
  std::thread accepting_;
  // Guards seen_, fds_ and connections_ while the accept thread and the connection threads are
  // running.
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Seen> seen_;
  std::vector<int> fds_;
  std::vector<std::thread> connections_;
};

Answer ok(std::string body = "ok") { return {200, "", {}, std::move(body)}; }

Answer hang() {
  Answer a;
  a.hang = true;
  return a;
}

// The first match wins, with names compared without regard to case, as HTTP has it. Nullopt means
// the field is missing, which tests tell apart from a field with an empty value.
std::optional<std::string> field(const HeaderList& fields, std::string_view name) {
  for (const auto& [n, v] : fields)
    if (beast::iequals(n, name)) return v;
  return std::nullopt;
}

// Works on its own copy and keeps the order of the rest, so a test can take out what the transport
// adds and compare the remaining list exactly.
HeaderList without(HeaderList fields, std::initializer_list<std::string_view> names) {
  std::erase_if(fields, [&](const auto& f) {
    return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return beast::iequals(f.first, n); });
  });
  return fields;
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // Copied at once, because the pointer from getenv may no longer be good after the setenv or
    // unsetenv below. A variable that was not set leaves old_ empty and is removed again at the
    // end.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  // Guards for the same variable may be nested: they end in reverse order, and each puts back what
  // it found. The proxy test does this on top of the fixture's guards.
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the guard; string literals do.
  const char* name_;
  std::optional<std::string> old_;
};

// ---- The client ----

class HttpClientTest : public ::testing::Test {
 protected:
  static net::HttpClientOptions trusting_test_certs() {
    net::HttpClientOptions o;
    // Two PEM texts in a row make one list of roots, so both test certificates are trusted.
    o.ca_pem = loopback_cert().cert_pem + other_host_cert().cert_pem;
    return o;
  }

  static HttpResult fetch(net::HttpClient& client, HttpRequest request) {
    // A lambda holding a shared_ptr can be copied, which one holding the promise itself could not.
    // Sharing also keeps the promise alive if the answer comes after the wait below has given up.
    auto promise = std::make_shared<std::promise<HttpResult>>();
    auto answer = promise->get_future();
    client.start(std::move(request), [promise](HttpResult r) { promise->set_value(std::move(r)); });
    // A client that never answers becomes a failed result, so the test reports it instead of
    // blocking for good.
    if (answer.wait_for(30s) != std::future_status::ready) return {std::nullopt, "test: no answer"};
    return answer.get();
  }
  HttpResult fetch(HttpRequest request) { return fetch(client_, std::move(request)); }

  // Loopback servers are never reached through a proxy of the test machine.
  ScopedEnv no_proxy_{"no_proxy", "127.0.0.1,localhost"};
  ScopedEnv http_proxy_{"http_proxy", nullptr};
  ScopedEnv https_proxy_{"https_proxy", nullptr};
  // Declared after the environment guards, so it is made with them in place and destroyed before
  // they put the old values back.
  net::HttpClient client_{trusting_test_certs()};
};

TEST_F(HttpClientTest, SendsExactlyTheHeadersAskedFor) {
  TestServer server([](const Seen&) { return ok(); });
  struct Case {
    const char* what;
    const char* method;
    HeaderList headers;
    std::optional<std::string> body;
    HeaderList also;  // what the transport must add
  };
  const Case cases[] = {
      {"no headers at all: no Accept, no User-Agent", "GET", {}, std::nullopt, {}},
      {"names keep their case and order, an empty value goes out empty",
       "GET",
       {{"X-Gotify-Key", kToken}, {"accept", "application/json"}, {"X-Empty", ""}, {"X-mIxEd", "a, b"}},
       std::nullopt,
       {}},
      {"a POST body brings only its length, no Expect and no form type",
       "POST",
       {{"Content-Type", "application/json"}},
       std::string(2 * 1024 * 1024, 'x'),
       {{"Content-Length", "2097152"}}},
      {"an empty POST says so", "POST", {}, std::nullopt, {{"Content-Length", "0"}}},
      {"DELETE without a body", "DELETE", {{"X-Gotify-Key", kToken}}, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One server serves all the cases, so the count is taken before each; one more afterwards
    // means a single request was made.
    auto before = server.seen().size();
    auto result = fetch({c.method, server.origin() + "/echo?x=1", c.headers, c.body});
    ASSERT_TRUE(result.response) << result.error;
    auto seen = server.seen();
    ASSERT_EQ(seen.size(), before + 1);
    const auto& got = seen.back();
    EXPECT_EQ(got.method, c.method);
    EXPECT_EQ(got.target, "/echo?x=1");
    EXPECT_EQ(field(got.fields, "Host"), server.origin().substr(7));
    HeaderList expected = c.headers;
    expected.insert(expected.end(), c.also.begin(), c.also.end());
    // Compared as an ordered list, so a header the transport adds, renames or moves fails the
    // case. Host is left out because it was checked above.
    EXPECT_EQ(without(got.fields, {"Host"}), expected);
    EXPECT_EQ(got.body, c.body.value_or(""));
  }
}

TEST_F(HttpClientTest, ReturnsStatusReasonHeadersInOrderAndBody) {
  TestServer server([](const Seen&) {
    return Answer{201,
                  "Made Here",
                  {{"X-One", "1"}, {"Set-Cookie", "a=b"}, {"Set-Cookie", "c=d"}, {"x-two", "2"}},
                  std::string("bin\0ary", 7)};
  });
  auto result = fetch({"GET", server.origin() + "/thing", {}, std::nullopt});
  ASSERT_TRUE(result.response) << result.error;
  const auto& r = *result.response;
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.status_text, "Made Here");
  EXPECT_EQ(r.url, server.origin() + "/thing");
  // Repeated names stay separate entries in the order received. Content-Length was not in the
  // handler's list: the test server adds it.
  EXPECT_EQ(without(r.headers, {"Content-Length"}),
            (HeaderList{{"X-One", "1"}, {"Set-Cookie", "a=b"}, {"Set-Cookie", "c=d"}, {"x-two", "2"}}));
  // The length is spelled out because the text contains a zero byte, where a plain literal would
  // end.
  EXPECT_EQ(r.body, std::string("bin\0ary", 7));
}

TEST_F(HttpClientTest, SendsTheUrlAsBrowsersReadIt) {
  TestServer server([](const Seen&) { return ok("seen"); });
  const std::string host = server.origin().substr(7);
  struct Case {
    std::string url;
    const char* target;
    const char* fragment = "";  // kept in the response's URL, never sent
  };
  // The rows in turn: the fragment is not sent, the scheme may be in capitals, backslashes count
  // as slashes, a space and non-ASCII bytes are percent-encoded, dot segments are resolved, and a
  // newline and a tab vanish.
  const Case cases[] = {
      {server.origin() + "/plain?x=1#frag", "/plain?x=1", "#frag"},
      {"HTTP://" + host + "/upper", "/upper"},
      {"http:\\\\" + host + "\\back\\slash", "/back/slash"},
      {server.origin() + "/a b/\xC3\xA4", "/a%20b/%C3%A4"},
      {server.origin() + "/x/../y/./z", "/y/z"},
      {server.origin() + "/line\n\tbreak", "/linebreak"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto result = fetch({"GET", c.url, {}, std::nullopt});
    ASSERT_TRUE(result.response) << result.error;
    EXPECT_EQ(server.seen().back().target, c.target);
    // The reported URL is the cleaned-up one with the fragment put back, so the first row ends in
    // /plain?x=1#frag although only /plain?x=1 was sent.
    EXPECT_EQ(result.response->url, server.origin() + c.target + c.fragment);
  }
}

TEST_F(HttpClientTest, RedirectsKeepCredentialsOnlyWithinTheOrigin) {
  // The two servers differ only in their port, which is enough to make them two origins. This one
  // is declared first so that it outlives the other, whose handler refers to it.
  TestServer other([](const Seen&) { return ok("other"); });
  TestServer first([&](const Seen& s) {
    if (s.target.starts_with("/final")) return ok("first");
    // The number after = in the path is the redirect status to send, so /away?s=307 answers 307.
    unsigned status = static_cast<unsigned>(std::stoi(s.target.substr(s.target.find('=') + 1)));
    std::string to = s.target.starts_with("/here")   ? "/final"
                     : s.target.starts_with("/away") ? other.origin() + "/final"
                                                     : "\\\\" + other.origin().substr(7) + "\\final";
    return Answer{status, "", {{"Location", to}}, "redirect body"};
  });
  // The names come in different cases, so finding the credentials must not depend on how they are
  // spelled.
  const HeaderList credentials = {{"X-Gotify-Key", kToken}, {"authorization", "Bearer abc"}, {"Cookie", "s=1"}};
  const HeaderList others = {{"Accept", "application/json"}, {"Content-Type", "text/plain"}, {"X-Other", "kept"}};

  struct Case {
    const char* what;
    const char* path;
    const char* method;
    const char* final_method;  // another one than `method`: the body and its headers are gone
    bool credentials_kept;
  };
  const Case cases[] = {
      {"302 within the origin", "/here?s=302", "GET", "GET", true},
      {"307 within the origin keeps the POST", "/here?s=307", "POST", "POST", true},
      {"302 to another port", "/away?s=302", "GET", "GET", false},
      {"307 to another origin keeps the POST but not the credentials", "/away?s=307", "POST", "POST", false},
      {"308 to another origin keeps the PUT", "/away?s=308", "PUT", "PUT", false},
      {"303 makes a GET of a POST", "/here?s=303", "POST", "GET", true},
      {"303 makes a GET of a DELETE", "/here?s=303", "DELETE", "GET", true},
      {"301 makes a GET of a POST", "/away?s=301", "POST", "GET", false},
      {"302 makes a GET of a POST", "/here?s=302", "POST", "GET", true},
      {"301 keeps a PUT", "/here?s=301", "PUT", "PUT", true},
      // Backslashes are slashes in an http URL: the target is another host, not a path here.
      {"302 to another host written with backslashes", "/slashes?s=302", "GET", "GET", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HeaderList sent = credentials;
    sent.insert(sent.end(), others.begin(), others.end());
    std::optional<std::string> body;
    if (std::string_view(c.method) != "GET") body = "payload";
    // The backslash case counts as away too, since only /here stays on the first server.
    const bool away = !std::string_view(c.path).starts_with("/here");
    const bool turned = std::string_view(c.method) != c.final_method;
    TestServer& target = away ? other : first;
    auto before = target.seen().size();

    auto result = fetch({c.method, first.origin() + c.path, sent, body});
    ASSERT_TRUE(result.response) << result.error;
    EXPECT_EQ(result.response->status, 200);
    EXPECT_EQ(result.response->body, away ? "other" : "first");
    EXPECT_EQ(result.response->url, (away ? other.origin() : first.origin()) + "/final");

    auto seen = target.seen();
    // Within the origin the first server sees both the redirected request and the final one;
    // across origins the target sees only the final one.
    ASSERT_EQ(seen.size(), before + (away ? 1 : 2));
    const Seen& final_hop = seen.back();
    EXPECT_EQ(final_hop.target, "/final");
    EXPECT_EQ(final_hop.method, c.final_method);
    EXPECT_EQ(final_hop.body, turned ? "" : body.value_or(""));
    // The order matters in the comparison: credentials, when kept, come before the others, just as
    // they were sent.
    HeaderList expected = c.credentials_kept ? credentials : HeaderList{};
    // Content-Type describes the body and goes with it when the method turns into GET. A GET from
    // the start keeps it, as do redirects that keep the method.
    for (const auto& h : others)
      if (!turned || h.first != "Content-Type") expected.push_back(h);
    EXPECT_EQ(without(final_hop.fields, {"Host", "Content-Length"}), expected);
  }
}

TEST_F(HttpClientTest, FollowsTenRedirectsButNotEleven) {
  TestServer server([](const Seen& s) {
    // The number in the path is how many redirects are left: /10 leads to /9 and so on to /0,
    // which answers.
    int left = std::stoi(s.target.substr(1));
    if (left == 0) return ok("end");
    return Answer{302, "", {{"Location", "/" + std::to_string(left - 1)}}, ""};
  });
  auto ten = fetch({"GET", server.origin() + "/10", {}, std::nullopt});
  ASSERT_TRUE(ten.response) << ten.error;
  EXPECT_EQ(ten.response->body, "end");

  auto eleven = fetch({"GET", server.origin() + "/11", {}, std::nullopt});
  EXPECT_FALSE(eleven.response);
  EXPECT_EQ(eleven.error, "too many redirects (more than 10)");
}

TEST_F(HttpClientTest, RedirectOutOfHttpIsRefused) {
  TestServer server([](const Seen&) { return Answer{302, "", {{"Location", "ftp://127.0.0.1/file"}}, ""}; });
  auto result = fetch({"GET", server.origin() + "/", {}, std::nullopt});
  EXPECT_FALSE(result.response);
  EXPECT_EQ(result.error, "redirect to a url that is not http or https");
}

TEST_F(HttpClientTest, TlsTrustsOnlyTheGivenRootsAndChecksTheHostName) {
  TestServer plain([](const Seen&) { return ok("plain"); });
  TestServer secure(
      [&](const Seen& s) {
        if (s.target == "/down") return Answer{302, "", {{"Location", plain.origin() + "/"}}, ""};
        return ok("secure");
      },
      &loopback_cert());
  TestServer misnamed([](const Seen&) { return ok("misnamed"); }, &other_host_cert());
  net::HttpClient builtin_roots;  // the compiled-in list: knows none of the test certificates
  // Were the system's default store consulted, these would make the test certificate trusted.
  ScopedEnv cert_file("SSL_CERT_FILE", nullptr);
  // The guard above has already saved the old value, so the variable can be set directly once the
  // file is written, and the guard still restores it.
  const std::string bundle = ::testing::TempDir() + "nimbrel-http-test-ca.pem";
  {
    FILE* f = std::fopen(bundle.c_str(), "w");
    std::fputs(loopback_cert().cert_pem.c_str(), f);
    std::fclose(f);
  }
  ::setenv("SSL_CERT_FILE", bundle.c_str(), 1);

  struct Case {
    const char* what;
    net::HttpClient& client;
    std::string url;
    // Exactly one of body and error is set, and the loop goes by body to tell which outcome is
    // wanted.
    const char* body;   // expected body, or null for an error
    const char* error;  // part of the expected error text
  };
  const Case cases[] = {
      {"a trusted certificate for this address", client_, secure.origin() + "/", "secure", nullptr},
      {"a trusted certificate for another host name", client_, misnamed.origin() + "/", nullptr, "request failed"},
      {"a certificate not among the built-in roots", builtin_roots, secure.origin() + "/", nullptr, "request failed"},
      {"a redirect from https to http", client_, secure.origin() + "/down", nullptr,
       "redirect from https to http refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = fetch(c.client, {"GET", c.url, {{"X-Gotify-Key", kToken}}, std::nullopt});
    if (c.body) {
      ASSERT_TRUE(result.response) << result.error;
      EXPECT_EQ(result.response->body, c.body);
    } else {
      EXPECT_FALSE(result.response);
      EXPECT_NE(result.error.find(c.error), std::string::npos) << result.error;
      // The token went along as a header, so an error text must not repeat it.
      EXPECT_EQ(result.error.find(kToken), std::string::npos) << result.error;
    }
  }
  // Refusing is not enough if the request has already left: the wrongly named server must not have
  // seen the token, and the plain one must not have been asked after the redirect.
  EXPECT_TRUE(misnamed.seen().empty());
  EXPECT_TRUE(plain.seen().empty());
}

TEST_F(HttpClientTest, ASilentServerEndsInAnErrorAfterTheIdleTime) {
  TestServer silent([](const Seen&) { return hang(); });
  net::HttpClientOptions options;
  // This limits silence, not the whole request. The server reads the request and sends nothing, so
  // the limit is reached about a second later.
  options.idle_timeout = 1s;
  net::HttpClient client(options);
  auto result = fetch(client, {"GET", silent.origin() + "/", {{"X-Gotify-Key", kToken}}, std::nullopt});
  EXPECT_FALSE(result.response);
  EXPECT_TRUE(result.error.starts_with("request timed out: ")) << result.error;
  EXPECT_EQ(result.error.find(kToken), std::string::npos);
}

TEST_F(HttpClientTest, ABodyThatTricklesInForLongerThanTheIdleTimeArrivesWhole) {
  const std::string body(4000, 'x');
  TestServer slow([&](const Seen&) {
    Answer a = ok(body);
    a.trickle = 400ms;
    a.pieces = 8;  // 3.2 s in all, never silent for a second
    return a;
  });
  net::HttpClientOptions options;
  // Each pause of 400 ms stays below this while the whole transfer is well above it, so a limit on
  // total time would fail here.
  options.idle_timeout = 1s;
  net::HttpClient client(options);
  auto result = fetch(client, {"GET", slow.origin() + "/", {}, std::nullopt});
  ASSERT_TRUE(result.response) << result.error;
  EXPECT_EQ(result.response->body, body);
}

TEST_F(HttpClientTest, CapsTheBodyAtSixteenMebibytes) {
  TestServer server([](const Seen& s) {
    // The size comes from the path, so one server gives bodies on either side of the limit, with
    // their length announced or chunked.
    Answer a = ok(std::string(std::stoul(s.target.substr(s.target.find('=') + 1)), 'b'));
    a.chunked = s.target.starts_with("/chunked");
    return a;
  });
  struct Case {
    const char* path;
    const char* error;  // null: the body arrives whole
  };
  // 16777216 is 16 * 1024 * 1024, and one byte more is refused. A body with a length can be
  // refused by the announced number, which the message gives exactly. A chunked one shows its size
  // only as it arrives, so just the beginning and the end of its message are fixed.
  const Case cases[] = {
      {"/sized?n=16777216", nullptr},
      {"/chunked?n=16777216", nullptr},
      {"/sized?n=16777217", "response body too large: 16777217 bytes (max 16777216)"},
      {"/chunked?n=16777217", "response body too large: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto result = fetch({"GET", server.origin() + c.path, {}, std::nullopt});
    if (!c.error) {
      ASSERT_TRUE(result.response) << result.error;
      EXPECT_EQ(result.response->body.size(), kCap);
    } else {
      EXPECT_FALSE(result.response);
      EXPECT_TRUE(result.error.starts_with(c.error)) << result.error;
      EXPECT_TRUE(result.error.ends_with(" bytes (max 16777216)")) << result.error;
    }
  }
}

TEST_F(HttpClientTest, TheChunkHookSeesTheFinalBodyAsItArrivesAndCanEndTheRequest) {
  std::string big(300 * 1024, 'x');
  // A running alphabet instead of one repeated letter, so that pieces put together in the wrong
  // order can be noticed.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  TestServer server([&](const Seen& s) {
    // This text must never reach the hook: the /moved case expects to see only the body of the
    // page it leads to.
    if (s.target == "/moved") return Answer{302, "", {{"Location", "/sized"}}, "a redirect's own body"};
    if (s.target == "/missing") return Answer{404, "", {}, "nope"};
    if (s.target == "/slow") {
      Answer a = ok(big);
      a.trickle = 50ms;
      // Forty pauses of 50 ms make two seconds, so there is plenty left to come when the hook
      // stops the transfer at its first piece.
      a.pieces = 40;
      return a;
    }
    Answer a = ok(big);
    a.chunked = s.target == "/chunked";
    return a;
  });
  struct Case {
    const char* path;
    long status;
    // Empty where the server sends no Content-Length, as with a chunked body.
    std::optional<std::uint64_t> announced;
    std::string body;
  };
  const Case cases[] = {
      {"/sized", 200, big.size(), big},
      {"/chunked", 200, std::nullopt, big},
      {"/moved", 200, big.size(), big},
      {"/missing", 404, 4, "nope"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Filled by the hook while this thread waits, and read only after the promise has been kept,
    // which puts the hook's writes before the reads without a lock.
    std::string seen;
    int pieces = 0;
    auto promise = std::make_shared<std::promise<HttpResult>>();
    auto answer = promise->get_future();
    client_.start(
        {"GET", server.origin() + c.path, {}, std::nullopt},
        [promise](HttpResult r) { promise->set_value(std::move(r)); },
        [&](const net::HttpChunk& chunk) {
          EXPECT_EQ(chunk.status, c.status);
          EXPECT_EQ(chunk.content_length, c.announced);
          seen.append(chunk.bytes);
          ++pieces;
          return true;
        });
    ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
    auto result = answer.get();
    ASSERT_TRUE(result.response) << result.error;
    EXPECT_EQ(result.response->body, c.body);
    EXPECT_EQ(seen, c.body);
    // Four bytes may come in one piece, but 300 KiB must come in several, or the hook would be
    // getting finished bodies instead of parts.
    if (c.body.size() > 64 * 1024) {
      EXPECT_GT(pieces, 1);
    }
  }

  // A hook that says stop ends the transfer at once: no more pieces, no body, and the request ends
  // as cancelled long before the slow body could have arrived.
  int pieces = 0;
  auto promise = std::make_shared<std::promise<HttpResult>>();
  auto answer = promise->get_future();
  client_.start(
      {"GET", server.origin() + "/slow", {}, std::nullopt},
      [promise](HttpResult r) { promise->set_value(std::move(r)); },
      [&](const net::HttpChunk&) {
        ++pieces;
        return false;
      });
  ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
  auto result = answer.get();
  EXPECT_FALSE(result.response);
  EXPECT_EQ(result.error, "request cancelled");
  EXPECT_EQ(pieces, 1);
  // A hook that throws ends its request the same way, and the worker goes on.
  auto thrown = std::make_shared<std::promise<HttpResult>>();
  auto thrown_answer = thrown->get_future();
  client_.start(
      {"GET", server.origin() + "/sized", {}, std::nullopt},
      [thrown](HttpResult r) { thrown->set_value(std::move(r)); },
      [](const net::HttpChunk&) -> bool { throw std::runtime_error("hook failed"); });
  ASSERT_EQ(thrown_answer.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(thrown_answer.get().error, "request cancelled");
  EXPECT_TRUE(fetch({"GET", server.origin() + "/sized", {}, std::nullopt}).response);
}

TEST_F(HttpClientTest, CancelEndsARequestInFlightOnce) {
  TestServer silent([](const Seen&) { return hang(); });
  // The callback may run on another thread, so results is written and read under this lock.
  std::mutex mutex;
  std::vector<HttpResult> results;
  std::condition_variable answered;
  auto id = client_.start({"GET", silent.origin() + "/", {}, std::nullopt}, [&](HttpResult r) {
    std::lock_guard lock(mutex);
    results.push_back(std::move(r));
    answered.notify_all();
  });
  // The request must have reached the server before it is cancelled; otherwise the test might
  // cancel one that had not yet been sent.
  ASSERT_TRUE(silent.wait_for_requests(1));
  std::thread([&] { client_.cancel(id); }).join();  // from another thread

  std::unique_lock lock(mutex);
  ASSERT_TRUE(answered.wait_for(lock, 20s, [&] { return !results.empty(); }));
  // Released before the client is used again: the callback takes the same mutex, so a second
  // answer would block there instead of being counted.
  lock.unlock();
  client_.cancel(id);                                                    // too late: nothing more happens
  auto after = fetch({"GET", "http://127.0.0.1:1/", {}, std::nullopt});  // the worker went on
  EXPECT_FALSE(after.response);
  // The fetch in between has given a second answer to the cancelled request time to arrive, so the
  // count of one means something.
  lock.lock();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].response);
  EXPECT_EQ(results[0].error, "request cancelled");
}

TEST_F(HttpClientTest, RefusesWhatIsNotAnHttpRequest) {
  struct Case {
    HttpRequest request;
    const char* error;
  };
  // Each row has one thing wrong. The line break in the header value would start a header line of
  // its own, X-Injected, and the message names just the header because its value holds the token.
  const Case cases[] = {
      {{"GET", "ftp://127.0.0.1/file", {}, std::nullopt}, "unsupported url scheme: ftp (only http and https)"},
      {{"GET", "file:///etc/passwd", {}, std::nullopt}, "unsupported url scheme: file (only http and https)"},
      {{"GET", "nimbrel://localhost/index.html", {}, std::nullopt},
       "unsupported url scheme: nimbrel (only http and https)"},
      {{"GET", "not a url", {}, std::nullopt}, "invalid url"},
      {{"GET", "http://127.0.0.1/", {{"X-Gotify-Key", std::string(kToken) + "\r\nX-Injected: 1"}}, std::nullopt},
       "invalid value for header X-Gotify-Key"},
      {{"GET", "http://127.0.0.1/", {{"Bad Name", "v"}}, std::nullopt}, "invalid header name"},
      {{"GE T", "http://127.0.0.1/", {}, std::nullopt}, "invalid method"},
      {{"GET", "http://127.0.0.1/", {}, "body"}, "a GET request cannot have a body"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.url);
    auto result = fetch(c.request);
    EXPECT_FALSE(result.response);
    EXPECT_EQ(result.error, c.error);
  }
}

TEST_F(HttpClientTest, UsesTheProxyFromTheEnvironment) {
  TestServer proxy([](const Seen&) { return ok("via proxy"); });
  // The fixture built client_ while no proxy was set, so this works only if the environment is
  // read when the request is made. The two guards below lift the exceptions that would keep a host
  // away from the proxy.
  ScopedEnv use_proxy("http_proxy", proxy.origin().c_str());
  ScopedEnv no_exceptions("no_proxy", nullptr);
  ScopedEnv no_exceptions_upper("NO_PROXY", nullptr);
  // Names under .invalid are reserved and do not resolve, so an answer can only have come through
  // the proxy.
  auto result = fetch({"GET", "http://gotify.invalid/version", {}, std::nullopt});
  ASSERT_TRUE(result.response) << result.error;
  EXPECT_EQ(result.response->body, "via proxy");
  auto seen = proxy.seen();
  ASSERT_EQ(seen.size(), 1u);
  // A plain http request to a proxy carries the whole URL as its target, not just the path.
  EXPECT_EQ(seen[0].target, "http://gotify.invalid/version");
}

TEST(HttpOriginRule, AddsThePageOriginUnlessTheRequestNamesOne) {
  constexpr const char* page = "nimbrel://localhost";
  struct Case {
    const char* what;
    HeaderList given;
    HeaderList sent;
  };
  const Case cases[] = {
      {"none named: the page's own", {{"Accept", "*/*"}}, {{"Accept", "*/*"}, {"Origin", page}}},
      {"one named: kept as it is", {{"origin", "https://example.org"}}, {{"origin", "https://example.org"}}},
      {"an empty one named: no Origin at all", {{"X-Gotify-Key", kToken}, {"ORIGIN", ""}}, {{"X-Gotify-Key", kToken}}},
  };
  for (const auto& c : cases) {
    // Whole lists are compared: the page's Origin is added at the end, and an empty one is taken
    // out altogether instead of being sent empty.
    SCOPED_TRACE(c.what);
    EXPECT_EQ(shell::apply_origin_rule(c.given, page), c.sent);
  }
}

// ---- The facility, driven as the page binding drives it ----

struct PageAnswer {
  // Both stay empty until the reply comes. A reply of null still counts as arrived, since the
  // optional then holds a JSON null.
  std::optional<json> resolved;
  std::optional<std::string> rejected;
  bool arrived() const { return resolved || rejected; }
};

AppContext context_with_grants() {
  AppContext context;
  // The grants are for the same origin that start() names as the caller.
  context.capabilities = CapabilityTable::build({"nimbrel://localhost"});
  return context;
}

class HttpFacilityTest : public ::testing::Test {
 protected:
  void SetUp() override { http_.init(app_); }

  std::shared_ptr<PageAnswer> start(const std::string& command, json args) {
    // Shared with both callbacks, so it remains valid if the reply comes after the test has
    // stopped waiting. This function does not wait: the caller runs the backend's tasks until
    // arrived() holds.
    auto answer = std::make_shared<PageAnswer>();
    shell::Reply reply(app_, testing::as_json([answer](std::string text) { answer->resolved = json::parse(text); }),
                       [answer](std::string error) { answer->rejected = std::move(error); });
    shell::Call call{command, std::move(args), {"main", "nimbrel://localhost", 0}, reply};
    // True means that the facility knows the command, not that it worked; a failure comes through
    // the reply.
    EXPECT_TRUE(http_.handle(app_, call)) << command;
    return answer;
  }
  PageAnswer call(const std::string& command, json args) {
    auto answer = start(command, std::move(args));
    // The reply may depend on a task posted from another thread, so the queue is run here, on the
    // test's thread, until it has come.
    EXPECT_TRUE(backend_.run_until([&] { return answer->arrived(); })) << command << " never answered";
    return *answer;
  }
  // The data decides the method: null makes a GET, while text makes a POST, even the empty string.
  static json config(const std::string& url, json headers = json::array(), json data = nullptr) {
    return {{"clientConfig",
             {{"method", data.is_null() ? "GET" : "POST"}, {"url", url}, {"headers", headers}, {"data", data}}}};
  }
  // fetch, fetch_send and the body read to its end, as the binding does.
  std::pair<json, std::string> page_fetch(json args) {
    // fetch only registers the request and returns its id; fetch_send waits for the head. A
    // failure in either comes back as a JSON string in place of the head object, which is why
    // tests check is_object() first.
    auto rid = call("fetch", std::move(args));
    if (!rid.resolved) return {json(*rid.rejected), ""};
    auto head = call("fetch_send", {{"rid", *rid.resolved}});
    if (!head.resolved) return {json(*head.rejected), ""};
    std::string body;
    // Bounded, so a body that never reports its end fails the test instead of looping.
    for (int reads = 0; reads < 100; ++reads) {
      // The head brings an id of its own for the body, and reads must use that one, not the id of
      // the request.
      auto part = call("fetch_read_body", {{"rid", (*head.resolved)["rid"]}});
      if (!part.resolved) break;
      std::string chunk = (*part.resolved)["chunk"];
      // As long as the Base64 text, which is more than the decoded bytes need. The decoder writes
      // three bytes for each four characters and counts padding as zero bytes, so these are cut
      // off again: "YQ==" gives 3, less 2, leaving 1. An empty chunk stays empty.
      std::string bytes(chunk.size(), '\0');
      bytes.resize(static_cast<std::size_t>(EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                                            reinterpret_cast<const unsigned char*>(chunk.data()),
                                                            static_cast<int>(chunk.size()))) -
                   (chunk.ends_with("==")  ? 2
                    : chunk.ends_with("=") ? 1
                                           : 0));
      body += bytes;
      // The chunk is added before this check, as the last one may hold bytes too.
      if ((*part.resolved)["done"]) return {*head.resolved, body};
    }
    ADD_FAILURE() << "the body never ended";
    return {*head.resolved, body};
  }

  ScopedEnv no_proxy_{"no_proxy", "127.0.0.1,localhost"};
  ScopedEnv http_proxy_{"http_proxy", nullptr};
  testing::QueueBackend backend_{{.patience = 20s}};
  shell::App app_{context_with_grants(), backend_};
  // Declared last and so destroyed first, while the application and the backend it was set up with
  // still exist.
  shell::HttpFacility http_;
};

TEST_F(HttpFacilityTest, HeadThenBodyInChunks) {
  // 2097157 bytes are one more than a multiple of three, so at least one chunk must end in Base64
  // padding.
  const std::string big(2 * 1024 * 1024 + 5, 'z');
  TestServer server([&](const Seen& s) {
    return Answer{200, "Fine", {{"X-A", "1"}}, s.target == "/big" ? big : s.body};
  });
  auto [head, body] = page_fetch(config(server.origin() + "/big"));
  ASSERT_TRUE(head.is_object()) << head;
  EXPECT_EQ(head["status"], 200);
  EXPECT_EQ(head["statusText"], "Fine");
  EXPECT_EQ(head["url"], server.origin() + "/big");
  // The test server writes its own headers before the length, so X-A comes first.
  EXPECT_EQ(head["headers"][0], json::array({"X-A", "1"}));
  EXPECT_EQ(body, big);

  // A request body travels as Base64; an empty body ends at the first read.
  auto [echo_head, echo] = page_fetch(config(server.origin() + "/echo", json::array(), "aGk/Pg=="));
  // The encoded text has a slash and two padding signs, so this covers the standard alphabet as
  // well as the padding.
  EXPECT_EQ(echo, "hi?>");
  // Empty text is not null, so this is a POST with an empty body, which the server echoes as an
  // empty answer.
  auto [empty_head, empty] = page_fetch(config(server.origin() + "/echo", json::array(), ""));
  EXPECT_EQ(empty_head["status"], 200);
  EXPECT_EQ(empty, "");
}

TEST_F(HttpFacilityTest, StatusTextIsTheServersPhraseOrTheStandardOne) {
  struct Case {
    Answer answer;
    const char* status_text;
  };
  const Case cases[] = {
      {{404, "Nowhere Here", {}, ""}, "Nowhere Here"},
      {{.status = 404, .bare_status = true}, "Not Found"},
      {{.status = 503, .bare_status = true}, "Service Unavailable"},
      {{.status = 599, .bare_status = true}, ""},  // no standard phrase either
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.answer.status) + " " + c.status_text);
    // The handler refers to the current case, so each round has a server of its own that ends with
    // it.
    TestServer server([&](const Seen&) { return c.answer; });
    auto [head, body] = page_fetch(config(server.origin() + "/x"));
    ASSERT_TRUE(head.is_object()) << head;
    EXPECT_EQ(head["status"], c.answer.status);
    EXPECT_EQ(head["statusText"], c.status_text);
  }
}

TEST_F(HttpFacilityTest, AppliesTheOriginRule) {
  TestServer server([](const Seen&) { return ok(); });
  struct Case {
    const char* what;
    json headers;
    std::optional<std::string> origin;
  };
  const Case cases[] = {
      {"none named", json::array(), "nimbrel://localhost"},
      {"one named", json::array({json::array({"Origin", "https://x.example"})}), "https://x.example"},
      {"an empty one named", json::array({json::array({"origin", ""})}), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto [head, body] = page_fetch(config(server.origin() + "/", c.headers));
    ASSERT_TRUE(head.is_object()) << head;
    // field() gives nullopt for a missing header, so the last case fails if an empty Origin is
    // sent.
    EXPECT_EQ(field(server.seen().back().fields, "Origin"), c.origin);
  }
}

TEST_F(HttpFacilityTest, RefusesUrlsOutsideTheScopeAndUnknownHandles) {
  auto ftp = call("fetch", config("ftp://127.0.0.1/x"));
  EXPECT_EQ(ftp.rejected, "url not allowed on the configured scope: ftp://127.0.0.1/x");
  // The data is checked by fetch itself, so the page gets no request id and there is nothing to
  // send.
  auto bad_data = call("fetch", config("http://127.0.0.1:1/", json::array(), "not base64!"));
  EXPECT_EQ(bad_data.rejected, "invalid args: clientConfig.data must be null or Base64 text");
  for (const char* command : {"fetch_send", "fetch_read_body", "fetch_cancel", "fetch_cancel_body"})
    EXPECT_EQ(call(command, {{"rid", 999}}).rejected, "invalid resource id") << command;
}

TEST_F(HttpFacilityTest, CancelAbortsAWaitingRequest) {
  TestServer silent([](const Seen&) { return hang(); });
  auto rid = call("fetch", config(silent.origin() + "/", json::array({json::array({"X-Gotify-Key", kToken})})));
  ASSERT_TRUE(rid.resolved);
  // Started without waiting, because the server never answers and call() would use up its
  // patience.
  auto head = start("fetch_send", {{"rid", *rid.resolved}});
  // Waits for the server and not for the task queue: the request has to be under way before it is
  // cancelled.
  ASSERT_TRUE(silent.wait_for_requests(1));
  EXPECT_TRUE(call("fetch_cancel", {{"rid", *rid.resolved}}).resolved);
  // Cancelling does not swallow the waiting fetch_send: it still gets its one answer, as an error,
  // once the queue has run.
  ASSERT_TRUE(backend_.run_until([&] { return head->arrived(); }));
  EXPECT_EQ(head->rejected, "request cancelled");
  // The cancelled request has given up its id, so using it again fails just like an id that was
  // never handed out.
  EXPECT_EQ(call("fetch_send", {{"rid", *rid.resolved}}).rejected, "invalid resource id");
}

}  // namespace
}  // namespace nimbrel
