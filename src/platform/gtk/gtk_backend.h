#pragma once
// The GTK 3 + WebKitGTK 4.1 backend. Touched only from the UI thread, except post().
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui_backend.h"

namespace nimbrel::platform::gtk {

class GtkWebWindow final : public NativeWindow {
 public:
  GtkWebWindow(std::string label, GtkWindow* window, WebKitWebView* view);
  ~GtkWebWindow() override;

  const std::string& label() const override { return label_; }
  bool show() override;
  bool hide() override;
  bool unminimize() override;
  bool set_focus() override;
  void set_close_handler(std::function<bool()> handler) override { close_handler_ = std::move(handler); }

  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* view() const { return view_; }
  bool keep_above() const { return keep_above_; }
  void set_keep_above(bool on);
  // When the page in this view last finished loading (a page of ours, not about:blank).
  std::optional<std::chrono::system_clock::time_point> loaded_at;

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);

  std::string label_;
  GtkWindow* window_;
  WebKitWebView* view_;
  bool keep_above_ = false;
  std::function<bool()> close_handler_;
};

class GtkBackend final : public UiBackend {
 public:
  GtkBackend();
  ~GtkBackend() override;

  bool init(std::string& error) override;
  void set_scheme_handler(std::string scheme, SchemeHandler handler) override;
  void add_injected_script(std::string source) override;
  void set_page_call_handler(PageCallHandler handler) override { call_handler_ = std::move(handler); }
  void set_default_icon(int width, int height, const unsigned char* rgba) override;
  NativeWindow* create_window(const WindowConfig& config, const std::string& url, std::string& error) override;
  void run() override;
  void quit() override;
  void post(std::function<void()> task) override;

  const std::vector<std::unique_ptr<GtkWebWindow>>& windows() const { return windows_; }
  GtkWebWindow* find(std::string_view label) const;

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer self);
  void deliver_call(GtkWebWindow* window, JSCValue* message, WebKitScriptMessageReply* reply);

  WebKitWebContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::string scheme_;
  SchemeHandler scheme_handler_;
  std::vector<std::string> scripts_;
  PageCallHandler call_handler_;
  GdkPixbuf* icon_ = nullptr;
  std::vector<std::unique_ptr<GtkWebWindow>> windows_;
  std::unique_ptr<class TestControl> test_control_;
};

}  // namespace nimbrel::platform::gtk
