#pragma once
// A tray icon as the tray commands see it, whatever carries it (a StatusNotifierItem here), and the
// icons the set-up step registered, looked up by id.
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/tray/menu_item.h"
#include "core/tray/tray_events.h"
#include "core/tray/tray_image.h"

namespace nimbrel::tray {

class TrayIcon {
 public:
  virtual ~TrayIcon() = default;
  virtual const std::string& id() const = 0;
  // False when the picture cannot be shown (a size the transport does not take).
  virtual bool set_image(const TrayImage& image) = 0;
  virtual bool set_tooltip(const std::string& text) = 0;
};

// What a transport needs to put an icon in the tray.
struct TrayIconOptions {
  std::string id;      // ours, for look-ups by the tray commands
  std::string app_id;  // the application's identifier, for hosts that group icons by it
  std::string title;
  TrayImage image;
  std::string tooltip;
  Menu menu;  // opens on a right click; a left click is an icon event
  std::function<void(const TrayIconEvent&)> on_icon_event;
  // A chosen menu entry, by its id. A check mark set from code never comes back here.
  std::function<void(const std::string& item_id)> on_menu_event;
};

struct TrayIcons {
  std::vector<std::shared_ptr<TrayIcon>> icons;

  TrayIcon* find(std::string_view id) const {
    auto it = std::find_if(icons.begin(), icons.end(), [&](const auto& icon) { return icon->id() == id; });
    return it == icons.end() ? nullptr : it->get();
  }
};

}  // namespace nimbrel::tray
