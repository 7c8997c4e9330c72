// The backend itself: the display, window creation, monitors and the event loop.
#include "platform/gtk/gtk_backend.h"

#include <malloc.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "core/config/app_context.h"
#include "platform/desktop.h"
#include "platform/gtk/gtk_dialogs.h"
#include "platform/gtk/gtk_downloads.h"
#include "platform/gtk/gtk_helpers.h"
#include "platform/gtk/test_control.h"

namespace nimbrel::platform::gtk {
namespace {

Rect physical(const GdkRectangle& r, int scale) {
  return {static_cast<std::int32_t>(std::int64_t{r.x} * scale), static_cast<std::int32_t>(std::int64_t{r.y} * scale),
          static_cast<std::uint32_t>(std::max(0, r.width) * scale),
          static_cast<std::uint32_t>(std::max(0, r.height) * scale)};
}

// What GTK and WebKit read from the environment: set before GTK opens the display and before the
// first web context.
void set_toolkit_environment() {
  // WebKit's own memory-pressure monitor reads /proc/meminfo every few seconds here and every web
  // process parses its smaps twice a minute; the desktop's warnings tell us instead.
  set_own_environment("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1");
  // The pages' script heap is a few megabytes: one marking thread collects it in about ten ms, where
  // seven helpers each woke some ten times per collection (two follow each show of the window).
  set_own_environment("JSC_numberOfGCMarkers", "1");
  // Two small pages need no accelerated compositing. Without a GPU it runs on Mesa's software GL and
  // holds some 100 MB more in the web process at rest. (The settings' "never" policy crashes the web
  // process in this WebKit, so the switch is the environment's.)
  set_own_environment("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
#ifdef NIMBREL_FIRST_LOADED_LIBRARY
  // WebKit's processes link the speech voice this program loads first (see CMakeLists.txt):
  // preloaded, it comes first in their search order too.
  set_own_environment("LD_PRELOAD", NIMBREL_FIRST_LOADED_LIBRARY);
#endif
  if (std::string_view(g_getenv("WEBKIT_DISABLE_COMPOSITING_MODE")) == "0") return;
  // Drawn in software, this process has no use for the GL driver, and loading it (Mesa with LLVM)
  // holds some 12 MB of private memory for good. GTK would load it to probe GLX as it opens the
  // display, and WebKit to ask EGL which device node GPU drawing should use: with GPU drawing off, a
  // node that is none answers WebKit without EGL. The web process loads the driver for itself.
  set_own_environment("GDK_GL", "disable");
  set_own_environment("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  set_own_environment("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null");
}

}  // namespace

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

GtkBackend::GtkBackend() = default;

GtkBackend::~GtkBackend() {
  test_control_.reset();
  dialogs_.reset();
  downloads_.reset();
  memory_warnings_.reset();
  windows_.clear();
  if (icon_) g_object_unref(icon_);
  if (context_) g_object_unref(context_);
}

bool GtkBackend::init(std::string& error) {
  set_toolkit_environment();
  // X11 first: the toast window must place itself, which Wayland does not allow. A Wayland-only
  // session still runs, and the toast window then declines its cards (see can_place_itself).
  gdk_set_allowed_backends("x11,wayland");
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = g_getenv("DISPLAY");
    error = "cannot open the X11 display (DISPLAY is \"" + std::string(display ? display : "") + "\")";
    return false;
  }
  context_ = webkit_web_context_new();
  dialogs_ = std::make_unique<DialogHost>(*this);
  downloads_ = std::make_unique<DownloadHost>(*this, context_);
  memory_warnings_ = MemoryWarnings::watch([this](memory::MemoryWarning warning) { relieve(warning); });
  watch_theme();
  return true;
}

void GtkBackend::relieve(memory::MemoryWarning warning) {
  const memory::MemoryRelief relief = memory::relief_for(warning);
  if (relief.trim_heap) malloc_trim(0);
  if (relief.drop_caches)
    webkit_website_data_manager_clear(webkit_web_context_get_website_data_manager(context_),
                                      WEBKIT_WEBSITE_DATA_MEMORY_CACHE, 0, nullptr, nullptr, nullptr);
}

void GtkBackend::add_injected_script(std::string source) { scripts_.push_back(std::move(source)); }

void GtkBackend::set_default_icon(int width, int height, const unsigned char* rgba) {
  if (icon_) g_object_unref(icon_);
  icon_ = gdk_pixbuf_new_from_data(rgba, GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4, nullptr, nullptr);
  gtk_window_set_default_icon(icon_);
}

namespace {

// Only the page's own pixels show: an alpha visual for the window (where the screen has one) and
// a clear view background, so no opaque rectangle stands behind the toast cards.
void make_see_through(GtkWindow* window, WebKitWebView* view) {
  GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
  if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(GTK_WIDGET(window), visual);
  gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);
}

}  // namespace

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
  GObject* view_object = related ? G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                         "user-content-manager", manager, nullptr))
                                 : G_OBJECT(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                                         "user-content-manager", manager, nullptr));
  g_object_unref(manager);
  if (!view_object) {
    error = "could not create the web view of window " + config.label;
    return nullptr;
  }
  WebKitWebView* view = WEBKIT_WEB_VIEW(view_object);
  dialogs_->attach(view);
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Notification sounds play when a message arrives, not after a click.
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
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
  if (config.transparent) make_see_through(window, view);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  auto owned = std::make_unique<GtkWebWindow>(*this, config.label, window, view, config.resizable);
  if (!config.resizable) owned->fix_size(round_half_up(config.width), round_half_up(config.height));
  owned->set_always_on_top(config.always_on_top);
  g_object_set_data(G_OBJECT(webkit_web_view_get_user_content_manager(view)), "nimbrel-window", owned.get());
  webkit_web_view_load_uri(view, url.c_str());
  gtk_widget_show(GTK_WIDGET(view));
  gtk_widget_realize(GTK_WIDGET(window));
  windows_.push_back(std::move(owned));
  return windows_.back().get();
}

std::vector<Monitor> GtkBackend::monitors() const {
#ifdef NIMBREL_TEST_HOOKS
  if (const auto& fake = fake_monitors()) return *fake;
#endif
  std::vector<Monitor> out;
  GdkDisplay* display = gdk_display_get_default();
  int n = display ? gdk_display_get_n_monitors(display) : 0;
  for (int i = 0; i < n; ++i)
    if (GdkMonitor* m = gdk_display_get_monitor(display, i)) out.push_back(describe(m));
  return out;
}

std::optional<Monitor> GtkBackend::primary_monitor() const {
#ifdef NIMBREL_TEST_HOOKS
  if (const auto& fake = fake_monitors()) {
    for (const auto& m : *fake)
      if (m.primary) return m;
    return std::nullopt;
  }
#endif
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

void GtkBackend::forget(GtkWebWindow* window) {
  if (dialogs_) dialogs_->window_gone(window->label());
  std::erase_if(windows_, [window](const auto& w) { return w.get() == window; });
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
