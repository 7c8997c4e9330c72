/*
 * Runs WebSocket client connections with Asio and Beast on one shared I/O thread. connect() checks
 * the URL, the headers and the proxy, then makes either a Refused session, which only reports the
 * error, or a Connection, which resolves, connects, tunnels if needed, secures and upgrades before
 * it reads. Messages sent from any thread are posted to the connection's strand and leave through
 * a queue, one frame at a time. The Session base runs the callbacks under a mutex, so dropping the
 * client silences them, while pending handlers keep the session alive until its work ends.
 */
#include "net/websocket_client.h"

#include <utility>  // before Asio: Boost 1.74 with g++ 12 in C++20 needs it

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <type_traits>

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "core/url/url.h"
#include "core/util/base64.h"
#include "core/util/http_status.h"
#include "core/util/percent_decode.h"
#include "net/trust_store.h"

namespace nimbrel::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using boost::system::error_code;
using tcp = asio::ip::tcp;

constexpr std::string_view kClientCloseReason = "Disconnected by client";

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Where a connection goes, taken apart once.
struct Endpoint {
  bool secure = false;
  std::string host;  // lower case, IPv6 without brackets
  std::string port;
  std::string authority;  // for Host: brackets kept, a default port left out
  std::string target;     // path and query
  bool host_is_ip = false;

  // Always carries the port, unlike authority, as CONNECT needs it. Only an IPv6 address has a
  // colon in host, so "2001:db8::1" with "443" gives "[2001:db8::1]:443".
  std::string host_and_port() const {
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
  }
};

// Splits "host[:port]" or "[v6][:port]"; false with `error` set when it is not one.
bool split_authority(std::string_view authority, std::string& host, std::string& port, std::string& error) {
  std::string_view rest;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return error = "invalid host", false;
    host = lower(authority.substr(1, close - 1));
    error_code ec;
    asio::ip::make_address_v6(host, ec);
    if (ec) return error = "invalid host", false;
    rest = authority.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return error = "invalid host", false;
  } else {
    auto colon = authority.find(':');
    host = lower(authority.substr(0, colon));
    rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
    bool plain = !host.empty() && std::all_of(host.begin(), host.end(), [](unsigned char c) {
      return std::isalnum(c) || c == '-' || c == '.' || c == '_';
    });
    if (!plain) return error = host.empty() ? "missing host" : "invalid host", false;
  }
  // A lone colon, as in "host:", names no port and leaves the caller's default in `port`.
  if (rest.size() > 1) {
    std::string_view digits = rest.substr(1);
    // Five digits at most keep std::stoi from overflowing: "123456" stops here, "65536" at the
    // range check below.
    bool numeric = digits.size() <= 5 &&
                   std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); });
    if (!numeric || std::stoi(std::string(digits)) < 1 || std::stoi(std::string(digits)) > 65535)
      return error = "invalid port", false;
    port = std::string(digits);
  }
  return true;
}

std::optional<Endpoint> parse_url(std::string_view text, std::string& error) {
  // The URL itself stays out of error texts: a query may carry a credential.
  auto parsed = url::parse(text);
  if (!parsed && parsed.error != "relative URL without a base") {
    error = parsed.error + " in the WebSocket URL";
    return std::nullopt;
  }
  if (!parsed || (parsed.url->scheme != "ws" && parsed.url->scheme != "wss")) {
    error = "unsupported URL: only ws:// and wss://";
    return std::nullopt;
  }
  const url::Url& u = *parsed.url;
  if (!u.username.empty() || !u.password.empty()) {
    error = "credentials in a WebSocket URL are not supported";
    return std::nullopt;
  }
  if (u.port == 0) {
    error = "invalid port number in the WebSocket URL";
    return std::nullopt;
  }
  Endpoint e;
  e.secure = u.scheme == "wss";
  const url::Host& host = *u.host;
  // The parser keeps IPv6 hosts in brackets, but the resolver and the certificate check need the
  // bare address: "[::1]" becomes "::1".
  e.host = host.kind == url::Host::Kind::ipv6 ? host.text.substr(1, host.text.size() - 2) : host.text;
  e.port = std::to_string(*u.port_or_default());
  e.host_is_ip = host.kind == url::Host::Kind::ipv4 || host.kind == url::Host::Kind::ipv6;
  e.authority = u.host_key();
  e.target = u.path_and_query();  // percent-encoded by the parser: nothing can break the request line
  return e;
}

struct Proxy {
  std::string host;
  std::string port;
  std::string authorization;  // a Proxy-Authorization value, or empty
};

std::optional<Proxy> parse_proxy(std::string_view url, std::string& error) {
  auto separator = url.find("://");
  if (separator != std::string_view::npos) {
    if (lower(url.substr(0, separator)) != "http") {
      error = "unsupported proxy (only http:// proxies): " + lower(url.substr(0, separator));
      return std::nullopt;
    }
    url = url.substr(separator + 3);
  }
  url = url.substr(0, url.find_first_of("/?#"));
  Proxy p;
  // The last '@' ends the user information, so a password may itself hold a raw '@'.
  if (auto at = url.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = url.substr(0, at);
    auto colon = userinfo.find(':');
    // A stray '%' that starts no escape stands for itself.
    auto decode = [](std::string_view s) { return percent_decode(s).value_or(std::string(s)); };
    std::string credentials = decode(userinfo.substr(0, colon)) + ":" +
                              (colon == std::string_view::npos ? "" : decode(userinfo.substr(colon + 1)));
    p.authorization = "Basic " + base64_encode(credentials);
    url = url.substr(at + 1);
  }
  p.port = "1080";  // curl's default for a proxy without a port
  if (!split_authority(url, p.host, p.port, error)) {
    error = "invalid proxy: " + error;
    return std::nullopt;
  }
  return p;
}

// Accepts the characters of an HTTP token. A space, colon or line break in a name would change
// where the header ends, so none of them passes.
bool is_token(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
  });
}

// Empty when the headers can go on the wire as given.
std::string check_headers(const Headers& headers) {
  static constexpr std::string_view kOwned[] = {
      "host", "upgrade", "connection", "sec-websocket-key", "sec-websocket-version", "sec-websocket-extensions"};
  for (const auto& [name, value] : headers) {
    if (!is_token(name)) return "invalid header name: " + name;
    // The explicit length keeps the NUL in the search set, where a C string would end before it. A
    // CR or LF in a value would start a new header line.
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      return "invalid value for header " + name;
    if (std::find(std::begin(kOwned), std::end(kOwned), lower(name)) != std::end(kOwned))
      return "header " + name + " belongs to the WebSocket handshake";
  }
  return {};
}

std::string status_text(unsigned status, std::string_view reason) {
  if (reason.empty()) reason = http_reason_phrase(status);
  if (reason.empty()) reason = "<unknown status code>";
  return "http " + std::to_string(status) + " " + std::string(reason);
}

// Codes a client may send in a close frame.
bool sendable_close_code(std::uint16_t code) {
  // 1005 and 1006 stand for a missing code and a lost connection and never travel in a frame, so
  // they are refused, as are 1004 and 1012 to 2999.
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1011) || (code >= 3000 && code <= 4999);
}

// Empty when the message may be queued. enqueue() calls this first, so write_next() never meets an
// error message or a payload too long for Beast's fixed-size strings.
std::string check_outgoing(const WebSocketMessage& m) {
  using Type = WebSocketMessage::Type;
  if (m.type == Type::error) return "cannot send an error";
  if ((m.type == Type::ping || m.type == Type::pong) && m.data.size() > websocket::ping_data::max_size_n)
    return "a ping or pong carries at most 125 bytes";
  if (m.type == Type::close && m.close) {
    if (!sendable_close_code(m.close->code)) return "invalid close code " + std::to_string(m.close->code);
    if (m.close->reason.size() > websocket::reason_string::max_size_n) return "a close reason has at most 123 bytes";
  }
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------------------------

struct IoThread::Impl {
  asio::io_context io{1};
  // Keeps run() from returning while no connection has work pending.
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::once_flag started;
  std::thread thread;

  asio::io_context& context() {
    std::call_once(started, [this] {
      thread = std::thread([this] {
        // A throwing callback must not end the loop that every connection runs on.
        for (;;) {
          // run() returns normally only when the context is stopped or out of work. After an
          // exception it may be entered again without a restart().
          try {
            io.run();
            return;
          } catch (...) {
          }
        }
      });
    });
    return io;
  }
};

IoThread::IoThread() : impl_(std::make_unique<Impl>()) {}

// Handlers still pending after stop() are destroyed uncalled. Must not run on the I/O thread,
// which cannot join itself, and each client must be gone before, since its destructor may still
// post to this context. Without a first connection there is no thread to join.
IoThread::~IoThread() {
  impl_->work.reset();
  impl_->io.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

// ---------------------------------------------------------------------------------------------

// What every connection shares: the callbacks, and the guarantee that none runs once the owner
// has let go.
class WebSocketClient::Session : public std::enable_shared_from_this<Session> {
 public:
  Session(MessageHandler on_message, Done opened) : on_message_(std::move(on_message)), opened_(std::move(opened)) {}
  virtual ~Session() = default;

  // Kept apart from the constructor because shared_from_this() works only once a shared pointer
  // owns the session.
  virtual void start() = 0;
  // Any thread.
  virtual void send(WebSocketMessage message, Done done) = 0;

  // Any thread; callbacks running on the I/O thread finish first, unless called from one.
  void abandon() {
    {
      std::lock_guard lock(mutex_);
      abandoned_ = true;
    }
    wind_down();
  }

 protected:
  virtual void wind_down() = 0;

  // Passes messages on until the first close, which is the last one delivered; a second close is
  // dropped too. The flag is set before the handler is called, and even when abandoned, so the
  // order holds whatever the handler does.
  void emit(WebSocketMessage m) {
    std::lock_guard lock(mutex_);
    if (close_emitted_) return;
    if (m.type == WebSocketMessage::Type::close) close_emitted_ = true;
    if (!abandoned_ && on_message_) on_message_(std::move(m));
  }

  void deliver_opened(std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    if (abandoned_ || !opened_) return;
    Done opened = std::move(opened_);
    opened(std::move(error));
  }

  // Callers may pass an empty `done`, as the keep-alive ping and the close from wind_down() do.
  void deliver_done(Done& done, std::optional<std::string> error) {
    std::lock_guard lock(mutex_);
    if (abandoned_ || !done) return;
    Done once = std::move(done);
    once(std::move(error));
  }

 private:
  // Recursive: a callback may drop its own connection.
  std::recursive_mutex mutex_;
  bool abandoned_ = false;
  bool close_emitted_ = false;
  MessageHandler on_message_;
  Done opened_;
};

namespace {

// A connection that could not even start (bad URL, headers or proxy): it only reports why.
class Refused final : public WebSocketClient::Session {
 public:
  Refused(asio::io_context& io, std::string error, WebSocketClient::MessageHandler m, WebSocketClient::Done o)
      : Session(std::move(m), std::move(o)), io_(io), error_(std::move(error)) {}

  void start() override {
    // Posted, not called directly, so that the callback does not run inside connect(), before the
    // caller holds the client.
    asio::post(io_, [self = shared_from_this(), this] { deliver_opened(error_); });
  }
  void send(WebSocketMessage, WebSocketClient::Done done) override {
    asio::post(io_, [self = shared_from_this(), this, done = std::move(done)]() mutable {
      deliver_done(done, "not connected");
    });
  }

 protected:
  void wind_down() override {}

 private:
  asio::io_context& io_;
  std::string error_;
};

// One connection, whose handlers all run on its strand, so the fields below need no lock. Pending
// operations hold a shared pointer that keeps the object alive. Secure decides at compile time
// whether a TLS layer sits between the WebSocket stream and TCP.
template <bool Secure>
class Connection final : public WebSocketClient::Session {
  using Next = std::conditional_t<Secure, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;
  using Done = WebSocketClient::Done;
  using Type = WebSocketMessage::Type;

 public:
  Connection(asio::io_context& io, Endpoint target, std::optional<Proxy> proxy, WebSocketOptions options,
             std::unique_ptr<ssl::context> tls, WebSocketClient::MessageHandler on_message, Done opened)
      : Session(std::move(on_message), std::move(opened)),
        strand_(asio::make_strand(io)),
        resolver_(strand_),
        deadline_(strand_),
        silence_(strand_),
        tls_(std::move(tls)),
        ws_(make_stream()),
        target_(std::move(target)),
        proxy_(std::move(proxy)),
        options_(std::move(options)) {}

  void start() override {
    asio::dispatch(strand_, [self = self()] { self->resolve(); });
  }

  void send(WebSocketMessage message, Done done) override {
    // Posted, so even a refusal reaches `done` later and not inside send(). Messages sent from one
    // thread keep their order on the strand.
    asio::post(strand_, [self = self(), message = std::move(message), done = std::move(done)]() mutable {
      self->enqueue(std::move(message), std::move(done));
    });
  }

 protected:
  // While connecting, everything is cut at once: the cancelled resolver or closed socket makes the
  // pending step fail. Once open, a normal close is queued behind the messages already waiting,
  // which still go out. If our own close is already queued, there is nothing to add.
  void wind_down() override {
    asio::post(strand_, [self = self()] {
      if (self->state_ == State::connecting) {
        self->stop_ = true;
        self->resolver_.cancel();
        beast::get_lowest_layer(self->ws_).close();
      } else if (self->state_ == State::open && !self->closing_) {
        self->enqueue({Type::close, {}, CloseFrame{1000, std::string(kClientCloseReason)}}, {});
      }
    });
  }

 private:
  enum class State { connecting, open, closed };
  struct Outgoing {
    WebSocketMessage message;
    Done done;
  };

  websocket::stream<Next> make_stream() {
    if constexpr (Secure) return websocket::stream<Next>(strand_, *tls_);
    else return websocket::stream<Next>(strand_);
  }
  std::shared_ptr<Connection> self() { return std::static_pointer_cast<Connection>(shared_from_this()); }
  template <class F>
  auto bind(F f) {
    // Binds to a shared pointer, not to `this`, so the connection outlives the operation it waits
    // for.
    return beast::bind_front_handler(f, self());
  }

  // --- connecting: resolve, TCP, proxy tunnel, TLS, upgrade; all under one deadline ---

  void resolve() {
    deadline_.expires_after(options_.handshake_timeout);
    deadline_.async_wait([self = self()](error_code ec) {
      if (ec || self->state_ != State::connecting) return;
      // The pending step now fails and reaches fail_connect(), where timed_out_ replaces that
      // step's error text with the time-out.
      self->timed_out_ = self->stop_ = true;
      self->resolver_.cancel();
      beast::get_lowest_layer(self->ws_).close();
    });
    // With a proxy only the proxy's name is looked up here; the target's name is left to the
    // proxy.
    const std::string& host = proxy_ ? proxy_->host : target_.host;
    resolver_.async_resolve(host, proxy_ ? proxy_->port : target_.port, bind(&Connection::on_resolve));
  }

  void on_resolve(error_code ec, tcp::resolver::results_type results) {
    if (failed(ec, "failed to resolve " + (proxy_ ? proxy_->host : target_.host))) return;
    beast::get_lowest_layer(ws_).async_connect(results, bind(&Connection::on_connect));
  }

  void on_connect(error_code ec, const tcp::endpoint&) {
    std::string where = proxy_ ? "the proxy " + proxy_->host + ":" + proxy_->port : target_.host_and_port();
    if (failed(ec, "failed to connect to " + where)) return;
    if (proxy_) return open_tunnel();
    secure();
  }

  void open_tunnel() {
    tunnel_request_ = http::request<http::empty_body>(http::verb::connect, target_.host_and_port(), 11);
    tunnel_request_.set(http::field::host, target_.host_and_port());
    // Sent in this request alone: the upgrade request takes nothing from proxy_.
    if (!proxy_->authorization.empty()) tunnel_request_.set(http::field::proxy_authorization, proxy_->authorization);
    http::async_write(beast::get_lowest_layer(ws_), tunnel_request_, bind(&Connection::on_tunnel_requested));
  }

  void on_tunnel_requested(error_code ec, std::size_t) {
    if (failed(ec, "proxy tunnel failed")) return;
    tunnel_reply_.emplace();
    tunnel_reply_->skip(true);  // a reply to CONNECT has no body we want
    http::async_read(beast::get_lowest_layer(ws_), tunnel_buffer_, *tunnel_reply_, bind(&Connection::on_tunnel_reply));
  }

  void on_tunnel_reply(error_code ec, std::size_t) {
    if (failed(ec, "proxy tunnel failed")) return;
    const auto& reply = tunnel_reply_->get();
    if (reply.result_int() / 100 != 2)
      return fail_connect("proxy refused the tunnel: " + status_text(reply.result_int(), reply.reason()));
    // Bytes read past the reply stay in tunnel_buffer_, where neither TLS nor the WebSocket stream
    // would see them. The client speaks first in both protocols, so a proper tunnel has none at
    // this point.
    if (tunnel_buffer_.size() != 0) return fail_connect("proxy tunnel failed: unexpected data from the proxy");
    secure();
  }

  void secure() {
    if constexpr (Secure) {
      auto& tls = ws_.next_layer();
      // No server name for an address literal.
      if (!target_.host_is_ip && !SSL_set_tlsext_host_name(tls.native_handle(), target_.host.c_str()))
        return fail_connect("TLS handshake failed: cannot set the server name");
      // Both settings are needed: verify_peer ends the handshake when the certificate is refused,
      // and the callback adds the check that it was issued for this host.
      tls.set_verify_mode(ssl::verify_peer);
      tls.set_verify_callback(ssl::host_name_verification(target_.host));
      tls.async_handshake(ssl::stream_base::client, bind(&Connection::on_secured));
    } else {
      upgrade();
    }
  }

  void on_secured(error_code ec) {
    if constexpr (Secure) {
      // The verify result names the reason, such as an expired certificate, where the handshake
      // error is only general. After a stop the cause is another one, so it is not used then.
      long verify = SSL_get_verify_result(ws_.next_layer().native_handle());
      if (ec && !stop_ && verify != X509_V_OK)
        return fail_connect("TLS handshake failed: certificate verify failed (" +
                            std::string(X509_verify_cert_error_string(verify)) + ")");
    }
    if (failed(ec, "TLS handshake failed")) return;
    upgrade();
  }

  void upgrade() {
    // A User-Agent already in the request is erased, so the caller's headers alone decide whether
    // one is sent. insert() keeps repeated names as separate fields, where set() would keep only
    // the last.
    ws_.set_option(websocket::stream_base::decorator([headers = options_.headers](websocket::request_type& req) {
      req.erase(http::field::user_agent);
      for (const auto& [name, value] : headers) req.insert(name, value);
    }));
    ws_.async_handshake(upgrade_reply_, target_.authority, target_.target, bind(&Connection::on_upgraded));
  }

  void on_upgraded(error_code ec) {
    // The server answered with something other than 101, so its status line says more than the
    // error code does.
    if (ec == websocket::error::upgrade_declined && !stop_)
      return fail_connect(status_text(upgrade_reply_.result_int(), upgrade_reply_.reason()));
    if (failed(ec, "WebSocket handshake failed")) return;
    deadline_.cancel();
    state_ = State::open;
    // The stream's own keep-alive pings on a fixed period whatever arrives; ours only when silent.
    ws_.set_option(websocket::stream_base::timeout{options_.handshake_timeout, websocket::stream_base::none(), false});
    heard();
    // Beast calls this only from within a read, whose handler holds the connection, so a bare
    // `this` is enough. A shared pointer here would form a cycle, since ws_ belongs to the object.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      heard();
      if (kind == websocket::frame_type::ping) emit({Type::ping, std::string(payload), {}});
      if (kind == websocket::frame_type::pong) emit({Type::pong, std::string(payload), {}});
      // A close frame is reported when the read ends.
    });
    // Comes before the first read, so `opened` runs ahead of any message.
    deliver_opened(std::nullopt);
    read();
  }

  // True (and reported) when this step of connecting failed or was stopped.
  bool failed(error_code ec, const std::string& what) {
    // stop_ counts as a failure even without an error, since a step may have succeeded just before
    // the stop.
    if (!ec && !stop_) return false;
    fail_connect(what + ": " + ec.message());
    return true;
  }

  // Ends connecting at most once: the changed state makes a later failure or a late deadline do
  // nothing. Only `opened` hears of it, and no close message is emitted for a connection that
  // never opened.
  void fail_connect(std::string error) {
    if (state_ != State::connecting) return;
    state_ = State::closed;
    deadline_.cancel();
    beast::get_lowest_layer(ws_).close();
    if (timed_out_) {
      error = "timed out connecting to " + target_.host_and_port() + " after " +
              std::to_string(options_.handshake_timeout.count()) + " ms";
    }
    deliver_opened(std::move(error));
  }

  // --- open ---

  void read() { ws_.async_read(read_buffer_, bind(&Connection::on_read)); }

  void on_read(error_code ec, std::size_t) {
    if (ec) return on_read_ended(ec);
    heard();
    WebSocketMessage m{ws_.got_text() ? Type::text : Type::binary, beast::buffers_to_string(read_buffer_.data()), {}};
    // async_read appends to the buffer, so without this the next message would begin with the
    // bytes of this one.
    read_buffer_.consume(read_buffer_.size());
    emit(std::move(m));
    read();
  }

  // Something arrived: the silence watch starts again.
  void heard() {
    heard_at_ = std::chrono::steady_clock::now();
    pinged_ = false;
    // With ping_after at 20 s and idle_timeout at 60 s, the watch wakes 20 s after the last frame
    // to send one ping, and again at 60 s to give up. If ping_after is not the smaller one, the
    // connection is closed without a ping.
    watch_silence(heard_at_ + std::min(options_.ping_after, options_.idle_timeout));
  }

  void watch_silence(std::chrono::steady_clock::time_point at) {
    silence_.expires_at(at);  // cancels the wait before, which then does nothing
    silence_.async_wait([self = self()](error_code ec) {
      if (!ec) self->on_silence();
    });
  }

  void on_silence() {
    if (state_ != State::open) return;
    // Measured afresh, since a frame may have arrived between the timer's expiry and this handler.
    if (std::chrono::steady_clock::now() - heard_at_ >= options_.idle_timeout) {
      // Lost: the read fails on the closed socket and reports the abnormal close.
      beast::get_lowest_layer(ws_).close();
      return;
    }
    if (!pinged_) {
      pinged_ = true;
      enqueue({Type::ping, {}, {}}, {});  // refused quietly once our close is queued
    }
    watch_silence(heard_at_ + options_.idle_timeout);
  }

  // Whichever comes last, the end of the read or the outcome of a close in flight, leads to
  // report_end(), which therefore runs once.
  void on_read_ended(error_code ec) {
    state_ = State::closed;
    silence_.cancel();
    read_ended_ = true;
    read_error_ = ec;
    // While our own close is on the wire, its outcome tells how the connection ended.
    if (!close_in_flight_) report_end();
    // During a write the front entry is still in use and must stay queued; on_written() then fails
    // the rest.
    if (!writing_) fail_queued();
  }

  void report_end() {
    // An answered close of our own counts as an orderly end too, whatever error the read ended
    // with.
    if (read_error_ == websocket::error::closed || own_close_answered_) {
      const auto& peer = ws_.reason();
      std::optional<CloseFrame> frame;
      // Without a code in the peer's close frame the message carries no frame at all.
      if (peer.code != websocket::close_code::none) frame = CloseFrame{peer.code, std::string(peer.reason)};
      emit({Type::close, {}, std::move(frame)});
    } else {
      // The stream has already failed the connection for a protocol fault; say which. A lost
      // transport (end of stream, reset, silence) is only the abnormal close.
      if (read_error_.category() == websocket::make_error_code(websocket::error::closed).category())
        emit({Type::error, read_error_.message(), {}});
      emit({Type::close, {}, CloseFrame{1006, {}}});
    }
    // Comes last, so the `done` of our own close runs after the close message. It is empty when no
    // close of ours was written.
    deliver_done(close_done_.first, std::move(close_done_.second));
  }

  void enqueue(WebSocketMessage message, Done done) {
    if (std::string problem = check_outgoing(message); !problem.empty()) return deliver_done(done, problem);
    if (state_ == State::connecting) return deliver_done(done, "not connected yet");
    if (state_ != State::open || closing_) return deliver_done(done, "connection closed");
    // Set when the close is queued, not when it is written, so no later message can land behind
    // it.
    if (message.type == Type::close) closing_ = true;
    queue_.push_back({std::move(message), std::move(done)});
    if (!writing_) write_next();
  }

  // One frame on the wire at a time, in the order they were sent.
  void write_next() {
    writing_ = true;
    // The entry stays at the front while it is written, because asio::buffer only refers to its
    // data. Later push_backs on a deque leave this reference valid.
    WebSocketMessage& m = queue_.front().message;
    // The default argument lets one handler serve async_write, which passes a size, and ping, pong
    // and close, which pass none.
    auto written = [self = self()](error_code ec, std::size_t = 0) { self->on_written(ec); };
    switch (m.type) {
      case Type::text:
      case Type::binary:
        ws_.text(m.type == Type::text);
        ws_.async_write(asio::buffer(m.data), written);
        break;
      case Type::ping:
      case Type::pong: {
        websocket::ping_data payload;
        payload.assign(std::string_view(m.data));  // (char*, size) would pick the (text, position) overload
        if (m.type == Type::ping) ws_.async_ping(payload, written);
        else ws_.async_pong(payload, written);
        break;
      }
      case Type::close: {
        CloseFrame frame = m.close.value_or(CloseFrame{1000, std::string(kClientCloseReason)});
        websocket::close_reason reason(frame.code);
        reason.reason.assign(std::string_view(frame.reason));
        close_in_flight_ = true;
        // Completes when the peer's close has arrived or the stream's time-out has passed, not as
        // soon as our frame is written.
        ws_.async_close(reason, written);
        break;
      }
      case Type::error: break;  // refused by check_outgoing
    }
  }

  void on_written(error_code ec) {
    Outgoing done = std::move(queue_.front());
    queue_.pop_front();
    writing_ = false;
    std::optional<std::string> error;
    if (ec) error = "failed to send: " + ec.message();
    if (done.message.type == Type::close) {
      // Answered once the connection's last message is out.
      close_in_flight_ = false;
      own_close_answered_ = !ec;
      close_done_ = {std::move(done.done), std::move(error)};
      if (read_ended_) report_end();
      return fail_queued();
    }
    deliver_done(done.done, std::move(error));
    // After a failed write or an ended read nothing more is written. The end itself is reported by
    // the read, not here.
    if (ec || state_ == State::closed) return fail_queued();
    if (!queue_.empty()) write_next();
  }

  void fail_queued() {
    // Moved out first, so the loop walks a list of its own; clear() is there because a moved-from
    // deque has no specified content.
    auto waiting = std::move(queue_);
    queue_.clear();
    for (auto& o : waiting) deliver_done(o.done, "connection closed");
  }

  asio::strand<asio::io_context::executor_type> strand_;
  tcp::resolver resolver_;
  asio::steady_timer deadline_;
  asio::steady_timer silence_;
  std::chrono::steady_clock::time_point heard_at_;
  bool pinged_ = false;                // since the last frame heard
  std::unique_ptr<ssl::context> tls_;  // before the stream, which uses it
  websocket::stream<Next> ws_;
  Endpoint target_;
  std::optional<Proxy> proxy_;
  WebSocketOptions options_;

  State state_ = State::connecting;
  bool stop_ = false;  // connecting was abandoned or ran out of time
  bool timed_out_ = false;
  bool closing_ = false;  // a close frame is queued or sent
  bool close_in_flight_ = false;
  bool own_close_answered_ = false;
  bool read_ended_ = false;
  error_code read_error_;
  std::pair<Done, std::optional<std::string>> close_done_;  // our close's answer, held for the end
  bool writing_ = false;
  std::deque<Outgoing> queue_;

  // Members, not locals, because the asynchronous reads and writes refer to them until they
  // finish.
  http::request<http::empty_body> tunnel_request_;
  std::optional<http::response_parser<http::empty_body>> tunnel_reply_;
  beast::flat_buffer tunnel_buffer_;
  websocket::response_type upgrade_reply_;
  beast::flat_buffer read_buffer_;
};

// Returns null with `error` set when the roots do not load. The system's store is never added, so
// a certificate that leads to none of the given roots fails the handshake.
std::unique_ptr<ssl::context> tls_context(std::string_view roots_pem, std::string& error) {
  auto ctx = std::make_unique<ssl::context>(ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
  error_code ec;
  ctx->add_certificate_authority(asio::buffer(roots_pem.data(), roots_pem.size()), ec);
  if (ec) {
    error = "cannot load the root certificates: " + ec.message();
    return nullptr;
  }
  ctx->set_verify_mode(ssl::verify_peer);
  return ctx;
}

bool bypasses_proxy(std::string host, std::string_view no_proxy) {
  host = lower(host);
  if (host.ends_with('.')) host.pop_back();
  while (!no_proxy.empty()) {
    auto comma = no_proxy.find(',');
    std::string entry = lower(no_proxy.substr(0, comma));
    no_proxy = comma == std::string_view::npos ? std::string_view() : no_proxy.substr(comma + 1);
    // A blank entry gives npos here and is erased whole; on the next line npos + 1 wraps to 0,
    // which is harmless on the empty string. For "ab " that line erases from index 2.
    entry.erase(0, entry.find_first_not_of(" \t"));
    entry.erase(entry.find_last_not_of(" \t") + 1);
    if (entry == "*") return true;
    if (entry.starts_with('[') && entry.ends_with(']')) entry = entry.substr(1, entry.size() - 2);
    if (entry.starts_with('.')) entry.erase(0, 1);
    if (entry.ends_with('.')) entry.pop_back();
    if (entry.empty()) continue;
    if (host == entry) return true;
    // The character before the suffix must be a dot. Host "api.example.org" has 15 characters and
    // entry "example.org" 11, so index 3 is checked; for "badexample.org" index 2 is a 'd'.
    if (host.size() > entry.size() && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.') return true;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

std::unique_ptr<WebSocketClient> WebSocketClient::connect(IoThread& io, std::string url, WebSocketOptions options,
                                                          MessageHandler on_message, Done opened) {
  asio::io_context& context = io.impl_->context();
  // The first problem found is the one reported: later steps run only while this is empty, and
  // then target is set.
  std::string error;
  std::optional<Endpoint> target = parse_url(url, error);
  if (target) error = check_headers(options.headers);

  std::optional<Proxy> proxy;
  if (error.empty()) {
    // A proxy in the options wins over the environment, and an empty string there means a direct
    // connection.
    std::string proxy_url =
        options.proxy ? *options.proxy : proxy_from_environment(target->secure, target->host, std::getenv);
    if (!proxy_url.empty()) proxy = parse_proxy(proxy_url, error);
  }

  std::unique_ptr<ssl::context> tls;
  if (error.empty() && target->secure)
    tls = tls_context(options.roots_pem.empty() ? builtin_roots_pem() : std::string_view(options.roots_pem), error);

  std::shared_ptr<Session> session;
  if (!error.empty()) {
    session = std::make_shared<Refused>(context, std::move(error), std::move(on_message), std::move(opened));
  } else if (target->secure) {
    session = std::make_shared<Connection<true>>(context, std::move(*target), std::move(proxy), std::move(options),
                                                 std::move(tls), std::move(on_message), std::move(opened));
  } else {
    session = std::make_shared<Connection<false>>(context, std::move(*target), std::move(proxy), std::move(options),
                                                  nullptr, std::move(on_message), std::move(opened));
  }
  session->start();
  return std::unique_ptr<WebSocketClient>(new WebSocketClient(std::move(session)));
}

void WebSocketClient::send(WebSocketMessage message, Done done) { session_->send(std::move(message), std::move(done)); }

// Queued like any message, so what was sent earlier still goes out first, and `done` waits for the
// end of the connection. While still connecting it is refused with "not connected yet"; destroying
// the client is what stops an attempt.
void WebSocketClient::disconnect(Done done) {
  send({WebSocketMessage::Type::close, {}, CloseFrame{1000, std::string(kClientCloseReason)}}, std::move(done));
}

WebSocketClient::~WebSocketClient() { session_->abandon(); }

// Empty means a direct connection. no_proxy is asked first, then the variable for the scheme, then
// all_proxy as the fallback for both.
std::string proxy_from_environment(bool secure, std::string_view host,
                                   const std::function<const char*(const char*)>& getenv) {
  // The first name with a non-empty value wins. A variable set to nothing counts as unset, so an
  // empty https_proxy still falls through to all_proxy.
  auto read = [&](std::initializer_list<const char*> names) {
    for (const char* name : names)
      if (const char* value = getenv(name); value && *value) return std::string(value);
    return std::string();
  };
  if (bypasses_proxy(std::string(host), read({"no_proxy", "NO_PROXY"}))) return {};
  // Like curl, only the lower-case http_proxy: a CGI environment controls HTTP_PROXY.
  std::string proxy = secure ? read({"https_proxy", "HTTPS_PROXY"}) : read({"http_proxy"});
  return proxy.empty() ? read({"all_proxy", "ALL_PROXY"}) : proxy;
}

}  // namespace nimbrel::net
