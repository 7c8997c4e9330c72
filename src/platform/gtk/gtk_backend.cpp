#include "platform/gtk/gtk_backend.h"

#include <libsoup/soup.h>

#include <cmath>
#include <memory>

#include "core/config/app_context.h"
#include "platform/gtk/test_control.h"

namespace nimbrel::platform::gtk {
namespace {

int px(double logical) { return static_cast<int>(std::lround(logical)); }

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

GtkWebWindow::GtkWebWindow(std::string label, GtkWindow* window, WebKitWebView* view)
    : label_(std::move(label)), window_(window), view_(view) {
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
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

void GtkWebWindow::set_keep_above(bool on) {
  keep_above_ = on;
  gtk_window_set_keep_above(window_, on);
}

gboolean GtkWebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<GtkWebWindow*>(self);
  bool allow = !w->close_handler_ || w->close_handler_();
  return allow ? FALSE : TRUE;
}

void GtkWebWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (uri && !g_str_has_prefix(uri, "about:"))
    static_cast<GtkWebWindow*>(self)->loaded_at = std::chrono::system_clock::now();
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
    error = "cannot open the X11 display (DISPLAY is \"" + std::string(g_getenv("DISPLAY") ? g_getenv("DISPLAY") : "") +
            "\")";
    return false;
  }
  context_ = webkit_web_context_new();
  return true;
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

  auto* body = new std::string(std::move(r.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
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
      related ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", manager, nullptr))
              : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", manager, nullptr));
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
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, config.skip_taskbar);
  if (!config.focus) {
    gtk_window_set_focus_on_map(window, FALSE);
    gtk_window_set_accept_focus(window, FALSE);
  }
  if (!config.decorations && config.always_on_top && config.skip_taskbar)
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
  if (config.resizable) {
    gtk_window_set_default_size(window, px(config.width), px(config.height));
  } else {
    // A window the user cannot resize takes its content's size, so the view asks for it.
    gtk_widget_set_size_request(GTK_WIDGET(view), px(config.width), px(config.height));
  }
  if (config.min_width || config.min_height) {
    GdkGeometry hints{};
    hints.min_width = px(config.min_width.value_or(0));
    hints.min_height = px(config.min_height.value_or(0));
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (config.x && config.y) gtk_window_move(window, px(*config.x), px(*config.y));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  auto owned = std::make_unique<GtkWebWindow>(config.label, window, view);
  owned->set_keep_above(config.always_on_top);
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

}  // namespace nimbrel::platform

std::unique_ptr<nimbrel::platform::UiBackend> nimbrel::platform::make_gtk_backend() {
  return std::make_unique<gtk::GtkBackend>();
}
