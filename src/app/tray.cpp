/*
 * Builds the tray icon with its menu and connects both to the application. Setup stores the menu
 * handles and the icon as application state, where later calls find them again. Events from the
 * icon and its menu come back through callbacks that show the main window, exit or emit an event
 * to the pages. Badge updates redraw the image from the window icon.
 */
#include "app/tray.h"

#include "app/run.h"
#include "core/tray/tray_image.h"
#include "core/tray/tray_menu.h"
#include "platform/gtk/tray_sni.h"

namespace nimbrel {
namespace {

tray::TrayImage plain_image(const shell::App& app) {
  const Icon& icon = app.context().default_window_icon;
  return tray::plain_tray_image(icon.width, icon.height, icon.rgba);
}

}  // namespace

std::optional<std::string> build_tray(shell::App& app) { return build_tray_with(app, platform::gtk::make_sni_tray); }

std::optional<std::string> build_tray_with(shell::App& app, const TrayIconFactory& make_icon) {
  // The monitors are those of the main window's display; without that window there are none.
  std::vector<platform::Monitor> monitors;
  std::optional<platform::Monitor> primary;
  if (main_window(app)) {
    monitors = app.backend().monitors();
    primary = app.backend().primary_monitor();
  }
  tray::TrayMenu menu = tray::build_tray_menu(monitors, primary);
  // Registered before the icon is made, so the handles stay available as state even if make_icon
  // fails.
  app.manage(menu.handles);

  tray::TrayIconOptions options;
  options.id = std::string(kTrayIconId);
  options.app_id = app.context().config.identifier;
  options.title = app.context().config.product_name;
  options.image = plain_image(app);
  options.tooltip = tray::tray_tooltip(0);
  options.menu = std::move(menu.entries);
  // Both callbacks hold a reference to app, so the icon must not deliver events after app is gone.
  options.on_icon_event = [&app](const tray::TrayIconEvent& event) { handle_tray_icon_click(app, event); };
  options.on_menu_event = [&app](const std::string& item_id) { handle_tray_menu_event(app, item_id); };
  std::string error;
  auto icon = make_icon(std::move(options), error);
  if (!icon) return error;
  auto icons = std::make_shared<tray::TrayIcons>();
  icons->icons.push_back(std::move(icon));
  app.manage(std::move(icons));

  // Set only once the icon exists: if its creation fails, closing the main window is not turned
  // into hiding it.
  if (auto* main = main_window(app)) main->set_close_handler([main] { return hide_main_window_on_close(*main); });
  return std::nullopt;
}

void handle_tray_menu_event(shell::App& app, std::string_view item_id) {
  auto choice = tray::tray_choice(item_id);
  if (!choice) return;
  switch (choice->action) {
    case tray::TrayChoice::Action::quit: app.exit(0); return;
    case tray::TrayChoice::Action::open_then_emit: show_main_window(app); break;
    case tray::TrayChoice::Action::emit: break;
  }
  // For open_then_emit the window is shown before the event goes out; quit has already returned.
  app.events().emit(choice->event, choice->payload);
}

void handle_tray_icon_click(shell::App& app, const tray::TrayIconEvent& event) {
  if (tray::shows_main_window(event)) show_main_window(app);
}

bool hide_main_window_on_close(platform::NativeWindow& main) {
  main.hide();
  return false;
}

tray::TrayIcon* find_tray_icon(const shell::App& app, std::string_view id) {
  auto icons = app.state<tray::TrayIcons>();
  // The pointer is borrowed: the icon belongs to the stored TrayIcons, not to the caller.
  return icons ? icons->find(id) : nullptr;
}

void update_tray_badge(shell::App& app, std::uint32_t unread) {
  tray::TrayIcon* icon = find_tray_icon(app, kTrayIconId);
  if (!icon) return;
  // Starting from the plain icon keeps badges from piling up. The badge itself ignores the number,
  // so 1 and 50 unread give the same image and differ only in what the tooltip is given.
  tray::TrayImage image = plain_image(app);
  icon->set_image(unread == 0 ? image : tray::badge_tray_image(image));
  icon->set_tooltip(tray::tray_tooltip(unread));
}

}  // namespace nimbrel
