// The command bodies as the pages meet them: through the dispatcher, on the fake backend's windows.
#include <gtest/gtest.h>

#include <limits>

#include "app/command_bodies.h"
#include "app/tray.h"
#include "core/assets/embedded_assets.h"
#include "core/tray/tray_menu.h"
#include "fake_backend.h"

namespace nimbrel {
namespace {

using nlohmann::json;

constexpr const char* kPayload = R"({"id": 7, "appId": 2, "appName": "Backups", "title": "Disk full",
  "body": "/var at 99%", "priority": 8, "date": "2024-05-01T10:00:00Z", "isMarkdown": false, "colour": "red"})";

platform::Monitor screen(std::optional<std::string> name, std::int32_t x, std::uint32_t w, std::uint32_t h,
                         bool primary = false) {
  platform::Monitor m;
  m.name = std::move(name);
  m.geometry = {x, 0, w, h};
  m.work_area = {x, 0, w, h - 48};
  m.primary = primary;
  return m;
}

class FakeTrayIcon final : public tray::TrayIcon {
 public:
  std::string tooltip;
  tray::TrayImage image;
  const std::string& id() const override { return id_; }
  bool set_image(const tray::TrayImage& i) override {
    image = i;
    return true;
  }
  bool set_tooltip(const std::string& text) override {
    tooltip = text;
    return true;
  }

 private:
  std::string id_{kTrayIconId};
};

class CommandBodiesTest : public ::testing::Test {
 protected:
  testing::FakeBackend backend;
  shell::App* app = nullptr;
  // What the notification service was handed, and how to answer each.
  std::vector<platform::Notification> notifications;
  std::vector<std::function<void(std::optional<std::string>)>> notification_done;
  std::function<void(shell::App&)> extra_setup;

  // Runs the shell with the program's bodies; `body` runs inside the event loop.
  void run(const std::function<void()>& body) {
    auto pool = std::make_shared<shell::TaskPool>(1);
    auto bodies = std::make_shared<ProgramCommandBodies>(
        [this](const platform::Notification& n, std::function<void(std::optional<std::string>)> done) {
          notifications.push_back(n);
          notification_done.push_back(std::move(done));
        });
    shell::Builder builder;
    builder.invoke_handler(make_command_handler(bodies, {pool, pool}))
        .setup([this](shell::App& a) -> std::optional<std::string> {
          app = &a;
          if (extra_setup) extra_setup(a);
          return std::nullopt;
        });
    backend.while_running = [&](testing::FakeBackend&) {
      backend.journal.clear();
      body();
    };
    auto outcome = builder.run(build_app_context(embedded_page_assets()), backend);
    pool->shutdown();
    ASSERT_FALSE(outcome.error) << *outcome.error;
  }

  // The reply's JSON text, "error: " and the text of a rejection, or "<pending>".
  std::shared_ptr<std::string> start(const char* label, const std::string& command, const json& args) {
    auto answer = std::make_shared<std::string>("<pending>");
    backend.call(
        label, json{{"cmd", command}, {"args", args}}.dump(), [answer](std::string r) { *answer = std::move(r); },
        [answer](std::string e) { *answer = "error: " + e; });
    return answer;
  }
  std::string call(const char* label, const std::string& command, const json& args = json::object()) {
    return *start(label, command, args);
  }
  void listen(const char* label, const char* event, int channel) {
    ASSERT_NE(call(label, "plugin:event|listen", {{"event", event}, {"handler", channel}}).rfind("error", 0), 0u);
  }
  void ready(const char* label) {
    backend.call(
        label, R"({"ready":true})", [](std::string) {}, [](std::string) {});
  }
  std::vector<std::string> journal_of(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& step : backend.journal)
      if (step.rfind(prefix, 0) == 0) out.push_back(step);
    return out;
  }
  static json payload_of(const std::pair<std::uint32_t, std::string>& delivered) {
    return json::parse(delivered.second)["payload"];
  }
};

TEST_F(CommandBodiesTest, ShowToastShowsTheHiddenWindowOnTopWithoutFocusAndTheReadyPageGetsTenKeys) {
  run([&] {
    auto* toast = backend.window("toast");
    ASSERT_FALSE(toast->visible);
    // The toast page is still starting: the card waits for it.
    EXPECT_EQ(call("main", "show_toast", {{"payload", json::parse(kPayload)}}), "null");
    EXPECT_EQ(backend.journal, (std::vector<std::string>{"toast.show", "toast.always_on_top on"}));
    EXPECT_TRUE(toast->visible);
    EXPECT_FALSE(toast->focused);
    EXPECT_TRUE(toast->delivered.empty());

    listen("toast", "toast:show", 3);
    ready("toast");
    ASSERT_EQ(toast->delivered.size(), 1u);
    EXPECT_EQ(toast->delivered[0].first, 3u);
    EXPECT_EQ(payload_of(toast->delivered[0]), json::parse(R"({"id": 7, "appId": 2, "appName": "Backups",
      "appImage": null, "mediaUrl": null, "title": "Disk full", "body": "/var at 99%", "priority": 8,
      "date": "2024-05-01T10:00:00Z", "isMarkdown": false})"));
    EXPECT_TRUE(backend.window("main")->delivered.empty()) << "toast:show goes to the toast window only";

    EXPECT_EQ(call("toast", "dismiss_toast"), "null");
    EXPECT_FALSE(toast->visible);
    EXPECT_EQ(call("toast", "dismiss_toast"), "null");
    EXPECT_TRUE(journal_of("main.").empty()) << "the main window is never touched";
  });
}

TEST_F(CommandBodiesTest, AToastThatCannotReachItsPageIsRefusedAndLeavesNoWindowUp) {
  run([&] {
    auto* toast = backend.window("toast");
    ready("toast");  // ready, but nothing listens for toast:show
    EXPECT_EQ(call("main", "show_toast", {{"payload", json::parse(kPayload)}}),
              "error: toast page has no listener for toast:show");
    EXPECT_FALSE(toast->visible);

    backend.journal.clear();
    EXPECT_EQ(call("main", "show_toast", {{"payload", {{"id", 1}}}}),
              "error: invalid args `payload` for command `show_toast`: missing field `appId`");
    EXPECT_TRUE(backend.journal.empty()) << "a malformed payload never touches the window";

    backend.journal.clear();
    toast->placeable = false;  // a Wayland session
    listen("toast", "toast:show", 1);
    EXPECT_EQ(call("main", "show_toast", {{"payload", json::parse(kPayload)}}),
              "error: toast window cannot place itself on a wayland display");
    EXPECT_TRUE(backend.journal.empty()) << "the window is not shown for a card it cannot place";
    EXPECT_TRUE(toast->delivered.empty());
    toast->placeable = true;

    toast->show_fails = true;
    EXPECT_EQ(call("main", "show_toast", {{"payload", json::parse(kPayload)}}),
              "error: could not show the toast window");
    EXPECT_TRUE(toast->delivered.empty());
  });
}

TEST_F(CommandBodiesTest, OpenMainWithMessageShowsMainThenSendsTheIdThenHidesTheToast) {
  run([&] {
    auto* main = backend.window("main");
    auto* toast = backend.window("toast");
    main->visible = false;
    main->minimized = true;
    toast->visible = true;
    ready("main");

    // The main page cannot take it yet: the toast stays up.
    EXPECT_EQ(call("toast", "open_main_with_message", {{"messageId", -42}}),
              "error: main page has no listener for main:select-message");
    EXPECT_TRUE(toast->visible);

    listen("main", "main:select-message", 5);
    backend.journal.clear();
    EXPECT_EQ(call("toast", "open_main_with_message", {{"messageId", -9007199254740993LL}}), "null");
    EXPECT_EQ(backend.journal, (std::vector<std::string>{"main.show", "main.unminimize", "main.focus", "toast.hide"}));
    ASSERT_EQ(main->delivered.size(), 1u);
    EXPECT_EQ(payload_of(main->delivered[0]).get<std::int64_t>(), -9007199254740993LL);
    EXPECT_TRUE(toast->delivered.empty());
  });
}

TEST_F(CommandBodiesTest, NotificationsCarryTheUrgencyOfTheirPriorityAndAnswerWhenTheServiceHas) {
  constexpr auto min = std::numeric_limits<std::int32_t>::min();
  constexpr auto max = std::numeric_limits<std::int32_t>::max();
  const std::vector<std::pair<std::int32_t, std::uint8_t>> table = {{min, 0}, {-5, 0}, {0, 0},  {3, 0},  {4, 1},
                                                                    {8, 1},   {9, 2},  {10, 2}, {max, 2}};
  run([&] {
    for (const auto& [priority, urgency] : table) {
      auto answer = start("main", "send_priority_notification",
                          {{"title", "Disk <full>"}, {"body", "a & b"}, {"priority", priority}});
      EXPECT_EQ(*answer, "<pending>") << "the reply waits for the service";
      ASSERT_FALSE(notification_done.empty());
      notification_done.back()(std::nullopt);
      EXPECT_EQ(*answer, "null");
      EXPECT_EQ(notifications.back().urgency, urgency) << "priority " << priority;
    }
    const auto& n = notifications.back();
    EXPECT_EQ(n.app_name, "Nimbrel");
    EXPECT_EQ(n.summary, "Disk <full>");
    EXPECT_EQ(n.body, "a & b") << "escaped by the platform layer, not here";

    auto answer = start("main", "send_priority_notification", {{"title", "t"}, {"body", "b"}, {"priority", 5}});
    notification_done.back()("The name org.freedesktop.Notifications was not provided by any .service files");
    EXPECT_EQ(*answer, "error: The name org.freedesktop.Notifications was not provided by any .service files");
  });
}

TEST_F(CommandBodiesTest, MonitorCommandsAnswerForTheBackendsMonitors) {
  backend.screens = {screen("DP-1", 0, 2560, 1440, true), screen(std::nullopt, -1920, 1920, 1080)};
  run([&] {
    EXPECT_EQ(json::parse(call("toast", "list_monitors")), json::parse(R"([
      {"id": "DP-1", "label": "Monitor 1 — 2560×1440 — Primary — Right", "primary": true, "width": 2560, "height": 1440},
      {"id": "-1920,0", "label": "Monitor 2 — 1920×1080 — Left", "primary": false, "width": 1920, "height": 1080}])"));
    EXPECT_EQ(json::parse(call("toast", "get_monitor_work_area", {{"anchorX", -100000}, {"anchorY", -100000}})),
              json::parse(R"({"x": -1920, "y": 0, "width": 1920, "height": 1032})"));
    backend.screens.clear();
    EXPECT_EQ(call("toast", "list_monitors"), "[]");
    EXPECT_EQ(call("toast", "get_monitor_work_area", {{"anchorX", 0}, {"anchorY", 0}}),
              "error: MonitorFromPoint returned null");
  });
}

TEST_F(CommandBodiesTest, TrayCommandsChangeTheMenuAndTheIcon) {
  backend.screens = {screen("DP-1", 0, 1920, 1080, true)};
  tray::TrayMenu menu = tray::build_tray_menu(backend.screens, backend.screens[0]);
  auto icon = std::make_shared<FakeTrayIcon>();
  extra_setup = [&](shell::App& a) {
    a.manage(menu.handles);
    auto icons = std::make_shared<tray::TrayIcons>();
    icons->icons.push_back(icon);
    a.manage(icons);
  };
  const auto& monitor_items = menu.entries[5]->entries();  // "Auto", then the monitor
  run([&] {
    EXPECT_EQ(call("main", "set_tray_pause_label", {{"paused", true}}), "null");
    EXPECT_EQ(menu.entries[2]->text(), "Resume notifications");
    EXPECT_EQ(call("main", "set_tray_sound_label", {{"enabled", false}}), "null");
    EXPECT_EQ(menu.entries[3]->text(), "Unmute notification sounds");

    EXPECT_EQ(call("main", "set_tray_toast_monitor", {{"id", "DP-1"}}), "null");
    EXPECT_EQ((std::vector<bool>{monitor_items[0]->checked(), monitor_items[1]->checked()}),
              (std::vector<bool>{false, true}));
    monitor_items[0]->set_observer(
        [](const tray::MenuItem&, tray::MenuItem::Change) -> std::optional<std::string> { return "menu gone"; });
    EXPECT_EQ(call("main", "set_tray_toast_monitor", {{"id", "auto"}}), "error: menu gone");

    EXPECT_EQ(call("main", "update_tray_badge", {{"count", 4294967295u}}), "null");
    EXPECT_EQ(icon->tooltip, "Nimbrel \u2014 4294967295 unread");
    EXPECT_EQ(call("main", "update_tray_badge", {{"count", 0}}), "null");
    EXPECT_EQ(icon->tooltip, "Nimbrel");
  });
}

}  // namespace
}  // namespace nimbrel
