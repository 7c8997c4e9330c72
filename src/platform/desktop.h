#pragma once
// The desktop services the shell uses besides its windows: the default handler for addresses and
// the notification service. Callbacks run on the UI thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel::platform {

// Sets an environment variable that tunes this process and its web processes, unless the user has
// set it. Programs opened for the user (open_uri) start without the ones set here.
void set_own_environment(const char* name, const char* value);

// Opens `uri` with the desktop's default handler, never through a shell. Asynchronous.
void open_uri(std::string_view uri, std::function<void(std::optional<std::string> error)> done);

struct Notification {
  std::string app_name;
  std::string summary;
  std::string body;          // plain text: escaped here for a service that reads markup
  std::uint8_t urgency = 1;  // 0 low, 1 normal, 2 critical
};
// Shows a notification through the freedesktop notification service. Asynchronous; `done` gets
// an error text when no service answered.
void notify(const Notification& n, std::function<void(std::optional<std::string> error)> done);

// The body text as a notification service that reads markup ("body-markup") needs it.
std::string escape_notification_markup(std::string_view text);

}  // namespace nimbrel::platform
