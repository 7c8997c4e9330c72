#include "app/run.h"

#include <cstdio>
#include <cstdlib>

#include "app/app_context_thread.h"
#include "app/command_bodies.h"
#include "app/handle_command.h"
#include "app/tray.h"
#include "shell/facilities/desktop_facilities.h"
#include "shell/facilities/http_facility.h"
#include "shell/facilities/secrets_facility.h"
#include "shell/facilities/store_facility.h"
#include "shell/facilities/updater_facility.h"
#include "shell/facilities/websocket_facility.h"
#include "shell/facilities/window_state_facility.h"
#include "shell/single_instance.h"
#include "shell/task_pool.h"

namespace nimbrel {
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

namespace {

// The toast window lives as long as the program: a close from the window manager only hides it.
std::optional<std::string> set_up(shell::App& app) {
  if (auto* toast = app.window("toast"))
    toast->set_close_handler([toast] {
      toast->hide();
      return false;
    });
  return build_tray(app);
}

}  // namespace

void run() {
  // Workers for the commands that run off the UI thread (the image cache).
  const ImageWorkers images{std::make_shared<shell::TaskPool>(2), std::make_shared<shell::TaskPool>(4)};
  shell::Builder builder;
  builder.facility(std::make_unique<shell::SingleInstanceFacility>("net.nimbrel.app", handle_second_launch))
      .facility(std::make_unique<shell::HttpFacility>())
      .facility(std::make_unique<shell::NotificationFacility>())
      .facility(std::make_unique<shell::OpenerFacility>())
      .facility(std::make_unique<shell::StoreFacility>())
      .facility(std::make_unique<shell::SecretsFacility>())
      .facility(std::make_unique<shell::UpdaterFacility>())
      .facility(std::make_unique<shell::WebSocketFacility>())
      .facility(std::make_unique<shell::WindowStateFacility>())
      .invoke_handler(make_command_handler(
          std::make_shared<ProgramCommandBodies>(platform::notify, images.downloads->stop_token()), images))
      .setup(set_up)
      // Their tasks refer to the application. Shutting down stops the running downloads first, so
      // that quitting does not wait for a slow server.
      .on_exit([images](shell::App&) {
        images.downloads->shutdown();
        images.files->shutdown();
      });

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
