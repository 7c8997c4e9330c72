#pragma once
// A display as the product rules see it. The platform fills these in; nothing here depends on it.
#include <cstdint>
#include <optional>
#include <string>

namespace nimbrel {

// Rectangles and points in physical pixels, desktop coordinates.
struct Rect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Monitor {
  std::optional<std::string> name;  // the connector or model name, when the platform has one
  Rect geometry;                    // physical pixels
  Rect work_area;                   // physical pixels
  double scale_factor = 1.0;
  bool primary = false;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

}  // namespace nimbrel
