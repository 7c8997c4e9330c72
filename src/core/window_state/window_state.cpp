#include "core/window_state/window_state.h"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

namespace nimbrel::window_state {
namespace {

using Json = nlohmann::json;

template <class Int>
std::optional<Int> read_int(const Json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end()) return std::nullopt;
  std::int64_t value = 0;
  if (it->is_number_unsigned()) {
    auto u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return std::nullopt;
    value = static_cast<std::int64_t>(u);
  } else if (it->is_number_integer()) {
    value = it->get<std::int64_t>();
  } else {
    return std::nullopt;
  }
  if (value < std::numeric_limits<Int>::min() || value > std::numeric_limits<Int>::max()) return std::nullopt;
  return static_cast<Int>(value);
}

std::optional<bool> read_bool(const Json& entry, const char* key) {
  auto it = entry.find(key);
  if (it == entry.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::optional<Geometry> read_entry(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  auto width = read_int<std::uint32_t>(entry, "width");
  auto height = read_int<std::uint32_t>(entry, "height");
  auto x = read_int<std::int32_t>(entry, "x");
  auto y = read_int<std::int32_t>(entry, "y");
  auto prev_x = read_int<std::int32_t>(entry, "prev_x");
  auto prev_y = read_int<std::int32_t>(entry, "prev_y");
  auto maximized = read_bool(entry, "maximized");
  auto visible = read_bool(entry, "visible");
  auto decorated = read_bool(entry, "decorated");
  auto fullscreen = read_bool(entry, "fullscreen");
  if (!width || !height || !x || !y || !prev_x || !prev_y || !maximized || !visible || !decorated || !fullscreen)
    return std::nullopt;
  return Geometry{*width, *height, *x, *y, *prev_x, *prev_y, *maximized, *visible, *decorated, *fullscreen};
}

bool inside(const Area& area, std::int64_t x, std::int64_t y) {
  const std::int64_t left = area.x, top = area.y;
  return left <= x && x < left + area.width && top <= y && y < top + area.height;
}

std::uint32_t clamp_side(std::uint32_t side, std::uint32_t limit) { return std::clamp<std::uint32_t>(side, 1, limit); }

}  // namespace

std::optional<Cache> parse(std::string_view text) {
  Json file = Json::parse(text, nullptr, false);
  if (!file.is_object()) return std::nullopt;
  Cache cache;
  for (const auto& [label, value] : file.items()) {
    auto entry = read_entry(value);
    if (!entry) return std::nullopt;
    cache.emplace(label, *entry);
  }
  return cache;
}

std::string serialize(const Cache& cache) {
  nlohmann::ordered_json file = nlohmann::ordered_json::object();
  for (const auto& [label, g] : cache) {
    nlohmann::ordered_json entry;
    entry["width"] = g.width;
    entry["height"] = g.height;
    entry["x"] = g.x;
    entry["y"] = g.y;
    entry["prev_x"] = g.prev_x;
    entry["prev_y"] = g.prev_y;
    entry["maximized"] = g.maximized;
    entry["visible"] = g.visible;
    entry["decorated"] = g.decorated;
    entry["fullscreen"] = g.fullscreen;
    file[label] = std::move(entry);
  }
  return file.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool any_corner_inside(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                       const std::vector<Screen>& screens) {
  const std::int64_t left = x, top = y;
  const std::int64_t right = left + width, bottom = top + height;
  for (const auto& screen : screens) {
    const Area& a = screen.geometry;
    if (inside(a, left, top) || inside(a, right, top) || inside(a, left, bottom) || inside(a, right, bottom))
      return true;
  }
  return false;
}

RestorePlan plan_restore(const Geometry& saved, const std::vector<Screen>& screens) {
  RestorePlan plan;
  plan.decorated = saved.decorated;
  plan.maximize = saved.maximized;
  plan.fullscreen = saved.fullscreen;
  plan.show_and_focus = saved.visible;

  std::uint32_t width = std::min(saved.width, kMaxSide);
  std::uint32_t height = std::min(saved.height, kMaxSide);
  // A maximized window goes back to its place from before maximizing: that is the one to check.
  const auto place = saved.maximized ? std::pair{saved.prev_x, saved.prev_y} : std::pair{saved.x, saved.y};
  if (any_corner_inside(place.first, place.second, width, height, screens)) {
    plan.position = place;
  } else if (!screens.empty()) {
    // The window stays where the system put it, so it must also fit there.
    const Area* largest = &screens.front().work_area;
    for (const auto& screen : screens) {
      const Area& a = screen.work_area;
      if (std::uint64_t{a.width} * a.height > std::uint64_t{largest->width} * largest->height) largest = &a;
    }
    if (largest->width > 0) width = std::min(width, largest->width);
    if (largest->height > 0) height = std::min(height, largest->height);
  }
  // A zero side means the size was never known: keep the configured one.
  if (saved.width > 0 && saved.height > 0)
    plan.size = std::pair{clamp_side(width, kMaxSide), clamp_side(height, kMaxSide)};
  return plan;
}

Geometry record(const WindowSnapshot& window) {
  Geometry g;
  g.width = window.width;
  g.height = window.height;
  g.x = g.prev_x = window.x;
  g.y = g.prev_y = window.y;
  g.maximized = window.maximized;
  g.visible = window.visible;
  g.decorated = window.decorated;
  g.fullscreen = window.fullscreen;
  return g;
}

void track_move(Geometry& entry, std::int32_t x, std::int32_t y, bool minimized, bool stays_maximized) {
  // Position reports repeat on every resize; only a real move may replace prev_x/prev_y, which
  // must keep the place from before maximizing. A window manager may maximize in more than one
  // move: the first already holds that place, the later ones must not replace it.
  if (minimized || (x == entry.x && y == entry.y)) return;
  if (!stays_maximized) {
    entry.prev_x = entry.x;
    entry.prev_y = entry.y;
  }
  entry.x = x;
  entry.y = y;
}

void track_resize(Geometry& entry, std::uint32_t width, std::uint32_t height, bool minimized, bool maximized) {
  if (minimized || maximized || width == 0 || height == 0) return;
  entry.width = width;
  entry.height = height;
}

void refresh(Geometry& entry, const WindowSnapshot& window) {
  // A window that is not on screen has no place, size or state the system will tell: it keeps
  // what it had when it was last up (a main window quit from the tray opens where it was left).
  if (!window.visible) {
    entry.visible = false;
    return;
  }
  entry.maximized = window.maximized;
  entry.fullscreen = window.fullscreen;
  entry.decorated = window.decorated;
  entry.visible = window.visible;
  if (window.maximized || window.minimized) return;
  if (window.width > 0 && window.height > 0) {
    entry.width = window.width;
    entry.height = window.height;
  }
  entry.x = window.x;
  entry.y = window.y;
}

}  // namespace nimbrel::window_state
