#include "platform/desktop.h"

#include <gio/gio.h>

#include <memory>
#include <vector>

namespace nimbrel::platform {
namespace {

using Done = std::function<void(std::optional<std::string>)>;

struct NotifyCall {
  GVariant* parameters;  // floating until sent
  Done done;
};

void finish(std::unique_ptr<NotifyCall> call, GError* error) {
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

void notify(const Notification& n, Done done) {
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(n.urgency));
  std::string body = escape_notification_markup(n.body);
  GVariant* parameters = g_variant_new("(susssasa{sv}i)", n.app_name.c_str(), 0u, "", n.summary.c_str(), body.c_str(),
                                       nullptr, &hints, -1);
  auto* call = new NotifyCall{g_variant_ref_sink(parameters), std::move(done)};
  // Never block the UI thread: the bus and the call are both asynchronous.
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<NotifyCall> call(static_cast<NotifyCall*>(data));
        GError* error = nullptr;
        GDBusConnection* bus = g_bus_get_finish(result, &error);
        if (!bus) {
          g_variant_unref(call->parameters);
          return finish(std::move(call), error);
        }
        GVariant* parameters = call->parameters;
        g_dbus_connection_call(
            bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
            "Notify", parameters, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
            [](GObject* source, GAsyncResult* res, gpointer data) {
              std::unique_ptr<NotifyCall> call(static_cast<NotifyCall*>(data));
              GError* error = nullptr;
              GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
              if (reply) g_variant_unref(reply);
              finish(std::move(call), error);
            },
            call.release());
        g_variant_unref(parameters);
        g_object_unref(bus);
      },
      call);
}

}  // namespace nimbrel::platform
