/*
 * Passes state changes on to the shared menu items and hands back an item's refusal as text.
 */
#include "core/tray/tray_handles.h"

#include "core/tray/tray_menu.h"

namespace nimbrel {

std::optional<std::string> TrayHandles::set_paused(bool paused) { return pause->set_text(tray::pause_text(paused)); }

std::optional<std::string> TrayHandles::set_sound_enabled(bool enabled) {
  return sound->set_text(tray::sound_text(enabled));
}

std::optional<std::string> TrayHandles::check_monitor(const std::string& key) {
  auto outcome = monitors.with([&](MonitorItems& items) -> std::optional<std::string> {
    for (const auto& [item_key, item] : items)
      if (auto refused = item->set_checked(item_key == key)) return refused;
    return std::nullopt;
  });
  // The outer optional is empty only for a poisoned lock; the inner one holds a refusal, or
  // nothing on success.
  if (!outcome) return std::string(GuardedValue<MonitorItems>::kPoisoned);
  return *outcome;
}

}  // namespace nimbrel
