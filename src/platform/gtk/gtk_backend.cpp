#include "platform/gtk/gtk_backend.h"

#include <libsoup/soup.h>

#include <cmath>
#include <memory>

#include "core/config/app_context.h"
#include "platform/gtk/test_control.h"

namespace nimbrel::platform::gtk {
namespace {

// Logical pixels from the page may be fractional; halves round up.
int round_half_up(double v) { return static_cast<int>(std::floor(v + 0.5)); }

std::string origin_of(const char* uri) {
  if (!uri) return {};
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
  if (!parsed) return {};
  std::string origin = g_uri_get_scheme(parsed);
  origin += "://";
  if (const char* host = g_uri_get_host(parsed)) origin += host;
  if (int port = g_uri_get_port(parsed); port > 0) origin += ":" + std::to_string(port);
  g_uri_unref(parsed);
  return origin;
}

Rect physical(const GdkRectangle& r, int scale) {
  return {static_cast<std::int32_t>(std::int64_t{r.x} * scale), static_cast<std::int32_t>(std::int64_t{r.y} * scale),
          static_cast<std::uint32_t>(std::max(0, r.width) * scale),
          static_cast<std::uint32_t>(std::max(0, r.height) * scale)};
}

Monitor describe(GdkMonitor* m) {
  Monitor out;
  int scale = gdk_monitor_get_scale_factor(m);
  GdkRectangle geometry, work;
  gdk_monitor_get_geometry(m, &geometry);
  gdk_monitor_get_workarea(m, &work);
  out.geometry = physical(geometry, scale);
  out.work_area = physical(work, scale);
  out.scale_factor = scale;
  out.primary = gdk_monitor_is_primary(m);
  if (const char* model = gdk_monitor_get_model(m); model && *model) out.name = model;
  return out;
}

// A reply to a page call, answered at most once.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
};

}  // namespace

GtkWebWindow::GtkWebWindow(GtkBackend& backend, std::string label, GtkWindow* window, WebKitWebView* view,
                           bool resizable)
    : backend_(backend), label_(std::move(label)), window_(window), view_(view), resizable_(resizable) {
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "notify::is-active", G_CALLBACK(on_active), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
}

GtkWebWindow::~GtkWebWindow() {
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  gtk_widget_destroy(GTK_WIDGET(window_));
}

bool GtkWebWindow::show() {
  gtk_widget_show_all(GTK_WIDGET(window_));
  return true;
}

bool GtkWebWindow::hide() {
  gtk_widget_hide(GTK_WIDGET(window_));
  return true;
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
  return true;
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
  int w = std::max(1, round_half_up(width)), h = std::max(1, round_half_up(height));
  // A window the user cannot resize takes its content's size, so the view asks for it.
  if (!resizable_) fix_size(w, h);
  gtk_window_resize(window_, w, h);
  return true;
}

void GtkWebWindow::fix_size(int width, int height) {
  // A GTK window made non-resizable takes its content's size and ignores resizes from code; one
  // whose minimum and maximum agree can be sized by us and not by the user.
  GdkGeometry hints{};
  hints.min_width = hints.max_width = width;
  hints.min_height = hints.max_height = height;
  gtk_window_set_geometry_hints(window_, nullptr, &hints, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

bool GtkWebWindow::set_logical_position(double x, double y) {
  gtk_window_move(window_, round_half_up(x), round_half_up(y));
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

std::pair<std::int32_t, std::int32_t> GtkWebWindow::outer_position() const {
  int x = 0, y = 0;
  gtk_window_get_position(window_, &x, &y);
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
  return {x * scale, y * scale};
}

double GtkWebWindow::scale_factor() const { return gtk_widget_get_scale_factor(GTK_WIDGET(window_)); }

std::optional<Monitor> GtkWebWindow::current_monitor() const {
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
  if (flush_scheduled_) return;
  flush_scheduled_ = true;
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer self) -> gboolean {
        static_cast<GtkWebWindow*>(self)->flush_deliveries();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void GtkWebWindow::flush_deliveries() {
  flush_scheduled_ = false;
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

gboolean GtkWebWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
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
  if (event == WEBKIT_LOAD_STARTED) {
    w->pending_.clear();  // meant for the page that is going away
    w->emit({WindowEvent::Kind::page_loading});
  }
  if (event != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (uri && !g_str_has_prefix(uri, "about:")) w->loaded_at = std::chrono::system_clock::now();
}

gboolean GtkWebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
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
  if (policy.allow_in_view && !policy.allow_in_view(uri)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

GtkWidget* GtkWebWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  if (w->backend_.policy().open_external) w->backend_.policy().open_external(webkit_uri_request_get_uri(request));
  return nullptr;
}

GtkBackend::GtkBackend() = default;

GtkBackend::~GtkBackend() {
  test_control_.reset();
  windows_.clear();
  if (icon_) g_object_unref(icon_);
  if (context_) g_object_unref(context_);
}

bool GtkBackend::init(std::string& error) {
  // Windows must place themselves (the toast window does), which Wayland does not allow.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    error = "cannot open the X11 display (DISPLAY is \"" + std::string(display ? display : "") + "\")";
    return false;
  }
  context_ = webkit_web_context_new();
  last_theme_ = theme();
  GtkSettings* settings = gtk_settings_get_default();
  g_signal_connect(settings, "notify::gtk-theme-name", G_CALLBACK(on_theme_setting), this);
  g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(on_theme_setting), this);
  return true;
}

std::string GtkBackend::theme() const {
  GtkSettings* settings = gtk_settings_get_default();
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  bool dark = prefer_dark;
  if (name) {
    gchar* lower = g_ascii_strdown(name, -1);
    dark = dark || g_str_has_suffix(lower, "-dark") || g_str_has_suffix(lower, ":dark");
    g_free(lower);
    g_free(name);
  }
  return dark ? "dark" : "light";
}

void GtkBackend::on_theme_setting(GObject*, GParamSpec*, gpointer self) {
  auto* backend = static_cast<GtkBackend*>(self);
  std::string now = backend->theme();
  if (now == backend->last_theme_) return;
  backend->last_theme_ = now;
  for (const auto& w : backend->windows_) {
    WindowEvent e{WindowEvent::Kind::theme_changed};
    e.text = now;
    w->emit(e);
  }
}

void GtkBackend::set_scheme_handler(std::string scheme, SchemeHandler handler) {
  scheme_ = std::move(scheme);
  scheme_handler_ = std::move(handler);
  webkit_web_context_register_uri_scheme(context_, scheme_.c_str(), on_scheme_request, this, nullptr);
  auto* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme_.c_str());
  // Module scripts load with crossorigin, which needs CORS on the scheme.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme_.c_str());
}

void GtkBackend::add_injected_script(std::string source) { scripts_.push_back(std::move(source)); }

void GtkBackend::set_default_icon(int width, int height, const unsigned char* rgba) {
  if (icon_) g_object_unref(icon_);
  icon_ = gdk_pixbuf_new_from_data(rgba, GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4, nullptr, nullptr);
  gtk_window_set_default_icon(icon_);
}

void GtkBackend::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* backend = static_cast<GtkBackend*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
  SchemeResponse r;
  if (parsed && g_strcmp0(g_uri_get_host(parsed), "localhost") == 0) {
    r = backend->scheme_handler_(g_uri_get_path(parsed));
  } else {
    r.status = 404;
    r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    r.body = "Not found";
  }
  if (parsed) g_uri_unref(parsed);

  GBytes* bytes = nullptr;
  if (!r.shared_body.empty()) {  // no copy: the web view holds the owner while it reads
    auto* owner = new std::shared_ptr<const void>(std::move(r.shared_owner));
    bytes = g_bytes_new_with_free_func(r.shared_body.data(), r.shared_body.size(),
                                       [](gpointer p) { delete static_cast<std::shared_ptr<const void>*>(p); }, owner);
  } else {
    auto* body = new std::string(std::move(r.body));
    bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                       [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  }
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, r.status, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : r.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean GtkBackend::on_script_message(WebKitUserContentManager* manager, JSCValue* message,
                                       WebKitScriptMessageReply* reply, gpointer self) {
  auto* backend = static_cast<GtkBackend*>(self);
  auto* window = static_cast<GtkWebWindow*>(g_object_get_data(G_OBJECT(manager), "nimbrel-window"));
  if (!window) return FALSE;
  backend->deliver_call(window, message, reply);
  return TRUE;
}

void GtkBackend::deliver_call(GtkWebWindow* window, JSCValue* message, WebKitScriptMessageReply* reply) {
  auto pending = std::make_shared<std::unique_ptr<PendingReply>>(
      std::make_unique<PendingReply>(reply, jsc_value_get_context(message)));
  PageCall call;
  call.label = window->label();
  call.origin = origin_of(webkit_web_view_get_uri(window->view()));
  if (jsc_value_is_string(message)) {
    char* text = jsc_value_to_string(message);
    call.message_json = text;
    g_free(text);
  }
  call.resolve = [pending](std::string json) {
    if (!*pending) return;
    JSCValue* value = jsc_value_new_from_json((*pending)->context, json.c_str());
    if (!value) value = jsc_value_new_null((*pending)->context);
    webkit_script_message_reply_return_value((*pending)->reply, value);
    g_object_unref(value);
    pending->reset();
  };
  call.reject = [pending](std::string error) {
    if (!*pending) return;
    webkit_script_message_reply_return_error_message((*pending)->reply, error.c_str());
    pending->reset();
  };
  if (!call_handler_) {
    call.reject("no command handler");
    return;
  }
  call_handler_(std::move(call));
}

NativeWindow* GtkBackend::create_window(const WindowConfig& config, const std::string& url, std::string& error) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  for (const auto& source : scripts_) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
  }
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "nimbrel", nullptr);
  g_signal_connect(manager, "script-message-with-reply-received::nimbrel", G_CALLBACK(on_script_message), this);

  // Later views share the first one's web process.
  WebKitWebView* related = windows_.empty() ? nullptr : windows_.front()->view();
  GObject* view_object =
      related ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", manager,
                                      nullptr))
              : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", manager,
                                      nullptr));
  g_object_unref(manager);
  if (!view_object) {
    error = "could not create the web view of window " + config.label;
    return nullptr;
  }
  WebKitWebView* view = WEBKIT_WEB_VIEW(view_object);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
#if defined(NIMBREL_TEST_HOOKS) || defined(NIMBREL_DEV_SERVER)
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif

  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, config.skip_taskbar);
  if (!config.focus) {
    gtk_window_set_focus_on_map(window, FALSE);
    gtk_window_set_accept_focus(window, FALSE);
  }
  if (!config.decorations && config.always_on_top && config.skip_taskbar)
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
  gtk_window_set_default_size(window, round_half_up(config.width), round_half_up(config.height));
  if (config.min_width || config.min_height) {
    GdkGeometry hints{};
    hints.min_width = round_half_up(config.min_width.value_or(0));
    hints.min_height = round_half_up(config.min_height.value_or(0));
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (config.x && config.y) gtk_window_move(window, round_half_up(*config.x), round_half_up(*config.y));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  auto owned = std::make_unique<GtkWebWindow>(*this, config.label, window, view, config.resizable);
  if (!config.resizable) owned->fix_size(round_half_up(config.width), round_half_up(config.height));
  owned->set_always_on_top(config.always_on_top);
  g_object_set_data(G_OBJECT(webkit_web_view_get_user_content_manager(view)), "nimbrel-window", owned.get());
  webkit_web_view_load_uri(view, url.c_str());
  if (config.visible) {
    owned->show();
    if (config.focus) gtk_window_present(window);
  } else {
    gtk_widget_show(GTK_WIDGET(view));
    gtk_widget_realize(GTK_WIDGET(window));
  }
  windows_.push_back(std::move(owned));
  return windows_.back().get();
}

std::vector<Monitor> GtkBackend::monitors() const {
  std::vector<Monitor> out;
  GdkDisplay* display = gdk_display_get_default();
  int n = display ? gdk_display_get_n_monitors(display) : 0;
  for (int i = 0; i < n; ++i)
    if (GdkMonitor* m = gdk_display_get_monitor(display, i)) out.push_back(describe(m));
  return out;
}

std::optional<Monitor> GtkBackend::primary_monitor() const {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* m = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!m) return std::nullopt;
  return describe(m);
}

GtkWebWindow* GtkBackend::find(std::string_view label) const {
  for (const auto& w : windows_)
    if (w->label() == label) return w.get();
  return nullptr;
}

void GtkBackend::run() {
#ifdef NIMBREL_TEST_HOOKS
  test_control_ = TestControl::start(*this);
#endif
  loop_ = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop_);
  g_main_loop_unref(loop_);
  loop_ = nullptr;
}

void GtkBackend::quit() {
  if (loop_) g_main_loop_quit(loop_);
}

void GtkBackend::post(std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  // Always queued, also from the UI thread, so a task never runs inside its poster.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace nimbrel::platform::gtk

std::unique_ptr<nimbrel::platform::UiBackend> nimbrel::platform::make_gtk_backend() {
  return std::make_unique<gtk::GtkBackend>();
}
