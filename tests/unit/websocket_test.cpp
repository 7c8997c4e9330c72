// The WebSocket client against loopback servers written here (Beast on a thread of their own).
#include <utility>  // before Asio: Boost 1.74 with g++ 12 in C++20 needs it

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "core/config/app_context.h"
#include "fake_backend.h"
#include "net/websocket_client.h"
#include "shell/app.h"
#include "shell/facilities/websocket_facility.h"
#include "test_certificate.h"

namespace nimbrel {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using asio::awaitable;
using asio::use_awaitable;
using net::CloseFrame;
using net::WebSocketClient;
using net::WebSocketMessage;
using net::WebSocketOptions;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;
using nlohmann::json;
using testing::TestCertificate;

// Lines written by one thread and awaited by another.
class Log {
 public:
  void add(std::string line) {
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::move(line));
    }
    changed_.notify_all();
  }
  Lines lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // True once `done` holds; false after five seconds.
  bool wait(const std::function<bool(const Lines&)>& done) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 5s, [&] { return done(lines_); });
  }
  bool wait_for(const std::string& line) const {
    return wait([&](const Lines& l) { return std::find(l.begin(), l.end(), line) != l.end(); });
  }
  bool wait_size(std::size_t n) const {
    return wait([&](const Lines& l) { return l.size() >= n; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  Lines lines_;
};

std::string describe(const WebSocketMessage& m) {
  using Type = WebSocketMessage::Type;
  switch (m.type) {
    case Type::text: return "Text:" + m.data;
    case Type::binary: {
      std::string hex;
      for (unsigned char c : m.data) {
        hex += "0123456789abcdef"[c >> 4];
        hex += "0123456789abcdef"[c & 15];
      }
      return "Binary:" + hex;
    }
    case Type::ping: return "Ping:" + m.data;
    case Type::pong: return "Pong:" + m.data;
    case Type::close:
      return "Close:" + (m.close ? std::to_string(m.close->code) + ":" + m.close->reason : std::string("null"));
    case Type::error: return "Error";
  }
  return "?";
}

WebSocketOptions quick(net::Headers headers = {}) {
  WebSocketOptions o;
  o.headers = std::move(headers);
  o.proxy = "";  // whatever the environment says, tests talk to loopback directly
  o.handshake_timeout = 5s;
  return o;
}

// One connection and what it reported: "open" or "failed:<text>", then each message; and the
// outcome of each send.
struct Client {
  Log events;
  Log results;
  std::unique_ptr<WebSocketClient> ws;

  Client(net::IoThread& io, std::string url, WebSocketOptions options = quick()) {
    ws = WebSocketClient::connect(
        io, std::move(url), std::move(options), [this](WebSocketMessage m) { events.add(describe(m)); },
        [this](std::optional<std::string> error) { events.add(error ? "failed:" + *error : "open"); });
  }
  WebSocketClient::Done result(std::string what) {
    return [this, what](std::optional<std::string> error) { results.add(what + ":" + error.value_or("ok")); };
  }
  bool opened() { return events.wait_size(1) && events.lines()[0] == "open"; }
  std::string failure() {
    if (!events.wait_size(1)) return "no answer";
    return events.lines()[0];
  }
};

// A loopback server that runs `script` for every connection it accepts, until it is destroyed.
class Server {
 public:
  using Script = std::function<awaitable<void>(tcp::socket)>;

  explicit Server(Script script) : script_(std::move(script)) {
    asio::co_spawn(io_, accept(), asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Server() {
    io_.stop();
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path = "/", const std::string& host = "127.0.0.1",
                  const std::string& scheme = "ws") const {
    return scheme + "://" + host + ":" + std::to_string(port_) + path;
  }

 private:
  awaitable<void> accept() {
    for (;;) asio::co_spawn(io_, run(co_await acceptor_.async_accept(use_awaitable)), asio::detached);
  }
  awaitable<void> run(tcp::socket socket) {
    try {
      co_await script_(std::move(socket));
    } catch (const std::exception&) {
      // The client went away: the test looks at what it saw.
    }
  }

  Script script_;
  asio::io_context io_;
  tcp::acceptor acceptor_{io_, {asio::ip::make_address("127.0.0.1"), 0}};
  std::uint16_t port_ = acceptor_.local_endpoint().port();
  std::thread thread_;
};

// Echoes every message with its type and logs control frames ("ping:x", "pong:x") and the end
// ("closed:<code>:<reason>" or "lost").
template <class Stream>
awaitable<void> echo(websocket::stream<Stream>& ws, Log& log) {
  ws.control_callback([&log](websocket::frame_type kind, beast::string_view payload) {
    if (kind == websocket::frame_type::ping) log.add("ping:" + std::string(payload));
    if (kind == websocket::frame_type::pong) log.add("pong:" + std::string(payload));
  });
  beast::flat_buffer buffer;
  for (;;) {
    boost::system::error_code ec;
    co_await ws.async_read(buffer, asio::redirect_error(use_awaitable, ec));
    if (ec == websocket::error::closed) {
      log.add("closed:" + std::to_string(ws.reason().code) + ":" + std::string(ws.reason().reason));
      co_return;
    }
    if (ec) {
      log.add("lost");
      co_return;
    }
    ws.text(ws.got_text());
    co_await ws.async_write(buffer.data(), use_awaitable);
    buffer.consume(buffer.size());
  }
}

using WsBody = std::function<awaitable<void>(websocket::stream<tcp::socket>&)>;

// Accepts the upgrade, then runs `body`.
Server::Script websocket_server(WsBody body) {
  return [body](tcp::socket socket) -> awaitable<void> {
    websocket::stream<tcp::socket> ws(std::move(socket));
    co_await ws.async_accept(use_awaitable);
    co_await body(ws);
  };
}

Server::Script echo_server(Log& log) {
  return websocket_server([&log](websocket::stream<tcp::socket>& ws) { return echo(ws, log); });
}

awaitable<void> forever() {
  asio::steady_timer timer(co_await asio::this_coro::executor, 1h);
  co_await timer.async_wait(use_awaitable);
}

// Answers the upgrade request with a raw HTTP reply.
Server::Script refusing_server(std::string reply) {
  return [reply](tcp::socket socket) -> awaitable<void> {
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    co_await http::async_read(socket, buffer, request, use_awaitable);
    co_await asio::async_write(socket, asio::buffer(reply), use_awaitable);
  };
}

class WebSocketTest : public ::testing::Test {
 protected:
  net::IoThread io;
};

TEST_F(WebSocketTest, SendsExactlyTheGivenRequestHeaders) {
  struct Case {
    const char* what;
    net::Headers given;
  };
  const Case cases[] = {
      {"none", {}},
      {"the client token", {{"X-Gotify-Key", "gtfyc.token"}}},
      // A repeated name goes out next to the first one; each keeps its case.
      {"several, in order, with a repeated name",
       {{"x-first", "1"}, {"X-First", "2"}, {"User-Agent", "Nimbrel/1"}, {"Origin", "nimbrel://localhost"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Log seen;
    Server server([&seen](tcp::socket socket) -> awaitable<void> {
      beast::flat_buffer buffer;
      http::request<http::string_body> request;
      co_await http::async_read(socket, buffer, request, use_awaitable);
      seen.add(std::string(request.method_string()) + " " + std::string(request.target()));
      for (const auto& field : request) {
        bool random = field.name() == http::field::sec_websocket_key;
        seen.add(std::string(field.name_string()) + ": " + (random ? "*" : std::string(field.value())));
      }
      websocket::stream<tcp::socket> ws(std::move(socket));
      co_await ws.async_accept(request, use_awaitable);
      co_await forever();
    });
    Client client(io, server.url("/stream?x=1#part"), quick(c.given));
    ASSERT_TRUE(client.opened()) << client.failure();

    Lines expected = {"GET /stream?x=1",      "Host: 127.0.0.1:" + std::to_string(server.port()),
                      "Upgrade: websocket",   "Connection: upgrade",
                      "Sec-WebSocket-Key: *", "Sec-WebSocket-Version: 13"};
    for (const auto& [name, value] : c.given) expected.push_back(name + ": " + value);
    EXPECT_EQ(seen.lines(), expected);
  }
}

TEST_F(WebSocketTest, TheHandshakeNamesTheUrlAsBrowsersReadIt) {
  Log seen;
  Server server([&seen](tcp::socket socket) -> awaitable<void> {
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    co_await http::async_read(socket, buffer, request, use_awaitable);
    seen.add(std::string(request.target()) + " " + std::string(request[http::field::host]));
    websocket::stream<tcp::socket> ws(std::move(socket));
    co_await ws.async_accept(request, use_awaitable);
    co_await forever();
  });
  const std::string port = std::to_string(server.port());
  struct Case {
    std::string url;
    std::string seen;
  };
  const Case cases[] = {
      {"WS://127.0.0.1:" + port, "/ 127.0.0.1:" + port},
      {"ws://127.1:" + port + "\\stream\\x?a b#frag", "/stream/x?a%20b 127.0.0.1:" + port},
      {"ws://2130706433:" + port + "/a b/../c\t\n", "/c 127.0.0.1:" + port},
      {"  ws://127.0.0.1:" + port + "/\xC3\xA4\"<>", "/%C3%A4%22%3C%3E 127.0.0.1:" + port},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Client client(io, c.url);
    ASSERT_TRUE(client.opened()) << client.failure();
    EXPECT_TRUE(seen.wait_for(c.seen));
  }
}

TEST_F(WebSocketTest, AFailedConnectSaysWhy) {
  const std::string unauthorized_body =
      R"({"error":"Unauthorized","errorCode":401,"errorDescription":"you need to provide a valid access token )"
      R"(or user credentials to access this api"})";
  // A port with nothing behind it.
  std::uint16_t closed_port;
  {
    asio::io_context scratch;
    tcp::acceptor a(scratch, {asio::ip::make_address("127.0.0.1"), 0});
    closed_port = a.local_endpoint().port();
  }
  struct Case {
    const char* what;
    Server::Script script;  // null: no server
    std::string path;       // a full URL when there is no server
    WebSocketOptions options;
    std::string failure;  // what the report starts with
  };
  const Case cases[] = {
      {"rejected token",
       refusing_server("HTTP/1.1 401 Unauthorized\r\nContent-Type: application/json\r\nContent-Length: " +
                       std::to_string(unauthorized_body.size()) + "\r\n\r\n" + unauthorized_body),
       "/stream", quick(), "failed:http 401 Unauthorized"},
      {"foreign origin", refusing_server("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"), "/stream", quick(),
       "failed:http 403 Forbidden"},
      {"no reason phrase", refusing_server("HTTP/1.1 404 \r\nContent-Length: 0\r\n\r\n"), "/", quick(),
       "failed:http 404 Not Found"},
      {"silent server", [](tcp::socket) -> awaitable<void> { co_await forever(); }, "/",
       [] {
         auto o = quick();
         o.handshake_timeout = 200ms;
         return o;
       }(),
       "failed:timed out connecting to 127.0.0.1:"},
      {"nothing listening", nullptr, "ws://127.0.0.1:" + std::to_string(closed_port) + "/", quick(),
       "failed:failed to connect to 127.0.0.1:" + std::to_string(closed_port) + ": Connection refused"},
      {"not a WebSocket URL", nullptr, "http://127.0.0.1/", quick(), "failed:unsupported URL: only ws:// and wss://"},
      {"header injection", nullptr, "ws://127.0.0.1/", quick({{"X-A", "b\r\nOrigin: evil"}}),
       "failed:invalid value for header X-A"},
      {"handshake header", nullptr, "ws://127.0.0.1/", quick({{"host", "elsewhere"}}),
       "failed:header host belongs to the WebSocket handshake"},
      {"no scheme", nullptr, "127.0.0.1/stream", quick(), "failed:unsupported URL: only ws:// and wss://"},
      {"credentials", nullptr, "ws://user:pw@127.0.0.1/", quick(),
       "failed:credentials in a WebSocket URL are not supported"},
      {"port out of range", nullptr, "ws://127.0.0.1:65536/", quick(),
       "failed:invalid port number in the WebSocket URL"},
      {"port zero", nullptr, "ws://127.0.0.1:0/", quick(), "failed:invalid port number in the WebSocket URL"},
      {"empty host", nullptr, "ws://:80/", quick(), "failed:empty host in the WebSocket URL"},
      {"broken IPv6 address", nullptr, "ws://[::1/", quick(), "failed:invalid IPv6 address in the WebSocket URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<Server> server;
    if (c.script) server.emplace(c.script);
    Client client(io, server ? server->url(c.path) : c.path, c.options);
    std::string failure = client.failure();
    EXPECT_TRUE(failure.starts_with(c.failure)) << failure;
    EXPECT_EQ(client.events.lines().size(), 1u);
  }
}

TEST_F(WebSocketTest, ALostTransportIsOneAbnormalClose) {
  struct Case {
    const char* what;
    WsBody drop;
    std::chrono::milliseconds idle_timeout;
  };
  const Case cases[] = {
      {"closed without a close frame",
       [](websocket::stream<tcp::socket>& ws) -> awaitable<void> {
         ws.next_layer().shutdown(tcp::socket::shutdown_both);
         co_await forever();
       },
       60s},
      {"reset",
       [](websocket::stream<tcp::socket>& ws) -> awaitable<void> {
         ws.next_layer().set_option(asio::socket_base::linger(true, 0));
         ws.next_layer().close();
         co_return;
       },
       60s},
      {"silent, not even answering pings", [](websocket::stream<tcp::socket>&) { return forever(); }, 300ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Server server(websocket_server(c.drop));
    auto options = quick();
    options.idle_timeout = c.idle_timeout;
    Client client(io, server.url(), options);
    ASSERT_TRUE(client.opened()) << client.failure();
    ASSERT_TRUE(client.events.wait_size(2));

    // Nothing follows the close, and the connection refuses to be used.
    client.ws->send({WebSocketMessage::Type::text, "late", {}}, client.result("send"));
    client.ws->disconnect(client.result("disconnect"));
    ASSERT_TRUE(client.results.wait_size(2));
    EXPECT_EQ(client.results.lines(), (Lines{"send:connection closed", "disconnect:connection closed"}));
    EXPECT_EQ(client.events.lines(), (Lines{"open", "Close:1006:"}));
  }
}

TEST_F(WebSocketTest, TheServersCloseFrameIsPassedOn) {
  struct Case {
    websocket::close_reason sent;
    std::string seen;
  };
  const Case cases[] = {
      {{websocket::close_code::going_away, "going away"}, "Close:1001:going away"},
      {{websocket::close_code::policy_error, "policy violation"}, "Close:1008:policy violation"},
      {{}, "Close:null"},  // no code at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seen);
    Server server(websocket_server([&c](websocket::stream<tcp::socket>& ws) -> awaitable<void> {
      co_await ws.async_close(c.sent, use_awaitable);
    }));
    Client client(io, server.url());
    ASSERT_TRUE(client.opened()) << client.failure();
    ASSERT_TRUE(client.events.wait_size(2));
    client.ws->disconnect(client.result("disconnect"));
    ASSERT_TRUE(client.results.wait_size(1));
    EXPECT_EQ(client.events.lines(), (Lines{"open", c.seen}));
  }
}

TEST_F(WebSocketTest, PingsArePassedOnAndAnswered) {
  Log server_log;
  Server server(websocket_server([&server_log](websocket::stream<tcp::socket>& ws) -> awaitable<void> {
    co_await ws.async_ping("hb", use_awaitable);
    co_await echo(ws, server_log);
  }));
  Client client(io, server.url());
  ASSERT_TRUE(client.opened()) << client.failure();

  // The server's ping: the page hears of it, and the pong goes back by itself.
  EXPECT_TRUE(client.events.wait_for("Ping:hb"));
  EXPECT_TRUE(server_log.wait_for("pong:hb"));
  // Our own ping and pong.
  client.ws->send({WebSocketMessage::Type::ping, "cp", {}});
  EXPECT_TRUE(server_log.wait_for("ping:cp"));
  EXPECT_TRUE(client.events.wait_for("Pong:cp"));
  client.ws->send({WebSocketMessage::Type::pong, "up", {}});
  EXPECT_TRUE(server_log.wait_for("pong:up"));
}

// Our keep-alive ping goes out only after a silence: a peer that pings often never hears one, and
// a quiet peer that answers keeps the connection.
TEST_F(WebSocketTest, KeepAlivePingsOnlyAfterASilence) {
  struct Case {
    const char* what;
    bool peer_pings;
    bool client_pings;
  };
  const Case cases[] = {
      {"a peer that pings every 30 ms", true, false},
      {"a quiet peer", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Log server_log;
    Server server(websocket_server([&](websocket::stream<tcp::socket>& ws) -> awaitable<void> {
      if (c.peer_pings) {
        asio::co_spawn(
            ws.get_executor(),
            [&ws]() -> awaitable<void> {
              asio::steady_timer timer(ws.get_executor());
              for (int i = 0; i < 30; i++) {
                timer.expires_after(30ms);
                co_await timer.async_wait(use_awaitable);
                co_await ws.async_ping("hb", use_awaitable);
              }
            },
            asio::detached);
      }
      co_await echo(ws, server_log);
    }));
    auto options = quick();
    options.ping_after = 150ms;
    options.idle_timeout = 2s;
    Client client(io, server.url(), options);
    ASSERT_TRUE(client.opened()) << client.failure();
    std::this_thread::sleep_for(600ms);

    const Lines seen = server_log.lines();
    const auto pings = std::count_if(seen.begin(), seen.end(), [](const std::string& l) { return l == "ping:"; });
    if (c.client_pings) EXPECT_GE(pings, 2);
    else EXPECT_EQ(pings, 0);
    const Lines events = client.events.lines();
    EXPECT_TRUE(
        std::none_of(events.begin(), events.end(), [](const std::string& l) { return l.starts_with("Close"); }));
    client.ws->disconnect(client.result("disconnect"));
    ASSERT_TRUE(client.results.wait_size(1));
  }
}

TEST_F(WebSocketTest, TextAndBinaryBothWays) {
  Log server_log;
  Server server(echo_server(server_log));
  Client client(io, server.url());
  ASSERT_TRUE(client.opened()) << client.failure();

  client.ws->send({WebSocketMessage::Type::text, "{\"id\":1,\"message\":\"h\xc3\xa9llo\"}\n", {}});
  client.ws->send({WebSocketMessage::Type::binary, std::string("\x00\xff\x10", 3), {}});
  client.ws->send({WebSocketMessage::Type::text, "", {}}, client.result("last"));
  ASSERT_TRUE(client.events.wait_size(4));
  EXPECT_EQ(client.events.lines(),
            (Lines{"open", "Text:{\"id\":1,\"message\":\"h\xc3\xa9llo\"}\n", "Binary:00ff10", "Text:"}));
  EXPECT_EQ(client.results.lines(), Lines{"last:ok"});
}

TEST_F(WebSocketTest, SendsFromSeveralThreadsKeepEachThreadsOrder) {
  Log server_log;
  Server server(echo_server(server_log));
  Client client(io, server.url());
  ASSERT_TRUE(client.opened()) << client.failure();

  constexpr int kEach = 100;
  auto sender = [&](char tag) {
    for (int i = 0; i < kEach; ++i) client.ws->send({WebSocketMessage::Type::text, tag + std::to_string(i), {}});
  };
  std::thread a(sender, 'a'), b(sender, 'b');
  a.join();
  b.join();
  ASSERT_TRUE(client.events.wait_size(1 + 2 * kEach));
  std::map<char, int> next;
  for (const auto& line : client.events.lines()) {
    if (line == "open") continue;
    char tag = line[5];
    EXPECT_EQ(line, "Text:" + std::string(1, tag) + std::to_string(next[tag]++));
  }
}

TEST_F(WebSocketTest, AProtocolFaultIsAnErrorThenAnAbnormalClose) {
  Log server_log;
  Server server(websocket_server([&server_log](websocket::stream<tcp::socket>& ws) -> awaitable<void> {
    ws.text(true);
    co_await ws.async_write(asio::buffer(std::string("\xff\xfe")), use_awaitable);  // not UTF-8
    co_await echo(ws, server_log);
  }));
  Client client(io, server.url());
  ASSERT_TRUE(client.opened()) << client.failure();
  EXPECT_TRUE(server_log.wait_for("closed:1007:"));
  ASSERT_TRUE(client.events.wait_size(3));
  EXPECT_EQ(client.events.lines(), (Lines{"open", "Error", "Close:1006:"}));
}

TEST_F(WebSocketTest, LettingGoClosesWithTheClientsReason) {
  struct Case {
    const char* what;
    std::function<void(Client&)> let_go;
  };
  const Case cases[] = {
      {"disconnect", [](Client& c) { c.ws->disconnect(c.result("disconnect")); }},
      {"dropping the client", [](Client& c) { c.ws.reset(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Log server_log;
    Server server(echo_server(server_log));
    Client client(io, server.url());
    ASSERT_TRUE(client.opened()) << client.failure();
    c.let_go(client);
    EXPECT_TRUE(server_log.wait_for("closed:1000:Disconnected by client"));
    if (client.ws) {
      ASSERT_TRUE(client.results.wait_size(1));
      EXPECT_EQ(client.results.lines(), Lines{"disconnect:ok"});
      // The server's answer (Beast repeats the code only) ends the connection; nothing else comes.
      EXPECT_EQ(client.events.lines(), (Lines{"open", "Close:1000:"}));
    } else {
      EXPECT_EQ(client.events.lines(), Lines{"open"});
    }
  }
}

TEST_F(WebSocketTest, RefusesFramesTheProtocolCannotCarry) {
  Log server_log;
  Server server(echo_server(server_log));
  Client client(io, server.url());
  ASSERT_TRUE(client.opened()) << client.failure();
  using Type = WebSocketMessage::Type;
  client.ws->send({Type::ping, std::string(126, 'p'), {}}, client.result("long ping"));
  client.ws->send({Type::close, {}, CloseFrame{1006, ""}}, client.result("reserved code"));
  client.ws->send({Type::close, {}, CloseFrame{1000, std::string(124, 'r')}}, client.result("long reason"));
  client.ws->send({Type::close, {}, CloseFrame{4000, "done"}}, client.result("own code"));
  ASSERT_TRUE(client.results.wait_size(4));
  EXPECT_EQ(client.results.lines(),
            (Lines{"long ping:a ping or pong carries at most 125 bytes", "reserved code:invalid close code 1006",
                   "long reason:a close reason has at most 123 bytes", "own code:ok"}));
  EXPECT_TRUE(server_log.wait_for("closed:4000:done"));
}

// --- TLS ---

// Logs the server name the client asked for ("sni:<name>") and echoes.
Server::Script tls_echo_server(const TestCertificate& identity, Log& log) {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_server);
  ctx->use_certificate_chain(asio::buffer(identity.cert_pem));
  ctx->use_private_key(asio::buffer(identity.key_pem), ssl::context::pem);
  return [ctx, &log](tcp::socket socket) -> awaitable<void> {
    websocket::stream<ssl::stream<tcp::socket>> ws(std::move(socket), *ctx);
    co_await ws.next_layer().async_handshake(ssl::stream_base::server, use_awaitable);
    const char* sni = SSL_get_servername(ws.next_layer().native_handle(), TLSEXT_NAMETYPE_host_name);
    log.add("sni:" + std::string(sni ? sni : ""));
    co_await ws.async_accept(use_awaitable);
    co_await echo(ws, log);
  };
}

TEST_F(WebSocketTest, SecureConnectionsCheckTheCertificateAndTheName) {
  struct Case {
    const char* what;
    std::string cert_for;
    std::string host;
    bool trust_it;  // else the built-in roots
    std::string outcome;
  };
  const Case cases[] = {
      {"trusted, for that name", "localhost", "localhost", true, "open"},
      {"trusted, for that address", "127.0.0.1", "127.0.0.1", true, "open"},
      {"trusted, for another name", "other.example", "localhost", true,
       "failed:TLS handshake failed: certificate verify failed"},
      {"not among the built-in roots", "localhost", "localhost", false,
       "failed:TLS handshake failed: certificate verify failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const TestCertificate identity = testing::make_test_certificate({c.cert_for});
    Log server_log;
    Server server(tls_echo_server(identity, server_log));
    auto options = quick();
    if (c.trust_it) options.roots_pem = identity.cert_pem;
    Client client(io, server.url("/", c.host, "wss"), options);

    std::string outcome = client.failure();
    EXPECT_TRUE(outcome.starts_with(c.outcome)) << outcome;
    if (outcome != "open") continue;
    // A server name only for a name, never for an address.
    EXPECT_EQ(server_log.lines().at(0), "sni:" + (c.host == "127.0.0.1" ? std::string() : c.host));
    client.ws->send({WebSocketMessage::Type::text, "secure", {}});
    EXPECT_TRUE(client.events.wait_for("Text:secure"));
  }
}

// --- proxy ---

TEST_F(WebSocketTest, TunnelsThroughAnHttpProxy) {
  struct Case {
    const char* what;
    std::string reply;
    std::string outcome;
  };
  const Case cases[] = {
      {"tunnel opened", "HTTP/1.1 200 Connection established\r\n\r\n", "open"},
      {"tunnel refused", "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n",
       "failed:proxy refused the tunnel: http 407 Proxy Authentication Required"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Log proxy_log;
    // The proxy plays the far server too once the tunnel is open.
    Server proxy([&](tcp::socket socket) -> awaitable<void> {
      beast::flat_buffer buffer;
      http::request<http::empty_body> connect;
      co_await http::async_read(socket, buffer, connect, use_awaitable);
      proxy_log.add(std::string(connect.method_string()) + " " + std::string(connect.target()));
      proxy_log.add("auth:" + std::string(connect[http::field::proxy_authorization]));
      co_await asio::async_write(socket, asio::buffer(c.reply), use_awaitable);
      http::request<http::string_body> upgrade;
      co_await http::async_read(socket, buffer, upgrade, use_awaitable);
      proxy_log.add("host:" + std::string(upgrade[http::field::host]));
      websocket::stream<tcp::socket> ws(std::move(socket));
      co_await ws.async_accept(upgrade, use_awaitable);
      co_await echo(ws, proxy_log);
    });
    auto options = quick();
    options.proxy = "http://nimbrel:p%40ss@127.0.0.1:" + std::to_string(proxy.port());
    // The name is the proxy's to resolve.
    Client client(io, "ws://gotify.example.invalid:8080/stream", options);

    EXPECT_EQ(client.failure(), c.outcome);
    ASSERT_TRUE(proxy_log.wait_size(2));
    EXPECT_EQ(proxy_log.lines().at(0), "CONNECT gotify.example.invalid:8080");
    EXPECT_EQ(proxy_log.lines().at(1), "auth:Basic bmltYnJlbDpwQHNz");  // nimbrel:p@ss
    if (c.outcome != "open") continue;
    EXPECT_TRUE(proxy_log.wait_for("host:gotify.example.invalid:8080"));
    client.ws->send({WebSocketMessage::Type::text, "through", {}});
    EXPECT_TRUE(client.events.wait_for("Text:through"));
  }
}

TEST(ProxyFromEnvironment, ReadsTheVariablesLikeCurl) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    bool secure;
    const char* host;
    const char* proxy;
  };
  const Case cases[] = {
      {{}, false, "gotify.example", ""},
      {{{"http_proxy", "http://p:3128"}}, false, "gotify.example", "http://p:3128"},
      {{{"HTTP_PROXY", "http://p:3128"}}, false, "gotify.example", ""},  // never the upper-case one
      {{{"http_proxy", "http://p:3128"}}, true, "gotify.example", ""},
      {{{"HTTPS_PROXY", "http://s:3128"}}, true, "gotify.example", "http://s:3128"},
      {{{"https_proxy", "http://s:1"}, {"HTTPS_PROXY", "http://S:2"}}, true, "gotify.example", "http://s:1"},
      {{{"ALL_PROXY", "http://a:3128"}}, false, "gotify.example", "http://a:3128"},
      {{{"all_proxy", "http://a:1"}, {"https_proxy", "http://s:2"}}, true, "gotify.example", "http://s:2"},
      {{{"http_proxy", "http://p:1"}, {"no_proxy", "example.org, gotify.example"}}, false, "gotify.example", ""},
      {{{"http_proxy", "http://p:1"}, {"no_proxy", "example"}}, false, "gotify.example", ""},
      {{{"http_proxy", "http://p:1"}, {"no_proxy", ".gotify.example"}}, false, "push.gotify.example", ""},
      {{{"http_proxy", "http://p:1"}, {"no_proxy", ".gotify.example"}}, false, "gotify.example", ""},
      {{{"http_proxy", "http://p:1"}, {"no_proxy", "gotify.example"}}, false, "notgotify.example", "http://p:1"},
      {{{"http_proxy", "http://p:1"}, {"NO_PROXY", "GOTIFY.example"}}, false, "gotify.example", ""},
      {{{"http_proxy", "http://p:1"}, {"no_proxy", "*"}}, false, "gotify.example", ""},
      {{{"http_proxy", "http://p:1"}, {"no_proxy", "127.0.0.1,[::1]"}}, false, "::1", ""},
      {{{"http_proxy", "http://p:1"}, {"no_proxy", "127.0.0.1,[::1]"}}, false, "127.0.0.2", "http://p:1"},
  };
  for (const auto& c : cases) {
    auto getenv = [&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    };
    std::string label = std::string(c.secure ? "wss " : "ws ") + c.host;
    for (const auto& [k, v] : c.env) label += " " + k + "=" + v;
    EXPECT_EQ(net::proxy_from_environment(c.secure, c.host, getenv), c.proxy) << label;
  }
}

// --- the facility, as the pages reach it ---

// What the page's channel `id` of window `label` has received.
std::vector<json> received(testing::QueueBackend& backend, std::string_view label, std::uint32_t id) {
  std::vector<json> out;
  for (const auto& [channel, message] : backend.window(label).delivered)
    if (channel == id) out.push_back(json::parse(message));
  return out;
}

// Calls a command as the page in `label` would and runs the UI thread until the answer: the reply's
// JSON or "rejected: <text>".
std::string call(testing::QueueBackend& backend, std::string_view label, const std::string& command, json args) {
  auto answer = std::make_shared<std::optional<std::string>>();
  json message = {{"cmd", command}, {"args", std::move(args)}};
  backend.page_calls({std::string(label), "nimbrel://localhost", message.dump(),
                      testing::as_json([answer](std::string reply) { *answer = std::move(reply); }),
                      [answer](std::string error) { *answer = "rejected: " + error; }});
  if (!backend.run_until([&] { return answer->has_value(); })) return "no answer";
  return **answer;
}

TEST(WebSocketFacility, ServesThePageThatOpenedTheConnectionOnly) {
  Log server_log;
  Server server(echo_server(server_log));
  Server refusing(refusing_server("HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n"));
  testing::QueueBackend backend({.makes_windows = true});
  shell::App* app = nullptr;

  backend.loop = [&] {
    auto connect = [&](std::string url, int channel = 7, json config = json::object()) {
      config["headers"] = json::array({json::array({"X-Gotify-Key", "tok"})});
      return call(backend, "main", "plugin:websocket|connect",
                  {{"url", url}, {"onMessage", channel}, {"config", config}});
    };
    auto send = [&](std::string_view label, const std::string& id, json message) {
      return call(backend, label, "plugin:websocket|send", {{"id", json::parse(id)}, {"message", message}});
    };

    EXPECT_EQ(connect(refusing.url("/stream")), "rejected: http 401 Unauthorized");
    const std::string id = connect(server.url("/stream"));
    ASSERT_TRUE(json::parse(id, nullptr, false).is_number_unsigned()) << id;

    EXPECT_EQ(send("main", id, {{"type", "Text"}, {"data", "hi"}}), "null");
    EXPECT_EQ(send("main", id, {{"type", "Binary"}, {"data", "AP8="}}), "null");
    EXPECT_EQ(send("main", id, {{"type", "Binary"}, {"data", "not base64"}}), "rejected: invalid args: message.data");
    EXPECT_EQ(send("main", id, {{"type", "Ping"}, {"data", "aGk="}}), "null");
    ASSERT_TRUE(backend.run_until([&] { return received(backend, "main", 7).size() == 3; }));
    EXPECT_EQ(received(backend, "main", 7),
              (std::vector<json>{json{{"type", "Text"}, {"data", "hi"}}, json{{"type", "Binary"}, {"data", "AP8="}},
                                 json{{"type", "Pong"}, {"data", "aGk="}}}));

    // A page that has no use for control frames is not woken by them.
    EXPECT_EQ(connect(server.url("/stream"), 8, {{"controlFrames", "no"}}),
              "rejected: invalid args: config.controlFrames");
    const std::string quiet = connect(server.url("/stream"), 8, {{"controlFrames", false}});
    EXPECT_EQ(send("main", quiet, {{"type", "Ping"}, {"data", "aGk="}}), "null");
    EXPECT_EQ(send("main", quiet, {{"type", "Text"}, {"data", "after"}}), "null");
    ASSERT_TRUE(backend.run_until([&] { return !received(backend, "main", 8).empty(); }));
    EXPECT_EQ(received(backend, "main", 8), (std::vector<json>{json{{"type", "Text"}, {"data", "after"}}}));
    // Another window cannot use it.
    EXPECT_EQ(send("toast", id, {{"type", "Text"}, {"data", "x"}}), "rejected: connection closed");

    // A new document in the window ends its connections.
    platform::WindowEvent loading{};
    loading.kind = platform::WindowEvent::Kind::page_loading;
    backend.window("main").emit(loading);
    EXPECT_TRUE(server_log.wait_for("closed:1000:Disconnected by client"));
    EXPECT_EQ(send("main", id, {{"type", "Text"}, {"data", "late"}}), "rejected: connection closed");
    EXPECT_EQ(send("main", id, {{"type", "Close"}, {"data", nullptr}}), "null");

    // So does the end of the program.
    ASSERT_TRUE(json::parse(connect(server.url("/stream")), nullptr, false).is_number_unsigned());
    app->exit(0);
    EXPECT_TRUE(server_log.wait([](const Lines& lines) {
      return std::count(lines.begin(), lines.end(), "closed:1000:Disconnected by client") == 3;  // 2 + this one
    }));
  };

  shell::Builder builder;
  auto options = quick();
  builder.facility(std::make_unique<shell::WebSocketFacility>(options));
  builder.setup([&](shell::App& a) -> std::optional<std::string> {
    app = &a;
    return std::nullopt;
  });
  auto outcome = builder.run(build_app_context(embedded_page_assets()), backend);
  EXPECT_FALSE(outcome.error);
}

}  // namespace
}  // namespace nimbrel
