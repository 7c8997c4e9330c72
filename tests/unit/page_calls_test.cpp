// Page calls as they enter the shell: malformed messages and throwing commands come back to the
// page as rejections, and a window that is gone is gone for every part of the shell.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "fake_backend.h"
#include "shell/app.h"

namespace nimbrel::shell {
namespace {

using nlohmann::json;
using platform::WindowEvent;
using testing::FakeBackend;

// Stands in for a granted facility whose commands throw, as a fault deep in a command would.
struct ThrowingFacility final : Facility {
  // Commands reach this facility by its name: "plugin:http|fetch" arrives in `handle` as "fetch".
  std::string_view name() const override { return "http"; }
  // Three ways to fail: a standard exception with its own text, the JSON library's exception from
  // `at` on an absent key, and a thrown int that no handler for std::exception would catch.
  bool handle(App&, Call& call) override {
    if (call.command == "fetch") throw std::runtime_error("disk on fire");
    if (call.command == "fetch_send") return call.args.at("missing").get<bool>();
    if (call.command == "fetch_cancel") throw 42;
    return false;
  }
};

// Adds one to a counter owned by the test, so the count can be read after the resource table has
// let the object go, and a second close would show as 2.
struct Closable final : Resource {
  int* closed;
  explicit Closable(int* c) : closed(c) {}
  void close() override { ++*closed; }
};

// Both callbacks write to one list, so comparing it with a single entry also proves that a call
// was answered once and not both resolved and rejected. The callbacks hold `this`, so the object
// must outlive the call it is passed to.
struct Replies {
  std::vector<std::string> got;
  std::function<void(std::string)> ok() {
    return [this](std::string r) { got.push_back(r); };
  }
  std::function<void(std::string)> no() {
    return [this](std::string e) { got.push_back("error: " + e); };
  }
};

// Runs the shell with the program's windows; `body` runs inside the event loop.
void run_shell(const std::function<void(FakeBackend&, App&)>& body) {
  FakeBackend backend;
  Builder builder;
  builder.facility(std::make_unique<ThrowingFacility>());
  // Filled in by the setup hook and read when the loop hook fires, so setup has to run before the
  // loop starts. The loop hook captures the variable by reference, which is why it sees the later
  // value.
  App* running = nullptr;
  builder.setup([&](App& app) -> std::optional<std::string> {
    running = &app;
    return std::nullopt;
  });
  backend.while_running = [&](FakeBackend& b) { body(b, *running); };
  auto outcome = builder.run(build_app_context(embedded_page_assets()), backend);
  ASSERT_FALSE(outcome.error) << *outcome.error;
}

TEST(PageCalls, MalformedOrThrowingCallsAreRejectedToTheirPage) {
  struct Case {
    const char* message;
    const char* answer;
  };
  // A null `ready` counts as absent, so the command beside it still runs, while false, 1 and "yes"
  // are malformed. The handler 4294967297 is 2^32 + 1 and would turn into 1 if it were cut to 32
  // bits, so it must be refused and not wrapped. A `label` that is not a string does not reject
  // the call.
  const Case cases[] = {
      {R"({"ready":1})", "error: malformed call"},
      {R"({"ready":"yes"})", "error: malformed call"},
      {R"({"ready":null,"cmd":"plugin:app|version"})", "\"0.3.13\""},
      {R"({"ready":false})", "error: malformed call"},
      {R"({"cmd":7})", "error: malformed call"},
      {R"([1,2])", "error: malformed call"},
      {"not json", "error: malformed call"},
      {"", "error: malformed call"},
      {R"({"cmd":"plugin:window|set_size","args":{"value":{"Logical":{"width":"wide","height":1}}}})",
       "error: invalid args: value"},
      {R"({"cmd":"plugin:window|set_always_on_top","args":{"value":1}})", "error: invalid args: value"},
      {R"({"cmd":"plugin:window|show","args":{"label":5}})", "null"},
      {R"({"cmd":"plugin:event|listen","args":{"event":"a:b","handler":-1}})", "error: invalid args: handler"},
      {R"({"cmd":"plugin:event|listen","args":{"event":"a:b","handler":4294967297}})", "error: invalid args: handler"},
      {R"({"cmd":"plugin:event|unlisten","args":{"eventId":1.5}})", "error: invalid args: eventId"},
      {R"({"cmd":"plugin:resources|close","args":{"rid":"1"}})", "error: invalid resource id"},
      {R"({"cmd":"plugin:http|fetch"})", "error: the call failed: disk on fire"},
      {R"({"cmd":"plugin:http|fetch_cancel"})", "error: the call failed"},
  };
  run_shell([&](FakeBackend& b, App&) {
    for (const auto& c : cases) {
      Replies r;
      // The failure has to end inside the call: an exception that got out would reach the event
      // loop instead of the page.
      EXPECT_NO_THROW(b.call("main", c.message, r.ok(), r.no())) << c.message;
      EXPECT_EQ(r.got, std::vector<std::string>{c.answer}) << c.message;
    }
    // A library's own exception carries its text.
    Replies r;
    // Just the prefix and the count are compared, because the text after the prefix is the JSON
    // library's own wording.
    b.call("main", R"({"cmd":"plugin:http|fetch_send"})", r.ok(), r.no());
    ASSERT_EQ(r.got.size(), 1u);
    EXPECT_TRUE(r.got[0].starts_with("error: the call failed: ")) << r.got[0];
  });
}

// Gives the window a handle, a listener and a ready page first, so that each has something to lose
// when the destroyed event arrives.
TEST(PageCalls, ADestroyedWindowIsGoneForEveryPart) {
  run_shell([](FakeBackend& b, App& app) {
    auto* toast = b.window("toast");
    int closed = 0;
    // One handle per window: a count of 1 afterwards shows that closing goes by owner, where 2
    // would mean the main page lost its handle too.
    app.resources().add(std::make_shared<Closable>(&closed), "toast");
    app.resources().add(std::make_shared<Closable>(&closed), "main");
    Replies r;
    b.call("toast", R"({"cmd":"plugin:event|listen","args":{"event":"toast:show","handler":3}})", r.ok(), r.no());
    b.call("toast", R"({"ready":true})", r.ok(), r.no());

    toast->emit({WindowEvent::Kind::destroyed});

    EXPECT_EQ(app.window("toast"), nullptr);
    EXPECT_EQ(closed, 1) << "the toast page's handle is closed, the main page's kept";
    EXPECT_EQ(app.events().emit("toast:show", 1, "toast"), EventHub::Delivery::no_listener) << "nothing queues for it";
    // Drops the answers to `listen` and `ready`, so that the comparison below sees the two calls
    // from the main page alone.
    r.got.clear();
    b.call("main", R"({"cmd":"plugin:window|get_all_windows"})", r.ok(), r.no());
    b.call("main", R"({"cmd":"plugin:window|show","args":{"label":"toast"}})", r.ok(), r.no());
    EXPECT_EQ(r.got, (std::vector<std::string>{R"(["main"])", "error: window not found: toast"}));
    // The pointer is read after the destroyed event, so this relies on the fake backend keeping
    // its window object.
    EXPECT_TRUE(toast->delivered.empty());
  });
}

TEST(PageCalls, AReloadClosesTheHandlesTheOldDocumentOpened) {
  run_shell([](FakeBackend& b, App& app) {
    int closed = 0;
    auto rid = app.resources().add(std::make_shared<Closable>(&closed), "main");
    app.resources().add(std::make_shared<Closable>(&closed), "toast");
    // A page that starts loading ends the old document's handles, though the window itself stays.
    // The toast's handle is there to show that the reload of one window leaves the other's alone.
    b.window("main")->emit({WindowEvent::Kind::page_loading});
    EXPECT_EQ(closed, 1);
    // The old id must stop resolving, since a new document could otherwise reach what the old one
    // opened.
    EXPECT_EQ(app.resources().get<Closable>(rid, "main"), nullptr);
    Replies r;
    // The number is spliced in unquoted, because a string id is rejected before any lookup; the
    // trailing braces close `args` and the message.
    b.call("main", R"({"cmd":"plugin:resources|close","args":{"rid":)" + std::to_string(rid) + "}}", r.ok(), r.no());
    EXPECT_EQ(r.got, std::vector<std::string>{"error: invalid resource id"});
    EXPECT_EQ(closed, 1) << "closed once";
  });
}

TEST(PageCalls, InnerAndOuterGeometryAreDistinct) {
  run_shell([](FakeBackend& b, App&) {
    auto* main = b.window("main");
    main->size = {800, 600};
    main->position = {100, 50};
    // Borders count on both sides and the title bar once: outer width is 800 + 2 * 4 = 808 and
    // outer height 600 + 30 + 4 = 634. The outer position is the window's own, and the inner one
    // is moved by a border and the bar: 100 + 4 = 104, 50 + 30 = 80.
    main->frame = {4, 30};  // 4 px borders, a 30 px title bar
    const std::pair<const char*, const char*> cases[] = {
        {"inner_size", R"({"width":800,"height":600})"},
        {"outer_size", R"({"width":808,"height":634})"},
        {"outer_position", R"({"x":100,"y":50})"},
        {"inner_position", R"({"x":104,"y":80})"},
    };
    for (const auto& [command, answer] : cases) {
      Replies r;
      b.call("main", std::string(R"({"cmd":"plugin:window|)") + command + R"("})", r.ok(), r.no());
      EXPECT_EQ(r.got, std::vector<std::string>{answer}) << command;
    }
  });
}

TEST(PageCalls, PlainAsciiStringsReachThePageAsTheyAreAndEverythingElseAsJson) {
  using Kind = platform::PageValue::Kind;
  struct Case {
    const char* what;
    nlohmann::ordered_json value;
    Kind kind;
    std::string text;
  };
  // Longer than a word and not a multiple of eight bytes, so the word-wise scan meets a tail.
  const std::string png = "data:image/png;base64," + std::string(3001, 'A');
  // The data URL has 22 + 3001 = 3023 bytes, which is 377 words of eight and a tail of 7. The
  // accented letter is tried both after eight ASCII bytes and at the very start, to cover tail and
  // word. The byte ff is not valid UTF-8 and comes out as the replacement character, ef bf bd.
  const Case cases[] = {
      {"a data URL", png, Kind::string, png},
      {"ASCII holding a NUL", std::string("a\0b", 3), Kind::string, std::string("a\0b", 3)},
      {"the empty string", "", Kind::string, ""},
      {"a non-ASCII letter in the tail", "abcdefgh\xc3\xa9", Kind::json, "\"abcdefgh\xc3\xa9\""},
      {"a non-ASCII letter in the first word",
       "\xc3\xa9"
       "abcdefgh",
       Kind::json,
       "\"\xc3\xa9"
       "abcdefgh\""},
      {"invalid UTF-8", "abcdefgh\xff", Kind::json, "\"abcdefgh\xef\xbf\xbd\""},
      {"a number", 42, Kind::json, "42"},
      {"null", nullptr, Kind::json, "null"},
      {"an object holding a string", {{"url", "data:x"}}, Kind::json, R"({"url":"data:x"})"},
  };
  FakeBackend backend;
  // No event loop runs here, so work posted to the UI thread waits until the test drains the
  // backend.
  App app(AppContext{}, backend);
  for (const auto& c : cases) {
    for (bool moved : {false, true}) {
      for (bool from_worker : {false, true}) {
        SCOPED_TRACE(std::string(c.what) + (moved ? ", moved in" : "") + (from_worker ? ", from a worker" : ""));
        std::optional<platform::PageValue> got;
        Reply reply(
            app, [&](platform::PageValue v) { got = std::move(v); }, [](std::string e) { ADD_FAILURE() << e; });
        // The moved case hands over a temporary copy, which leaves the table's value whole for the
        // remaining combinations.
        auto resolve = [&] {
          if (moved) reply.resolve(nlohmann::ordered_json(c.value));
          else reply.resolve(c.value);
        };
        if (from_worker) {
          // Joining first means the worker has finished with the reply, so an empty `got` shows
          // that the answer was queued and not merely late.
          std::thread(resolve).join();
          EXPECT_FALSE(got) << "answered off the UI thread";
          backend.drain();
        } else {
          resolve();
        }
        ASSERT_TRUE(got);
        EXPECT_EQ(got->kind, c.kind);
        EXPECT_EQ(got->text, c.text);
      }
    }
  }
}

}  // namespace
}  // namespace nimbrel::shell
