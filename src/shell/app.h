#pragma once
// Our web-view shell: an application builder that takes facilities, a command dispatcher and a
// set-up step, and runs windows from the application context on a UI backend.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/app_context.h"
#include "platform/ui_backend.h"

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

class Facility {
 public:
  virtual ~Facility() = default;
  virtual std::string_view name() const = 0;
  // Called in registration order before any window exists.
  virtual InitResult init(App&) { return InitResult::ok(); }
  // Called at a normal application exit, in registration order.
  virtual void on_exit(App&) {}
};

// A call from a page. The caller's label and origin come from the web view that delivered it.
struct Invocation {
  std::string command;
  std::string args_json;
  std::string label;
  std::string origin;
  std::function<void(std::string json)> resolve;
  std::function<void(std::string error)> reject;
};
using CommandHandler = std::function<void(App&, Invocation)>;
// Returns an error text when the step fails.
using SetupStep = std::function<std::optional<std::string>(App&)>;

// The application handle handed to facilities, commands and the set-up step. UI thread only,
// except post().
class App {
 public:
  App(AppContext context, platform::UiBackend& backend) : context_(std::move(context)), backend_(backend) {}

  const AppContext& context() const noexcept { return context_; }
  platform::NativeWindow* window(std::string_view label) const;
  // Runs the facilities' exit hooks, then ends the event loop; run() returns `code`.
  void exit(int code);
  void post(std::function<void()> task) { backend_.post(std::move(task)); }

 private:
  friend class Builder;
  AppContext context_;
  platform::UiBackend& backend_;
  std::vector<platform::NativeWindow*> windows_;
  std::vector<Facility*> facilities_;
  int exit_code_ = 0;
  bool exiting_ = false;
};

class Builder {
 public:
  Builder& facility(std::unique_ptr<Facility> f);
  Builder& invoke_handler(CommandHandler handler);
  Builder& setup(SetupStep step);

  struct Outcome {
    int exit_code = 0;
    std::optional<std::string> error;  // "running the application failed" / "Failed to setup app"
  };
  // Starts the facilities in order, creates the windows, runs the set-up step and the event
  // loop. A facility may end start-up early with an exit code (a second launch does).
  Outcome run(AppContext context, platform::UiBackend& backend);

 private:
  void dispatch(App& app, platform::PageCall call) const;

  std::vector<std::unique_ptr<Facility>> facilities_;
  CommandHandler handler_;
  SetupStep setup_;
};

}  // namespace nimbrel::shell
