// One program window: a GTK top-level holding a web view.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>

#include "platform/gtk/gtk_backend.h"
#include "platform/gtk/gtk_downloads.h"
#include "platform/gtk/gtk_helpers.h"
#include "platform/gtk/test_control.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace nimbrel::platform::gtk {

namespace {
// How long a window manager may take to give a window the size asked for, and how often the size
// is asked for again when it never comes.
constexpr guint kSizeCheckMs = 100;
constexpr int kSizeRetries = 3;

constexpr auto kSizeHints = GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE);

// Hints that admit one size only.
GdkGeometry exact_size(int width, int height) {
  GdkGeometry hints{};
  hints.min_width = hints.max_width = width;
  hints.min_height = hints.max_height = height;
  return hints;
}
// What WebKit's own context menu may keep: editing and copying. Back, Forward, Reload and the rest
// would treat the program's pages as a browser's (a reloaded toast page drops its cards).
bool kept_in_context_menu(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
    case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
    case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
    case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
    case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
    case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
    case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
    case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI: return true;
    default: return false;
  }
}
}  // namespace

GtkWebWindow::GtkWebWindow(GtkBackend& backend, std::string label, GtkWindow* window, WebKitWebView* view,
                           bool resizable)
    : backend_(backend), label_(std::move(label)), window_(window), view_(view), resizable_(resizable) {
  // Our own reference: the view must outlive a window GTK destroys while we still disconnect from it.
  g_object_ref(view_);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "notify::is-active", G_CALLBACK(on_active), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_process_terminated), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
}

GtkWebWindow::~GtkWebWindow() {
  if (flush_source_) g_source_remove(flush_source_);
  if (size_check_source_) g_source_remove(size_check_source_);
  if (reload_source_) g_source_remove(reload_source_);
  // Page calls still on their way find no window to answer for.
  g_object_set_data(G_OBJECT(webkit_web_view_get_user_content_manager(view_)), "nimbrel-window", nullptr);
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  if (!destroyed_) gtk_widget_destroy(GTK_WIDGET(window_));
  g_object_unref(view_);
}

bool GtkWebWindow::show() {
  const bool was_visible = gtk_widget_get_visible(GTK_WIDGET(window_));
  gtk_widget_show_all(GTK_WIDGET(window_));
  // A window manager places a window anew when it is mapped; a position asked for while the
  // window was hidden is asked for again once it is up.
  if (!was_visible && asked_position_) gtk_window_move(window_, asked_position_->first, asked_position_->second);
  if (!was_visible && asked_size_) check_asked_size_soon();
  return gtk_widget_get_visible(GTK_WIDGET(window_));
}

bool GtkWebWindow::hide() {
  // Shown again, the window goes back where it was left rather than where code last put it; code
  // that places a hidden window before showing it (the toast) asks anew. A maximized window is
  // maximized again by GTK when it is mapped, and its place is the window manager's.
  if (gtk_widget_get_mapped(GTK_WIDGET(window_))) {
    if (gtk_window_is_maximized(window_) || fullscreen_) {
      asked_position_.reset();
    } else {
      int x = 0, y = 0;
      gtk_window_get_position(window_, &x, &y);
      asked_position_ = {x, y};
    }
  }
  gtk_widget_hide(GTK_WIDGET(window_));
  return !gtk_widget_get_visible(GTK_WIDGET(window_));
}

bool GtkWebWindow::unminimize() {
  gtk_window_deiconify(window_);
  return true;
}

bool GtkWebWindow::set_focus() {
  if (!gtk_widget_get_visible(GTK_WIDGET(window_))) return false;
  gtk_window_present(window_);
  return true;
}

bool GtkWebWindow::set_always_on_top(bool on) {
  keep_above_ = on;
  gtk_window_set_keep_above(window_, on);
  return true;
}

bool GtkWebWindow::set_decorations(bool on) {
  gtk_window_set_decorated(window_, on);
  return static_cast<bool>(gtk_window_get_decorated(window_)) == on;
}

bool GtkWebWindow::maximize() {
  gtk_window_maximize(window_);
  return true;
}

bool GtkWebWindow::set_fullscreen(bool on) {
  if (on) gtk_window_fullscreen(window_);
  else gtk_window_unfullscreen(window_);
  return true;
}

bool GtkWebWindow::set_logical_size(double width, double height) {
  if (!(width >= 1 && height >= 1) || width > G_MAXINT / 2 || height > G_MAXINT / 2) return false;
  int w = round_half_up(width), h = round_half_up(height);
  // A window the user cannot resize takes its content's size, so the view asks for it.
  if (!resizable_) {
    // The hints span the old and the new size until the window has the new one: a window
    // manager that meets the resize before the new hints would otherwise keep the old size.
    int old_w = 0, old_h = 0;
    gtk_window_get_size(window_, &old_w, &old_h);
    GdkGeometry hints{};
    hints.min_width = std::min(old_w, w);
    hints.max_width = std::max(old_w, w);
    hints.min_height = std::min(old_h, h);
    hints.max_height = std::max(old_h, h);
    gtk_window_set_geometry_hints(window_, nullptr, &hints, kSizeHints);
    asked_size_ = {w, h};
    size_retries_ = 0;
    check_asked_size_soon();
  }
  gtk_window_resize(window_, w, h);
  return true;
}

// GTK can hold back a resize asked for while it waits for the window manager to answer an earlier
// request (a map, a move), and wait for ever when no answer comes: the window would keep its old
// size. So the size is checked a little later and, if it never came, asked for again.
void GtkWebWindow::check_asked_size_soon() {
  if (size_check_source_) g_source_remove(size_check_source_);
  size_check_source_ = g_timeout_add(kSizeCheckMs, on_size_check, this);
}

gboolean GtkWebWindow::on_size_check(gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  w->size_check_source_ = 0;
  // A hidden window is checked again when it is shown; a window manager that keeps refusing the
  // size is not asked for ever.
  if (!w->asked_size_ || !gtk_widget_get_mapped(GTK_WIDGET(w->window_)) || w->size_retries_ >= kSizeRetries)
    return G_SOURCE_REMOVE;
  const auto [width, height] = *w->asked_size_;
  int current_width = 0, current_height = 0;
  gtk_window_get_size(w->window_, &current_width, &current_height);
  if (current_width == width && current_height == height) {  // it had that size already
    w->size_reached();
    return G_SOURCE_REMOVE;
  }
  ++w->size_retries_;
  // Past GTK, which would hold this request back too: the window manager's answer also ends the
  // wait GTK is stuck in.
  w->fix_size(width, height);
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(w->window_));
  const GdkGeometry hints = exact_size(width, height);
  gdk_window_set_geometry_hints(window, &hints, kSizeHints);
  gdk_window_resize(window, width, height);
  w->check_asked_size_soon();
  return G_SOURCE_REMOVE;
}

// Once the window has the size asked for, the user may not change it.
void GtkWebWindow::size_reached() {
  fix_size(asked_size_->first, asked_size_->second);
  asked_size_.reset();
  if (size_check_source_) g_source_remove(std::exchange(size_check_source_, 0));
}

void GtkWebWindow::fix_size(int width, int height) {
  // A GTK window made non-resizable takes its content's size and ignores resizes from code; one
  // whose minimum and maximum agree can be sized by us and not by the user.
  GdkGeometry hints = exact_size(width, height);
  gtk_window_set_geometry_hints(window_, nullptr, &hints, kSizeHints);
}

bool GtkWebWindow::set_logical_position(double x, double y) {
  if (!(std::abs(x) < G_MAXINT / 2 && std::abs(y) < G_MAXINT / 2)) return false;
  asked_position_ = {round_half_up(x), round_half_up(y)};
  gtk_window_move(window_, asked_position_->first, asked_position_->second);
  return true;
}

bool GtkWebWindow::set_physical_size(std::uint32_t width, std::uint32_t height) {
  double scale = scale_factor();
  return set_logical_size(width / scale, height / scale);
}

bool GtkWebWindow::set_physical_position(std::int32_t x, std::int32_t y) {
  double scale = scale_factor();
  return set_logical_position(x / scale, y / scale);
}

bool GtkWebWindow::is_visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)); }
bool GtkWebWindow::is_focused() const { return gtk_window_is_active(window_); }
bool GtkWebWindow::is_maximized() const { return gtk_window_is_maximized(window_); }
bool GtkWebWindow::is_fullscreen() const { return fullscreen_; }
bool GtkWebWindow::is_decorated() const { return gtk_window_get_decorated(window_); }

bool GtkWebWindow::can_place_itself() const {
#ifdef GDK_WINDOWING_X11
  return GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window_)));
#else
  return false;
#endif
}

bool GtkWebWindow::is_minimized() const {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  return gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED);
}

std::pair<std::uint32_t, std::uint32_t> GtkWebWindow::inner_size() const {
  int w = 0, h = 0;
  gtk_window_get_size(window_, &w, &h);
  auto scale = static_cast<std::uint32_t>(gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
  return {static_cast<std::uint32_t>(std::max(0, w)) * scale, static_cast<std::uint32_t>(std::max(0, h)) * scale};
}

std::pair<std::uint32_t, std::uint32_t> GtkWebWindow::outer_size() const {
  // The frame the window manager draws around the client area counts.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!gdk) return inner_size();
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk, &frame);
  auto scale = static_cast<std::uint32_t>(gtk_widget_get_scale_factor(GTK_WIDGET(window_)));
  auto inner = inner_size();
  auto w = std::max(static_cast<std::uint32_t>(std::max(0, frame.width)) * scale, inner.first);
  auto h = std::max(static_cast<std::uint32_t>(std::max(0, frame.height)) * scale, inner.second);
  return {w, h};
}

std::pair<std::int32_t, std::int32_t> GtkWebWindow::outer_position() const {
  int x = 0, y = 0;
  gtk_window_get_position(window_, &x, &y);
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  return {x * scale, y * scale};
}

std::pair<std::int32_t, std::int32_t> GtkWebWindow::inner_position() const {
  // Where the client area starts on the desktop, inside any frame.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  if (!gdk) return outer_position();
  int x = 0, y = 0;
  gdk_window_get_origin(gdk, &x, &y);
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  return {x * scale, y * scale};
}

double GtkWebWindow::scale_factor() const { return gtk_widget_get_scale_factor(GTK_WIDGET(window_)); }

std::optional<Monitor> GtkWebWindow::current_monitor() const {
#ifdef NIMBREL_TEST_HOOKS
  if (const auto& fake = fake_monitors()) {
    // The one holding the window's top-left corner, as the display would say.
    auto [x, y] = outer_position();
    for (const auto& m : *fake)
      if (x >= m.geometry.x && x < m.geometry.x + static_cast<std::int64_t>(m.geometry.width) && y >= m.geometry.y &&
          y < m.geometry.y + static_cast<std::int64_t>(m.geometry.height))
        return m;
    return fake->empty() ? std::nullopt : std::optional<Monitor>(fake->front());
  }
#endif
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* m = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
  if (!m) return std::nullopt;
  return describe(m);
}

std::optional<std::string> GtkWebWindow::theme() const { return backend_.theme(); }

std::string GtkWebWindow::url() const {
  const char* uri = webkit_web_view_get_uri(view_);
  return uri ? uri : "";
}

void GtkWebWindow::deliver(std::uint32_t channel, std::string message_json) {
  // Messages sent in one turn of the loop reach the page in one call, in order.
  if (!pending_.empty()) pending_ += ',';
  pending_ += '[' + std::to_string(channel) + ',' + message_json + ']';
  if (flush_source_) return;
  flush_source_ = g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer self) -> gboolean {
        auto* w = static_cast<GtkWebWindow*>(self);
        w->flush_source_ = 0;  // this source ends as it returns
        w->flush_deliveries();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void GtkWebWindow::flush_deliveries() {
  if (flush_source_) g_source_remove(std::exchange(flush_source_, 0));
  if (pending_.empty()) return;
  std::string batch = '[' + pending_ + ']';
  pending_.clear();
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "batch", "s", batch.c_str());
  webkit_web_view_call_async_javascript_function(view_, "window.__nimbrelIpc?.deliver(batch)", -1,
                                                 g_variant_dict_end(&args), nullptr, nullptr, nullptr, nullptr,
                                                 nullptr);
}

gboolean GtkWebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  w->emit({WindowEvent::Kind::close_requested});
  bool allow = !w->close_handler_ || w->close_handler_();
  return allow ? FALSE : TRUE;
}

void GtkWebWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  w->destroyed_ = true;
  w->emit({WindowEvent::Kind::destroyed});
  w->backend_.forget(w);  // deletes w
}

gboolean GtkWebWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  if (w->asked_size_ && event->width == w->asked_size_->first && event->height == w->asked_size_->second)
    w->size_reached();
  // A window being hidden is handed back to the root window by the window manager and reports
  // the origin: it has not moved.
  if (!gtk_widget_get_mapped(GTK_WIDGET(w->window_))) return FALSE;
  auto position = w->outer_position();
  auto size = w->inner_size();
  if (position != w->last_position_) {
    w->last_position_ = position;
    w->emit({WindowEvent::Kind::moved, false, position.first, position.second});
  }
  if (size != w->last_size_) {
    w->last_size_ = size;
    WindowEvent e{WindowEvent::Kind::resized};
    e.width = size.first;
    e.height = size.second;
    w->emit(e);
  }
  return FALSE;
}

gboolean GtkWebWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  static_cast<GtkWebWindow*>(self)->fullscreen_ = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

void GtkWebWindow::on_active(GObject*, GParamSpec*, gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  w->emit({WindowEvent::Kind::focus_changed, static_cast<bool>(gtk_window_is_active(w->window_))});
}

void GtkWebWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  // Committed, not started: a navigation that turns into a download (the page's own data, or an
  // image dropped from the other window) starts a load that never replaces the page, which must
  // keep its listeners, handles and stream.
  if (event == WEBKIT_LOAD_COMMITTED) {
    w->pending_.clear();  // meant for the page that has gone
    w->emit({WindowEvent::Kind::page_loading});
  }
  if (event != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (uri && !g_str_has_prefix(uri, "about:")) w->loaded_at = std::chrono::system_clock::now();
}

// The pages' process ended under them (killed for memory, or a crash): both windows would stay
// blank, and a toast window on screen would stay there with no page to hide it. The page is loaded
// again, which starts a new process; a process that keeps ending is given a few seconds between tries.
void GtkWebWindow::on_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || w->reload_source_) return;
  const auto now = std::chrono::steady_clock::now();
  const bool again = w->terminated_at_ && now - *w->terminated_at_ < std::chrono::seconds(10);
  w->terminated_at_ = now;
  std::fprintf(stderr, "the %s page's process ended (%s); loading the page again\n", w->label_.c_str(),
               reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "memory limit" : "crash");
  w->reload_source_ = g_timeout_add(again ? 5000 : 0, on_reload, w);
}

gboolean GtkWebWindow::on_reload(gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  w->reload_source_ = 0;
  webkit_web_view_reload(w->view_);
  return G_SOURCE_REMOVE;
}

gboolean GtkWebWindow::on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // A page's own blob: and data: documents are saved as files, never shown in its place.
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(WEBKIT_RESPONSE_POLICY_DECISION(decision));
    std::string_view target = webkit_uri_request_get_uri(request);
    if (!target.starts_with("blob:") && !target.starts_with("data:")) return FALSE;
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::string_view uri = webkit_uri_request_get_uri(request);
  const NavigationPolicy& policy = w->backend_.policy();
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // The program's windows never load foreign pages; a new-window request goes to the browser.
    webkit_policy_decision_ignore(decision);
    if (policy.open_external && webkit_navigation_action_is_user_gesture(action)) policy.open_external(uri);
    return TRUE;
  }
  if (policy.allow_in_view && !policy.allow_in_view(uri) && !page_may_save(w->backend_, view, uri)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

gboolean GtkWebWindow::on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                       gpointer) {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* i = items; i; i = i->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(i->data);
    if (webkit_context_menu_item_is_separator(item) ||
        !kept_in_context_menu(webkit_context_menu_item_get_stock_action(item)))
      webkit_context_menu_remove(menu, item);
  }
  g_list_free(items);
  return webkit_context_menu_get_n_items(menu) == 0;  // nothing left: no menu at all
}

GtkWidget* GtkWebWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  if (w->backend_.policy().open_external) w->backend_.policy().open_external(webkit_uri_request_get_uri(request));
  return nullptr;
}

}  // namespace nimbrel::platform::gtk
