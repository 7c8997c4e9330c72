#pragma once
// Named events between the native side and the pages: listeners registered by pages, events sent
// to all windows or one, and a queue per window that holds events until its page says it is
// ready, so that nothing sent during a page's start is lost. UI thread only.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace nimbrel::shell {

// A callback on one page: the window, which of its documents, and the page's channel number.
struct Channel {
  std::string label;
  std::uint64_t page = 0;
  std::uint32_t id = 0;
};

class EventHub {
 public:
  using Sender = std::function<void(const Channel&, nlohmann::ordered_json message)>;
  enum class Delivery { delivered, queued, no_listener };

  // Area and action(s) joined by colons: "toast:show", "tray:snooze:1h".
  static bool valid_name(std::string_view event);

  void set_sender(Sender send) { send_ = std::move(send); }

  // A window whose page is loading: its listeners are gone and events wait until it is ready.
  void page_loading(std::string_view label, std::uint64_t page);
  // The page's binding has registered its listeners: queued events go out now.
  void page_ready(std::string_view label, std::uint64_t page);
  // The window is gone: its listeners and what waits for it go too.
  void window_gone(std::string_view label);

  // The page receives {event, id, payload} on `handler` for every `event` sent to its window.
  std::uint32_t listen(const Channel& handler, std::string event);
  void unlisten(std::string_view label, std::uint32_t listener_id);

  // To every known window, or only to `target`. A window that is not ready yet queues the event.
  // The result is the best outcome over the windows addressed.
  Delivery emit(std::string_view event, const nlohmann::ordered_json& payload,
                std::optional<std::string_view> target = std::nullopt);

  static constexpr std::size_t kQueueLimit = 512;

 private:
  struct Listener {
    std::uint32_t id;
    std::string event;
    Channel channel;
  };
  struct Page {
    std::uint64_t generation = 0;
    bool ready = false;
    std::vector<Listener> listeners;
    std::deque<std::pair<std::string, nlohmann::ordered_json>> queue;
  };
  Delivery deliver(Page& page, std::string_view event, const nlohmann::ordered_json& payload);

  std::map<std::string, Page, std::less<>> pages_;
  Sender send_;
  std::uint32_t next_id_ = 1;
};

}  // namespace nimbrel::shell
