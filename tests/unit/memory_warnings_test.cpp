/*
 * Checks how a GLib memory-warning number becomes a relief plan: a level falls into a band with a
 * warning or with none, the warning picks what to free, and a platform watch hands warnings to its
 * handler until it is reset.
 */
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "core/memory/memory_relief.h"
#include "platform/memory_warnings.h"

namespace nimbrel {
namespace {

using memory::MemoryRelief;
using memory::MemoryWarning;

TEST(MemoryRelief, CachesGoOnlyFromMediumUp) {
  struct Case {
    MemoryWarning warning;
    MemoryRelief relief;
  };
  const Case cases[] = {
      {MemoryWarning::low, {.trim_heap = true}},
      {MemoryWarning::medium, {.trim_heap = true, .drop_caches = true}},
      {MemoryWarning::critical, {.trim_heap = true, .drop_caches = true}},
  };
  for (const Case& c : cases) EXPECT_EQ(memory::relief_for(c.warning), c.relief) << static_cast<int>(c.warning);
}

TEST(MemoryRelief, LevelsBetweenGLibsCountAsTheOneBelow) {
  // Both edges of a band are probed: 99 is still low and 100 is medium, 254 is still medium and
  // 255 is critical.
  const std::pair<int, std::optional<MemoryWarning>> cases[] = {
      {0, std::nullopt},
      {49, std::nullopt},
      {50, MemoryWarning::low},
      {99, MemoryWarning::low},
      {100, MemoryWarning::medium},
      {254, MemoryWarning::medium},
      {255, MemoryWarning::critical},
      {1000, MemoryWarning::critical},
  };
  for (auto [level, warning] : cases) EXPECT_EQ(memory::warning_at_level(level), warning) << level;
}

TEST(MemoryWarnings, TheDesktopMonitorsWarningsReachTheHandlerUntilTheWatchEnds) {
  std::vector<MemoryWarning> heard;
  auto watch = platform::MemoryWarnings::watch([&](MemoryWarning w) { heard.push_back(w); });
  platform::emit_memory_warning(50);
  platform::emit_memory_warning(255);
  platform::emit_memory_warning(10);  // below any warning
  EXPECT_EQ(heard, (std::vector{MemoryWarning::low, MemoryWarning::critical}));

  // Ending the watch must silence the handler; otherwise 100, a medium warning, would become a
  // third entry.
  watch.reset();
  platform::emit_memory_warning(100);
  EXPECT_EQ(heard.size(), 2u);
}

}  // namespace
}  // namespace nimbrel
