#pragma once
// The tray: the set-up step that builds its menu and icon, what its menu choices and clicks do,
// close-to-tray for the main window, and what the tray commands change through it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/tray/tray_events.h"
#include "core/tray/tray_handles.h"
#include "core/tray/tray_icon.h"
#include "shell/app.h"

namespace nimbrel {

// The id the tray commands look the icon up by.
inline constexpr std::string_view kTrayIconId = "main";

// Makes the platform's tray icon; null with `error` set when it cannot.
using TrayIconFactory = std::function<std::shared_ptr<tray::TrayIcon>(tray::TrayIconOptions, std::string& error)>;

// The set-up step: the menu from the monitors known now, TrayHandles and the icon "main"
// registered with the application, and closing the main window hiding it. The error of a
// failed step, if any.
std::optional<std::string> build_tray(shell::App& app);
std::optional<std::string> build_tray_with(shell::App& app, const TrayIconFactory& make_icon);

// "Open Nimbrel" shows the main window and then sends tray:open; "Quit" exits with code 0; the
// other entries send their event to all windows. Changes no check mark.
void handle_tray_menu_event(shell::App& app, std::string_view item_id);
void handle_tray_icon_click(shell::App& app, const tray::TrayIconEvent& event);

// The main window's close handler: hides the window and keeps it.
bool hide_main_window_on_close(platform::NativeWindow& main);

// The registered icon with `id`, or null.
tray::TrayIcon* find_tray_icon(const shell::App& app, std::string_view id);

// The plain picture and "Nimbrel" for 0, else the badge and "Nimbrel — N unread", on the icon
// "main". A missing icon and failures are ignored.
void update_tray_badge(shell::App& app, std::uint32_t unread);

}  // namespace nimbrel
