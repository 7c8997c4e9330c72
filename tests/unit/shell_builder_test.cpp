/*
 * Runs the application builder against a fake backend and compares what happened with an expected
 * list of steps. The recording facilities, the hooks and the backend write into one shared
 * journal, so a single vector shows how facility calls fall between window, icon and loop calls.
 * The tests follow an application from start-up through early ends and failures to its exit, and
 * check that a second launch still brings the main window forward when one step fails.
 */
#include <gtest/gtest.h>

#include "app/run.h"
#include "fake_backend.h"
#include "shell/app.h"

namespace nimbrel {
namespace {

using testing::FakeBackend;

// Writes each hook call into a journal it does not own, so the journal has to outlive it. The
// window hook also records whether the window is visible at that moment, which shows that
// facilities see a window before its first show.
struct RecordingFacility final : shell::Facility {
  std::string id;
  std::vector<std::string>* journal;
  shell::InitResult result;
  RecordingFacility(std::string n, std::vector<std::string>* j, shell::InitResult r = shell::InitResult::ok())
      : id(std::move(n)), journal(j), result(std::move(r)) {}
  std::string_view name() const override { return id; }
  shell::InitResult init(shell::App&) override {
    journal->push_back("init " + id);
    return result;
  }
  void on_exit(shell::App&) override { journal->push_back("exit " + id); }
  void on_window_created(shell::App&, platform::NativeWindow& w) override {
    journal->push_back(id + " sees " + w.label() + (w.is_visible() ? " shown" : " hidden"));
  }
};

// The backend is declared before the builder and so destroyed after it: facilities moved into the
// builder keep pointing at a live journal.
struct Harness {
  FakeBackend backend;
  shell::Builder builder;

  void add(const std::string& name, shell::InitResult r = shell::InitResult::ok()) {
    builder.facility(std::make_unique<RecordingFacility>(name, &backend.journal, std::move(r)));
  }
  shell::Builder::Outcome run() { return builder.run(build_app_context(embedded_page_assets()), backend); }
};

class BuilderTest : public ::testing::Test, protected Harness {};

TEST_F(BuilderTest, StartsFacilitiesInOrderThenWindowsThenSetupThenLoop) {
  add("single-instance");
  add("http");
  builder.setup([this](shell::App& app) -> std::optional<std::string> {
    backend.journal.push_back(std::string("setup sees main: ") + (main_window(app) ? "yes" : "no"));
    return std::nullopt;
  });
  auto outcome = run();
  EXPECT_FALSE(outcome.error);
  // The whole journal is compared, so an extra or missing step fails as surely as a swapped one.
  // The bare "init" carries no facility id: it is the backend's own start, after both facilities
  // have begun.
  EXPECT_EQ(backend.journal,
            (std::vector<std::string>{"init single-instance", "init http", "init", "scheme nimbrel", "icon 32x32",
                                      "window main nimbrel://localhost/index.html",
                                      // Placed by the facilities before it is first shown.
                                      "single-instance sees main hidden", "http sees main hidden", "main.show",
                                      "main.focus", "window toast nimbrel://localhost/index.html#/toast",
                                      "single-instance sees toast hidden", "http sees toast hidden",
                                      "setup sees main: yes", "run"}));
}

TEST_F(BuilderTest, AFacilityEndingStartUpLeavesTheRestUntouched) {
  add("single-instance", shell::InitResult::exit_now(0));
  add("http");
  auto outcome = run();
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_FALSE(outcome.error);
  // One entry is all there may be: no "init http", no bare "init" from the backend and no "exit
  // single-instance".
  EXPECT_EQ(backend.journal, (std::vector<std::string>{"init single-instance"}));
}

TEST_F(BuilderTest, FailuresNameWhatFailed) {
  struct Case {
    const char* what;
    std::function<void(Harness&)> arrange;
    std::string error;
  };
  const Case cases[] = {
      {"facility", [](Harness& t) { t.add("store", shell::InitResult::failed("disk full")); },
       "running the application failed: facility store failed to start: disk full"},
      {"display", [](Harness& t) { t.backend.init_fails = true; }, "running the application failed: no display"},
      {"window", [](Harness& t) { t.backend.fail_window = "toast"; }, "Failed to setup app: window toast broke"},
      {"setup", [](Harness& t) { t.builder.setup([](shell::App&) { return std::optional<std::string>("no tray"); }); },
       "Failed to setup app: error encountered during setup hook: no tray"},
  };
  for (const auto& c : cases) {
    // A fresh harness for each case; with a shared one, a failure flag or journal entry would
    // carry over into the next case.
    Harness t;
    c.arrange(t);
    auto outcome = t.run();
    ASSERT_TRUE(outcome.error) << c.what;
    EXPECT_EQ(*outcome.error, c.error);
    // A failed start must not enter the main loop, whichever stage broke.
    EXPECT_EQ(std::count(t.backend.journal.begin(), t.backend.journal.end(), "run"), 0) << c.what;
  }
}

TEST_F(BuilderTest, ExitRunsEveryHookOnceInReverseOrderThenQuits) {
  add("single-instance");
  add("store");
  add("window-state");
  builder.on_exit([this](shell::App&) { backend.journal.push_back("background work"); });
  // Calls the handler that the setup hook below installs, as closing the window would. The front
  // window is the main one because it is created first.
  backend.while_running = [](FakeBackend& b) { b.windows.front()->close_handler(); };
  builder.setup([](shell::App& app) -> std::optional<std::string> {
    main_window(app)->set_close_handler([&app] {
      // The first exit wins: the outcome is 7, and the second call neither replaces the code nor
      // runs the hooks again.
      app.exit(7);
      app.exit(8);
      return true;
    });
    return std::nullopt;
  });
  auto outcome = run();
  EXPECT_EQ(outcome.exit_code, 7);
  // Start-up entries come first in the journal, so just the last five are compared: one hook,
  // three facilities in reverse order of adding, and the quit.
  std::vector<std::string> tail(backend.journal.end() - 5, backend.journal.end());
  // The single-instance lock, taken first, is let go last: after every file is written.
  EXPECT_EQ(tail, (std::vector<std::string>{"background work", "exit window-state", "exit store",
                                            "exit single-instance", "quit"}));
}

TEST_F(BuilderTest, ShowMainWindowRunsEveryStepWhenShowFails) {
  std::vector<std::string> steps;
  builder.setup([&](shell::App& app) -> std::optional<std::string> {
    backend.while_running = [&app, &steps](FakeBackend& b) {
      b.windows.front()->show_fails = true;
      // Drops the start-up entries, which already contain a "main.show", so that the copy below
      // holds what the second launch caused and nothing else.
      b.journal.clear();
      handle_second_launch(app, {"--flag"}, "/somewhere");
      steps = b.journal;
    };
    return std::nullopt;
  });
  run();
  EXPECT_EQ(steps, (std::vector<std::string>{"main.show", "main.unminimize", "main.focus"}));
}

}  // namespace
}  // namespace nimbrel
