/*
 * Turns a numeric memory level into a warning, and a warning into the memory to give up.
 */
#include "core/memory/memory_relief.h"

namespace nimbrel::memory {

MemoryRelief relief_for(MemoryWarning warning) {
  switch (warning) {
    case MemoryWarning::low: return {.trim_heap = true};
    case MemoryWarning::medium:
    case MemoryWarning::critical: return {.trim_heap = true, .drop_caches = true};
  }
  return {};
}

std::optional<MemoryWarning> warning_at_level(int level) {
  // Tested from the highest threshold down, so 120 misses 255 and stops at medium.
  if (level >= 255) return MemoryWarning::critical;
  if (level >= 100) return MemoryWarning::medium;
  if (level >= 50) return MemoryWarning::low;
  return std::nullopt;
}

}  // namespace nimbrel::memory
