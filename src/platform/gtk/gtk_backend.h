#pragma once
// The GTK 3 + WebKitGTK 4.1 backend. Touched only from the UI thread, except post().
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/memory_warnings.h"
#include "platform/ui_backend.h"

namespace nimbrel::platform::gtk {

class GtkBackend;
class DialogHost;
class DownloadHost;

class GtkWebWindow final : public NativeWindow {
 public:
  GtkWebWindow(GtkBackend& backend, std::string label, GtkWindow* window, WebKitWebView* view, bool resizable);
  ~GtkWebWindow() override;

  const std::string& label() const override { return label_; }
  bool show() override;
  bool hide() override;
  bool unminimize() override;
  bool set_focus() override;
  bool set_always_on_top(bool on) override;
  bool set_decorations(bool on) override;
  bool maximize() override;
  bool set_fullscreen(bool on) override;
  bool set_logical_size(double width, double height) override;
  bool set_logical_position(double x, double y) override;
  bool set_physical_size(std::uint32_t width, std::uint32_t height) override;
  bool set_physical_position(std::int32_t x, std::int32_t y) override;

  bool is_visible() const override;
  bool is_focused() const override;
  bool is_maximized() const override;
  bool is_minimized() const override;
  bool is_fullscreen() const override;
  bool is_decorated() const override;
  bool is_always_on_top() const override { return keep_above_; }
  bool can_place_itself() const override;
  std::pair<std::uint32_t, std::uint32_t> inner_size() const override;
  std::pair<std::uint32_t, std::uint32_t> outer_size() const override;
  std::pair<std::int32_t, std::int32_t> outer_position() const override;
  std::pair<std::int32_t, std::int32_t> inner_position() const override;
  double scale_factor() const override;
  std::optional<Monitor> current_monitor() const override;
  std::optional<std::string> theme() const override;
  std::string url() const override;

  void set_close_handler(std::function<bool()> handler) override { close_handler_ = std::move(handler); }
  void set_event_handler(std::function<void(const WindowEvent&)> handler) override {
    event_handler_ = std::move(handler);
  }
  void deliver(std::uint32_t channel, std::string message_json) override;
  // Sends what deliver() holds now rather than at idle: a reply must not overtake it.
  void flush_deliveries();

  GtkWindow* gtk_window() const { return window_; }
  bool user_resizable() const { return resizable_; }
  void fix_size(int width, int height);
  WebKitWebView* view() const { return view_; }
  void emit(const WindowEvent& event) {
    if (event_handler_) event_handler_(event);
  }
  // When the page in this view last finished loading (a page of ours, not about:blank).
  std::optional<std::chrono::system_clock::time_point> loaded_at;

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static void on_active(GObject*, GParamSpec*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static void on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer);
  static gboolean on_reload(gpointer self);
  static gboolean on_size_check(gpointer self);
  void check_asked_size_soon();
  void size_reached();

  GtkBackend& backend_;
  std::string label_;
  GtkWindow* window_;
  WebKitWebView* view_;
  bool resizable_;
  bool keep_above_ = false;
  std::optional<std::pair<int, int>> asked_position_;  // logical, where the window goes when it is shown
  std::optional<std::pair<int, int>> asked_size_;      // logical, a size set by code not yet reached
  guint size_check_source_ = 0;                        // the timer that asks again for `asked_size_` if it never came
  int size_retries_ = 0;                               // how often `asked_size_` was asked for again
  bool fullscreen_ = false;
  std::pair<std::int32_t, std::int32_t> last_position_{INT32_MIN, INT32_MIN};
  std::pair<std::uint32_t, std::uint32_t> last_size_{0, 0};
  std::string pending_;      // "[channel,message]" entries joined by ','
  guint flush_source_ = 0;   // the idle callback that sends `pending_`, while one is queued
  guint reload_source_ = 0;  // the timer that loads the page again after its process ended
  std::optional<std::chrono::steady_clock::time_point> terminated_at_;  // when the page's process last ended
  bool destroyed_ = false;                                              // GTK destroyed the window itself
  std::function<bool()> close_handler_;
  std::function<void(const WindowEvent&)> event_handler_;
};

class GtkBackend final : public UiBackend {
 public:
  GtkBackend();
  ~GtkBackend() override;

  bool init(std::string& error) override;
  void set_scheme_handler(std::string scheme, SchemeHandler handler) override;
  void add_injected_script(std::string source) override;
  void set_page_call_handler(PageCallHandler handler) override { call_handler_ = std::move(handler); }
  void set_navigation_policy(NavigationPolicy policy) override { policy_ = std::move(policy); }
  void set_default_icon(int width, int height, const unsigned char* rgba) override;
  NativeWindow* create_window(const WindowConfig& config, const std::string& url, std::string& error) override;
  std::vector<Monitor> monitors() const override;
  std::optional<Monitor> primary_monitor() const override;
  void run() override;
  void quit() override;
  void post(std::function<void()> task) override;

  const std::vector<std::unique_ptr<GtkWebWindow>>& windows() const { return windows_; }
  GtkWebWindow* find(std::string_view label) const;
  // Drops a window GTK has destroyed; the wrapper is gone when this returns.
  void forget(GtkWebWindow* window);
  const NavigationPolicy& policy() const { return policy_; }
  std::string theme() const;
  DialogHost& dialogs() const { return *dialogs_; }
  DownloadHost& downloads() const { return *downloads_; }
#ifdef NIMBREL_TEST_HOOKS
  // The paths the pages asked the scheme for, in order: what a page fetched at all.
  std::vector<std::string> served;
#endif

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*, gpointer self);
  static void on_theme_setting(GObject*, GParamSpec*, gpointer self);
  void watch_theme();
  void relieve(memory::MemoryWarning warning);
  void deliver_call(GtkWebWindow* window, JSCValue* message, WebKitScriptMessageReply* reply);

  WebKitWebContext* context_ = nullptr;
  std::unique_ptr<MemoryWarnings> memory_warnings_;
  GMainLoop* loop_ = nullptr;
  std::string scheme_;
  SchemeHandler scheme_handler_;
  std::vector<std::string> scripts_;
  PageCallHandler call_handler_;
  NavigationPolicy policy_;
  GdkPixbuf* icon_ = nullptr;
  std::string last_theme_;
  std::vector<std::unique_ptr<GtkWebWindow>> windows_;
  std::unique_ptr<DialogHost> dialogs_;
  std::unique_ptr<DownloadHost> downloads_;
  std::unique_ptr<class TestControl> test_control_;
};

}  // namespace nimbrel::platform::gtk
