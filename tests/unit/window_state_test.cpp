/*
 * Tests the saving and restoring of window geometry at three levels: the JSON text, the rules on
 * plain values, and the facility running inside the shell. The first two groups call the
 * window_state functions directly. The facility tests write or read one state file in a temporary
 * folder, start the app on a fake backend that journals its window calls, and change the fake
 * windows from a body run in the event loop. Several starts in one test share that folder, so what
 * one start writes on a normal exit is what the next one restores.
 */
#include <cstdint>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/run.h"
#include "core/window_state/window_state.h"
#include "fake_backend.h"
#include "shell/app.h"
#include "shell/facilities/window_state_facility.h"
#include "temp_dir.h"

namespace nimbrel {
namespace {

namespace fs = std::filesystem;
namespace ws = window_state;
using nlohmann::json;
using platform::WindowEvent;

constexpr std::int32_t kMaxI32 = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kMinI32 = std::numeric_limits<std::int32_t>::min();
constexpr std::uint32_t kMaxU32 = std::numeric_limits<std::uint32_t>::max();

// The taskbar is cut from the bottom of the work area only: a height of 1080 with a taskbar of 40
// leaves 1040. The heights are unsigned, so taskbar must not exceed h.
ws::Screen screen(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h, std::uint32_t taskbar = 0) {
  return {{x, y, w, h}, {x, y, w, h - taskbar}};
}

// decorated and fullscreen are fixed at true and false, so comparing a saved entry with this one
// also checks those two flags.
json entry_json(int width, int height, int x, int y, int prev_x, int prev_y, bool maximized = false,
                bool visible = true) {
  return {{"width", width},
          {"height", height},
          {"x", x},
          {"y", y},
          {"prev_x", prev_x},
          {"prev_y", prev_y},
          {"maximized", maximized},
          {"visible", visible},
          {"decorated", true},
          {"fullscreen", false}};
}

TEST(WindowStateFileTest, WritesTheTenMembersInOrderWithTwoSpaces) {
  // The six numbers all differ and neighbouring flags alternate, so swapping two neighbouring
  // members would change the text.
  ws::Cache cache{{"main", {1280, 800, -10, 20, 5, 6, true, false, true, false}}};
  EXPECT_EQ(ws::serialize(cache),
            "{\n  \"main\": {\n    \"width\": 1280,\n    \"height\": 800,\n    \"x\": -10,\n    \"y\": 20,\n"
            "    \"prev_x\": 5,\n    \"prev_y\": 6,\n    \"maximized\": true,\n    \"visible\": false,\n"
            "    \"decorated\": true,\n    \"fullscreen\": false\n  }\n}");
  EXPECT_EQ(ws::parse(ws::serialize(cache)), cache);
}

TEST(WindowStateFileTest, OneIncompleteOrMistypedEntryVoidsTheWholeFile) {
  const json good = entry_json(800, 600, 0, 0, 0, 0);
  // Damages only the toast entry and leaves main valid. A parser that kept the good entry and
  // skipped the bad one would therefore fail the loop below.
  auto with = [&](const char* key, json value) {
    json bad = good;
    // A discarded value is the marker for leaving the member out; anything else replaces it.
    if (value.is_discarded()) bad.erase(key);
    else bad[key] = std::move(value);
    return json({{"main", good}, {"toast", bad}}).dump();
  };
  const json gone = json(json::value_t::discarded);
  // The large numbers sit one past the limits: 4294967296 is 2^32, and 2147483648 and -2147483649
  // lie just outside a signed 32-bit integer. A fraction, a string for a flag and 0 for a flag are
  // refused, not converted. The last three rows break the shape: an entry that is an array, a root
  // that is an array, and text that is cut off.
  const std::string broken[] = {
      with("width", gone),
      with("height", gone),
      with("x", gone),
      with("y", gone),
      with("prev_x", gone),
      with("prev_y", gone),
      with("maximized", gone),
      with("visible", gone),
      with("decorated", gone),
      with("fullscreen", gone),
      with("width", -1),
      with("width", 4294967296LL),
      with("x", 2147483648LL),
      with("y", -2147483649LL),
      with("height", 600.5),
      with("visible", "true"),
      with("maximized", 0),
      R"({"main": [800, 600]})",
      "[]",
      "{\"main\": ",
  };
  for (const auto& text : broken) EXPECT_EQ(ws::parse(text), std::nullopt) << text;

  // The limits themselves are accepted, and so is a size of zero.
  auto extreme = ws::parse(json({{"main", entry_json(0, 0, kMinI32, kMaxI32, 0, 0)}}).dump());
  ASSERT_TRUE(extreme);
  EXPECT_EQ(extreme->at("main").x, kMinI32);
  json extra = good;
  extra["zoom"] = 2;  // unknown members are ignored
  EXPECT_TRUE(ws::parse(json({{"main", extra}}).dump()));
  // An empty object is a valid cache without entries, which differs from the nullopt of a broken
  // file.
  EXPECT_EQ(ws::parse("{}"), ws::Cache{});
}

TEST(WindowStateRulesTest, ACornerCountsOnlyInsideAMonitorsHalfOpenRectangle) {
  // The second monitor starts at x 1920 and is 360 px taller, so a point with y from 1080 to 1439
  // can only be inside that one.
  const std::vector<ws::Screen> two = {screen(0, 0, 1920, 1080), screen(1920, 0, 2560, 1440)};
  // Starts 100 px before INT32_MAX and is 200 px wide, so its right and bottom edges do not fit in
  // 32 bits.
  const std::vector<ws::Screen> far = {screen(kMaxI32 - 100, kMaxI32 - 100, 200, 200)};
  struct Case {
    const char* what;
    std::int32_t x, y;
    std::uint32_t w, h;
    // A reference, so that rows share the lists. The empty list in the last row is a temporary
    // that lives as long as the array, because brace-initialising an aggregate extends its
    // lifetime.
    const std::vector<ws::Screen>& screens;
    bool inside;
  };
  // The far corner is x + width, y + height: -799 + 800 and -599 + 600 give (1, 1), and -1920 +
  // 1920 gives 0, which still counts because left and top edges belong to a monitor. Right and
  // bottom edges do not: 1920 + 2560 = 4480 is outside. The sums need more than 32 bits:
  // 2147482647 + 2147484749 is 2^32 + 100, which would wrap to 100 and land on the first monitor.
  const Case cases[] = {
      {"fully inside", 100, 100, 800, 600, two, true},
      {"on the second monitor", 2000, 100, 800, 600, two, true},
      {"only the bottom-right corner on screen", -799, -599, 800, 600, two, true},
      {"bottom-right corner on the top-left edge", -1920, -1080, 1920, 1080, two, true},
      {"left of everything", -5000, 0, 800, 600, two, false},
      {"below the shorter monitor", 100, 1080, 800, 600, two, false},
      {"below it but on the taller one", 1900, 1100, 800, 300, two, true},
      {"right edge is outside", 4480, 0, 10, 10, two, false},
      {"only the corner past INT32_MAX on screen", kMaxI32 - 150, kMaxI32 - 150, 200, 200, far, true},
      {"monitor edge beyond INT32_MAX", kMaxI32 - 10, kMaxI32 - 10, 5, 5, far, true},
      {"x + width wraps to 100 in 32 bits", kMaxI32 - 1000, 0, 2147484749u, 10, two, false},
      {"from INT32_MIN across the whole range", kMinI32, kMaxI32 - 50, kMaxU32, 10, far, true},
      {"no monitors", 0, 0, 800, 600, {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(ws::any_corner_inside(c.x, c.y, c.w, c.h, c.screens), c.inside) << c.what;
}

TEST(WindowStateRulesTest, RestoringPlacesMaximizedWindowsAtTheirEarlierPlace) {
  const std::vector<ws::Screen> screens = {screen(0, 0, 1920, 1080), screen(1920, 0, 1920, 1080)};
  // 1920,0 is the corner the maximized window occupies; 2100,150 is where it was before, and that
  // is the place the plan must use.
  ws::Geometry maximized{1000, 700, 1920, 0, 2100, 150, true, true, true, false};
  auto plan = ws::plan_restore(maximized, screens);
  EXPECT_EQ(plan.position, (std::pair{2100, 150}));
  EXPECT_EQ(plan.size, (std::pair{1000u, 700u}));
  EXPECT_TRUE(plan.maximize);
  EXPECT_TRUE(plan.show_and_focus);

  // Not maximized, so x and y count and the earlier place is ignored. Saved as not visible, it
  // must not be shown or focused.
  ws::Geometry hidden{800, 600, 10, 20, 0, 0, false, false, false, true};
  plan = ws::plan_restore(hidden, screens);
  EXPECT_EQ(plan.position, (std::pair{10, 20}));
  EXPECT_FALSE(plan.decorated);
  EXPECT_TRUE(plan.fullscreen);
  EXPECT_FALSE(plan.show_and_focus);
}

TEST(WindowStateRulesTest, SavedSizesAreClampedAndOffScreenWindowsKeepTheSystemPlace) {
  // The work areas are 1280 x 984 and 2560 x 1392; the second is the largest and limits windows
  // that are off screen.
  const std::vector<ws::Screen> screens = {screen(0, 0, 1280, 1024, 40), screen(1280, 0, 2560, 1440, 48)};
  struct Case {
    const char* what;
    ws::Geometry saved;
    std::optional<std::pair<std::int32_t, std::int32_t>> position;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
  };
  // A window with a corner on screen keeps its place, and each side is capped at 16384. One that
  // is off screen gets no position and is cut to the largest work area, so 3000 x 2000 becomes
  // 2560 x 1392 while 640 x 480 stays. A size of 0 x 0 yields no size at all. For maximized
  // windows the earlier place decides, not x and y.
  const Case cases[] = {
      {"on screen", {800, 600, 50, 60, 0, 0}, std::pair{50, 60}, std::pair{800u, 600u}},
      {"absurdly large on screen", {kMaxU32, 100000, 50, 60, 0, 0}, std::pair{50, 60}, std::pair{16384u, 16384u}},
      {"on a monitor that has gone: fits the largest work area",
       {3000, 2000, 9000, 100, 0, 0},
       std::nullopt,
       std::pair{2560u, 1392u}},
      {"off screen but small", {640, 480, -9000, -9000, 0, 0}, std::nullopt, std::pair{640u, 480u}},
      {"far past INT32 limits", {kMaxU32, kMaxU32, kMaxI32, kMaxI32, 0, 0}, std::nullopt, std::pair{2560u, 1392u}},
      {"size never known", {0, 0, 50, 60, 1, 1}, std::pair{50, 60}, std::nullopt},
      // Maximized on this screen, but the place it goes back to was on a monitor that has gone.
      {"maximized, earlier place off screen", {900, 600, 0, 0, 4000, 100, true}, std::nullopt, std::pair{900u, 600u}},
      {"maximized, earlier place on screen",
       {900, 600, 4000, 100, 1300, 100, true},
       std::pair{1300, 100},
       std::pair{900u, 600u}},
  };
  for (const auto& c : cases) {
    auto plan = ws::plan_restore(c.saved, screens);
    EXPECT_EQ(plan.position, c.position) << c.what;
    EXPECT_EQ(plan.size, c.size) << c.what;
  }
  // Without monitors there is no work area to fit, so the size comes back unchanged.
  EXPECT_EQ(ws::plan_restore({5000, 5000, 0, 0, 0, 0}, {}).size, (std::pair{5000u, 5000u}));
}

TEST(WindowStateRulesTest, TrackingKeepsThePlaceAndSizeFromBeforeMaximizing) {
  // The last two flags of a snapshot are decorated and visible, the reverse of their order in
  // Geometry.
  ws::Geometry g = ws::record({800, 600, 100, 100, false, false, false, true, true});
  ws::track_move(g, 300, 200, false, false);
  ws::track_resize(g, 1024, 768, false, false);
  // Maximizing moves and resizes the window; then the toolkit repeats the position.
  ws::track_move(g, 0, 0, false, false);
  // A size reported while maximized is dropped, so 1024 x 768 stays available for when the window
  // is unmaximized.
  ws::track_resize(g, 1920, 1050, false, true);
  // Repeating 0,0 must not push 0,0 into prev_x and prev_y, or the place before maximizing would
  // be lost.
  ws::track_move(g, 0, 0, false, true);
  EXPECT_EQ(g.x, 0);
  EXPECT_EQ(std::pair(g.prev_x, g.prev_y), (std::pair{300, 200}));
  EXPECT_EQ(std::pair(g.width, g.height), (std::pair{1024u, 768u}));

  // Minimized windows report positions and sizes of no use.
  ws::track_move(g, -32000, -32000, true, false);
  ws::track_resize(g, 160, 28, true, false);
  EXPECT_EQ(std::pair(g.x, g.prev_x), (std::pair{0, 300}));
  EXPECT_EQ(g.width, 1024u);

  // Refreshing a maximized window takes over the flag but not its size.
  ws::refresh(g, {1920, 1050, 0, 0, true, false, false, true, true});
  EXPECT_TRUE(g.maximized);
  EXPECT_EQ(g.width, 1024u);
  // A normal window's size, place and flags are all taken over; the earlier place stays 300,200.
  ws::refresh(g, {640, 480, 7, 8, false, false, false, false, true});
  EXPECT_EQ(g, (ws::Geometry{640, 480, 7, 8, 300, 200, false, true, false, false}));
  // A size of zero is not taken, but the place that comes with it is: width stays 640 while x
  // becomes 9.
  ws::refresh(g, {0, 0, 9, 9, false, false, false, false, true});
  EXPECT_EQ(std::pair(g.width, g.x), (std::pair{640u, 9}));
}

TEST(WindowStateRulesTest, AMaximizeInTwoMovesKeepsThePlaceFromBeforeIt) {
  // A window manager that takes the frame's border away first: the window moves by a pixel, then
  // to the work area's corner, both while maximized.
  ws::Geometry g = ws::record({900, 600, 200, 150, false, false, false, true, true});
  ws::track_move(g, 199, 149, false, false);
  // prev must stay 200,150 and not become 199,149. Freezing it for every maximized move would be
  // wrong, though: the first restart test below maximizes with a single move, and there that move
  // has to store the earlier place.
  ws::track_move(g, 0, 0, false, true);
  EXPECT_EQ(std::pair(g.x, g.y), (std::pair{0, 0}));
  EXPECT_EQ(std::pair(g.prev_x, g.prev_y), (std::pair{200, 150}));
  // Unmaximized, it moves back: a move like any other.
  ws::track_move(g, 200, 150, false, false);
  EXPECT_EQ(std::pair(g.prev_x, g.prev_y), (std::pair{0, 0}));
}

TEST(WindowStateRulesTest, AHiddenWindowKeepsWhatItHadWhenItWasLastUp) {
  // What a toolkit tells of a window that is not mapped: no place, not maximized.
  const ws::WindowSnapshot hidden{1100, 720, 0, 0, false, false, false, true, false};
  struct Case {
    const char* what;
    ws::Geometry before;
  };
  const Case cases[] = {
      {"normal", {900, 600, 200, 150, 40, 30, false, true, true, false}},
      {"maximized", {900, 600, 0, 0, 200, 150, true, true, true, false}},
      {"full screen", {900, 600, 0, 0, 200, 150, false, true, true, true}},
  };
  for (const auto& c : cases) {
    ws::Geometry g = c.before;
    ws::refresh(g, hidden);
    // Only visible may change. The snapshot's 1100 x 720 differs from the 900 x 600 of every case,
    // and it denies the maximized and full screen flags that two of them must keep.
    ws::Geometry expected = c.before;
    expected.visible = false;
    EXPECT_EQ(g, expected) << c.what;
  }
}

// The facility in the shell, across runs that share one folder.
class WindowStateFacilityTest : public ::testing::Test {
 protected:
  fs::path folder() const { return root_.path("net.nimbrel.app"); }
  fs::path file() const { return folder() / ".window-state.json"; }
  // A missing or malformed file makes json::parse throw, which fails the test.
  json file_json() const {
    std::ifstream in(file());
    std::stringstream s;
    s << in.rdbuf();
    return json::parse(s.str());
  }
  // Call it before start(), so that the facility finds the file. The temporary stream closes at
  // the end of its statement, which flushes the text to disk.
  void seed(const json& content) {
    fs::create_directories(folder());
    std::ofstream(file()) << content.dump(2);
  }

  // Owns the backend, so a test can still read the journal after the program has ended.
  struct Run {
    testing::FakeBackend backend;
    // Borrowed from the builder; usable only in the event loop and null once start() returns.
    shell::WindowStateFacility* facility = nullptr;
    // Picks one window's journal lines and cuts the prefix, so "main.show" gives "show" for the
    // label main. The dot keeps a longer label with the same beginning from matching.
    std::vector<std::string> steps(const std::string& label) const {
      std::vector<std::string> out;
      for (const auto& j : backend.journal)
        if (j.starts_with(label + ".")) out.push_back(j.substr(label.size() + 1));
      return out;
    }
  };
  // One start of the program: the windows are created, `body` runs in the event loop, then the
  // program exits normally unless `body` says otherwise.
  std::unique_ptr<Run> start(std::vector<ws::Screen> screens, std::function<bool(Run&, shell::App&)> body = {}) {
    auto run = std::make_unique<Run>();
    for (const auto& s : screens)
      run->backend.screens.push_back({std::nullopt,
                                      {s.geometry.x, s.geometry.y, s.geometry.width, s.geometry.height},
                                      {s.work_area.x, s.work_area.y, s.work_area.width, s.work_area.height}});
    auto facility = std::make_unique<shell::WindowStateFacility>(folder());
    // Taken before ownership moves to the builder; moving a unique_ptr leaves the object at its
    // address.
    run->facility = facility.get();
    // Filled in by the setup callback, which has to run before the event loop uses it.
    shell::App* app = nullptr;
    shell::Builder builder;
    builder.facility(std::move(facility));
    builder.setup([&](shell::App& a) -> std::optional<std::string> {
      app = &a;
      return std::nullopt;
    });
    // Refers to locals of start(), so it is meant to be called only within builder.run.
    run->backend.while_running = [&](testing::FakeBackend&) {
      // No body counts as a normal exit. A body that returns false skips the exit call, which the
      // tests use for an end without saving.
      bool exit_normally = !body || body(*run, *app);
      if (exit_normally) app->exit(0);
    };
    auto outcome = builder.run(build_app_context(embedded_page_assets()), run->backend);
    EXPECT_FALSE(outcome.error);
    run->facility = nullptr;  // gone with the builder
    return run;
  }
  static void move(testing::FakeWindow& w, std::int32_t x, std::int32_t y) {
    // The window's own state changes before the event goes out, so a handler sees the same place
    // in both.
    w.position = {x, y};
    w.emit({WindowEvent::Kind::moved, false, x, y, 0, 0, {}});
  }
  static void resize(testing::FakeWindow& w, std::uint32_t width, std::uint32_t height) {
    w.size = {width, height};
    w.emit({WindowEvent::Kind::resized, false, 0, 0, width, height, {}});
  }

  // GoogleTest builds a new fixture for each test, so starts within a test share the folder but
  // separate tests do not.
  testing::TempDir root_;
  const std::vector<ws::Screen> two_screens_ = {screen(0, 0, 1920, 1080, 40), screen(1920, 0, 1920, 1080, 40)};
};

TEST_F(WindowStateFacilityTest, GeometrySurvivesARestartAndUnknownLabelsAreKept) {
  // No window of the app has this label, so the entry can only survive if the facility carries it
  // through the write.
  const json other = entry_json(500, 400, 1, 2, 3, 4, false, false);
  seed({{"settings", other}});

  // First start: nothing saved for the two windows; the main window is shown and focused, the toast
  // window, created hidden, waits for its page.
  auto first = start(two_screens_, [&](Run& r, shell::App&) {
    auto& main = *r.backend.window("main");
    move(main, 2100, 120);  // to the second monitor
    resize(main, 1024, 700);
    // Maximizing there moves and resizes it.
    main.maximized = true;
    // The window already reports itself maximized, so this move makes 2100,120 the earlier place,
    // and the resize after it must leave 1024 x 700 alone.
    move(main, 1920, 0);
    resize(main, 1920, 1040);
    return true;
  });
  // Without a saved entry nothing is placed or sized.
  EXPECT_EQ(first->steps("main"), (std::vector<std::string>{"show", "focus"}));
  EXPECT_EQ(first->steps("toast"), (std::vector<std::string>{}));

  json saved = file_json();
  EXPECT_EQ(saved["settings"], other);
  EXPECT_EQ(saved["main"], entry_json(1024, 700, 1920, 0, 2100, 120, true, true));
  EXPECT_EQ(saved["toast"], entry_json(800, 600, 0, 0, 0, 0, false, false));

  // Second start, in a new facility: the saved geometry comes back, step by step.
  auto second = start(two_screens_);
  // The position is the earlier place, not the saved 1920,0, and it comes before maximize so that
  // the window is already on the second monitor by then.
  EXPECT_EQ(second->steps("main"), (std::vector<std::string>{"decorations on", "position 2100,120", "size 1024x700",
                                                             "maximize", "fullscreen off", "show", "focus"}));
  EXPECT_EQ(file_json()["settings"], other);
}

TEST_F(WindowStateFacilityTest, AnEntryMissingAMemberIgnoresTheWholeFileUntilExitOverwritesIt) {
  json main = entry_json(900, 700, 300, 200, 300, 200);
  main.erase("prev_y");
  // The toast entry is complete, yet it must have no effect either.
  seed({{"main", main}, {"toast", entry_json(380, 120, 1500, 900, 0, 0, false, false)}});

  start(two_screens_, [](Run& r, shell::App&) {
    EXPECT_EQ(r.steps("main"), (std::vector<std::string>{"show", "focus"}));
    EXPECT_EQ(r.steps("toast"), (std::vector<std::string>{}));
    return true;
  });
  json saved = file_json();
  // The values of the untouched fake window, not the 900 x 700 from the ignored file.
  EXPECT_EQ(saved["main"], entry_json(800, 600, 0, 0, 0, 0));
  EXPECT_FALSE(saved["toast"]["visible"].get<bool>());
}

TEST_F(WindowStateFacilityTest, AWindowCreatedHiddenIsNotShownByARestoreThatSavedItVisible) {
  // Quitting while a toast was on screen saved it visible; its page shows it again when a card comes.
  seed({{"main", entry_json(900, 700, 300, 200, 300, 200)},
        {"toast", entry_json(380, 120, 100, 100, 0, 0, false, true)}});
  auto run = start({screen(0, 0, 1920, 1080, 40)});
  // The list has no show or focus, although the entry says visible.
  EXPECT_EQ(run->steps("toast"),
            (std::vector<std::string>{"decorations on", "position 100,100", "size 380x120", "fullscreen off"}));
  EXPECT_EQ(run->steps("main").back(), "focus");
}

TEST_F(WindowStateFacilityTest, AWindowSavedOffScreenStaysWhereTheSystemPutsItAtAFittingSize) {
  seed({{"main", entry_json(5000, 3000, 40000, 40000, 0, 0)},
        {"toast", entry_json(380, 120, 100, 100, 0, 0, false, false)}});
  auto run = start({screen(0, 0, 1920, 1080, 40)}, [](Run&, shell::App&) { return false; });
  // There is no position step, and 5000 x 3000 is cut to the work area of 1920 x 1040.
  EXPECT_EQ(run->steps("main"),
            (std::vector<std::string>{"decorations on", "size 1920x1040", "fullscreen off", "show", "focus"}));
  // Saved hidden: placed, but neither shown nor hidden.
  EXPECT_EQ(run->steps("toast"),
            (std::vector<std::string>{"decorations on", "position 100,100", "size 380x120", "fullscreen off"}));
  // No normal exit, no write.
  EXPECT_EQ(file_json()["main"]["x"], 40000);
}

TEST_F(WindowStateFacilityTest, TheCloseRequestRefreshesTheEntryAndMinimizedMovesAreIgnored) {
  start(two_screens_, [](Run& r, shell::App& app) {
    auto& main = *r.backend.window("main");
    move(main, 400, 300);
    main.minimized = true;
    move(main, -32000, -32000);
    resize(main, 160, 30);
    // From here the fields are set without events, so the entry sees the hidden state only through
    // the close request.
    main.minimized = false;
    main.position = {400, 300};
    main.size = {800, 600};
    main.visible = false;  // hidden to the tray after the close request
    main.emit({WindowEvent::Kind::close_requested});
    EXPECT_FALSE(r.facility->entry("main")->visible);

    // The earlier place is still 0,0. Had the move to -32000 been tracked, 400,300 would have been
    // pushed into it.
    ws::Geometry expected{800, 600, 400, 300, 0, 0, false, false, true, false};
    EXPECT_EQ(r.facility->entry("main"), expected);

    shell::Call call{"filename", json::object(), {"main", "nimbrel://localhost", 0}, {}};
    EXPECT_TRUE(r.facility->handle(app, call));
    return true;
  });
  EXPECT_EQ(file_json()["main"], entry_json(800, 600, 400, 300, 0, 0, false, false));
}

}  // namespace
}  // namespace nimbrel
