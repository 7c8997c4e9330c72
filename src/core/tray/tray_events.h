#pragma once
// What a chosen tray menu item means, and which tray icon clicks bring the main window back.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace nimbrel::tray {

struct TrayChoice {
  enum class Action {
    emit,            // send `event` with `payload` to all windows
    open_then_emit,  // show the main window, then send `event`
    quit,            // exit with code 0; no event
  };
  Action action = Action::emit;
  std::string event;
  nlohmann::json payload;  // null, or the monitor key as a JSON string
};

// Exact, case-sensitive match on the item id; nothing for an id the menu does not know.
std::optional<TrayChoice> tray_choice(std::string_view item_id);

// A pointer event on the tray icon, as a tray host reports it.
struct TrayIconEvent {
  enum class Kind { click, double_click, enter, move, leave };
  enum class Button { left, right, middle };
  enum class State { down, up };
  Kind kind = Kind::click;
  Button button = Button::left;
  State state = State::up;
};

// Only a released left click shows the main window.
bool shows_main_window(const TrayIconEvent& event);

}  // namespace nimbrel::tray
