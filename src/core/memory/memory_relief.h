#pragma once
// What the program gives back when the system warns that memory runs low. WebKit's own monitor
// (which polls) is off; the desktop's event-driven warnings stand in for it.
#include <optional>

namespace nimbrel::memory {

enum class MemoryWarning { low, medium, critical };

struct MemoryRelief {
  bool trim_heap = false;    // our free heap pages handed back to the system: costs nothing later
  bool drop_caches = false;  // the web processes' in-memory resource caches: images load again
  bool operator==(const MemoryRelief&) const = default;
};

// The more urgent the warning, the more is given up.
MemoryRelief relief_for(MemoryWarning warning);

// The warning a numeric level stands for (GLib's scale: 50 low, 100 medium, 255 critical; a level
// in between counts as the one below it). Nothing below the lowest.
std::optional<MemoryWarning> warning_at_level(int level);

}  // namespace nimbrel::memory
