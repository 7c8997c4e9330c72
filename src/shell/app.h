#pragma once
// Our web-view shell: an application builder that takes facilities, a command dispatcher and a
// set-up step, and runs windows from the application context on a UI backend.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/config/app_context.h"
#include "platform/ui_backend.h"
#include "shell/events.h"
#include "shell/resources.h"

namespace nimbrel::shell {

class App;

// What a facility's start says to the shell.
struct InitResult {
  enum class Kind { proceed, exit, fail };
  Kind kind = Kind::proceed;
  int exit_code = 0;
  std::string error;

  static InitResult ok() { return {}; }
  static InitResult exit_now(int code) { return {Kind::exit, code, {}}; }
  static InitResult failed(std::string why) { return {Kind::fail, 0, std::move(why)}; }
};

// Who called: taken from the web view that delivered the call, never from the payload.
struct Caller {
  std::string label;
  std::string origin;
  std::uint64_t page = 0;  // which document of that window (see App::page_generation)
};

// The answer to one page call. Copies share one reply, which is sent at most once; callable from
// any thread (the answer is handed to the UI thread).
class Reply {
 public:
  Reply() = default;
  Reply(App& app, std::function<void(platform::PageValue value)> resolve,
        std::function<void(std::string error)> reject);
  // Keys keep the order the value was built in. A string of plain ASCII (a data URL) reaches the
  // page as it is, without JSON; moved in, it is not copied either.
  void resolve(const nlohmann::ordered_json& value) const;
  void resolve(nlohmann::ordered_json&& value) const;
  void reject(std::string error) const;

 private:
  struct State;
  void settle(platform::PageValue value) const;
  std::shared_ptr<State> state_;
};

// A call of "plugin:<facility>|<command>".
struct Call {
  std::string command;  // the part after '|'
  nlohmann::json args;  // always an object
  Caller caller;
  Reply reply;
};

class Facility {
 public:
  virtual ~Facility() = default;
  virtual std::string_view name() const = 0;
  // Called in registration order before any window exists.
  virtual InitResult init(App&) { return InitResult::ok(); }
  // Called for each window right after the shell created it.
  virtual void on_window_created(App&, platform::NativeWindow&) {}
  // Answers one of the facility's commands; false when it has no command of that name. Runs on
  // the UI thread; long work goes elsewhere and replies later.
  virtual bool handle(App&, Call&) { return false; }
  // Called at a normal application exit, in reverse registration order.
  virtual void on_exit(App&) {}
};

// A call of one of the program's own commands (a name without the "plugin:" prefix).
struct Invocation {
  std::string command;
  nlohmann::json args;  // what the page sent; not necessarily an object
  Caller caller;
  Reply reply;
};
using CommandHandler = std::function<void(App&, Invocation)>;
// Returns an error text when the step fails.
using SetupStep = std::function<std::optional<std::string>(App&)>;

// The application handle handed to facilities, commands and the set-up step. UI thread only,
// except where a member says otherwise.
class App {
 public:
  App(AppContext context, platform::UiBackend& backend);

  const AppContext& context() const noexcept { return context_; }
  platform::UiBackend& backend() noexcept { return backend_; }
  platform::NativeWindow* window(std::string_view label) const;
  const std::vector<platform::NativeWindow*>& windows() const noexcept { return windows_; }

  // Runs the exit hooks, then the facilities' in reverse registration order, then ends the event
  // loop; run() returns `code`.
  void exit(int code);
  bool exiting() const noexcept { return exiting_; }
  // On the way out: from the start of exit, or while another part has said so (the updater, once
  // it starts the installer). Launches are then not taken. Any thread; clearing it cannot undo an
  // exit that has begun.
  bool closing() const noexcept { return closing_ || exiting_; }
  void set_closing(bool closing) noexcept { closing_ = closing; }
  // Any thread.
  void post(std::function<void()> task) { backend_.post(std::move(task)); }
  bool on_ui_thread() const noexcept { return std::this_thread::get_id() == ui_thread_; }

  EventHub& events() noexcept { return events_; }
  Resources& resources() noexcept { return resources_; }
  // Counts the documents a window has loaded; a channel of an older document is dead.
  std::uint64_t page_generation(std::string_view label) const;
  // Sends a message to a page channel. Any thread; dropped when the page has gone.
  void send(const Channel& channel, nlohmann::ordered_json message);

  // Subscribes to every window's events (focus, moves, theme, page loads).
  void on_window_event(std::function<void(platform::NativeWindow&, const platform::WindowEvent&)> listener);
  // Shared state registered by the set-up step, looked up by type.
  template <class T>
  void manage(std::shared_ptr<T> state) {
    managed_.emplace_back(std::type_index(typeid(T)), std::move(state));
  }
  // Null before the set-up step registered it.
  template <class T>
  std::shared_ptr<T> state() const {
    for (const auto& [type, s] : managed_)
      if (type == std::type_index(typeid(T))) return std::static_pointer_cast<T>(s);
    return nullptr;
  }

 private:
  friend class Builder;
  void attach(platform::NativeWindow* window);

  AppContext context_;
  platform::UiBackend& backend_;
  std::thread::id ui_thread_;
  std::vector<platform::NativeWindow*> windows_;
  std::vector<Facility*> facilities_;
  std::vector<std::function<void(App&)>> exit_hooks_;
  std::vector<std::pair<std::string, std::uint64_t>> generations_;
  std::vector<std::function<void(platform::NativeWindow&, const platform::WindowEvent&)>> window_listeners_;
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> managed_;
  EventHub events_;
  Resources resources_;
  int exit_code_ = 0;
  std::atomic<bool> exiting_{false};
  std::atomic<bool> closing_{false};
};

class Builder {
 public:
  Builder& facility(std::unique_ptr<Facility> f);
  Builder& invoke_handler(CommandHandler handler);
  Builder& setup(SetupStep step);
  // Runs at a normal exit before the facilities' exit hooks (background work that uses them).
  Builder& on_exit(std::function<void(App&)> hook);

  struct Outcome {
    int exit_code = 0;
    std::optional<std::string> error;  // "running the application failed" / "Failed to setup app"
  };
  // Starts the facilities in order, creates the windows, runs the set-up step and the event
  // loop. A facility may end start-up early with an exit code (a second launch does).
  Outcome run(AppContext context, platform::UiBackend& backend);

 private:
  void dispatch(App& app, platform::PageCall call) const;
  void route(App& app, const std::string& message_json, Caller caller, Reply reply) const;
  Facility* facility_named(std::string_view name) const;

  std::vector<std::unique_ptr<Facility>> facilities_;
  CommandHandler handler_;
  SetupStep setup_;
  std::vector<std::function<void(App&)>> exit_hooks_;
};

}  // namespace nimbrel::shell
