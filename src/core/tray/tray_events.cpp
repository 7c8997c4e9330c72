/*
 * Maps a menu item id to the action, event and payload it stands for, and decides which icon
 * events open the main window. Fixed ids are compared whole; only monitor items carry data in
 * their id, behind a prefix.
 */
#include "core/tray/tray_events.h"

#include <array>
#include <utility>

#include "core/tray/tray_menu.h"

namespace nimbrel::tray {

std::optional<TrayChoice> tray_choice(std::string_view item_id) {
  using Action = TrayChoice::Action;
  // The submenu ids kSnooze and kMonitor are not listed, so they yield no choice.
  static const std::array<std::pair<std::string_view, std::string_view>, 8> plain_events{{
      {kTogglePause, "tray:toggle-pause"},
      {kToggleSound, "tray:toggle-sound"},
      {kSnooze15m, "tray:snooze:15m"},
      {kSnooze1h, "tray:snooze:1h"},
      {kSnooze4h, "tray:snooze:4h"},
      {kSnooze9am, "tray:snooze:9am"},
      {kSnoozeClear, "tray:clear-snooze"},
      {kReconnect, "tray:reconnect"},
  }};

  if (item_id == kOpen) return TrayChoice{Action::open_then_emit, "tray:open", nullptr};
  if (item_id == kQuit) return TrayChoice{Action::quit, {}, nullptr};
  for (const auto& [id, event] : plain_events)
    if (item_id == id) return TrayChoice{Action::emit, std::string(event), nullptr};
  if (item_id == kMonitorAuto) return TrayChoice{Action::emit, "tray:set-toast-monitor", std::string(kAutoMonitorKey)};
  // The rest of the id is the monitor key: "tray-monitor:DP-1" sends "DP-1". The Auto id has "-"
  // where the prefix has ":", so it cannot match here.
  if (item_id.starts_with(kMonitorPrefix))
    return TrayChoice{Action::emit, "tray:set-toast-monitor", std::string(item_id.substr(kMonitorPrefix.size()))};
  return std::nullopt;
}

bool shows_main_window(const TrayIconEvent& event) {
  return event.kind == TrayIconEvent::Kind::click && event.button == TrayIconEvent::Button::left &&
         event.state == TrayIconEvent::State::up;
}

}  // namespace nimbrel::tray
