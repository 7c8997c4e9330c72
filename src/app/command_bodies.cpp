#include "app/command_bodies.h"

#include "app/run.h"
#include "app/tray.h"
#include "core/image_cache/image_cache.h"
#include "core/monitors/monitor_labels.h"
#include "core/monitors/work_area.h"
#include "net/image_download.h"
#include "platform/paths.h"

namespace nimbrel {
namespace {

constexpr const char* kToastLabel = "toast";
constexpr const char* kMainLabel = "main";
constexpr const char* kNotificationAppName = "Nimbrel";

// A page that is still loading keeps the event until it is ready, which counts as sent. A ready
// page without a listener would drop it, and the caller must hear that.
std::optional<std::string> send_to_page(shell::App& app, std::string_view label, std::string_view event,
                                        const nlohmann::ordered_json& payload) {
  if (app.events().emit(event, payload, label) != shell::EventHub::Delivery::no_listener) return std::nullopt;
  std::string text(label);
  text.append(" page has no listener for ").append(event);
  return text;
}

CommandOutcome outcome_of(std::optional<std::string> failure) {
  return failure ? CommandOutcome::fail(std::move(*failure)) : CommandOutcome::ok();
}

}  // namespace

std::uint8_t notification_urgency(std::int32_t priority) {
  if (priority <= 3) return 0;
  if (priority <= 8) return 1;
  return 2;
}

ProgramCommandBodies::ProgramCommandBodies(Notifier notifier, std::stop_token stop)
    : notifier_(std::move(notifier)), stop_(std::move(stop)) {}

CommandOutcome ProgramCommandBodies::show_toast(shell::App& app, const toast::ToastPayload& payload) {
  platform::NativeWindow* toast = app.window(kToastLabel);
  if (!toast) return CommandOutcome::fail("toast window missing");
  // A card that cannot be put at its corner is refused, so the page shows a desktop notification.
  if (!toast->can_place_itself()) return CommandOutcome::fail("toast window cannot place itself on a wayland display");
  const bool was_visible = toast->is_visible();
  // The toast window never takes the focus: showing it does not move it from the user's window.
  if (!toast->show()) return CommandOutcome::fail("could not show the toast window");
  toast->set_always_on_top(true);
  if (auto failure = send_to_page(app, kToastLabel, "toast:show", to_json(payload))) {
    if (!was_visible) toast->hide();  // no card will come to fill it
    return CommandOutcome::fail(std::move(*failure));
  }
  return CommandOutcome::ok();
}

CommandOutcome ProgramCommandBodies::dismiss_toast(shell::App& app) {
  if (auto* toast = app.window(kToastLabel)) toast->hide();
  return CommandOutcome::ok();
}

CommandOutcome ProgramCommandBodies::list_monitors(shell::App& app) {
  if (!app.window(kMainLabel) && !app.window(kToastLabel)) return CommandOutcome::fail("no window");
  const std::vector<platform::Monitor> monitors = app.backend().monitors();
  const std::optional<platform::Monitor> primary = app.backend().primary_monitor();
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < monitors.size(); ++i)
    list.push_back(monitors::to_json(monitors::to_monitor_info(monitors, i, primary)));
  return CommandOutcome::ok(std::move(list));
}

CommandOutcome ProgramCommandBodies::get_monitor_work_area(shell::App& app, std::int32_t anchor_x,
                                                           std::int32_t anchor_y) {
  const monitors::MonitorLayer layer(app.backend().monitors());
  auto area = monitors::work_area_at(layer, anchor_x, anchor_y);
  if (!area) return CommandOutcome::fail(area.error());
  return CommandOutcome::ok(monitors::to_json(area.value()));
}

CommandOutcome ProgramCommandBodies::set_tray_pause_label(TrayHandles& handles, bool paused) {
  return outcome_of(handles.set_paused(paused));
}

CommandOutcome ProgramCommandBodies::set_tray_sound_label(TrayHandles& handles, bool enabled) {
  return outcome_of(handles.set_sound_enabled(enabled));
}

CommandOutcome ProgramCommandBodies::set_tray_toast_monitor(TrayHandles& handles, const std::string& id) {
  return outcome_of(handles.check_monitor(id));
}

CommandOutcome ProgramCommandBodies::update_tray_badge(shell::App& app, std::uint32_t count) {
  nimbrel::update_tray_badge(app, count);  // a missing icon and its failures are ignored
  return CommandOutcome::ok();
}

void ProgramCommandBodies::send_priority_notification(const std::string& title, const std::string& body,
                                                      std::int32_t priority, shell::Reply reply) {
  platform::Notification notification;
  notification.app_name = kNotificationAppName;
  notification.summary = title;
  notification.body = body;
  notification.urgency = notification_urgency(priority);
  notifier_(notification, [reply = std::move(reply)](std::optional<std::string> error) {
    if (error) return reply.reject(std::move(*error));
    reply.resolve(nullptr);
  });
}

CommandOutcome ProgramCommandBodies::open_main_with_message(shell::App& app, std::int64_t message_id) {
  show_main_window(app);
  // The toast stays while the main page cannot take the message: the user can click it again.
  if (auto failure = send_to_page(app, kMainLabel, "main:select-message", message_id))
    return CommandOutcome::fail(std::move(*failure));
  if (auto* toast = app.window(kToastLabel)) toast->hide();
  return CommandOutcome::ok();
}

namespace {
std::string_view subfolder_of(ImageKind kind) { return kind == ImageKind::media ? "media" : "icons"; }

// Runs on a worker of the shell's pool; the reply is handed back to the UI thread.
CommandOutcome cached_image(shell::App& app, const std::string& url, const std::optional<std::string>& trusted_host,
                            ImageKind kind, std::size_t cap, const std::stop_token& stop) {
  net::ImageDownloadOptions options;
  options.stop = stop;
  // Images from a private server are the user's own: the folder is kept from other users.
  const image_cache::CacheEnv env{platform::ensure_cache_dir(app.context().config.identifier),
                                  net::image_downloader(std::move(options))};
  auto result = image_cache::fetch_cached_image(env, url, trusted_host, subfolder_of(kind), cap);
  return result.ok ? CommandOutcome::ok(std::move(result.text)) : CommandOutcome::fail(std::move(result.text));
}
}  // namespace

CommandOutcome ProgramCommandBodies::get_cached_media(shell::App& app, const std::string& url,
                                                      const std::optional<std::string>& trusted_host) {
  return cached_image(app, url, trusted_host, ImageKind::media, image_cache::kMediaCap, stop_);
}

CommandOutcome ProgramCommandBodies::get_cached_icon(shell::App& app, const std::string& url,
                                                     const std::optional<std::string>& trusted_host) {
  return cached_image(app, url, trusted_host, ImageKind::icon, image_cache::kIconCap, stop_);
}

bool ProgramCommandBodies::image_on_disk(shell::App& app, ImageKind kind, const std::string& url) {
  auto root = platform::cache_dir(app.context().config.identifier);
  std::error_code ec;
  return root && std::filesystem::exists(*root / subfolder_of(kind) / image_cache::cache_file_name(url), ec);
}

}  // namespace nimbrel
