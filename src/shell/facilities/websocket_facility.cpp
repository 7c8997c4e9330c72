/*
 * Lets pages open WebSocket connections, send frames on them and receive frames as {type, data}
 * JSON. connect checks the arguments, enters an id in connections_, starts a client and resolves
 * with that id once the attempt succeeds; a later send names the id, and outgoing turns its JSON
 * into a frame. Incoming frames pass through message_json to the page's channel. Commands, window
 * events and client callbacks share connections_ under mutex_, and entries leave it only through
 * take, which hands the clients out to be destroyed unlocked.
 */
#include "shell/facilities/websocket_facility.h"

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <variant>

#include "core/util/base64.h"

namespace nimbrel::shell {
namespace {

using net::WebSocketMessage;
using nlohmann::json;
using Type = WebSocketMessage::Type;

const char* type_name(Type type) {
  switch (type) {
    case Type::text: return "Text";
    case Type::binary: return "Binary";
    case Type::ping: return "Ping";
    case Type::pong: return "Pong";
    case Type::close: return "Close";
    case Type::error: return "Error";
  }
  return "";
}

// Binary, ping and pong payloads become base64 because raw bytes need not be the valid UTF-8 a
// JSON string requires. A close without a frame leaves data null; one with code 1000 and reason
// "bye" gives {"type":"Close","data":{"code":1000,"reason":"bye"}}.
json message_json(const WebSocketMessage& m) {
  json data;
  switch (m.type) {
    case Type::text:
    case Type::error: data = m.data; break;
    case Type::binary:
    case Type::ping:
    case Type::pong: data = base64_encode(m.data); break;
    case Type::close:
      if (m.close) data = {{"code", m.close->code}, {"reason", m.close->reason}};
      break;
  }
  return {{"type", type_name(m.type)}, {"data", std::move(data)}};
}

// The page's {type, data}; an error text when it is not one we can send.
std::variant<WebSocketMessage, std::string> outgoing(const json& message) {
  // value() throws on anything but an object, so is_object has to be tested first. A missing type
  // reads as null and is refused too.
  if (!message.is_object() || !message.value("type", json()).is_string()) return "invalid args: message";
  const std::string type = message["type"].get<std::string>();
  const json data = message.value("data", json());
  if (type == "Text") {
    if (!data.is_string()) return "invalid args: message.data";
    return WebSocketMessage{Type::text, data.get<std::string>(), {}};
  }
  if (type == "Binary" || type == "Ping" || type == "Pong") {
    auto bytes = data.is_string() ? base64_decode(data.get<std::string>()) : std::nullopt;
    if (!bytes) return "invalid args: message.data";
    Type t = type == "Binary" ? Type::binary : type == "Ping" ? Type::ping : Type::pong;
    return WebSocketMessage{t, std::move(*bytes), {}};
  }
  if (type == "Close") {
    if (data.is_null()) return WebSocketMessage{Type::close, {}, std::nullopt};  // the client's own close
    const json code = data.is_object() ? data.value("code", json()) : json();
    const json reason = data.is_object() ? data.value("reason", json("")) : json();
    // The range is tested on the 64-bit value before narrowing: 65535 passes, while 65536 would
    // turn into 0 as a uint16_t. A missing reason counts as empty, but an explicit null is
    // refused.
    if (!code.is_number_unsigned() || code.get<std::uint64_t>() > 0xffff || !reason.is_string())
      return "invalid args: message.data";
    return WebSocketMessage{Type::close, {}, net::CloseFrame{code.get<std::uint16_t>(), reason.get<std::string>()}};
  }
  return "invalid args: message.type";
}

// A missing key reads as null and gives nullopt, as do negative and fractional numbers. 4294967296
// is refused here instead of wrapping to 0.
std::optional<std::uint32_t> number_arg(const json& args, const char* key) {
  const json value = args.value(key, json());
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > UINT32_MAX) return std::nullopt;
  return value.get<std::uint32_t>();
}

// No config or no headers gives an empty list; nullopt is kept for a malformed one, so connect can
// tell the two apart. Pairs keep their order, and repeated names are not merged.
std::optional<net::Headers> headers_of(const json& config) {
  if (config.is_null()) return net::Headers{};
  if (!config.is_object()) return std::nullopt;
  const json headers = config.value("headers", json());
  net::Headers out;
  if (headers.is_null()) return out;
  if (!headers.is_array()) return std::nullopt;
  for (const auto& pair : headers) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) return std::nullopt;
    out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return out;
}

}  // namespace

WebSocketFacility::WebSocketFacility(net::WebSocketOptions defaults) : defaults_(std::move(defaults)) {}

WebSocketFacility::~WebSocketFacility() {
  // The returned clients are destroyed at the end of this statement, after take has released
  // mutex_ and while io_ and mutex_ still exist.
  take([](std::uint32_t, const Connection&) { return true; });  // dropped before the I/O thread stops
}

InitResult WebSocketFacility::init(App& app) {
  // A page that has gone keeps no connection open.
  app.on_window_event([this, &app](platform::NativeWindow& window, const platform::WindowEvent& event) {
    using Kind = platform::WindowEvent::Kind;
    if (event.kind != Kind::page_loading && event.kind != Kind::destroyed) return;
    const bool all = event.kind == Kind::destroyed;
    // On page_loading only connections of other generations go: with the window at generation 5,
    // one opened by page 4 is dropped and one opened by page 5 stays.
    const std::uint64_t current = app.page_generation(window.label());
    take([&](std::uint32_t, const Connection& c) { return c.label == window.label() && (all || c.page != current); });
  });
  return InitResult::ok();
}

bool WebSocketFacility::handle(App& app, Call& call) {
  if (call.command == "connect") connect(app, call);
  else if (call.command == "send") send(call);
  else return false;
  return true;
}

void WebSocketFacility::connect(App& app, Call& call) {
  const json& args = call.args;
  if (!args.value("url", json()).is_string()) return call.reply.reject("invalid args: url");
  auto on_message = number_arg(args, "onMessage");
  if (!on_message) return call.reply.reject("invalid args: onMessage");
  const json config = args.value("config", json());
  auto headers = headers_of(config);
  if (!headers) return call.reply.reject("invalid args: config.headers");
  // The shell answers pings itself; a page may decline hearing of them.
  const json control_frames = config.is_object() ? config.value("controlFrames", json(true)) : json(true);
  if (!control_frames.is_boolean()) return call.reply.reject("invalid args: config.controlFrames");
  const bool deliver_control = control_frames.get<bool>();

  net::WebSocketOptions options = defaults_;
  options.headers = std::move(*headers);
  const Channel channel{call.caller.label, call.caller.page, *on_message};
  std::uint32_t id;
  {
    // The entry must exist before the client starts, since a callback may run before connect()
    // returns. Its absence afterwards is how the end of this method learns that the connection is
    // already over.
    std::lock_guard lock(mutex_);
    id = next_id_++;
    connections_[id] = {call.caller.label, call.caller.page, nullptr};
  }
  // Also called from the connection's own callbacks, which may drop it.
  auto forget = [this, id] { take([id](std::uint32_t other, const Connection&) { return other == id; }); };
  auto client = net::WebSocketClient::connect(
      io_, args["url"].get<std::string>(), std::move(options),
      [&app, channel, forget, deliver_control](WebSocketMessage m) {
        if (!deliver_control && (m.type == Type::ping || m.type == Type::pong)) return;
        const bool last = m.type == Type::close;
        // The page gets the close frame before the entry goes; forget comes last because it may
        // destroy the client this callback belongs to.
        app.send(channel, message_json(m));
        if (last) forget();
      },
      [reply = call.reply, forget, id](std::optional<std::string> error) {
        if (!error) return reply.resolve(id);
        forget();
        reply.reject(std::move(*error));
      });

  // Declared before the lock, so it is destroyed after the lock is released.
  std::unique_ptr<net::WebSocketClient> ended;  // dropped with no lock held
  std::lock_guard lock(mutex_);
  // The attempt may have failed already and forgotten its entry.
  if (auto it = connections_.find(id); it != connections_.end()) it->second.client = std::move(client);
  else ended = std::move(client);
}

void WebSocketFacility::send(Call& call) {
  const json& args = call.args;
  auto id = number_arg(args, "id");
  if (!id) return call.reply.reject("invalid args: id");
  auto message = outgoing(args.value("message", json()));
  if (auto* error = std::get_if<std::string>(&message)) return call.reply.reject(*error);
  auto& frame = std::get<WebSocketMessage>(message);

  // Held through the client's send call so that take cannot remove the client between the lookup
  // and its use.
  std::lock_guard lock(mutex_);
  auto it = connections_.find(*id);
  // Both label and page must match, so an id from another window, or from an earlier page of this
  // one, is answered like an ended connection.
  bool mine = it != connections_.end() && it->second.client && it->second.label == call.caller.label &&
              it->second.page == call.caller.page;
  if (!mine) {
    // A connection that has ended is already disconnected.
    if (frame.type == Type::close) return call.reply.resolve(nullptr);
    return call.reply.reject("connection closed");
  }
  it->second.client->send(std::move(frame), [reply = call.reply](std::optional<std::string> error) {
    if (error) reply.reject(std::move(*error));
    else reply.resolve(nullptr);
  });
}

void WebSocketFacility::on_exit(App&) {
  auto clients = take([](std::uint32_t, const Connection&) { return true; });
  struct Pending {
    std::mutex mutex;
    std::condition_variable done;
    std::size_t left;
  };
  // Shared with the callbacks, because one may still run after the wait below has timed out and
  // this method has returned. The count is set before the first disconnect, so an early callback
  // cannot bring it to zero too soon; with no clients the wait returns at once.
  auto pending = std::make_shared<Pending>();
  pending->left = clients.size();
  for (auto& client : clients) {
    client->disconnect([pending](std::optional<std::string>) {
      std::lock_guard lock(pending->mutex);
      if (--pending->left == 0) pending->done.notify_all();
    });
  }
  // Long enough for the close frames to go out; a server that never answers does not hold us.
  std::unique_lock lock(pending->mutex);
  pending->done.wait_for(lock, std::chrono::seconds(1), [&] { return pending->left == 0; });
}

// match runs with mutex_ held, so it must not call take or lock mutex_ itself. An entry whose
// client is still null is erased without adding to the result; connect then finds it gone and
// drops the new client itself.
std::vector<std::unique_ptr<net::WebSocketClient>> WebSocketFacility::take(
    const std::function<bool(std::uint32_t, const Connection&)>& match) {
  std::vector<std::unique_ptr<net::WebSocketClient>> out;
  std::lock_guard lock(mutex_);
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (!match(it->first, it->second)) {
      ++it;
      continue;
    }
    if (it->second.client) out.push_back(std::move(it->second.client));
    it = connections_.erase(it);
  }
  return out;
}

}  // namespace nimbrel::shell
