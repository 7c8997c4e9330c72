#pragma once
// The program's own thirteen commands: the names the pages invoke and where each one runs.
#include <array>
#include <optional>
#include <string_view>

namespace nimbrel::commands {

enum class Command {
  quit_app,
  show_toast,
  dismiss_toast,
  list_monitors,
  get_monitor_work_area,
  set_tray_pause_label,
  set_tray_sound_label,
  set_tray_toast_monitor,
  update_tray_badge,
  send_priority_notification,
  open_main_with_message,
  get_cached_media,
  get_cached_icon,
};

enum class Runs {
  ui_thread,  // one at a time, in the order they arrive
  task,       // on a worker: image commands wait on disk and network and may overlap
};

struct CommandInfo {
  Command id;
  std::string_view name;
  Runs runs;
};

inline constexpr std::array<CommandInfo, 13> kCommands{{
    {Command::quit_app, "quit_app", Runs::ui_thread},
    {Command::show_toast, "show_toast", Runs::ui_thread},
    {Command::dismiss_toast, "dismiss_toast", Runs::ui_thread},
    {Command::list_monitors, "list_monitors", Runs::ui_thread},
    {Command::get_monitor_work_area, "get_monitor_work_area", Runs::ui_thread},
    {Command::set_tray_pause_label, "set_tray_pause_label", Runs::ui_thread},
    {Command::set_tray_sound_label, "set_tray_sound_label", Runs::ui_thread},
    {Command::set_tray_toast_monitor, "set_tray_toast_monitor", Runs::ui_thread},
    {Command::update_tray_badge, "update_tray_badge", Runs::ui_thread},
    {Command::send_priority_notification, "send_priority_notification", Runs::ui_thread},
    {Command::open_main_with_message, "open_main_with_message", Runs::ui_thread},
    {Command::get_cached_media, "get_cached_media", Runs::task},
    {Command::get_cached_icon, "get_cached_icon", Runs::task},
}};

// Exact, case-sensitive match of the whole name.
std::optional<CommandInfo> find_command(std::string_view name);

const CommandInfo& command_info(Command id);

}  // namespace nimbrel::commands
