#pragma once
#include "shell/app.h"

namespace nimbrel {

// The program: registers the facilities, builds the application context and runs the event loop.
// Does not return; the process ends with the exit code that was requested.
[[noreturn]] void run();

platform::NativeWindow* main_window(const shell::App& app);
// Show, unminimize, focus; each step runs whatever the previous one did.
void show_main_window(shell::App& app);
void handle_second_launch(shell::App& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace nimbrel
