#pragma once
// The dispatcher of the program's own thirteen commands: matches the name, reads the arguments in
// order, runs the body and replies. Argument faults are answered before any body runs.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/toast/toast_payload.h"
#include "core/tray/tray_handles.h"
#include "shell/app.h"
#include "shell/task_pool.h"

namespace nimbrel {

// What a body answers: a JSON value (null when it has no result) or an error text.
struct CommandOutcome {
  nlohmann::ordered_json value;  // keys keep their order on the wire
  std::optional<std::string> error;

  static CommandOutcome ok(nlohmann::ordered_json value = nullptr) { return {std::move(value), std::nullopt}; }
  static CommandOutcome fail(std::string error) { return {nullptr, std::move(error)}; }
};

inline constexpr std::string_view kNotImplemented = "not implemented yet";

enum class ImageKind { media, icon };

// The bodies, given the arguments as read. Each default answers kNotImplemented, except quit_app.
// All run on the UI thread except the two image bodies, which run on a worker, possibly several at
// once.
class CommandBodies {
 public:
  virtual ~CommandBodies() = default;

  virtual CommandOutcome quit_app(shell::App& app);
  virtual CommandOutcome show_toast(shell::App& app, const toast::ToastPayload& payload);
  virtual CommandOutcome dismiss_toast(shell::App& app);
  virtual CommandOutcome list_monitors(shell::App& app);
  virtual CommandOutcome get_monitor_work_area(shell::App& app, std::int32_t anchor_x, std::int32_t anchor_y);
  virtual CommandOutcome set_tray_pause_label(TrayHandles& handles, bool paused);
  virtual CommandOutcome set_tray_sound_label(TrayHandles& handles, bool enabled);
  virtual CommandOutcome set_tray_toast_monitor(TrayHandles& handles, const std::string& id);
  virtual CommandOutcome update_tray_badge(shell::App& app, std::uint32_t count);
  // Answers through `reply`, possibly later: the notification service is asked without blocking.
  virtual void send_priority_notification(const std::string& title, const std::string& body, std::int32_t priority,
                                          shell::Reply reply);
  virtual CommandOutcome open_main_with_message(shell::App& app, std::int64_t message_id);
  virtual CommandOutcome get_cached_media(shell::App& app, const std::string& url,
                                          const std::optional<std::string>& trusted_host);
  virtual CommandOutcome get_cached_icon(shell::App& app, const std::string& url,
                                         const std::optional<std::string>& trusted_host);
  // On the UI thread, before an image body is queued: whether its answer is already on disk, so
  // that it need not wait behind downloads. None by default.
  virtual bool image_on_disk(shell::App& app, ImageKind kind, const std::string& url);
};

// The image commands' workers. Images already on disk are read on `files`, so that downloads from
// a slow or dead server (up to two minutes each) never hold them up; the rest run on `downloads`.
struct ImageWorkers {
  std::shared_ptr<shell::TaskPool> files;
  std::shared_ptr<shell::TaskPool> downloads;
};

// Takes every invocation: an unknown name is rejected "Command X not found". The image commands
// are handed to the workers; their tasks hold `bodies` and refer to `app`, so the pools must be
// shut down before the App goes away.
void handle_command(shell::App& app, shell::Invocation call, const std::shared_ptr<CommandBodies>& bodies,
                    const ImageWorkers& workers);

// For shell::Builder::invoke_handler.
shell::CommandHandler make_command_handler(std::shared_ptr<CommandBodies> bodies, ImageWorkers workers);

}  // namespace nimbrel
