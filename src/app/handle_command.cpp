/*
 * Turns a page's invocation into a reply. The name is looked up first, then the matching case
 * reads its arguments one by one and stops at the first bad one, and only then does a body run.
 * Most bodies return an outcome that is translated into a resolve or a reject on the spot. The
 * notification body is given the reply itself, and the two image commands move the whole
 * invocation into a pool task that reads its arguments there. The default bodies stand in for
 * commands a derived class does not override.
 */
#include "app/handle_command.h"

#include "core/commands/arguments.h"
#include "core/commands/command_table.h"

namespace nimbrel {
namespace {

using commands::Command;

// The presence of an error decides, not its text: an outcome with an empty error string is still
// rejected, and its value is then ignored.
void answer(const shell::Reply& reply, CommandOutcome outcome) {
  if (outcome.error) return reply.reject(std::move(*outcome.error));
  reply.resolve(std::move(outcome.value));
}

CommandOutcome not_implemented() { return CommandOutcome::fail(std::string(kNotImplemented)); }

// An image command's url when it is a text; the task reads and checks it again.
const std::string* url_argument(const nlohmann::json& args) {
  // The result points into args and is valid only while that JSON stays where it is. Null covers
  // arguments that are not an object, a missing url and a url of another type.
  if (!args.is_object()) return nullptr;
  auto it = args.find("url");
  return it != args.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// Runs on a worker: reads `url`, then `trustedHost`, then runs the image body.
void run_image_command(shell::App& app, const shell::Invocation& call, Command id, CommandBodies& bodies) {
  const std::string_view name = commands::command_info(id).name;
  // With both arguments bad, the page hears about url only, because the first failure ends the
  // task.
  auto url = commands::read_string(call.args, "url", name);
  if (!url) return call.reply.reject(url.error());
  auto trusted_host = commands::read_optional_string(call.args, "trustedHost", name);
  if (!trusted_host) return call.reply.reject(trusted_host.error());
  // Only the two image ids may be passed in: an id other than get_cached_media is treated as an
  // icon request.
  answer(call.reply, id == Command::get_cached_media ? bodies.get_cached_media(app, url.value(), trusted_host.value())
                                                     : bodies.get_cached_icon(app, url.value(), trusted_host.value()));
}

}  // namespace

// With this default an image command goes to the downloads pool, whatever is on disk.
bool CommandBodies::image_on_disk(shell::App&, ImageKind, const std::string&) { return false; }

// The exit is requested before the page is answered, since the dispatcher replies only after this
// has returned.
CommandOutcome CommandBodies::quit_app(shell::App& app) {
  app.exit(0);
  return CommandOutcome::ok();
}

// These defaults let a derived class take on commands one at a time: a command it leaves out is
// rejected with a text instead of leaving the page waiting.
CommandOutcome CommandBodies::show_toast(shell::App&, const toast::ToastPayload&) { return not_implemented(); }
CommandOutcome CommandBodies::dismiss_toast(shell::App&) { return not_implemented(); }
CommandOutcome CommandBodies::list_monitors(shell::App&) { return not_implemented(); }
CommandOutcome CommandBodies::get_monitor_work_area(shell::App&, std::int32_t, std::int32_t) {
  return not_implemented();
}
CommandOutcome CommandBodies::set_tray_pause_label(TrayHandles&, bool) { return not_implemented(); }
CommandOutcome CommandBodies::set_tray_sound_label(TrayHandles&, bool) { return not_implemented(); }
CommandOutcome CommandBodies::set_tray_toast_monitor(TrayHandles&, const std::string&) { return not_implemented(); }
CommandOutcome CommandBodies::update_tray_badge(shell::App&, std::uint32_t) { return not_implemented(); }
void CommandBodies::send_priority_notification(const std::string&, const std::string&, std::int32_t,
                                               shell::Reply reply) {
  // There is no outcome to return here, so the default must use the reply itself.
  reply.reject(std::string(kNotImplemented));
}
CommandOutcome CommandBodies::open_main_with_message(shell::App&, std::int64_t) { return not_implemented(); }
CommandOutcome CommandBodies::get_cached_media(shell::App&, const std::string&, const std::optional<std::string>&) {
  return not_implemented();
}
CommandOutcome CommandBodies::get_cached_icon(shell::App&, const std::string&, const std::optional<std::string>&) {
  return not_implemented();
}

void handle_command(shell::App& app, shell::Invocation call, const std::shared_ptr<CommandBodies>& bodies,
                    const ImageWorkers& workers) {
  const auto info = commands::find_command(call.command);
  if (!info) return call.reply.reject(commands::command_not_found_text(call.command));

  const std::string_view name = info->name;
  const nlohmann::json& args = call.args;
  const shell::Reply& reply = call.reply;
  CommandBodies& body = *bodies;

  // Shared state is taken before any page argument is read.
  auto tray_handles_or_reject = [&]() -> std::shared_ptr<TrayHandles> {
    auto handles = app.state<TrayHandles>();
    if (!handles) reply.reject(commands::missing_state_text("handles", name));
    return handles;
  };

  // There is no default case, so a command added to the table also needs a case here; without one,
  // control would fall out of the switch and the page would get no reply.
  switch (info->id) {
    case Command::quit_app: return answer(reply, body.quit_app(app));

    case Command::show_toast: {
      auto payload = commands::read_with(args, "payload", name, toast::read_toast_payload);
      if (!payload) return reply.reject(payload.error());
      return answer(reply, body.show_toast(app, payload.value()));
    }

    case Command::dismiss_toast: return answer(reply, body.dismiss_toast(app));

    case Command::list_monitors: return answer(reply, body.list_monitors(app));

    case Command::get_monitor_work_area: {
      // The reading order decides which error is reported: if anchorX and anchorY are both
      // invalid, the call is rejected with the error for anchorX and anchorY is never looked at.
      auto x = commands::read_i32(args, "anchorX", name);
      if (!x) return reply.reject(x.error());
      auto y = commands::read_i32(args, "anchorY", name);
      if (!y) return reply.reject(y.error());
      return answer(reply, body.get_monitor_work_area(app, x.value(), y.value()));
    }

    case Command::set_tray_pause_label: {
      auto handles = tray_handles_or_reject();
      // The helper has already rejected the call, so replying here would answer it twice. A call
      // with both missing handles and a bad argument therefore reports the missing state.
      if (!handles) return;
      auto paused = commands::read_bool(args, "paused", name);
      if (!paused) return reply.reject(paused.error());
      return answer(reply, body.set_tray_pause_label(*handles, paused.value()));
    }

    case Command::set_tray_sound_label: {
      auto handles = tray_handles_or_reject();
      if (!handles) return;
      auto enabled = commands::read_bool(args, "enabled", name);
      if (!enabled) return reply.reject(enabled.error());
      return answer(reply, body.set_tray_sound_label(*handles, enabled.value()));
    }

    case Command::set_tray_toast_monitor: {
      auto handles = tray_handles_or_reject();
      if (!handles) return;
      auto id = commands::read_string(args, "id", name);
      if (!id) return reply.reject(id.error());
      return answer(reply, body.set_tray_toast_monitor(*handles, id.value()));
    }

    case Command::update_tray_badge: {
      auto count = commands::read_u32(args, "count", name);
      if (!count) return reply.reject(count.error());
      return answer(reply, body.update_tray_badge(app, count.value()));
    }

    case Command::send_priority_notification: {
      auto title = commands::read_string(args, "title", name);
      if (!title) return reply.reject(title.error());
      auto text = commands::read_string(args, "body", name);
      if (!text) return reply.reject(text.error());
      auto priority = commands::read_i32(args, "priority", name);
      if (!priority) return reply.reject(priority.error());
      // Not wrapped in answer: the body now has the duty to reply, and may do so after this
      // function has returned.
      return body.send_priority_notification(title.value(), text.value(), priority.value(), reply);
    }

    case Command::open_main_with_message: {
      auto id = commands::read_i64(args, "messageId", name);
      if (!id) return reply.reject(id.error());
      return answer(reply, body.open_main_with_message(app, id.value()));
    }

    case Command::get_cached_media:
    case Command::get_cached_icon: {
      // Taken at once; the task reads the arguments and replies whenever it is done.
      const auto kind = info->id == Command::get_cached_media ? ImageKind::media : ImageKind::icon;
      // Must be used before the invocation is moved into the task below, because it points into
      // call.args.
      const std::string* url = url_argument(call.args);
      // A missing, non-text or empty url skips the disk check and goes to the downloads pool,
      // where the task reads the arguments and deals with any error. A url found on disk goes to
      // the files pool, so it is not queued behind downloads that occupy the other workers.
      const bool on_disk = url && !url->empty() && bodies->image_on_disk(app, kind, *url);
      (on_disk ? workers.files : workers.downloads)->submit([&app, call = std::move(call), id = info->id, bodies]() {
        run_image_command(app, call, id, *bodies);
      });
      return;
    }
  }
}

shell::CommandHandler make_command_handler(std::shared_ptr<CommandBodies> bodies, ImageWorkers workers) {
  // The handler may run many times, so it keeps its own share of the bodies and both pools and
  // lends them to each call.
  return [bodies = std::move(bodies), workers = std::move(workers)](shell::App& app, shell::Invocation call) {
    handle_command(app, std::move(call), bodies, workers);
  };
}

}  // namespace nimbrel
