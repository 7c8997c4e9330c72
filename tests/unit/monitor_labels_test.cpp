/*
 * Checks how a list of monitors turns into the ids, labels and primary flags a monitor picker can
 * show. A table of layouts feeds one parameterised test, which converts the monitors by index and
 * compares the collected columns with the expected ones. The whole list goes into each conversion
 * because an id depends on whether a name is shared, and a side word on where the others stand.
 * The last test pins the JSON form and its key order.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/monitors/monitor_labels.h"
#include "param_name.h"

namespace nimbrel::monitors {
namespace {

using nimbrel::Monitor;

// Takes the position first and then the size; a nullopt name makes a monitor that reports none.
Monitor screen(std::optional<std::string> name, std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) {
  Monitor m;
  m.name = std::move(name);
  m.geometry = {x, y, w, h};
  return m;
}

// The last three vectors run parallel to `monitors`: entry i of each is what monitor i must yield.
// `what` becomes the test's name through `identifier`, so it has to stay distinct between layouts
// after punctuation is folded.
struct Layout {
  const char* what;
  std::vector<Monitor> monitors;
  std::optional<Monitor> primary;
  std::vector<std::string> ids;
  std::vector<std::string> labels;
  std::vector<bool> primary_flags;
};

class MonitorLabels : public ::testing::TestWithParam<Layout> {};

TEST_P(MonitorLabels, IdsLabelsAndPrimaryFlags) {
  const Layout& layout = GetParam();
  SCOPED_TRACE(layout.what);
  std::vector<std::string> ids, labels;
  std::vector<bool> primary;
  for (std::size_t i = 0; i < layout.monitors.size(); ++i) {
    MonitorInfo info = to_monitor_info(layout.monitors, i, layout.primary);
    // The combined record must agree with the single-purpose functions, so a caller that uses
    // either gets the same id and label.
    EXPECT_EQ(info.id, monitor_id(layout.monitors, i));
    EXPECT_EQ(info.label, monitor_label(layout.monitors, i, layout.primary));
    EXPECT_EQ(info.width, layout.monitors[i].geometry.width);
    EXPECT_EQ(info.height, layout.monitors[i].geometry.height);
    ids.push_back(info.id);
    labels.push_back(info.label);
    primary.push_back(info.primary);
  }
  EXPECT_EQ(ids, layout.ids);
  EXPECT_EQ(labels, layout.labels);
  EXPECT_EQ(primary, layout.primary_flags);
}

const Monitor kWide = screen("DELL U2723QE", 0, 0, 2560, 1440);
const Monitor kLeftUnnamed = screen(std::nullopt, -1920, 0, 1920, 1080);

// An id is the name unless it is missing, empty or shared, and then it is "x,y". Side words follow
// the rank by x, not the coordinate: 0, 1920 and -1920 give Center, Right and Left, and equal x
// keeps list order. A single monitor gets no side word. The number in a label is the list index
// plus one, whatever the position.
INSTANTIATE_TEST_SUITE_P(
    Layouts, MonitorLabels,
    ::testing::Values(
        Layout{"one primary",
               {screen("screen", 0, 0, 1920, 1080)},
               screen("screen", 0, 0, 1920, 1080),
               {"screen"},
               {"Monitor 1 — 1920×1080 — Primary"},
               {true}},
        Layout{"one, no primary reported",
               {screen("screen", 0, 0, 1920, 1080)},
               std::nullopt,
               {"screen"},
               {"Monitor 1 — 1920×1080"},
               {false}},
        Layout{"two: the second of the list on the left, unnamed",
               {kWide, kLeftUnnamed},
               kWide,
               {"DELL U2723QE", "-1920,0"},
               {"Monitor 1 — 2560×1440 — Primary — Right", "Monitor 2 — 1920×1080 — Left"},
               {true, false}},
        Layout{"two of the same model are told apart by position",
               {screen("LG 27GL850", 0, 0, 2560, 1440), screen("LG 27GL850", 2560, -200, 2560, 1440)},
               std::nullopt,
               {"0,0", "2560,-200"},
               {"Monitor 1 — 2560×1440 — Left", "Monitor 2 — 2560×1440 — Right"},
               {false, false}},
        Layout{"an empty name counts as none",
               {screen("", 1920, 0, 1280, 1024), screen("HDMI", 0, 0, 1920, 1080)},
               std::nullopt,
               {"1920,0", "HDMI"},
               {"Monitor 1 — 1280×1024 — Right", "Monitor 2 — 1920×1080 — Left"},
               {false, false}},
        Layout{"three at 0, 1920 and -1920",
               {screen("A", 0, 0, 1920, 1080), screen("B", 1920, 0, 1920, 1080), screen("C", -1920, 0, 1920, 1080)},
               screen("A", 0, 0, 1920, 1080),
               {"A", "B", "C"},
               {"Monitor 1 — 1920×1080 — Primary — Center", "Monitor 2 — 1920×1080 — Right",
                "Monitor 3 — 1920×1080 — Left"},
               {true, false, false}},
        Layout{"two stacked at the same x keep the list's order",
               {screen("Top", 0, -1080, 1920, 1080), screen("Bottom", 0, 0, 1920, 1080)},
               std::nullopt,
               {"Top", "Bottom"},
               {"Monitor 1 — 1920×1080 — Left", "Monitor 2 — 1920×1080 — Right"},
               {false, false}},
        Layout{"three at the same x",
               {screen("A", 0, 0, 800, 600), screen("B", 0, 600, 800, 600), screen("C", 0, 1200, 800, 600)},
               std::nullopt,
               {"A", "B", "C"},
               {"Monitor 1 — 800×600 — Left", "Monitor 2 — 800×600 — Center", "Monitor 3 — 800×600 — Right"},
               {false, false, false}},
        Layout{"mirrored displays at the primary's corner are both primary",
               {screen("Panel", 0, 0, 1920, 1080), screen("Projector", 0, 0, 1280, 720)},
               screen("Panel", 0, 0, 1920, 1080),
               {"Panel", "Projector"},
               {"Monitor 1 — 1920×1080 — Primary — Left", "Monitor 2 — 1280×720 — Primary — Right"},
               {true, true}}),
    [](const ::testing::TestParamInfo<Layout>& info) { return nimbrel::test::identifier(info.param.what); });

TEST(MonitorInfoJson, KeysComeInOrder) {
  std::vector<Monitor> list{kLeftUnnamed};
  auto json = to_json(to_monitor_info(list, 0, std::nullopt));
  // The dumped text is compared, not the parsed object, since a parsed comparison could miss a
  // change in key order. The monitor is at x = -1920, yet alone in its list it has no "Left".
  EXPECT_EQ(json.dump(),
            R"({"id":"-1920,0","label":"Monitor 1 — 1920×1080","primary":false,"width":1920,"height":1080})");
}

}  // namespace
}  // namespace nimbrel::monitors
