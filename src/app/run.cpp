#include "app/run.h"

#include <cstdio>
#include <cstdlib>

#include "app/app_context_thread.h"
#include "shell/single_instance.h"

namespace nimbrel {
namespace {

// A facility whose work arrives later; it holds its place in the start order.
class ReservedFacility final : public shell::Facility {
 public:
  explicit ReservedFacility(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }

 private:
  std::string name_;
};

void handle_command(shell::App&, shell::Invocation call) { call.reject("Command " + call.command + " not found"); }

// Without a tray yet, closing the main window ends the program.
std::optional<std::string> build_tray(shell::App& app) {
  if (auto* main = main_window(app)) {
    main->set_close_handler([&app] {
      app.exit(0);
      return true;
    });
  }
  return std::nullopt;
}

}  // namespace

platform::NativeWindow* main_window(const shell::App& app) { return app.window("main"); }

void show_main_window(shell::App& app) {
  auto* window = main_window(app);
  if (!window) return;
  window->show();
  window->unminimize();
  window->set_focus();
}

void handle_second_launch(shell::App& app, const std::vector<std::string>&, const std::string&) {
  show_main_window(app);
}

void run() {
  shell::Builder builder;
  builder.facility(std::make_unique<shell::SingleInstanceFacility>("net.nimbrel.app", handle_second_launch))
      .facility(std::make_unique<ReservedFacility>("http"))
      .facility(std::make_unique<ReservedFacility>("notification"))
      .facility(std::make_unique<ReservedFacility>("opener"))
      .facility(std::make_unique<ReservedFacility>("store"))
      .facility(std::make_unique<ReservedFacility>("updater"))
      .facility(std::make_unique<ReservedFacility>("websocket"))
      .facility(std::make_unique<ReservedFacility>("window-state"))
      .invoke_handler(handle_command)
      .setup(build_tray);

  std::optional<AppContext> context = build_app_context_on_thread(embedded_page_assets());
  if (!context) {
    std::fputs("failed to build the generated application context: it failed during creation\n", stderr);
    std::_Exit(101);  // no exit hooks: they would overwrite saved state
  }

  auto backend = platform::make_gtk_backend();
  auto outcome = builder.run(std::move(*context), *backend);
  if (outcome.error) {
    std::fprintf(stderr, "%s\n", outcome.error->c_str());
    std::_Exit(101);
  }
  std::exit(outcome.exit_code);
}

}  // namespace nimbrel
