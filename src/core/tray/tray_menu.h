#pragma once
// The tray menu: its entries, ids and start texts, built from the monitors known at start, and
// the handles the tray commands change it through.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/monitors/monitor.h"
#include "core/tray/menu_item.h"
#include "core/tray/tray_handles.h"

namespace nimbrel::tray {

inline constexpr std::string_view kOpen = "tray-open";
inline constexpr std::string_view kTogglePause = "tray-toggle-pause";
inline constexpr std::string_view kToggleSound = "tray-toggle-sound";
inline constexpr std::string_view kSnooze = "tray-snooze";
inline constexpr std::string_view kSnooze15m = "tray-snooze-15m";
inline constexpr std::string_view kSnooze1h = "tray-snooze-1h";
inline constexpr std::string_view kSnooze4h = "tray-snooze-4h";
inline constexpr std::string_view kSnooze9am = "tray-snooze-9am";
inline constexpr std::string_view kSnoozeClear = "tray-snooze-clear";
inline constexpr std::string_view kMonitor = "tray-monitor";
inline constexpr std::string_view kMonitorAuto = "tray-monitor-auto";
inline constexpr std::string_view kMonitorPrefix = "tray-monitor:";
inline constexpr std::string_view kReconnect = "tray-reconnect";
inline constexpr std::string_view kQuit = "tray-quit";

// The key of the "Auto" item in TrayHandles::monitors.
inline constexpr std::string_view kAutoMonitorKey = "auto";

std::string pause_text(bool paused);
std::string sound_text(bool enabled);

struct TrayMenu {
  Menu entries;
  std::shared_ptr<TrayHandles> handles;
};

// The ten entries with their start texts; one unchecked item per monitor after the checked "Auto",
// in the list's order. Of two monitors with the same key both items are listed and the handles
// keep the later one.
TrayMenu build_tray_menu(std::span<const Monitor> monitors, const std::optional<Monitor>& primary);

}  // namespace nimbrel::tray
