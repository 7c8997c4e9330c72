#include "platform/desktop.h"

#include <gio/gio.h>

#include <memory>
#include <vector>

namespace nimbrel::platform {
namespace {

using Done = std::function<void(std::optional<std::string>)>;

// A notification on its way: the bus it goes out on, from when it is known.
struct PendingNotification {
  Notification notification;
  Done done;
  GDBusConnection* bus = nullptr;
  ~PendingNotification() {
    if (bus) g_object_unref(bus);
  }
};

void finish(std::unique_ptr<PendingNotification> call, GError* error) {
  if (error) {
    call->done(std::string(error->message));
    g_error_free(error);
  } else {
    call->done(std::nullopt);
  }
}

// The variables set by set_own_environment (UI thread only).
std::vector<std::string>& own_environment() {
  static std::vector<std::string> names;
  return names;
}

}  // namespace

void set_own_environment(const char* name, const char* value) {
  if (g_getenv(name)) return;
  g_setenv(name, value, TRUE);
  own_environment().emplace_back(name);
}

std::string escape_notification_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

void open_uri(std::string_view uri, Done done) {
  auto* boxed = new Done(std::move(done));
  // The user's browser is no web view of ours: it draws as the user set it up.
  GAppLaunchContext* context = g_app_launch_context_new();
  for (const auto& name : own_environment()) g_app_launch_context_unsetenv(context, name.c_str());
  g_app_info_launch_default_for_uri_async(
      std::string(uri).c_str(), context, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> done(static_cast<Done*>(data));
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &error)) return (*done)(std::nullopt);
        (*done)(std::string(error ? error->message : "could not open the address"));
        if (error) g_error_free(error);
      },
      boxed);
  g_object_unref(context);
}

namespace {

constexpr const char* kNotifications = "org.freedesktop.Notifications";
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";

// Whether the service now holding the name reads bodies as markup ("body-markup"); unknown until
// asked, and forgotten when that service goes away (UI thread only).
struct ServiceMarkup {
  std::optional<bool> reads_markup;
  guint watch = 0;
};
ServiceMarkup& service_markup() {
  static ServiceMarkup markup;
  return markup;
}

void watch_service(GDBusConnection* bus) {
  if (service_markup().watch) return;
  service_markup().watch = g_bus_watch_name_on_connection(
      bus, kNotifications, G_BUS_NAME_WATCHER_FLAGS_NONE, nullptr,
      [](GDBusConnection*, const gchar*, gpointer) { service_markup().reads_markup.reset(); }, nullptr, nullptr);
}

// An asynchronous call to the notification service (10 s at most).
void call_service(GDBusConnection* bus, const char* method, GVariant* parameters, const GVariantType* reply,
                  GAsyncReadyCallback done, gpointer data) {
  g_dbus_connection_call(bus, kNotifications, kNotificationsPath, kNotifications, method, parameters, reply,
                         G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, done, data);
}

// The Notify arguments (floating), the body escaped only for a service that reads markup: one
// that does not would show the entities.
GVariant* notify_parameters(const Notification& n, bool reads_markup) {
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(n.urgency));
  std::string body = reads_markup ? escape_notification_markup(n.body) : n.body;
  return g_variant_new("(susssasa{sv}i)", n.app_name.c_str(), 0u, "", n.summary.c_str(), body.c_str(), nullptr, &hints,
                       -1);
}

void send_notification(std::unique_ptr<PendingNotification> pending) {
  // A service that cannot say stays as before: markup escaped.
  GVariant* parameters = notify_parameters(pending->notification, service_markup().reads_markup.value_or(true));
  GDBusConnection* bus = pending->bus;  // read before the call takes `pending` over
  call_service(
      bus, "Notify", parameters, G_VARIANT_TYPE("(u)"),
      [](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<PendingNotification> pending(static_cast<PendingNotification*>(data));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
        if (reply) g_variant_unref(reply);
        finish(std::move(pending), error);
      },
      pending.release());
}

// Learns whether the service reads markup, then sends; a service that cannot answer is asked
// again at the next notification.
void ask_capabilities_then_send(std::unique_ptr<PendingNotification> pending) {
  GDBusConnection* bus = pending->bus;  // read before the call takes `pending` over
  call_service(
      bus, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
      [](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<PendingNotification> pending(static_cast<PendingNotification*>(data));
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
        if (reply) {
          g_autofree const gchar** caps = nullptr;
          g_variant_get(reply, "(^a&s)", &caps);
          service_markup().reads_markup = g_strv_contains(caps, "body-markup");
          g_variant_unref(reply);
        }
        send_notification(std::move(pending));
      },
      pending.release());
}

}  // namespace

void notify(const Notification& n, Done done) {
  auto* pending = new PendingNotification{n, std::move(done)};
  // Never block the UI thread: the bus and the calls are all asynchronous.
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<PendingNotification> pending(static_cast<PendingNotification*>(data));
        GError* error = nullptr;
        pending->bus = g_bus_get_finish(result, &error);
        if (!pending->bus) return finish(std::move(pending), error);
        watch_service(pending->bus);
        if (service_markup().reads_markup) return send_notification(std::move(pending));
        ask_capabilities_then_send(std::move(pending));
      },
      pending);
}

}  // namespace nimbrel::platform
