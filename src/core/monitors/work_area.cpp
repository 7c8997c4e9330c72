/*
 * Finds the usable area of the monitor at or nearest to a point. The lookup runs in two steps: the
 * point gives a handle, then the handle fills a record whose work edges become a position and
 * size. A handle is a pointer into the layer's own list, so it is valid only while that layer
 * lives and only for that layer. Sums and differences of coordinates are taken in 64 bits before
 * they are narrowed.
 */
#include "core/monitors/work_area.h"

#include <algorithm>
#include <limits>

namespace nimbrel::monitors {
namespace {

// Right and bottom of a rectangle whose far side would pass the 32-bit range stop at its end.
Edges edges_of(const Rect& r) {
  // With x = 2147483000 and width 1920 the sum is 2147484920, which is cut to 2147483647 instead
  // of wrapping to a negative edge.
  constexpr std::int64_t max = std::numeric_limits<std::int32_t>::max();
  return {r.x, r.y, static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{r.x} + r.width, max)),
          static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{r.y} + r.height, max))};
}

bool contains(const Edges& e, std::int32_t x, std::int32_t y) {
  // The far edges are excluded, so with monitors at 0 to 1920 and 1920 to 3840, x = 1920 belongs
  // to the second alone.
  return x >= e.left && x < e.right && y >= e.top && y < e.bottom;
}

// Squared distance from the point to the nearest pixel of the rectangle, 0 inside.
std::uint64_t distance_squared(const Edges& e, std::int32_t x, std::int32_t y) {
  auto axis = [](std::int64_t p, std::int64_t low, std::int64_t end) -> std::uint64_t {
    // For an empty span end - 1 lies before low, so low itself is used. For a span of 0 to 1920
    // and p = 2000, high is 1919 and the distance 81.
    const std::int64_t high = std::max(low, end - 1);  // the last pixel inside
    const std::int64_t d = p < low ? low - p : (p > high ? p - high : 0);
    return static_cast<std::uint64_t>(d) * static_cast<std::uint64_t>(d);  // d < 2^32: no overflow
  };
  const std::uint64_t dx = axis(x, e.left, e.right);
  const std::uint64_t dy = axis(y, e.top, e.bottom);
  // Both near 2^64 only at the far corners of the 32-bit plane: saturate rather than wrap.
  return dx > std::numeric_limits<std::uint64_t>::max() - dy ? std::numeric_limits<std::uint64_t>::max() : dx + dy;
}

std::uint32_t positive_difference(std::int32_t from, std::int32_t to) {
  const std::int64_t d = std::int64_t{to} - from;  // cannot overflow in 64 bits
  return d > 0 ? static_cast<std::uint32_t>(d) : 0;
}

}  // namespace

MonitorHandle MonitorLayer::monitor_from_point(std::int32_t x, std::int32_t y, MonitorDefault fallback) const {
  for (const auto& m : monitors_)
    if (contains(edges_of(m.geometry), x, y)) return &m;

  switch (fallback) {
    case MonitorDefault::to_null: return nullptr;
    case MonitorDefault::to_primary: {
      auto it = std::find_if(monitors_.begin(), monitors_.end(), [](const auto& m) { return m.primary; });
      return it == monitors_.end() ? nullptr : &*it;
    }
    case MonitorDefault::to_nearest: break;
  }
  MonitorHandle nearest = nullptr;
  std::uint64_t best = 0;
  for (const auto& m : monitors_) {
    const std::uint64_t d = distance_squared(edges_of(m.geometry), x, y);
    // The first monitor is taken whatever its distance, since best starts at 0; the strict
    // comparison then keeps the earlier one on a tie.
    if (!nearest || d < best) {
      nearest = &m;
      best = d;
    }
  }
  return nearest;
}

bool MonitorLayer::get_monitor_info(MonitorHandle monitor, MonitorRecord& record) const {
  if (record.size != kMonitorInfoSize) return false;
  // Compares addresses without reading through the handle, so null or a copy of a monitor simply
  // finds no match.
  auto it = std::find_if(monitors_.begin(), monitors_.end(), [&](const auto& m) { return &m == monitor; });
  if (it == monitors_.end()) return false;
  record.monitor = edges_of(it->geometry);
  record.work = edges_of(it->work_area);
  record.flags = it->primary ? kMonitorInfoPrimary : 0;
  return true;
}

WorkArea work_area_of(const Edges& work) {
  return {work.left, work.top, positive_difference(work.left, work.right), positive_difference(work.top, work.bottom)};
}

commands::Read<WorkArea> work_area_at(const MonitorLayer& layer, std::int32_t x, std::int32_t y) {
  MonitorHandle monitor = layer.monitor_from_point(x, y, MonitorDefault::to_nearest);
  if (!monitor) return commands::Read<WorkArea>::failure(kMonitorFromPointFailed);
  MonitorRecord record;
  // Must be set before the call, because a record of size 0 is refused.
  record.size = kMonitorInfoSize;
  if (!layer.get_monitor_info(monitor, record)) return commands::Read<WorkArea>::failure(kGetMonitorInfoFailed);
  return work_area_of(record.work);
}

nlohmann::ordered_json to_json(const WorkArea& area) {
  nlohmann::ordered_json out;
  out["x"] = area.x;
  out["y"] = area.y;
  out["width"] = area.width;
  out["height"] = area.height;
  return out;
}

}  // namespace nimbrel::monitors
