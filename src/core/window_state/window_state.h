#pragma once
// Window geometry kept between runs in ".window-state.json": the file format and the rules by
// which saved geometry is applied to a window, followed while it runs and refreshed from it.
// Pure functions; the shell facility does the window and file work. Physical pixels throughout;
// edges are computed in 64 bits, since x + width may not fit in 32.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbrel::window_state {

inline constexpr std::string_view kFileName = ".window-state.json";
// No window is made larger than this on either side, whatever the file says.
inline constexpr std::uint32_t kMaxSide = 16384;

struct Geometry {
  std::uint32_t width = 0;  // inner size, last known while neither maximized nor minimized
  std::uint32_t height = 0;
  std::int32_t x = 0;  // outer position
  std::int32_t y = 0;
  std::int32_t prev_x = 0;  // the position before the latest move
  std::int32_t prev_y = 0;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;

  // All numbers 0, not maximized or full screen, visible and decorated: nothing saved yet.
  bool empty() const { return *this == Geometry{}; }
  friend bool operator==(const Geometry&, const Geometry&) = default;
};

// By window label.
using Cache = std::map<std::string, Geometry, std::less<>>;

// The file's content, or nothing when it is not a JSON object of complete, well-typed entries:
// one bad entry makes the whole file count as absent. Unknown members are ignored.
std::optional<Cache> parse(std::string_view text);
// Pretty-printed with two blanks, the ten members in their fixed order, no final line break.
std::string serialize(const Cache& cache);

struct Area {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct Screen {
  Area geometry;
  Area work_area;
};

// Whether a corner of the rectangle lies on one of the screens; a point is inside when
// left <= x < left + width and top <= y < top + height.
bool any_corner_inside(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                       const std::vector<Screen>& screens);

// The steps that bring a window to a saved, non-empty entry, in the order they are taken.
struct RestorePlan {
  bool decorated = true;
  std::optional<std::pair<std::int32_t, std::int32_t>> position;  // nothing: where the system put it
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;    // nothing: keep the configured size
  bool maximize = false;
  bool fullscreen = false;
  bool show_and_focus = false;  // never hide: a window saved hidden keeps what it was created with
};
RestorePlan plan_restore(const Geometry& saved, const std::vector<Screen>& screens);

// What a window is now.
struct WindowSnapshot {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
  bool decorated = true;
  bool visible = false;
};

// The entry of a window that had none.
Geometry record(const WindowSnapshot& window);
// A move to (x, y); ignored while minimized or when the position did not change. `stays_maximized`:
// the window was maximized at its previous move and still is.
void track_move(Geometry& entry, std::int32_t x, std::int32_t y, bool minimized, bool stays_maximized);
// A resize; ignored while minimized or maximized, and when a side is 0.
void track_resize(Geometry& entry, std::uint32_t width, std::uint32_t height, bool minimized, bool maximized);
// Takes the states, and unless maximized or minimized the size and position, from the window;
// from a hidden window only that it is hidden.
void refresh(Geometry& entry, const WindowSnapshot& window);

}  // namespace nimbrel::window_state
