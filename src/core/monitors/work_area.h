#pragma once
// Where a toast may go near a point: the work area (the monitor without its docked bars) of the
// monitor at or nearest to that point. The product's own Windows build asks MonitorFromPoint and
// GetMonitorInfoW; this layer keeps their contract and their error texts over the monitor list
// the shell reports, so the command behaves the same on every platform.
#include <cstdint>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/commands/arguments.h"
#include "core/monitors/monitor.h"

namespace nimbrel::monitors {

// Edges as Win32's RECT has them: right and bottom lie just outside.
struct Edges {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  friend bool operator==(const Edges&, const Edges&) = default;
};

// What MONITORINFO carries; `size` must be kMonitorInfoSize, as the caller fills it in.
inline constexpr std::uint32_t kMonitorInfoSize = 40;
inline constexpr std::uint32_t kMonitorInfoPrimary = 1;
struct MonitorRecord {
  std::uint32_t size = 0;
  Edges monitor;
  Edges work;
  std::uint32_t flags = 0;
};

// MONITOR_DEFAULTTONULL, MONITOR_DEFAULTTOPRIMARY, MONITOR_DEFAULTTONEAREST.
enum class MonitorDefault : std::uint32_t { to_null = 0, to_primary = 1, to_nearest = 2 };

// Null stands for no monitor.
using MonitorHandle = const Monitor*;

class MonitorLayer {
 public:
  explicit MonitorLayer(std::vector<Monitor> monitors) : monitors_(std::move(monitors)) {}

  // The monitor whose rectangle holds the point (the first such in list order); otherwise as
  // `fallback` says: none, the primary one, or the one at the least distance from the point to
  // its rectangle (ties: list order). Null when there is no monitor to give.
  MonitorHandle monitor_from_point(std::int32_t x, std::int32_t y, MonitorDefault fallback) const;
  // Fills the monitor and work rectangles; false for a handle that is not one of this layer's
  // monitors or a record whose size is not kMonitorInfoSize.
  bool get_monitor_info(MonitorHandle monitor, MonitorRecord& record) const;

 private:
  std::vector<Monitor> monitors_;
};

// The reply of get_monitor_work_area: {"x", "y", "width", "height"}.
struct WorkArea {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const WorkArea&, const WorkArea&) = default;
};

inline constexpr const char* kMonitorFromPointFailed = "MonitorFromPoint returned null";
inline constexpr const char* kGetMonitorInfoFailed = "GetMonitorInfoW failed";

// Width and height are the differences of the edges, 0 where they are 0 or negative.
WorkArea work_area_of(const Edges& work);
// The work area of the monitor at or nearest to the point, or one of the two texts above.
commands::Read<WorkArea> work_area_at(const MonitorLayer& layer, std::int32_t x, std::int32_t y);

nlohmann::ordered_json to_json(const WorkArea& area);

}  // namespace nimbrel::monitors
