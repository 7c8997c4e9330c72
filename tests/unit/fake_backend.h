/*
 * Stands in for the real user interface, so tests can drive the shell without a display.
 * FakeWindow keeps its state in plain fields that a test may set or read, and notes what it is
 * told to do in a journal owned by its backend. FakeBackend is for one thread: run() calls
 * while_running, posted tasks wait for drain(), and call() passes a page call to the handler the
 * shell installed. QueueBackend accepts tasks from other threads and runs them on the test's
 * thread, one by one until a condition holds or as a batch.
 */
#pragma once
// UI backends that record what the shell asks of them.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/config/app_context.h"
#include "platform/ui_backend.h"

namespace nimbrel::testing {

// A reply as JSON text, as a test compares it: a string handed over as it is reads as its JSON form.
inline std::string json_text(const platform::PageValue& value) {
  // The other kinds are taken to hold JSON text already, so only a string is quoted and escaped:
  // hi becomes "hi", quotes included.
  return value.kind == platform::PageValue::Kind::string ? nlohmann::json(value.text).dump() : value.text;
}
// Wraps a callback that takes text for use where a PageValue arrives, so a test can compare or
// parse replies of different kinds in one form.
inline std::function<void(platform::PageValue)> as_json(std::function<void(std::string)> resolve) {
  return [resolve = std::move(resolve)](platform::PageValue value) { resolve(json_text(value)); };
}

struct FakeWindow final : platform::NativeWindow {
  std::string name;
  // Shared by all windows of a backend, so the order of steps across windows can be checked. The
  // backend owns it and must outlive the window.
  std::vector<std::string>* journal;
  // Makes show() report failure and leave visible alone; the attempt is journalled all the same.
  bool show_fails = false;
  bool visible = false, focused = false, maximized = false, minimized = false, fullscreen = false;
  bool decorated = true, on_top = false, placeable = true;
  std::pair<std::uint32_t, std::uint32_t> size{800, 600};
  std::pair<std::int32_t, std::int32_t> position{0, 0};
  // What the window manager's frame adds: the client area sits this far inside the outer corner.
  std::pair<std::int32_t, std::int32_t> frame{0, 0};
  double scale = 1;
  std::string page_url;
  std::function<bool()> close_handler;
  std::function<void(const platform::WindowEvent&)> event_handler;
  std::vector<std::pair<std::uint32_t, std::string>> delivered;

  FakeWindow(std::string n, std::vector<std::string>* j) : name(std::move(n)), journal(j) {}
  // Journals the step with the window's name in front, such as "main.show", and returns the result
  // unchanged, so that a setter can end with it. A failed step looks the same in the journal as
  // one that worked.
  bool step(const std::string& what, bool result = true) {
    journal->push_back(name + "." + what);
    return result;
  }
  const std::string& label() const override { return name; }
  bool show() override {
    if (show_fails) return step("show", false);
    visible = true;
    return step("show");
  }
  bool hide() override {
    visible = false;
    return step("hide");
  }
  bool unminimize() override {
    minimized = false;
    return step("unminimize");
  }
  bool set_focus() override {
    focused = true;
    return step("focus");
  }
  bool set_always_on_top(bool on) override {
    on_top = on;
    return step(std::string("always_on_top ") + (on ? "on" : "off"));
  }
  bool set_decorations(bool on) override {
    decorated = on;
    return step(std::string("decorations ") + (on ? "on" : "off"));
  }
  bool maximize() override {
    maximized = true;
    return step("maximize");
  }
  bool set_fullscreen(bool on) override {
    fullscreen = on;
    return step(std::string("fullscreen ") + (on ? "on" : "off"));
  }
  // Logical sizes and positions are only journalled; size and position hold physical pixels and
  // stay as they are. to_string writes six decimals, so 380 by 120 reads "logical_size
  // 380.000000x120.000000".
  bool set_logical_size(double w, double h) override {
    return step("logical_size " + std::to_string(w) + "x" + std::to_string(h));
  }
  bool set_logical_position(double x, double y) override {
    return step("logical_position " + std::to_string(x) + "," + std::to_string(y));
  }
  bool set_physical_size(std::uint32_t w, std::uint32_t h) override {
    size = {w, h};
    return step("size " + std::to_string(w) + "x" + std::to_string(h));
  }
  bool set_physical_position(std::int32_t x, std::int32_t y) override {
    // This is the outer corner; inner_position() adds the frame to it, whereas size is the client
    // area without the frame.
    position = {x, y};
    return step("position " + std::to_string(x) + "," + std::to_string(y));
  }
  bool is_visible() const override { return visible; }
  bool is_focused() const override { return focused; }
  bool is_maximized() const override { return maximized; }
  bool is_minimized() const override { return minimized; }
  bool is_fullscreen() const override { return fullscreen; }
  bool is_decorated() const override { return decorated; }
  bool is_always_on_top() const override { return on_top; }
  bool can_place_itself() const override { return placeable; }
  std::pair<std::uint32_t, std::uint32_t> inner_size() const override { return size; }
  // The frame's first number counts as the border left, right and below, its second as the height
  // above. With a frame of {8, 30}, 800x600 becomes 800 + 16 = 816 by 600 + 38 = 638.
  std::pair<std::uint32_t, std::uint32_t> outer_size() const override {
    return {size.first + 2 * static_cast<std::uint32_t>(frame.first),
            size.second + static_cast<std::uint32_t>(frame.first + frame.second)};
  }
  std::pair<std::int32_t, std::int32_t> outer_position() const override { return position; }
  std::pair<std::int32_t, std::int32_t> inner_position() const override {
    return {position.first + frame.first, position.second + frame.second};
  }
  double scale_factor() const override { return scale; }
  std::optional<platform::Monitor> current_monitor() const override { return std::nullopt; }
  std::optional<std::string> theme() const override { return "light"; }
  std::string url() const override { return page_url; }
  void set_close_handler(std::function<bool()> h) override { close_handler = std::move(h); }
  void set_event_handler(std::function<void(const platform::WindowEvent&)> h) override { event_handler = std::move(h); }
  void deliver(std::uint32_t channel, std::string message) override {
    delivered.emplace_back(channel, std::move(message));
  }
  // Plays an event to the handler the shell has set; with no handler yet, the event is lost.
  void emit(const platform::WindowEvent& e) {
    if (event_handler) event_handler(e);
  }
};

struct FakeBackend final : platform::UiBackend {
  std::vector<std::string> journal;
  std::vector<std::unique_ptr<FakeWindow>> windows;
  // Waits for drain(); run() does not work through it.
  std::vector<std::function<void()>> posted;
  std::vector<platform::Monitor> screens;
  platform::SchemeHandler scheme;
  platform::PageCallHandler page_calls;
  platform::NavigationPolicy navigation;
  bool init_fails = false;
  // A window with this label fails to be created, before anything is journalled or stored for it.
  std::string fail_window;
  // Takes the place of the event loop: run() returns when it does, and quit() merely leaves a
  // journal entry.
  std::function<void(FakeBackend&)> while_running;

  bool init(std::string& error) override {
    journal.push_back("init");
    if (init_fails) error = "no display";
    return !init_fails;
  }
  void set_scheme_handler(std::string name, platform::SchemeHandler h) override {
    journal.push_back("scheme " + name);
    scheme = std::move(h);
  }
  void add_injected_script(std::string) override {}
  void set_page_call_handler(platform::PageCallHandler h) override { page_calls = std::move(h); }
  void set_navigation_policy(platform::NavigationPolicy p) override { navigation = std::move(p); }
  void set_default_icon(int w, int h, const unsigned char*) override {
    journal.push_back("icon " + std::to_string(w) + "x" + std::to_string(h));
  }
  platform::NativeWindow* create_window(const WindowConfig& c, const std::string& url, std::string& error) override {
    if (c.label == fail_window) {
      error = "window " + c.label + " broke";
      return nullptr;
    }
    journal.push_back("window " + c.label + " " + url);
    // Held by unique_ptr, so the pointer returned below stays good when the vector grows. The
    // window points at this object's journal, so a backend must not be moved once it has windows.
    windows.push_back(std::make_unique<FakeWindow>(c.label, &journal));
    windows.back()->page_url = url;
    return windows.back().get();
  }
  std::vector<platform::Monitor> monitors() const override { return screens; }
  std::optional<platform::Monitor> primary_monitor() const override {
    for (const auto& m : screens)
      if (m.primary) return m;
    return std::nullopt;
  }
  void run() override {
    journal.push_back("run");
    if (while_running) while_running(*this);
  }
  void quit() override { journal.push_back("quit"); }
  void post(std::function<void()> task) override { posted.push_back(std::move(task)); }

  // Runs what was posted, including what those tasks post.
  void drain() {
    while (!posted.empty()) {
      // The batch is taken out first because a task may post, which would grow the vector while
      // the loop walks it. New tasks form the next round, so tasks that keep posting keep this
      // going.
      auto tasks = std::move(posted);
      // A moved-from vector may hold anything valid, so it is emptied before tasks add to it.
      posted.clear();
      for (auto& t : tasks) t();
    }
  }
  // Null for an unknown label, where QueueBackend's version throws.
  FakeWindow* window(std::string_view label) {
    for (auto& w : windows)
      if (w->name == label) return w.get();
    return nullptr;
  }
  // A call as the page would make it: {"cmd", "args"} from the window's own view.
  void call(std::string_view label, const std::string& message, std::function<void(std::string)> resolve,
            std::function<void(std::string)> reject, std::string origin = "nimbrel://localhost") {
    // Goes straight to the handler on this thread, so a command that answers at once has answered
    // when this returns. Another origin plays a foreign page; a page call handler must have been
    // set.
    page_calls({std::string(label), std::move(origin), message, as_json(std::move(resolve)), std::move(reject)});
  }
};

struct QueueBackendOptions {
  // How long run_until and wait_for_task wait for a task before giving up.
  std::chrono::milliseconds patience = std::chrono::seconds(5);
  // Off: create_window fails with "no windows here".
  bool makes_windows = false;
};

// A backend for tests that use real threads: tasks may be posted from any thread and run only when the
// test runs them, on its own thread, which plays the UI thread.
class QueueBackend final : public platform::UiBackend {
 public:
  explicit QueueBackend(QueueBackendOptions options = {}) : options_(options) {}

  std::function<void()> loop;  // what run() does
  std::vector<std::string> journal;
  std::vector<std::unique_ptr<FakeWindow>> windows;
  platform::PageCallHandler page_calls;
  bool quit_called = false;

  bool init(std::string&) override { return true; }
  void set_scheme_handler(std::string, platform::SchemeHandler) override {}
  void add_injected_script(std::string) override {}
  void set_page_call_handler(platform::PageCallHandler h) override { page_calls = std::move(h); }
  void set_navigation_policy(platform::NavigationPolicy) override {}
  void set_default_icon(int, int, const unsigned char*) override {}
  platform::NativeWindow* create_window(const WindowConfig& c, const std::string&, std::string& error) override {
    if (!options_.makes_windows) {
      error = "no windows here";
      return nullptr;
    }
    windows.push_back(std::make_unique<FakeWindow>(c.label, &journal));
    return windows.back().get();
  }
  std::vector<platform::Monitor> monitors() const override { return {}; }
  std::optional<platform::Monitor> primary_monitor() const override { return std::nullopt; }
  void run() override {
    if (loop) loop();
  }
  void quit() override { quit_called = true; }
  void post(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    // Notified after the lock is given up, so a woken thread need not wait for it again.
    posted_.notify_all();
  }

  // Runs posted tasks one by one until `done` holds; false when none arrives in time.
  bool run_until(const std::function<bool()>& done) {
    // The condition is checked before each task and without the lock, so it may read what the
    // tasks write on this thread. Tasks left when it holds stay queued. The patience applies to
    // each wait, not to the whole call.
    while (!done()) {
      std::unique_lock lock(mutex_);
      // The predicate covers a task posted before the wait began as well as a wake-up without one.
      if (!posted_.wait_for(lock, options_.patience, [this] { return !tasks_.empty(); })) return false;
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      // The task runs unlocked, since it may itself call post(), which takes the same mutex.
      lock.unlock();
      task();
    }
    return true;
  }
  // Waits until a task is queued, without running it; false when none arrives in time.
  bool wait_for_task() {
    std::unique_lock lock(mutex_);
    return posted_.wait_for(lock, options_.patience, [this] { return !tasks_.empty(); });
  }
  // Runs what is queued now; what those tasks post waits for the next call.
  void run_posted() {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(mutex_);
      // Taking the whole queue at once fixes the batch and lets tasks post while it runs.
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();
  }

  FakeWindow& window(std::string_view label) {
    for (auto& w : windows)
      if (w->name == label) return *w;
    throw std::logic_error("no window " + std::string(label));
  }

 private:
  QueueBackendOptions options_;
  std::mutex mutex_;
  std::condition_variable posted_;
  // Guarded by mutex_, since tasks come from other threads. The journal, the windows and the
  // handlers have no lock and belong to the test's thread.
  std::deque<std::function<void()>> tasks_;
};

}  // namespace nimbrel::testing
