// The work area near a point: the monitor at or nearest to it, as MonitorFromPoint picks it.
#include <gtest/gtest.h>

#include <limits>

#include "core/monitors/work_area.h"

namespace nimbrel::monitors {
namespace {

Monitor screen(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, std::uint32_t bar,
               bool primary = false) {
  Monitor m;
  m.geometry = {x, y, w, h};
  m.work_area = {x, y, w, h - bar};  // a bar docked at the bottom
  m.primary = primary;
  return m;
}

WorkArea area_of(const Monitor& m) { return {m.work_area.x, m.work_area.y, m.work_area.width, m.work_area.height}; }

TEST(WorkArea, OneMonitorWithATaskbarAnswersForEveryPoint) {
  MonitorLayer layer({screen(0, 0, 1920, 1080, 48, true)});
  for (auto [x, y] : {std::pair{-100000, -100000}, {100000, 100000}, {500, 500}, {1920, 0}}) {
    auto area = work_area_at(layer, x, y);
    ASSERT_TRUE(area) << area.error();
    EXPECT_EQ(area.value(), (WorkArea{0, 0, 1920, 1032})) << x << "," << y;
  }
}

TEST(WorkArea, APointOutsideEveryMonitorGetsTheNearestByDistanceToItsRectangle) {
  // A on the left, B to its right and 200 px higher, C beyond a gap of 80 px after B.
  const auto a = screen(0, 0, 1920, 1080, 40);
  const auto b = screen(1920, -200, 2560, 1440, 0);
  const auto c = screen(4560, 0, 1920, 1080, 30);
  MonitorLayer layer({a, b, c});
  struct Case {
    const char* name;
    std::int32_t x, y;
    const Monitor& expected;
  };
  const Case cases[] = {
      {"inside A", 10, 10, a},
      {"far above and left", -100000, -100000, a},
      {"far right", 100000, 0, c},
      {"A's last column", 1919, 500, a},
      {"the right edge belongs to the next monitor", 1920, 500, b},
      {"below A and B, one column from B", 1919, 1100, b},  // 1 px from B, 21 px from A
      {"in the gap, nearer B", 4519, 500, b},
      {"in the gap, nearer C", 4521, 500, c},
      {"at equal distance: list order", 4520, 1088, b},  // 41 px right of B; 40 and 9 px from C
  };
  for (const auto& k : cases) {
    auto area = work_area_at(layer, k.x, k.y);
    ASSERT_TRUE(area) << k.name;
    EXPECT_EQ(area.value(), area_of(k.expected)) << k.name;
  }
}

TEST(WorkArea, FallbacksOtherThanNearest) {
  MonitorLayer layer({screen(0, 0, 100, 100, 0), screen(100, 0, 100, 100, 0, true)});
  EXPECT_EQ(layer.monitor_from_point(-5, 0, MonitorDefault::to_null), nullptr);
  const MonitorHandle primary = layer.monitor_from_point(-5, 0, MonitorDefault::to_primary);
  ASSERT_NE(primary, nullptr);
  EXPECT_TRUE(primary->primary);
  EXPECT_EQ(layer.monitor_from_point(150, 0, MonitorDefault::to_null), primary);
}

TEST(WorkArea, WithoutMonitorsOrWithAForeignHandleTheCallsFail) {
  MonitorLayer empty({});
  auto area = work_area_at(empty, 0, 0);
  ASSERT_FALSE(area);
  EXPECT_EQ(area.error(), "MonitorFromPoint returned null");

  MonitorLayer other({screen(0, 0, 100, 100, 0)});
  MonitorRecord record;
  record.size = kMonitorInfoSize;
  const MonitorHandle foreign = other.monitor_from_point(0, 0, MonitorDefault::to_nearest);
  EXPECT_FALSE(empty.get_monitor_info(foreign, record));
  EXPECT_FALSE(empty.get_monitor_info(nullptr, record));
  EXPECT_STREQ(kGetMonitorInfoFailed, "GetMonitorInfoW failed");

  MonitorRecord unsized;  // the size field says which record the caller has
  EXPECT_FALSE(other.get_monitor_info(foreign, unsized));
  EXPECT_TRUE(other.get_monitor_info(foreign, record));
  EXPECT_EQ(record.work, (Edges{0, 0, 100, 100}));
}

TEST(WorkArea, DifferencesAreClampedAtZeroAndNeverOverflow) {
  constexpr auto min = std::numeric_limits<std::int32_t>::min();
  constexpr auto max = std::numeric_limits<std::int32_t>::max();
  EXPECT_EQ(work_area_of({10, 20, 10, 5}), (WorkArea{10, 20, 0, 0}));
  EXPECT_EQ(work_area_of({-50, -60, -100, -60}), (WorkArea{-50, -60, 0, 0}));
  EXPECT_EQ(work_area_of({min, min, max, max}), (WorkArea{min, min, 4294967295u, 4294967295u}));

  // A work area reaching past the 32-bit plane stops at its end.
  MonitorLayer layer({screen(max - 99, 0, 1000, 100, 0)});
  auto area = work_area_at(layer, 0, 0);
  ASSERT_TRUE(area);
  EXPECT_EQ(area.value(), (WorkArea{max - 99, 0, 99, 100}));
}

}  // namespace
}  // namespace nimbrel::monitors
