/*
 * Builds the tray menu and the handles that change it later. The pause, sound and monitor items
 * are shared by both, so a change through a handle reaches the item in the menu. The map of
 * monitor items is filled locally first and then moved into its guarded place.
 */
#include "core/tray/tray_menu.h"

#include "core/monitors/monitor_labels.h"

namespace nimbrel::tray {

std::string pause_text(bool paused) { return paused ? "Resume notifications" : "Pause notifications"; }

std::string sound_text(bool enabled) { return enabled ? "Mute notification sounds" : "Unmute notification sounds"; }

TrayMenu build_tray_menu(std::span<const Monitor> monitors, const std::optional<Monitor>& primary) {
  auto item = [](std::string_view id, std::string text) { return MenuItem::plain(std::string(id), std::move(text)); };

  auto snooze =
      MenuItem::submenu(std::string(kSnooze), "Snooze",
                        {item(kSnooze15m, "15 minutes"), item(kSnooze1h, "1 hour"), item(kSnooze4h, "4 hours"),
                         item(kSnooze9am, "Until 9 AM"), MenuItem::separator(), item(kSnoozeClear, "Clear snooze")});

  MonitorItems by_key;
  auto automatic = MenuItem::check(std::string(kMonitorAuto), "Auto (active window monitor)", true);
  // Auto shares the map with the monitors, so check_monitor can move the mark between them in one
  // pass.
  by_key[std::string(kAutoMonitorKey)] = automatic;
  Menu monitor_entries{automatic};
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    std::string key = monitors::monitor_id(monitors, i);
    auto check =
        MenuItem::check(std::string(kMonitorPrefix) + key, monitors::monitor_label(monitors, i, primary), false);
    // Assignment replaces an earlier item with the same key, while the list below keeps both.
    by_key[key] = check;
    monitor_entries.push_back(check);
  }
  auto monitor_menu = MenuItem::submenu(std::string(kMonitor), "Notifications on", std::move(monitor_entries));

  TrayMenu menu;
  menu.handles = std::make_shared<TrayHandles>();
  menu.handles->pause = item(kTogglePause, pause_text(false));
  menu.handles->sound = item(kToggleSound, sound_text(false));
  // `with` wraps the result in an optional, which cannot hold void, hence the returned true.
  menu.handles->monitors.with([&](MonitorItems& items) {
    items = std::move(by_key);
    return true;
  });
  // The same pause and sound pointers as in the handles, not new items.
  menu.entries = {
      item(kOpen, "Open Nimbrel"), MenuItem::separator(),   menu.handles->pause,   menu.handles->sound,
      std::move(snooze),           std::move(monitor_menu), MenuItem::separator(), item(kReconnect, "Reconnect"),
      MenuItem::separator(),       item(kQuit, "Quit")};
  return menu;
}

}  // namespace nimbrel::tray
