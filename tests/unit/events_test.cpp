/*
 * Checks how events travel from the shell to its pages. EventHub keeps listeners and waiting
 * events for each window and hands messages to a sender, here one that records them. A page passes
 * through page_loading, listen and page_ready, each naming the number of the loaded document;
 * before ready its events are queued, afterwards they go straight to its listeners. The last test
 * takes the same path through the application, with window events and page calls on a fake backend
 * in place of direct calls to the hub.
 */
#include <gtest/gtest.h>

#include "fake_backend.h"
#include "shell/app.h"
#include "shell/events.h"

namespace nimbrel::shell {
namespace {

using nlohmann::json;

struct Sent {
  std::string label;
  std::uint32_t channel;
  json message;
};

class EventHubTest : public ::testing::Test {
 protected:
  EventHub hub;
  std::vector<Sent> sent;
  void SetUp() override {
    // The sender runs within emit and page_ready, so a test can look at sent right after either
    // call.
    hub.set_sender([this](const Channel& c, json m) { sent.push_back({c.label, c.id, std::move(m)}); });
    // Document 1 of both windows is loading but not ready, so each fixture test starts with events
    // being queued.
    hub.page_loading("main", 1);
    hub.page_loading("toast", 1);
  }
};

TEST(EventNames, AreAreaAndActionsJoinedByColons) {
  // At least two parts, none empty, are needed; capitals, spaces and slashes spoil a name.
  for (const char* good : {"toast:show", "tray:snooze:1h", "main:select-message", "a:b"})
    EXPECT_TRUE(EventHub::valid_name(good)) << good;
  for (const char* bad : {"toast", "toast:", ":show", "Toast:show", "toast::show", "toast show:x", "", "a:b/c"})
    EXPECT_FALSE(EventHub::valid_name(bad)) << bad;
}

TEST_F(EventHubTest, EventsWaitForThePageToBeReadyAndArriveInOrder) {
  EXPECT_EQ(hub.emit("toast:show", 1, std::string_view("toast")), EventHub::Delivery::queued);
  EXPECT_EQ(hub.emit("toast:show", 2, std::string_view("toast")), EventHub::Delivery::queued);
  // Listening does not release the queue, only page_ready does, so a page can register all its
  // listeners first and miss nothing.
  hub.listen({"toast", 1, 7}, "toast:show");
  EXPECT_TRUE(sent.empty());
  hub.page_ready("toast", 1);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].message["payload"], 1);
  EXPECT_EQ(sent[1].message["payload"], 2);
  EXPECT_EQ(sent[0].message["event"], "toast:show");
  EXPECT_EQ(sent[0].channel, 7u);
  EXPECT_EQ(hub.emit("toast:show", 3, std::string_view("toast")), EventHub::Delivery::delivered);
  EXPECT_EQ(sent.size(), 3u);
}

TEST_F(EventHubTest, AReadyPageWithoutAListenerIsReportedAsSuch) {
  hub.page_ready("toast", 1);
  // A ready page has had its chance to listen, so the event is reported as unheard and not queued.
  EXPECT_EQ(hub.emit("toast:show", 1, std::string_view("toast")), EventHub::Delivery::no_listener);
  EXPECT_TRUE(sent.empty());
}

TEST_F(EventHubTest, EmitWithoutTargetReachesEveryWindowAndTargetOnlyOne) {
  hub.page_ready("main", 1);
  hub.page_ready("toast", 1);
  hub.listen({"main", 1, 1}, "tray:open");
  hub.listen({"toast", 1, 2}, "tray:open");
  hub.emit("tray:open", nullptr);
  // One message for each of the two windows; the targeted emit below adds just one, for 3.
  EXPECT_EQ(sent.size(), 2u);
  hub.emit("tray:open", nullptr, std::string_view("main"));
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent.back().label, "main");
}

TEST_F(EventHubTest, AReloadDropsListenersButKeepsWhatWasQueued) {
  hub.page_ready("main", 1);
  auto id = hub.listen({"main", 1, 1}, "a:b");
  // Document 2 takes over: the listener of document 1 is gone, and the window queues again
  // although it was ready a moment ago.
  hub.page_loading("main", 2);
  EXPECT_EQ(hub.emit("a:b", 1, std::string_view("main")), EventHub::Delivery::queued);
  hub.listen({"main", 1, 9}, "a:b");  // from the old document: ignored
  hub.listen({"main", 2, 3}, "a:b");
  hub.page_ready("main", 1);  // a stale ready changes nothing
  EXPECT_TRUE(sent.empty());
  hub.page_ready("main", 2);
  // Neither channel 1 of the old document nor the late channel 9 received anything.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].channel, 3u);
  hub.unlisten("main", id);  // an old id is harmless
  hub.emit("a:b", 2, std::string_view("main"));
  EXPECT_EQ(sent.size(), 2u);
}

TEST_F(EventHubTest, UnlistenStopsDeliveryAndTheQueueIsBounded) {
  hub.page_ready("main", 1);
  auto id = hub.listen({"main", 1, 1}, "a:b");
  hub.unlisten("main", id);
  EXPECT_EQ(hub.emit("a:b", 1, std::string_view("main")), EventHub::Delivery::no_listener);

  // The payloads run from 0 to kQueueLimit + 9, ten too many, so 0 to 9 are pushed out and the
  // queue begins at 10.
  for (std::size_t i = 0; i < EventHub::kQueueLimit + 10; ++i) hub.emit("c:d", i, std::string_view("toast"));
  hub.listen({"toast", 1, 5}, "c:d");
  hub.page_ready("toast", 1);
  ASSERT_EQ(sent.size(), EventHub::kQueueLimit);
  EXPECT_EQ(sent.front().message["payload"], 10) << "the oldest give way";
}

// Through the application: a page call of "ready", an event, and a dead page's channel.
TEST(AppEvents, PageCallsReachTheHubAndChannelsDieWithTheirPage) {
  testing::FakeBackend backend;
  Builder builder;
  // Called from the backend's run(), once the application has made its windows and installed its
  // handlers.
  backend.while_running = [](testing::FakeBackend& b) {
    auto* main = b.window("main");
    main->emit({platform::WindowEvent::Kind::page_loading});
    std::vector<std::string> replies;
    auto ok = [&](std::string r) { replies.push_back(r); };
    auto no = [&](std::string e) { replies.push_back("error: " + e); };
    b.call("main", R"({"cmd":"plugin:event|listen","args":{"event":"x:y","handler":4}})", ok, no);
    b.call("main", R"({"ready":true})", ok, no);
    b.call("main", R"({"cmd":"plugin:event|emit","args":{"event":"x:y","payload":[1]}})", ok, no);
    b.call("main", R"({"cmd":"plugin:window|is_visible"})", ok, no, "https://evil.example");
    b.call("main", R"({"cmd":"show_toast"})", ok, no, "https://evil.example");
    // The "1" is the id of the new listener, while the handler number 4 is the channel on which
    // its events arrive.
    EXPECT_EQ(replies, (std::vector<std::string>{"1", "null", "null",
                                                 "error: Command plugin:window|is_visible not allowed by ACL",
                                                 "error: Command show_toast not allowed by ACL"}));
    // A failed ASSERT leaves only this lambda; the run still ends and its outcome is checked
    // below.
    ASSERT_EQ(main->delivered.size(), 1u);
    EXPECT_EQ(main->delivered[0].first, 4u);
    EXPECT_EQ(json::parse(main->delivered[0].second)["payload"], json::array({1}));

    main->emit({platform::WindowEvent::Kind::page_loading});
    b.call("main", R"({"cmd":"plugin:event|emit","args":{"event":"x:y","payload":2}})", ok, no);
    EXPECT_EQ(main->delivered.size(), 1u) << "the old page's listener is gone";
  };
  auto outcome = builder.run(build_app_context(embedded_page_assets()), backend);
  EXPECT_FALSE(outcome.error);
}

}  // namespace
}  // namespace nimbrel::shell
