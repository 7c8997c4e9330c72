#pragma once
// The program's command bodies: the toast window, the monitors, the tray and the system
// notification. Arguments have been read and checked by the dispatcher when a body runs.
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "app/handle_command.h"
#include "platform/desktop.h"

namespace nimbrel {

// Hands a notification to the system; `done` gets the service's error text, or none once it
// was taken. Must not block the UI thread.
using Notifier =
    std::function<void(const platform::Notification&, std::function<void(std::optional<std::string> error)> done)>;

// 0 low for priority 3 or less (negative too), 1 normal for 4 to 8, 2 critical for 9 or more.
std::uint8_t notification_urgency(std::int32_t priority);

class ProgramCommandBodies : public CommandBodies {
 public:
  // `stop` ends the image downloads early (the program is quitting); they then fail.
  explicit ProgramCommandBodies(Notifier notifier = platform::notify, std::stop_token stop = {});

  // quit_app is the inherited one: exit with code 0.
  CommandOutcome show_toast(shell::App& app, const toast::ToastPayload& payload) override;
  CommandOutcome dismiss_toast(shell::App& app) override;
  CommandOutcome list_monitors(shell::App& app) override;
  CommandOutcome get_monitor_work_area(shell::App& app, std::int32_t anchor_x, std::int32_t anchor_y) override;
  CommandOutcome set_tray_pause_label(TrayHandles& handles, bool paused) override;
  CommandOutcome set_tray_sound_label(TrayHandles& handles, bool enabled) override;
  CommandOutcome set_tray_toast_monitor(TrayHandles& handles, const std::string& id) override;
  CommandOutcome update_tray_badge(shell::App& app, std::uint32_t count) override;
  void send_priority_notification(const std::string& title, const std::string& body, std::int32_t priority,
                                  shell::Reply reply) override;
  CommandOutcome open_main_with_message(shell::App& app, std::int64_t message_id) override;
  CommandOutcome get_cached_media(shell::App& app, const std::string& url,
                                  const std::optional<std::string>& trusted_host) override;
  CommandOutcome get_cached_icon(shell::App& app, const std::string& url,
                                 const std::optional<std::string>& trusted_host) override;
  bool image_on_disk(shell::App& app, ImageKind kind, const std::string& url) override;

 private:
  Notifier notifier_;
  std::stop_token stop_;
};

}  // namespace nimbrel
