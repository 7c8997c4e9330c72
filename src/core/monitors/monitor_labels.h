#pragma once
// How a monitor is named to the user and to the pages: its id (the value stored as the toast
// monitor), its label ("Monitor 2 — 1920×1080 — Left") and the record `list_monitors` answers.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "core/monitors/monitor.h"

namespace nimbrel::monitors {

// The monitor's name, or "x,y" of its top-left corner ("-1920,0") when it has none or an empty one.
// Two monitors of the same model share a name, so a name that occurs more than once in the list
// gives way to the "x,y" form too: it tells them apart and is the form the toast page matches
// after the name. Ids are therefore only defined within a list.
std::string monitor_id(std::span<const Monitor> monitors, std::size_t index);

// "Monitor <index+1> — <w>×<h>", then " — Primary" when `primary` sits at the same corner, then,
// with two or more monitors, " — Left" / " — Center" / " — Right" by left edge (ties keep the
// list's order). `index` must lie inside the list.
std::string monitor_label(std::span<const Monitor> monitors, std::size_t index, const std::optional<Monitor>& primary);

struct MonitorInfo {
  std::string id;
  std::string label;
  bool primary = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

MonitorInfo to_monitor_info(std::span<const Monitor> monitors, std::size_t index,
                            const std::optional<Monitor>& primary);

// {"id", "label", "primary", "width", "height"} in that order.
nlohmann::ordered_json to_json(const MonitorInfo& info);

}  // namespace nimbrel::monitors
