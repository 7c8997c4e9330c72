#pragma once
// A WebSocket client (ws and wss) over Boost.Beast, one connection per object, running on an I/O
// thread. Callbacks run on that thread; the connection may be used from any thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbrel::net {

// One event loop thread that connections run on, started on first use. Connections made on it
// must be destroyed before it.
class IoThread {
 public:
  IoThread();
  ~IoThread();
  IoThread(const IoThread&) = delete;
  IoThread& operator=(const IoThread&) = delete;

 private:
  friend class WebSocketClient;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

struct CloseFrame {
  std::uint16_t code = 1000;
  std::string reason;
  friend bool operator==(const CloseFrame&, const CloseFrame&) = default;
};

// A frame received or to send. `error` is only ever received: a failure while reading.
struct WebSocketMessage {
  enum class Type { text, binary, ping, pong, close, error };
  Type type = Type::text;
  std::string data;                 // the text, the bytes, or the error text
  std::optional<CloseFrame> close;  // for close: none when the frame carried no code
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct WebSocketOptions {
  // Extra request headers of the handshake, sent exactly as given and nothing else of ours.
  Headers headers;
  // The root certificates trusted for wss, in PEM; empty means the built-in list.
  std::string roots_pem;
  // "http://[user:password@]host[:port]" to tunnel through; nothing means the system proxy from
  // the environment (http_proxy, https_proxy, all_proxy, no_proxy); an empty text means none.
  std::optional<std::string> proxy;
  // From the start of the connection to the end of the upgrade; also bounds the close handshake.
  std::chrono::milliseconds handshake_timeout{15000};
  // With nothing received for this long the connection counts as lost.
  std::chrono::milliseconds idle_timeout{60000};
  // With nothing received for this long a ping asks the peer for a sign of life. A peer that
  // pings more often than this never hears one: a resting connection costs no wake-ups of ours.
  std::chrono::milliseconds ping_after{50000};
};

class WebSocketClient {
 public:
  // Receives every frame in order. A Close is always the last message: the peer's close frame,
  // or code 1006 with an empty reason when the transport was lost (an Error may precede it).
  using MessageHandler = std::function<void(WebSocketMessage)>;
  // Called once with nothing on success or with the failure text.
  using Done = std::function<void(std::optional<std::string> error)>;

  // Starts connecting to a ws:// or wss:// URL. `opened` is called before any message; a
  // refused upgrade fails with "http <status> <reason>".
  static std::unique_ptr<WebSocketClient> connect(IoThread& io, std::string url, WebSocketOptions options,
                                                  MessageHandler on_message, Done opened);

  // Queues a frame behind those sent before it; `done` once it is written or has failed.
  void send(WebSocketMessage message, Done done = {});
  // Close 1000 "Disconnected by client"; `done` once the close handshake has ended.
  void disconnect(Done done = {});

  // No callback runs once this returns. An open connection is closed like disconnect() in the
  // background; one still connecting is abandoned.
  ~WebSocketClient();

  class Session;

 private:
  explicit WebSocketClient(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  std::shared_ptr<Session> session_;
};

// The proxy URL the environment names for a connection to `host` (empty for none), as curl
// reads it: http_proxy for ws, https_proxy/HTTPS_PROXY for wss, else all_proxy/ALL_PROXY;
// no_proxy/NO_PROXY lists hosts and domains to reach directly ("*" for all).
std::string proxy_from_environment(bool secure, std::string_view host,
                                   const std::function<const char*(const char*)>& getenv);

}  // namespace nimbrel::net
