/*
 * Derives a monitor's id, label and record from its place in a list. The id and the side word
 * depend on the other monitors, so each function takes the whole list with an index, which is used
 * unchecked. The record is built from the same id, label and primary test that the single
 * functions use, so they agree for the same list.
 */
#include "core/monitors/monitor_labels.h"

#include <algorithm>
#include <numeric>
#include <vector>

namespace nimbrel::monitors {
namespace {

// The primary monitor arrives as a separate object, so the corner position serves as its identity;
// name, size and scale play no part.
bool same_corner(const Monitor& a, const Monitor& b) {
  return a.geometry.x == b.geometry.x && a.geometry.y == b.geometry.y;
}

bool is_primary(const Monitor& monitor, const std::optional<Monitor>& primary) {
  return primary && same_corner(*primary, monitor);
}

bool has_name(const Monitor& monitor) { return monitor.name && !monitor.name->empty(); }

std::string position_id(const Monitor& monitor) {
  return std::to_string(monitor.geometry.x) + "," + std::to_string(monitor.geometry.y);
}

// Sorts indices rather than monitors, so the caller's numbering survives. With left edges 1920, 0
// and 3840 the order becomes 1, 0, 2, and index 0 lands in place 1: "Center".
const char* side_of(std::span<const Monitor> monitors, std::size_t index) {
  std::vector<std::size_t> order(monitors.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return monitors[a].geometry.x < monitors[b].geometry.x; });
  auto place = std::find(order.begin(), order.end(), index) - order.begin();
  if (place == 0) return "Left";
  if (static_cast<std::size_t>(place) == order.size() - 1) return "Right";
  return "Center";
}

}  // namespace

std::string monitor_id(std::span<const Monitor> monitors, std::size_t index) {
  const Monitor& monitor = monitors[index];
  if (!has_name(monitor)) return position_id(monitor);
  // The count includes the monitor itself, so 1 means the name is unique.
  auto same_name = std::count_if(monitors.begin(), monitors.end(),
                                 [&](const Monitor& other) { return has_name(other) && *other.name == *monitor.name; });
  return same_name > 1 ? position_id(monitor) : *monitor.name;
}

std::string monitor_label(std::span<const Monitor> monitors, std::size_t index, const std::optional<Monitor>& primary) {
  const Monitor& monitor = monitors[index];
  std::string label = "Monitor " + std::to_string(index + 1) + " \u2014 " + std::to_string(monitor.geometry.width) +
                      "\u00D7" + std::to_string(monitor.geometry.height);
  if (is_primary(monitor, primary)) label += " \u2014 Primary";
  // A lone monitor would sort into place 0 and be called "Left", so the side is left out.
  if (monitors.size() < 2) return label;
  return label + " \u2014 " + side_of(monitors, index);
}

MonitorInfo to_monitor_info(std::span<const Monitor> monitors, std::size_t index,
                            const std::optional<Monitor>& primary) {
  const Monitor& monitor = monitors[index];
  return {monitor_id(monitors, index), monitor_label(monitors, index, primary), is_primary(monitor, primary),
          monitor.geometry.width, monitor.geometry.height};
}

nlohmann::ordered_json to_json(const MonitorInfo& info) {
  nlohmann::ordered_json out;
  out["id"] = info.id;
  out["label"] = info.label;
  out["primary"] = info.primary;
  out["width"] = info.width;
  out["height"] = info.height;
  return out;
}

}  // namespace nimbrel::monitors
