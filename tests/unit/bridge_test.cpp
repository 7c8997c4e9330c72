// The command bridge as the pages meet it: names, argument faults and where the image commands run.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <future>
#include <mutex>

#include "app/handle_command.h"
#include "core/commands/arguments.h"
#include "fake_backend.h"

namespace nimbrel {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Bodies that write down what they were given.
class RecordingBodies final : public CommandBodies {
 public:
  // Returns a copy made under the lock, because image bodies record from a worker thread while the
  // test reads from its own.
  std::vector<std::string> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

  // Every body records its name, then its arguments with one space before each. An empty text
  // therefore shows as two spaces in a row, as in "send_priority_notification T  -5".
  CommandOutcome quit_app(shell::App&) override { return note("quit_app"); }
  CommandOutcome show_toast(shell::App&, const toast::ToastPayload& payload) override {
    return note("show_toast " + toast::to_json(payload).dump());
  }
  CommandOutcome dismiss_toast(shell::App&) override { return note("dismiss_toast"); }
  CommandOutcome list_monitors(shell::App&) override { return note("list_monitors"); }
  CommandOutcome get_monitor_work_area(shell::App&, std::int32_t x, std::int32_t y) override {
    return note("get_monitor_work_area " + std::to_string(x) + " " + std::to_string(y));
  }
  CommandOutcome set_tray_pause_label(TrayHandles&, bool paused) override {
    return note(std::string("set_tray_pause_label ") + (paused ? "true" : "false"));
  }
  CommandOutcome set_tray_sound_label(TrayHandles&, bool enabled) override {
    return note(std::string("set_tray_sound_label ") + (enabled ? "true" : "false"));
  }
  CommandOutcome set_tray_toast_monitor(TrayHandles&, const std::string& id) override {
    return note("set_tray_toast_monitor " + id);
  }
  CommandOutcome update_tray_badge(shell::App&, std::uint32_t count) override {
    return note("update_tray_badge " + std::to_string(count));
  }
  void send_priority_notification(const std::string& title, const std::string& body, std::int32_t priority,
                                  shell::Reply reply) override {
    note("send_priority_notification " + title + " " + body + " " + std::to_string(priority));
    // This body returns nothing and answers through the reply itself. Without this line the page
    // would wait forever and the test would run into its time limit. A null matches what the other
    // bodies answer.
    reply.resolve(nullptr);
  }
  CommandOutcome open_main_with_message(shell::App&, std::int64_t id) override {
    return note("open_main_with_message " + std::to_string(id));
  }
  CommandOutcome get_cached_media(shell::App&, const std::string& url,
                                  const std::optional<std::string>& host) override {
    // The placeholder keeps an absent host apart from an empty one in the record.
    return note("get_cached_media " + url + " " + host.value_or("<none>"));
  }
  CommandOutcome get_cached_icon(shell::App&, const std::string& url, const std::optional<std::string>& host) override {
    return note("get_cached_icon " + url + " " + host.value_or("<none>"));
  }

 private:
  // Records the call and gives the success without a value that the page sees as null.
  CommandOutcome note(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    return CommandOutcome::ok();
  }
  std::mutex mutex_;
  std::vector<std::string> calls_;
};

struct Answer {
  std::optional<std::string> resolved;  // the reply's JSON text
  bool as_string = false;               // handed to the page as a plain string, without JSON
  std::optional<std::string> rejected;
  // Both optionals start empty and one reply callback fills one of them, so either one being set
  // means that the command was answered.
  bool arrived() const { return resolved || rejected; }
};

class BridgeTest : public ::testing::Test {
 protected:
  // Invokes `command` with `args_json` as a page would send it and waits for the answer.
  Answer invoke(const std::string& command, const std::string& args_json) {
    // The arguments are parsed from text, as the page's would be, so that number forms such as 1.0
    // and 1e3 reach the bridge as they were written. If no answer comes, the failure is recorded
    // and an Answer with both optionals empty is returned.
    auto answer = start(command, json::parse(args_json));
    EXPECT_TRUE(backend_.run_until([&] { return answer->arrived(); })) << command << " never answered";
    return *answer;
  }

  // Sends the command without waiting, for tests that keep several in flight. The callbacks share
  // ownership of the answer, so one that arrives late still writes to live memory.
  std::shared_ptr<Answer> start(const std::string& command, json args) {
    auto answer = std::make_shared<Answer>();
    shell::Reply reply(
        app_,
        [answer](platform::PageValue value) {
          // json_text turns a plain string into quoted JSON as well, so the kind has to be noted
          // separately or the two ways of answering would look alike.
          answer->as_string = value.kind == platform::PageValue::Kind::string;
          answer->resolved = testing::json_text(value);
        },
        [answer](std::string error) { answer->rejected = std::move(error); });
    // Uses bodies_ and workers_ as they are at this moment, so a test has to replace them before
    // it starts a command.
    handle_command(app_, shell::Invocation{command, std::move(args), {"main", "nimbrel://localhost", 0}, reply},
                   bodies_, workers_);
    return answer;
  }

  // The order of these members matters. app_ is built from backend_, and destruction runs
  // backwards: the workers go first, while the bodies, the app and the backend that their tasks
  // use still exist.
  testing::QueueBackend backend_{{.patience = 10s}};
  shell::App app_{AppContext{}, backend_};
  std::shared_ptr<CommandBodies> bodies_ = std::make_shared<RecordingBodies>();
  // Two separate pools, so that work filling one leaves the other free. A test that depends on a
  // full pool puts smaller ones in their place.
  ImageWorkers workers_{std::make_shared<shell::TaskPool>(4), std::make_shared<shell::TaskPool>(4)};
};

// One row is one invocation and the single result it must have. The number rows turn on how JSON
// is parsed: 9223372036854775808 still fits an unsigned 64-bit integer, so it is reported as an
// integer out of range for i64, while 18446744073709551616 fits no 64-bit type, becomes a double
// and is reported as a floating point. For the same reason 1.0 is refused where an integer is
// expected, although its value is whole.
struct BridgeCase {
  // Also becomes the test's name, so it has to stay distinct after its punctuation is replaced.
  const char* what;
  const char* command;
  // An object carries named arguments. A bare string or array, such as "AAEC" or [1, 2], counts as
  // a bytes payload, which fails on the first argument a command asks for and does not trouble a
  // command that asks for none.
  const char* args;     // JSON text, as the page sent it
  // With false, the commands that need the handles are rejected even when a page argument is
  // missing too, because the shared state is taken first.
  bool tray_ready;      // the set-up step has registered TrayHandles
  const char* outcome;  // the body's call, or the rejection text
};

// A body call is written as it was recorded; everything else is the rejection the page sees.
const BridgeCase kBridgeCases[] = {
    // Names
    {"a misspelled name", "show_tost", "{}", true, "Command show_tost not found"},
    {"a name in another case", "Quit_App", "{}", true, "Command Quit_App not found"},
    {"a name with a blank", "quit_app ", "{}", true, "Command quit_app  not found"},
    {"an empty name", "", "{}", true, "Command  not found"},

    // Missing keys, in the table's order
    {"count missing", "update_tray_badge", "{}", true,
     "invalid args `count` for command `update_tray_badge`: command update_tray_badge missing required key count"},
    {"anchorY missing", "get_monitor_work_area", R"({"anchorX": 10})", true,
     "invalid args `anchorY` for command `get_monitor_work_area`: command get_monitor_work_area missing required key "
     "anchorY"},
    {"both anchors missing names anchorX", "get_monitor_work_area", "{}", true,
     "invalid args `anchorX` for command `get_monitor_work_area`: command get_monitor_work_area missing required key "
     "anchorX"},
    {"title read first", "send_priority_notification", R"({"priority": 5})", true,
     "invalid args `title` for command `send_priority_notification`: command send_priority_notification missing "
     "required key title"},
    {"payload missing", "show_toast", R"({"Payload": {}})", true,
     "invalid args `payload` for command `show_toast`: command show_toast missing required key payload"},
    {"url missing", "get_cached_media", R"({"trustedHost": "h"})", true,
     "invalid args `url` for command `get_cached_media`: command get_cached_media missing required key url"},

    // u32
    {"count -1", "update_tray_badge", R"({"count": -1})", true,
     "invalid args `count` for command `update_tray_badge`: invalid value: integer `-1`, expected u32"},
    {"count 2.5", "update_tray_badge", R"({"count": 2.5})", true,
     "invalid args `count` for command `update_tray_badge`: invalid type: floating point `2.5`, expected u32"},
    {"count 1.0 is still fractional", "update_tray_badge", R"({"count": 1.0})", true,
     "invalid args `count` for command `update_tray_badge`: invalid type: floating point `1.0`, expected u32"},
    {"count with an exponent", "update_tray_badge", R"({"count": 1e3})", true,
     "invalid args `count` for command `update_tray_badge`: invalid type: floating point `1000.0`, expected u32"},
    {"count at the top", "update_tray_badge", R"({"count": 4294967295})", true, "update_tray_badge 4294967295"},
    {"count above the top", "update_tray_badge", R"({"count": 4294967296})", true,
     "invalid args `count` for command `update_tray_badge`: invalid value: integer `4294967296`, expected u32"},
    {"count as text", "update_tray_badge", R"({"count": "3"})", true,
     "invalid args `count` for command `update_tray_badge`: invalid type: string \"3\", expected u32"},
    {"count null", "update_tray_badge", R"({"count": null})", true,
     "invalid args `count` for command `update_tray_badge`: invalid type: null, expected u32"},
    {"count true", "update_tray_badge", R"({"count": true})", true,
     "invalid args `count` for command `update_tray_badge`: invalid type: boolean `true`, expected u32"},
    {"count array", "update_tray_badge", R"({"count": [1]})", true,
     "invalid args `count` for command `update_tray_badge`: invalid type: sequence, expected u32"},
    {"count object", "update_tray_badge", R"({"count": {"n": 1}})", true,
     "invalid args `count` for command `update_tray_badge`: invalid type: map, expected u32"},
    {"extra keys ignored", "update_tray_badge", R"({"count": 3, "colour": "red", "count2": -1})", true,
     "update_tray_badge 3"},

    // i32
    {"i32 bounds", "get_monitor_work_area", R"({"anchorX": 2147483647, "anchorY": -2147483648})", true,
     "get_monitor_work_area 2147483647 -2147483648"},
    {"i32 above", "get_monitor_work_area", R"({"anchorX": 2147483648, "anchorY": 0})", true,
     "invalid args `anchorX` for command `get_monitor_work_area`: invalid value: integer `2147483648`, expected i32"},
    {"i32 below", "get_monitor_work_area", R"({"anchorX": 0, "anchorY": -2147483649})", true,
     "invalid args `anchorY` for command `get_monitor_work_area`: invalid value: integer `-2147483649`, expected i32"},
    {"priority fractional", "send_priority_notification", R"({"title": "t", "body": "b", "priority": 1.5})", true,
     "invalid args `priority` for command `send_priority_notification`: invalid type: floating point `1.5`, expected "
     "i32"},
    {"all three notification arguments", "send_priority_notification", R"({"title": "T", "body": "", "priority": -5})",
     true, "send_priority_notification T  -5"},

    // i64
    {"i64 bounds low", "open_main_with_message", R"({"messageId": -9223372036854775808})", true,
     "open_main_with_message -9223372036854775808"},
    {"i64 bounds high", "open_main_with_message", R"({"messageId": 9223372036854775807})", true,
     "open_main_with_message 9223372036854775807"},
    {"i64 above", "open_main_with_message", R"({"messageId": 9223372036854775808})", true,
     "invalid args `messageId` for command `open_main_with_message`: invalid value: integer `9223372036854775808`, "
     "expected i64"},
    {"beyond every 64-bit range reads as a float", "open_main_with_message", R"({"messageId": 18446744073709551616})",
     true,
     "invalid args `messageId` for command `open_main_with_message`: invalid type: floating point "
     "`1.8446744073709552e19`, expected i64"},

    // Booleans and texts
    {"paused as text", "set_tray_pause_label", R"({"paused": "yes"})", true,
     "invalid args `paused` for command `set_tray_pause_label`: invalid type: string \"yes\", expected a boolean"},
    {"enabled as a number", "set_tray_sound_label", R"({"enabled": 1})", true,
     "invalid args `enabled` for command `set_tray_sound_label`: invalid type: integer `1`, expected a boolean"},
    {"id null", "set_tray_toast_monitor", R"({"id": null})", true,
     "invalid args `id` for command `set_tray_toast_monitor`: invalid type: null, expected a string"},
    {"id reaches the body", "set_tray_toast_monitor", R"({"id": "auto"})", true, "set_tray_toast_monitor auto"},
    {"a text is quoted with escapes", "set_tray_pause_label", R"({"paused": "a\"b\\c\nd"})", true,
     "invalid args `paused` for command `set_tray_pause_label`: invalid type: string \"a\\\"b\\\\c\\nd\", expected "
     "a boolean"},

    // The optional trustedHost
    {"trustedHost absent", "get_cached_icon", R"({"url": "https://g.lan/i.png"})", true,
     "get_cached_icon https://g.lan/i.png <none>"},
    {"trustedHost null", "get_cached_icon", R"({"url": "u", "trustedHost": null})", true, "get_cached_icon u <none>"},
    {"trustedHost text", "get_cached_icon", R"({"url": "u", "trustedHost": "g.lan:8080"})", true,
     "get_cached_icon u g.lan:8080"},
    {"trustedHost 5", "get_cached_icon", R"({"url": "u", "trustedHost": 5})", true,
     "invalid args `trustedHost` for command `get_cached_icon`: invalid type: integer `5`, expected a string"},
    {"url read before trustedHost", "get_cached_media", R"({"url": 7, "trustedHost": 5})", true,
     "invalid args `url` for command `get_cached_media`: invalid type: integer `7`, expected a string"},

    // Bytes payload
    {"bytes payload", "update_tray_badge", R"("AAEC")", true,
     "invalid args `count` for command `update_tray_badge`: command update_tray_badge expected a value for key count "
     "but the IPC call used a bytes payload"},
    {"bytes payload to an image command", "get_cached_media", "[1, 2]", true,
     "invalid args `url` for command `get_cached_media`: command get_cached_media expected a value for key url but "
     "the IPC call used a bytes payload"},
    {"bytes payload to a command without arguments", "dismiss_toast", R"("AAEC")", true, "dismiss_toast"},

    // Shared state, taken before the page arguments
    {"handles missing", "set_tray_pause_label", R"({"paused": true})", false,
     "state not managed for field `handles` on command `set_tray_pause_label`. You must call `.manage()` before "
     "using this command"},
    {"handles missing beats a missing argument", "set_tray_toast_monitor", "{}", false,
     "state not managed for field `handles` on command `set_tray_toast_monitor`. You must call `.manage()` before "
     "using this command"},
    {"handles missing, sound", "set_tray_sound_label", R"({"enabled": false})", false,
     "state not managed for field `handles` on command `set_tray_sound_label`. You must call `.manage()` before "
     "using this command"},
    {"other commands need no handles", "update_tray_badge", R"({"count": 0})", false, "update_tray_badge 0"},

    // The payload's own reader checks it before the body runs
    {"payload read before the body", "show_toast", R"({"payload": {"id": 1}})", true,
     "invalid args `payload` for command `show_toast`: missing field `appId`"},
};

// GoogleTest finds this by its name and parameter type when it describes a failing case; otherwise
// it would print the struct as raw bytes.
void PrintTo(const BridgeCase& c, std::ostream* os) { *os << c.command << " " << c.args; }

class BridgeCaseTest : public BridgeTest, public ::testing::WithParamInterface<BridgeCase> {};

TEST_P(BridgeCaseTest, AnswersAsThePageExpects) {
  const BridgeCase& c = GetParam();
  // Has to come before the invocation, which looks for the handles when it runs.
  if (c.tray_ready) app_.manage(std::make_shared<TrayHandles>());
  Answer answer = invoke(c.command, c.args);
  // The cast holds because the fixture starts with RecordingBodies and this test never replaces
  // them.
  auto calls = static_cast<RecordingBodies&>(*bodies_).calls();
  // The branch follows what came back, not what the row expected. A row that expects a call but is
  // rejected still fails, since its text does not match the rejection.
  if (answer.rejected) {
    EXPECT_EQ(*answer.rejected, c.outcome);
    // The message is built only when the check fails, so front() is not reached on an empty list.
    EXPECT_TRUE(calls.empty()) << "a body ran despite the fault: " << calls.front();
  } else {
    EXPECT_EQ(answer.resolved, "null");
    // Comparing the whole list also catches a body that ran twice.
    EXPECT_EQ(calls, std::vector<std::string>{c.outcome});
  }
}

INSTANTIATE_TEST_SUITE_P(Bridge, BridgeCaseTest, ::testing::ValuesIn(kBridgeCases), [](const auto& info) {
  std::string name;
  // GoogleTest accepts only letters, digits and underscores here, so "count 2.5" becomes
  // count_2_5. The cast is needed because isalnum is undefined for negative char values.
  for (const char* p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name;
});

// Image bodies that wait for a signal, so that the first invocation finishes last.
class LatchedImageBodies : public CommandBodies {
 public:
  void release() {
    // Both the test and its clean-up object call release(). A second set_value would throw, and
    // from a destructor that would end the program, so only the first call gets through.
    std::call_once(released_once_, [this] { release_.set_value(); });
  }

  CommandOutcome get_cached_media(shell::App&, const std::string& url, const std::optional<std::string>&) override {
    // Blocks the worker that runs it until release(). Calls made after that pass straight through.
    released_.wait();
    return CommandOutcome::ok("data:media," + url);
  }
  CommandOutcome get_cached_icon(shell::App&, const std::string& url, const std::optional<std::string>&) override {
    // Gives one image command a failure that comes from the body and not from its arguments.
    if (url == "bad") return CommandOutcome::fail("empty url");
    return CommandOutcome::ok("data:icon," + url);
  }

 private:
  std::promise<void> release_;
  // Initialised from release_, which therefore has to be declared before it.
  std::shared_future<void> released_ = release_.get_future().share();
  std::once_flag released_once_;
};

TEST_F(BridgeTest, ImageCommandsReplyInTheOrderTheyFinish) {
  auto bodies = std::make_shared<LatchedImageBodies>();
  bodies_ = bodies;
  // Even when a check fails below, the blocked worker must be let go before the pool joins it.
  struct LetGo {
    // The object is a local, so its destructor runs when the test body ends, an early return from
    // a failed ASSERT included, and that is before the fixture destroys the workers.
    LatchedImageBodies& bodies;
    ~LetGo() { bodies.release(); }
  } let_go{*bodies};

  // Occupies one worker until the release. The others need a free one to finish, which the
  // fixture's pools of four provide.
  auto slow = start("get_cached_media", {{"url", "a"}});
  auto fast = start("get_cached_icon", {{"url", "b"}, {"trustedHost", nullptr}});
  auto failing = start("get_cached_icon", {{"url", "bad"}});
  // Waits for the two later commands alone; waiting for all three would never end, as the first is
  // still blocked.
  ASSERT_TRUE(backend_.run_until([&] { return fast->arrived() && failing->arrived(); }));
  EXPECT_FALSE(slow->arrived()) << "the later invocations waited for the first";
  EXPECT_EQ(fast->resolved, "\"data:icon,b\"");
  EXPECT_TRUE(fast->as_string) << "a data URL skips JSON";
  // The body's error text reaches the page unchanged, without the prefix that argument faults
  // carry.
  EXPECT_EQ(failing->rejected, "empty url");

  // Only now may the first command finish, which shows that it was held up and not lost.
  bodies->release();
  ASSERT_TRUE(backend_.run_until([&] { return slow->arrived(); }));
  EXPECT_EQ(slow->resolved, "\"data:media,a\"");
}

TEST_F(BridgeTest, AnImageOnDiskDoesNotWaitBehindDownloads) {
  struct DiskBodies final : LatchedImageBodies {
    std::vector<std::string> asked;
    bool image_on_disk(shell::App&, ImageKind kind, const std::string& url) override {
      // Notes each question in order, so the test can see which commands asked and with which
      // kind.
      asked.push_back((kind == ImageKind::media ? "media " : "icon ") + url);
      return url == "on-disk";
    }
  };
  auto bodies = std::make_shared<DiskBodies>();
  bodies_ = bodies;
  // With one worker in each pool, a single stalled download is enough to block its pool. With the
  // fixture's four, the image on disk would find a free worker even if it shared the downloads'
  // queue, and the test would prove nothing.
  workers_ = {std::make_shared<shell::TaskPool>(1), std::make_shared<shell::TaskPool>(1)};
  struct LetGo {
    LatchedImageBodies& bodies;
    ~LetGo() { bodies.release(); }
  } let_go{*bodies};

  // The first command holds the download worker and the second waits behind it. The third is on
  // disk and must overtake both; the fourth has a url of the wrong type.
  auto stalled = start("get_cached_media", {{"url", "stalled"}});
  auto queued = start("get_cached_media", {{"url", "queued"}});
  auto cached = start("get_cached_icon", {{"url", "on-disk"}});
  auto bad = start("get_cached_icon", {{"url", 7}});
  ASSERT_TRUE(backend_.run_until([&] { return cached->arrived(); })) << "the file waited for the downloads";
  EXPECT_EQ(cached->resolved, "\"data:icon,on-disk\"");
  EXPECT_FALSE(stalled->arrived());
  // The command with the bad url is not in the list: its arguments fail before there is a url to
  // ask about.
  EXPECT_EQ(bodies->asked, (std::vector<std::string>{"media stalled", "media queued", "icon on-disk"}));

  bodies->release();
  // The bad command is awaited only here, so the test says nothing about whether a fault is
  // answered before or after the downloads.
  ASSERT_TRUE(backend_.run_until([&] { return stalled->arrived() && queued->arrived() && bad->arrived(); }));
  EXPECT_EQ(bad->rejected,
            "invalid args `url` for command `get_cached_icon`: invalid type: integer `7`, expected a string");
}

TEST_F(BridgeTest, ImageCommandsDoNotRunOnTheUiThread) {
  struct ThreadBodies final : CommandBodies {
    std::thread::id seen;
    CommandOutcome get_cached_media(shell::App&, const std::string&, const std::optional<std::string>&) override {
      // Written on the thread that runs the body and read by the test after the answer has
      // arrived, so the two do not overlap.
      seen = std::this_thread::get_id();
      return CommandOutcome::ok("x");
    }
  };
  auto bodies = std::make_shared<ThreadBodies>();
  bodies_ = bodies;
  Answer answer = invoke("get_cached_media", R"({"url": "u"})");
  EXPECT_EQ(answer.resolved, "\"x\"");
  // The test's thread sends the command and runs the backend's queue, so it stands in for the UI
  // thread. The answer "x" checked above shows that the body did run; otherwise an unset id would
  // pass here as well.
  EXPECT_NE(bodies->seen, std::this_thread::get_id());
}

TEST_F(BridgeTest, DefaultBodiesQuitOrSayNotImplemented) {
  // The base class itself, with nothing overridden.
  bodies_ = std::make_shared<CommandBodies>();
  // Without the handles, set_tray_toast_monitor would be rejected for the missing state and never
  // reach its default body. The arguments below are valid for the same reason.
  app_.manage(std::make_shared<TrayHandles>());

  EXPECT_EQ(invoke("list_monitors", "{}").rejected, "not implemented yet");
  EXPECT_EQ(invoke("set_tray_toast_monitor", R"({"id": "auto"})").rejected, "not implemented yet");
  EXPECT_EQ(invoke("send_priority_notification", R"({"title": "t", "body": "b", "priority": 1})").rejected,
            "not implemented yet");
  EXPECT_EQ(invoke("get_cached_icon", R"({"url": "u"})").rejected, "not implemented yet");
  // Checked before quit_app is sent, so the quit seen afterwards can come only from that command.
  EXPECT_FALSE(backend_.quit_called);

  EXPECT_EQ(invoke("quit_app", "{}").resolved, "null");
  EXPECT_TRUE(backend_.quit_called);
}

TEST(ValueDescriptions, FloatsInTheirShortestForm) {
  // The pairs sit on both sides of each switch of notation: 0.00001 is written out while 1e-6
  // takes an exponent, and 1e15 is written out while 1e16 takes one. A whole number keeps ".0"
  // when written out but not in exponent form, and negative zero keeps its sign. 5e-324 is the
  // smallest positive double. The rejection texts of the bridge show the same forms, as in
  // `1000.0` for 1e3.
  const std::pair<double, const char*> cases[] = {
      {2.5, "2.5"},
      {-2.5, "-2.5"},
      {1.0, "1.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {1e-6, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.25e20, "1.25e20"},
      {123456.789, "123456.789"},
      {5e-324, "5e-324"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(commands::format_float(value), text) << value;
}

}  // namespace
}  // namespace nimbrel
