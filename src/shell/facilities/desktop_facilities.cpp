/*
 * Hands links and notifications from pages to the desktop. Arguments are checked first, then the
 * platform call is started with a callback that settles the page's reply, so handle can return
 * true before the answer exists.
 */
#include "shell/facilities/desktop_facilities.h"

#include "platform/desktop.h"

namespace nimbrel::shell {

bool OpenerFacility::handle(App& app, Call& call) {
  if (call.command != "open_url") return false;
  const auto& url = call.args.value("url", nlohmann::json());
  if (!url.is_string()) {
    call.reply.reject("invalid args: url");
    return true;
  }
  const std::string text = url.get<std::string>();
  // Only the system's default handler; never a program named by the page.
  if (!call.args.value("with", nlohmann::json()).is_null() || !app.context().capabilities.opener_url_allowed(text)) {
    call.reply.reject("Not allowed to open url " + text);
    return true;
  }
  // The callback carries its own copy of the reply because call is only a reference and may be
  // gone by the time the desktop reports back.
  platform::open_uri(text, [reply = call.reply](std::optional<std::string> error) {
    if (error) reply.reject(*error);
    else reply.resolve(nullptr);
  });
  return true;
}

bool NotificationFacility::handle(App& app, Call& call) {
  if (call.command == "is_permission_granted") {
    call.reply.resolve(true);  // the desktop has no permission model
  } else if (call.command == "request_permission") {
    call.reply.resolve("granted");
  } else if (call.command == "notify") {
    const auto& options = call.args.value("options", nlohmann::json());
    // Options that are not an object, and fields that are missing or not strings, become empty
    // text, so the notification is still sent and the call is not refused.
    auto text = [&](const char* key) {
      return options.is_object() && options.value(key, nlohmann::json()).is_string() ? options[key].get<std::string>()
                                                                                     : std::string();
    };
    platform::Notification n{app.context().config.product_name, text("title"), text("body"), 1};
    platform::notify(n, [reply = call.reply](std::optional<std::string> error) {
      if (error) reply.reject("notification failed: " + *error);
      else reply.resolve(nullptr);
    });
  } else {
    // Returning false without touching the reply leaves the unknown command to the caller.
    return false;
  }
  return true;
}

}  // namespace nimbrel::shell
