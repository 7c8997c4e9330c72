/*
 * Checks the tray menu, the handles that change it later, the mapping from menu ids to events, the
 * icon images and the code that joins them to a running application. The early tests build a menu
 * and read it back as lines of text or through TrayHandles, which shares the menu's items. The
 * TrayGlue tests run the shell on a fake backend: set-up passes the icon options to the fixture,
 * and the test body then fires the callbacks held in them. Results are read from the backend's
 * journal, the main window's deliveries and the fake icon. Several tests reach items by position,
 * so reordering the menu breaks them.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "app/tray.h"
#include "core/config/app_context.h"
#include "core/tray/tray_events.h"
#include "core/tray/tray_handles.h"
#include "core/tray/tray_image.h"
#include "core/tray/tray_menu.h"
#include "fake_backend.h"

namespace nimbrel::tray {
namespace {

using platform::Monitor;

// Screens all sit at y = 0, so a key made from a position ends in ",0": an unnamed screen at x =
// -1920 gets the key "-1920,0".
Monitor screen(std::optional<std::string> name, std::int32_t x, std::uint32_t w, std::uint32_t h) {
  Monitor m;
  m.name = std::move(name);
  m.geometry = {x, 0, w, h};
  return m;
}

// One line per entry: "kind id "text" [x]", submenus indented below their line.
void describe(const Menu& menu, std::vector<std::string>& out, const std::string& indent = "") {
  for (const auto& e : menu) {
    switch (e->kind()) {
      case MenuItem::Kind::separator: out.push_back(indent + "---"); break;
      case MenuItem::Kind::plain: out.push_back(indent + e->id() + " \"" + e->text() + "\""); break;
      case MenuItem::Kind::check:
        // The mark is written out for both states, so a check item that is off still differs from
        // a plain item with the same id and text.
        out.push_back(indent + e->id() + " \"" + e->text() + "\"" + (e->checked() ? " [x]" : " [ ]"));
        break;
      case MenuItem::Kind::submenu:
        out.push_back(indent + e->id() + " \"" + e->text() + "\" >");
        // Recursion adds two spaces per level, which lets one flat list of strings show which
        // entries belong to which submenu.
        describe(e->entries(), out, indent + "  ");
        break;
    }
  }
}

std::vector<std::string> layout_of(const Menu& menu) {
  std::vector<std::string> out;
  describe(menu, out);
  return out;
}

TEST(TrayMenu, LayoutWithTwoMonitors) {
  // One named and one unnamed monitor, to get both kinds of key: the name "DP-1" and, where there
  // is no name, the position "-1920,0".
  std::vector<Monitor> monitors{screen("DP-1", 0, 2560, 1440), screen(std::nullopt, -1920, 1920, 1080)};
  TrayMenu menu = build_tray_menu(monitors, monitors[0]);
  // Monitors are numbered in list order, not from left to right: "DP-1" is Monitor 1 although it
  // stands on the right. "Primary" comes from the second argument of build_tray_menu. A fresh menu
  // has "auto" checked, and its sound label is the one for sounds being off.
  EXPECT_EQ(layout_of(menu.entries), (std::vector<std::string>{
                                         "tray-open \"Open Nimbrel\"",
                                         "---",
                                         "tray-toggle-pause \"Pause notifications\"",
                                         "tray-toggle-sound \"Unmute notification sounds\"",
                                         "tray-snooze \"Snooze\" >",
                                         "  tray-snooze-15m \"15 minutes\"",
                                         "  tray-snooze-1h \"1 hour\"",
                                         "  tray-snooze-4h \"4 hours\"",
                                         "  tray-snooze-9am \"Until 9 AM\"",
                                         "  ---",
                                         "  tray-snooze-clear \"Clear snooze\"",
                                         "tray-monitor \"Notifications on\" >",
                                         "  tray-monitor-auto \"Auto (active window monitor)\" [x]",
                                         "  tray-monitor:DP-1 \"Monitor 1 — 2560×1440 — Primary — Right\" [ ]",
                                         "  tray-monitor:-1920,0 \"Monitor 2 — 1920×1080 — Left\" [ ]",
                                         "---",
                                         "tray-reconnect \"Reconnect\"",
                                         "---",
                                         "tray-quit \"Quit\"",
                                     }));
  // The handle and the menu entry must be the same object, not an equal copy; otherwise a label
  // changed through the handles would not show in the menu.
  EXPECT_EQ(menu.handles->pause, menu.entries[2]);
  EXPECT_EQ(menu.handles->sound, menu.entries[3]);
  // The items are reached inside a callback that runs under the lock, so the test copies out plain
  // strings instead of keeping references to the guarded map.
  auto keys = menu.handles->monitors.with([](MonitorItems& items) {
    std::vector<std::string> k;
    for (const auto& [key, item] : items) k.push_back(key + "=" + item->id());
    return k;
  });
  // The map sorts its keys by byte: '-' comes before 'D' and 'D' before 'a'. This is the order in
  // which check_monitor visits the items, unlike the menu, where "auto" comes first.
  EXPECT_EQ(*keys, (std::vector<std::string>{"-1920,0=tray-monitor:-1920,0", "DP-1=tray-monitor:DP-1",
                                             "auto=tray-monitor-auto"}));
}

TEST(TrayMenu, WithoutMonitorsTheSubmenuHoldsAutoAlone) {
  // Entry 5 is the monitor submenu. It is built even when there is nothing to choose from, so the
  // positions of the entries after it do not depend on the number of monitors.
  TrayMenu menu = build_tray_menu({}, std::nullopt);
  EXPECT_EQ(layout_of(menu.entries[5]->entries()),
            (std::vector<std::string>{"tray-monitor-auto \"Auto (active window monitor)\" [x]"}));
}

TEST(TrayMenu, OfTwoItemsWithOneKeyBothAreListedAndTheLaterIsKept) {
  // Mirrored unnamed outputs share a position and so a key.
  std::vector<Monitor> monitors{screen(std::nullopt, 0, 1920, 1080), screen(std::nullopt, 0, 1280, 720)};
  TrayMenu menu = build_tray_menu(monitors, std::nullopt);
  const Menu& entries = menu.entries[5]->entries();
  // Three entries are "auto" and the two screens: neither twin is dropped from the menu, though
  // both carry the same id.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1]->id(), "tray-monitor:0,0");
  EXPECT_EQ(entries[2]->id(), "tray-monitor:0,0");
  // The map holds one item for "0,0", the one added last. Checking that key therefore marks entry
  // 2, while entry 1 is out of reach of the handles and stays unchecked.
  ASSERT_EQ(menu.handles->check_monitor("0,0"), std::nullopt);
  EXPECT_FALSE(entries[1]->checked());
  EXPECT_TRUE(entries[2]->checked());
}

class TrayHandlesTest : public ::testing::Test {
 protected:
  // Members are initialised in the order written, and each builds on the one before: the menu
  // needs the monitors, and the two references point into the menu. Keep this order when adding
  // fields.
  std::vector<Monitor> monitors{screen("A", 0, 1920, 1080), screen("B", 1920, 1920, 1080)};
  TrayMenu menu = build_tray_menu(monitors, std::nullopt);
  TrayHandles& handles = *menu.handles;
  const Menu& monitor_entries = menu.entries[5]->entries();

  // Gives the marks in menu order, which is "auto", "A", "B" here. So {false, false, true} means
  // that "B" alone is checked.
  std::vector<bool> checks() const {
    std::vector<bool> out;
    for (const auto& e : monitor_entries) out.push_back(e->checked());
    return out;
  }
};

TEST_F(TrayHandlesTest, LabelsFollowTheirFlags) {
  // An empty result means success; a refusal would come back as its error text.
  EXPECT_EQ(handles.set_paused(true), std::nullopt);
  // The label names what a click will do next, not the present state: while paused it offers to
  // resume.
  EXPECT_EQ(menu.entries[2]->text(), "Resume notifications");
  handles.set_paused(false);
  EXPECT_EQ(menu.entries[2]->text(), "Pause notifications");
  handles.set_sound_enabled(true);
  EXPECT_EQ(menu.entries[3]->text(), "Mute notification sounds");
  handles.set_sound_enabled(false);
  EXPECT_EQ(menu.entries[3]->text(), "Unmute notification sounds");
}

// check_monitor sets each item to whether its key equals the given one, so checking and unchecking
// happen in the same pass. A key that matches nothing is no error: it clears all the marks, "auto"
// included.
TEST_F(TrayHandlesTest, ExactlyTheMatchingKeyIsChecked) {
  EXPECT_EQ(handles.check_monitor("B"), std::nullopt);
  EXPECT_EQ(checks(), (std::vector<bool>{false, false, true}));
  handles.check_monitor("auto");
  EXPECT_EQ(checks(), (std::vector<bool>{true, false, false}));
  handles.check_monitor("b");  // case matters
  EXPECT_EQ(checks(), (std::vector<bool>{false, false, false}));
  handles.check_monitor("tray-monitor:A");  // keys carry no prefix
  EXPECT_EQ(checks(), (std::vector<bool>{false, false, false}));
}

TEST_F(TrayHandlesTest, TheFirstRefusalEndsTheVisitAndThatItemKeepsItsState) {
  // Keys in map order: "A", "B", "auto".
  monitor_entries[2]->set_observer(
      [](const MenuItem&, MenuItem::Change) -> std::optional<std::string> { return "menu item gone"; });
  EXPECT_EQ(handles.check_monitor("A"), "menu item gone");
  // The fixture starts with "auto" checked. "A" is set first, then "B" refuses and the visit
  // stops, so "auto" keeps its old mark and two items are checked at once. Nothing already changed
  // is rolled back.
  EXPECT_EQ(checks(), (std::vector<bool>{true, true, false}));  // "B" refused, "auto" not reached
}

TEST_F(TrayHandlesTest, AHolderThatFailedPoisonsTheLock) {
  // The exception passes through to the caller, but the lock remembers it. From then on the map
  // counts as possibly half changed.
  EXPECT_THROW(handles.monitors.with([](MonitorItems&) -> bool { throw std::runtime_error("boom"); }),
               std::runtime_error);
  EXPECT_EQ(handles.check_monitor("auto"), "poisoned lock: another task failed inside");
  // The marks are those the menu was built with: a poisoned lock is reported before an item is
  // touched.
  EXPECT_EQ(checks(), (std::vector<bool>{true, false, false}));
}

TEST(MenuItem, ObserverSeesEveryChangeButNoMenuChoice) {
  auto item = MenuItem::check("tray-monitor-auto", "Auto", true);
  std::vector<std::string> seen;
  // The observer runs after the new value is stored, since it reads text and state from the item
  // itself and sees the new ones. Returning nothing accepts the change.
  item->set_observer([&](const MenuItem& i, MenuItem::Change change) -> std::optional<std::string> {
    seen.push_back(change == MenuItem::Change::text ? "text " + i.text()
                                                    : std::string("checked ") + (i.checked() ? "1" : "0"));
    return std::nullopt;
  });
  item->set_checked(false);
  item->set_text("Automatic");
  EXPECT_EQ(seen, (std::vector<std::string>{"checked 0", "text Automatic"}));
}

TEST(TrayChoice, EveryMenuIdMapsToItsEvent) {
  using Action = TrayChoice::Action;
  struct Case {
    const char* id;
    Action action;
    const char* event;
    nlohmann::json payload;
  };
  // The monitor prefix is cut off once and the rest is passed on unread. So "tray-monitor:" gives
  // an empty key, and "tray-monitor:tray-monitor:x" gives "tray-monitor:x". Entries other than
  // monitors carry a null payload, and quitting has no event name at all.
  const Case cases[] = {
      {"tray-open", Action::open_then_emit, "tray:open", nullptr},
      {"tray-quit", Action::quit, "", nullptr},
      {"tray-toggle-pause", Action::emit, "tray:toggle-pause", nullptr},
      {"tray-toggle-sound", Action::emit, "tray:toggle-sound", nullptr},
      {"tray-snooze-15m", Action::emit, "tray:snooze:15m", nullptr},
      {"tray-snooze-1h", Action::emit, "tray:snooze:1h", nullptr},
      {"tray-snooze-4h", Action::emit, "tray:snooze:4h", nullptr},
      {"tray-snooze-9am", Action::emit, "tray:snooze:9am", nullptr},
      {"tray-snooze-clear", Action::emit, "tray:clear-snooze", nullptr},
      {"tray-reconnect", Action::emit, "tray:reconnect", nullptr},
      {"tray-monitor-auto", Action::emit, "tray:set-toast-monitor", "auto"},
      {"tray-monitor:-1920,0", Action::emit, "tray:set-toast-monitor", "-1920,0"},
      {"tray-monitor:DELL U2723QE", Action::emit, "tray:set-toast-monitor", "DELL U2723QE"},
      {"tray-monitor:", Action::emit, "tray:set-toast-monitor", ""},
      {"tray-monitor:tray-monitor:x", Action::emit, "tray:set-toast-monitor", "tray-monitor:x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto choice = tray_choice(c.id);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->action, c.action);
    EXPECT_EQ(choice->event, c.event);
    EXPECT_EQ(choice->payload, c.payload);
  }
}

TEST(TrayChoice, IdsTheMenuDoesNotKnowDoNothing) {
  // Ids must match in full, with case and spaces. "tray-snooze" and "tray-monitor" do exist in the
  // menu, but as the submenus' own ids, which stand for no choice.
  for (const char* id : {"", "tray-snooze", "tray-monitor", "Tray-Open", "tray-open ", "tray-monitor-autox",
                         "tray-monitor-", "x-tray-quit"}) {
    EXPECT_FALSE(tray_choice(id)) << id;
  }
}

TEST(TrayIconClick, OnlyAReleasedLeftClickShowsTheMainWindow) {
  using E = TrayIconEvent;
  EXPECT_TRUE(shows_main_window({E::Kind::click, E::Button::left, E::State::up}));
  // Each event differs from the accepted one in a single respect where it can: button state,
  // button or kind. The double click matters because it too ends with the left button up.
  for (E event :
       {E{E::Kind::click, E::Button::left, E::State::down}, E{E::Kind::click, E::Button::right, E::State::up},
        E{E::Kind::click, E::Button::middle, E::State::up}, E{E::Kind::double_click, E::Button::left, E::State::up},
        E{E::Kind::enter}, E{E::Kind::move}, E{E::Kind::leave}})
    EXPECT_FALSE(shows_main_window(event));
}

class TrayImages : public ::testing::Test {
 protected:
  // The three images are made in sequence, each from the one before, so the order of these members
  // matters.
  Icon icon = default_window_icon();
  TrayImage plain = plain_tray_image(icon.width, icon.height, icon.rgba);
  TrayImage badge = badge_tray_image(plain);

  std::array<unsigned char, 4> at(const TrayImage& image, int column, int row) const {
    // Four bytes per pixel, rows from the top without padding. In a 32 pixel wide image, column 22
    // of row 22 starts at byte (22 * 32 + 22) * 4 = 2904.
    const unsigned char* p = &image.rgba[(std::size_t(row) * image.width + std::size_t(column)) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

TEST_F(TrayImages, ThePlainImageIsTheWindowIcon) {
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  // Both ends of both ranges are given, so a difference in length fails the comparison instead of
  // reading past the shorter one.
  EXPECT_TRUE(std::equal(plain.rgba.begin(), plain.rgba.end(), icon.rgba.begin(), icon.rgba.end()));
}

TEST_F(TrayImages, TheBadgeIsARedDiscInAWhiteRingAtTheLowerRightCorner) {
  const std::array<unsigned char, 4> red{0xE1, 0x1D, 0x48, 0xFF}, white{0xFF, 0xFF, 0xFF, 0xFF};
  // Rows 22 to 31 as drawn: R red, W white ring, . the plain image.
  const char* rows[] = {
      "...WWWW...",  //
      ".WWRRRRWW.",  //
      ".WRRRRRRW.",  //
      "WRRRRRRRRW",  //
      "WRRRRRRRRW",  //
      "WRRRRRRRRW",  //
      "WRRRRRRRRW",  //
      ".WRRRRRRW.",  //
      ".WWRRRRWW.",  //
      "...WWWW...",  //
  };
  for (int r = 0; r < 10; ++r) {
    for (int c = 0; c < 10; ++c) {
      SCOPED_TRACE("column " + std::to_string(22 + c) + " row " + std::to_string(22 + r));
      char want = rows[r][c];
      // A dot expects the plain image's own pixel, so the corners of the badge's square must let
      // the icon show through rather than be cleared.
      auto expected = want == 'R' ? red : want == 'W' ? white : at(plain, 22 + c, 22 + r);
      EXPECT_EQ(at(badge, 22 + c, 22 + r), expected);
    }
  }
  // Nothing outside the square changes.
  for (int r = 0; r < 32; ++r) {
    for (int c = 0; c < 32; ++c) {
      // The badge owns the 10 by 10 square from column 22 and row 22 on. The other 924 of the 1024
      // pixels must be untouched.
      if (r < 22 || c < 22) {
        ASSERT_EQ(at(badge, c, r), at(plain, c, r)) << c << "," << r;
      }
    }
  }
}

TEST(TrayTooltip, CountsUnreadMessages) {
  EXPECT_EQ(tray_tooltip(0), "Nimbrel");
  EXPECT_EQ(tray_tooltip(1), "Nimbrel — 1 unread");
  // The largest 32-bit count is written out in full: there is no cap such as "99+" and no wrap
  // into a negative number.
  EXPECT_EQ(tray_tooltip(4294967295u), "Nimbrel — 4294967295 unread");
}

// Stands in for a real tray icon: it keeps the last image and tooltip it was given and reports
// success for both.
struct FakeIcon final : TrayIcon {
  std::string name = "main";
  TrayImage image;
  std::string tooltip;
  const std::string& id() const override { return name; }
  bool set_image(const TrayImage& i) override {
    image = i;
    return true;
  }
  bool set_tooltip(const std::string& t) override {
    tooltip = t;
    return true;
  }
};

// Runs the real shell on the fake backend with the tray as set-up step; `body` runs inside the
// event loop with the application and what the icon was made from.
class TrayGlue : public ::testing::Test {
 protected:
  nimbrel::testing::FakeBackend backend;
  TrayIconOptions options;
  std::shared_ptr<FakeIcon> icon = std::make_shared<FakeIcon>();
  std::optional<std::string> icon_error;
  shell::App* app = nullptr;

  // Set-up comes first and fills `app`, `options` and the icon; then `body` runs within the event
  // loop. With `icon_error` set, the maker returns no icon and hands over that text, which is how
  // a desktop without a tray is acted out.
  shell::Builder::Outcome run(std::function<void()> body) {
    shell::Builder builder;
    builder.setup([this](shell::App& a) {
      app = &a;
      return build_tray_with(a, [this](TrayIconOptions o, std::string& error) -> std::shared_ptr<TrayIcon> {
        options = std::move(o);
        if (icon_error) error = *icon_error;
        return icon_error ? nullptr : icon;
      });
    });
    backend.while_running = [&](nimbrel::testing::FakeBackend&) { body(); };
    return builder.run(build_app_context(embedded_page_assets()), backend);
  }

  // Listens on the main page for `event`; deliveries land in the main window's `delivered`.
  void listen(const std::string& event, std::uint32_t channel) {
    // The page must be announced as ready before it can listen. Each delivery is a pair of the
    // channel given here and the event's JSON text.
    app->events().page_ready("main", 0);
    app->events().listen({"main", 0, channel}, event);
  }
};

TEST_F(TrayGlue, SetUpRegistersTheHandlesAndThePlainIconAndKeepsTheMainWindowOnClose) {
  Monitor left = screen(std::nullopt, -1920, 1920, 1080);
  backend.screens = {left};
  auto outcome = run([&] {
    auto handles = app->state<TrayHandles>();
    ASSERT_TRUE(handles);
    EXPECT_EQ(handles->pause->id(), "tray-toggle-pause");
    // Ten top-level entries, separators included; a submenu counts as one.
    EXPECT_EQ(options.menu.size(), 10u);
    EXPECT_EQ(options.menu[5]->entries().back()->id(), "tray-monitor:-1920,0");
    EXPECT_EQ(options.id, "main");
    EXPECT_EQ(options.tooltip, "Nimbrel");
    Icon window_icon = default_window_icon();
    EXPECT_EQ(options.image, plain_tray_image(window_icon.width, window_icon.height, window_icon.rgba));
    EXPECT_EQ(find_tray_icon(*app, "main"), icon.get());

    auto* main = backend.window("main");
    // Start-up writes to the journal too, so it is emptied to leave just what the close request
    // causes.
    backend.journal.clear();
    ASSERT_TRUE(main->close_handler);
    // The handler's result says whether the window may close. Returning false and hiding it lets
    // the program live on in the tray, while the toast window has no such handler.
    EXPECT_FALSE(main->close_handler());                                  // kept open...
    EXPECT_EQ(backend.journal, (std::vector<std::string>{"main.hide"}));  // ...and hidden
    EXPECT_FALSE(backend.window("toast")->close_handler);
  });
  EXPECT_FALSE(outcome.error);
}

TEST_F(TrayGlue, OpenShowsTheMainWindowThenSendsTrayOpen) {
  run([&] {
    listen("tray:open", 7);
    backend.journal.clear();
    options.on_menu_event("tray-open");
    // The order counts: the window is made visible, then restored, and takes the focus last.
    EXPECT_EQ(backend.journal, (std::vector<std::string>{"main.show", "main.unminimize", "main.focus"}));
    auto& delivered = backend.window("main")->delivered;
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(delivered[0].first, 7u);
    EXPECT_EQ(nlohmann::json::parse(delivered[0].second)["payload"], nullptr);
  });
}

TEST_F(TrayGlue, AMonitorChoiceSendsItsKeyAndMovesNoCheckMark) {
  run([&] {
    listen("tray:set-toast-monitor", 3);
    options.on_menu_event("tray-monitor:");
    options.on_menu_event("tray-monitor:-1920,0");
    auto& delivered = backend.window("main")->delivered;
    ASSERT_EQ(delivered.size(), 2u);
    EXPECT_EQ(nlohmann::json::parse(delivered[0].second)["payload"], "");
    EXPECT_EQ(nlohmann::json::parse(delivered[1].second)["payload"], "-1920,0");
    // "auto" is still checked after two choices, because a choice just sends an event. The mark
    // moves when someone calls check_monitor with the new key.
    EXPECT_TRUE(options.menu[5]->entries()[0]->checked());
  });
}

TEST_F(TrayGlue, QuitExitsWithZeroAndOnlyALeftClickShowsTheWindow) {
  auto outcome = run([&] {
    backend.journal.clear();
    options.on_icon_event({TrayIconEvent::Kind::click, TrayIconEvent::Button::right, TrayIconEvent::State::up});
    // A right click must leave the window alone; an empty journal shows that nothing was asked of
    // the backend.
    EXPECT_TRUE(backend.journal.empty());
    options.on_icon_event({TrayIconEvent::Kind::click, TrayIconEvent::Button::left, TrayIconEvent::State::up});
    EXPECT_EQ(backend.journal, (std::vector<std::string>{"main.show", "main.unminimize", "main.focus"}));
    backend.journal.clear();
    options.on_menu_event("tray-quit");
    EXPECT_EQ(backend.journal, (std::vector<std::string>{"quit"}));
  });
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_FALSE(outcome.error);
}

TEST_F(TrayGlue, TheBadgeFollowsTheUnreadCount) {
  run([&] {
    update_tray_badge(*app, 4294967295u);
    // The badge is drawn on the image the icon was made with, not on the one it shows now, so
    // repeated updates cannot pile up and a count of zero brings back the exact original.
    EXPECT_EQ(icon->image, badge_tray_image(options.image));
    EXPECT_EQ(icon->tooltip, "Nimbrel — 4294967295 unread");
    update_tray_badge(*app, 0);
    EXPECT_EQ(icon->image, options.image);
    EXPECT_EQ(icon->tooltip, "Nimbrel");
  });
}

TEST_F(TrayGlue, AnIconThatCannotBeMadeFailsTheSetUp) {
  icon_error = "no tray";
  auto outcome = run([] {});
  // The maker's text reaches the outcome behind the shell's own prefix, so the whole start fails
  // instead of going on without a tray.
  EXPECT_EQ(outcome.error, "Failed to setup app: error encountered during setup hook: no tray");
}

}  // namespace
}  // namespace nimbrel::tray
