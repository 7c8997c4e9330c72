#pragma once
// The tray icon on Linux desktops: a StatusNotifierItem of our own on the session bus (a left
// click arrives as Activate, which the indicator libraries do not report), its menu exported with
// libdbusmenu. Everything happens asynchronously on the UI thread's main loop.
#include <memory>
#include <string>

#include "core/tray/tray_icon.h"

namespace nimbrel::platform::gtk {

// Owns "org.kde.StatusNotifierItem-<pid>-1", exports /StatusNotifierItem and /MenuBar, and
// registers with the StatusNotifierWatcher whenever one appears. The menu's items are followed
// from then on. UI thread only; null with `error` when the options cannot be shown.
std::shared_ptr<tray::TrayIcon> make_sni_tray(tray::TrayIconOptions options, std::string& error);

}  // namespace nimbrel::platform::gtk
