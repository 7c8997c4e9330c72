#pragma once
// The pages' WebSocket: connections made natively (request headers of the page's choosing, no
// Origin) whose frames go to a channel of the page that opened them.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/websocket_client.h"
#include "shell/app.h"

namespace nimbrel::shell {

class WebSocketFacility final : public Facility {
 public:
  // `defaults` holds what every connection uses besides the page's headers (roots, proxy,
  // timeouts); tests replace them.
  explicit WebSocketFacility(net::WebSocketOptions defaults = {});
  ~WebSocketFacility() override;

  std::string_view name() const override { return "websocket"; }
  InitResult init(App& app) override;
  bool handle(App& app, Call& call) override;
  // Closes every connection, waiting briefly for the close frames to go out.
  void on_exit(App& app) override;

 private:
  struct Connection {
    std::string label;
    std::uint64_t page = 0;
    std::unique_ptr<net::WebSocketClient> client;  // null until connect() has returned
  };

  void connect(App& app, Call& call);
  void send(Call& call);
  // Removes the matching connections; the caller drops them with no lock held.
  std::vector<std::unique_ptr<net::WebSocketClient>> take(
      const std::function<bool(std::uint32_t id, const Connection&)>& match);

  net::WebSocketOptions defaults_;
  net::IoThread io_;  // first in, last out: the connections run on it
  std::mutex mutex_;
  std::map<std::uint32_t, Connection> connections_;
  std::uint32_t next_id_ = 1;
};

}  // namespace nimbrel::shell
