#pragma once
// A UI backend that records what the shell asks of it.
#include <string>
#include <vector>

#include "core/config/app_context.h"
#include "platform/ui_backend.h"

namespace nimbrel::testing {

struct FakeWindow final : platform::NativeWindow {
  std::string name;
  std::vector<std::string>* journal;
  bool show_fails = false;
  std::function<bool()> close_handler;

  FakeWindow(std::string n, std::vector<std::string>* j) : name(std::move(n)), journal(j) {}
  const std::string& label() const override { return name; }
  bool step(const char* what, bool result = true) {
    journal->push_back(name + "." + what);
    return result;
  }
  bool show() override { return step("show", !show_fails); }
  bool hide() override { return step("hide"); }
  bool unminimize() override { return step("unminimize"); }
  bool set_focus() override { return step("focus"); }
  void set_close_handler(std::function<bool()> h) override { close_handler = std::move(h); }
};

struct FakeBackend final : platform::UiBackend {
  std::vector<std::string> journal;
  std::vector<std::unique_ptr<FakeWindow>> windows;
  std::vector<std::function<void()>> posted;
  platform::SchemeHandler scheme;
  bool init_fails = false;
  std::string fail_window;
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
  void set_page_call_handler(platform::PageCallHandler) override {}
  void set_default_icon(int w, int h, const unsigned char*) override {
    journal.push_back("icon " + std::to_string(w) + "x" + std::to_string(h));
  }
  platform::NativeWindow* create_window(const WindowConfig& c, const std::string& url, std::string& error) override {
    if (c.label == fail_window) {
      error = "window " + c.label + " broke";
      return nullptr;
    }
    journal.push_back("window " + c.label + " " + url);
    windows.push_back(std::make_unique<FakeWindow>(c.label, &journal));
    return windows.back().get();
  }
  void run() override {
    journal.push_back("run");
    if (while_running) while_running(*this);
  }
  void quit() override { journal.push_back("quit"); }
  void post(std::function<void()> task) override { posted.push_back(std::move(task)); }
};

}  // namespace nimbrel::testing
