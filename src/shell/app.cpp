/*
 * Runs the shell from start-up to exit and carries calls between pages and the program.
 * Builder::run starts the facilities, opens the display, installs the handlers, creates the
 * windows and enters the event loop. A page call goes through dispatch and route to a facility or
 * the command handler, and its answer returns through a Reply, which moves it to the UI thread.
 * App holds the shared state: the live windows and a document count for each, by which send drops
 * messages meant for a page that has been replaced.
 */
#include "shell/app.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "shell/asset_protocol.h"
#include "shell/core_facilities.h"

namespace nimbrel::shell {
namespace {

std::string window_url(const AppContext& context, const WindowConfig& window) {
#ifdef NIMBREL_DEV_SERVER
  return context.config.dev_server.url() + window.url;
#else
  (void)context;
  return std::string(kAssetOrigin) + "/" + window.url;
#endif
}

std::string dump(const nlohmann::ordered_json& value) {
  // Text from the network may hold invalid UTF-8; never let it throw here.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Eight bytes at a time: a data URL is a megabyte or more.
bool plain_ascii(std::string_view text) {
  std::uint64_t seen = 0;
  std::size_t i = 0;
  // Only the top bit of each byte matters, so the words can be OR-ed together in either byte order
  // and tested once at the end. "é" in UTF-8 is C3 A9; both bytes have 0x80 set, so the text is
  // not plain. memcpy allows any alignment.
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    seen |= word;
  }
  for (; i < text.size(); ++i) seen |= static_cast<unsigned char>(text[i]);
  return (seen & 0x8080808080808080ull) == 0;
}

// The pointer refers into `value` and lasts only as long as that string is left unchanged.
const std::string* ascii_string(const nlohmann::ordered_json& value) {
  if (!value.is_string()) return nullptr;
  const auto& text = value.get_ref<const std::string&>();
  return plain_ascii(text) ? &text : nullptr;
}

}  // namespace

struct Reply::State {
  App* app;
  std::function<void(platform::PageValue)> resolve;
  std::function<void(std::string)> reject;
  // Shared by all copies of a Reply: whoever flips it first answers, and later answers are
  // dropped.
  std::atomic<bool> done{false};
};

Reply::Reply(App& app, std::function<void(platform::PageValue)> resolve, std::function<void(std::string)> reject)
    : state_(std::make_shared<State>()) {
  state_->app = &app;
  state_->resolve = std::move(resolve);
  state_->reject = std::move(reject);
}

void Reply::resolve(const nlohmann::ordered_json& value) const {
  // A default-constructed Reply has no state and ignores answers.
  if (!state_ || state_->done.exchange(true)) return;
  using Kind = platform::PageValue::Kind;
  if (const std::string* text = ascii_string(value)) return settle({Kind::string, *text});
  settle({Kind::json, dump(value)});
}

void Reply::resolve(nlohmann::ordered_json&& value) const {
  if (!state_ || state_->done.exchange(true)) return;
  using Kind = platform::PageValue::Kind;
  // The check only borrows the text; the move happens afterwards, so a string that is not plain
  // ASCII is still intact for dump.
  if (ascii_string(value)) return settle({Kind::string, std::move(value.get_ref<std::string&>())});
  settle({Kind::json, dump(value)});
}

// Callers must have claimed `done` first, as it is not tested again here. The queued task holds
// the state, so the answer survives even if every Reply copy has gone.
void Reply::settle(platform::PageValue value) const {
  if (state_->app->on_ui_thread()) return state_->resolve(std::move(value));
  state_->app->post([s = state_, value = std::move(value)]() mutable { s->resolve(std::move(value)); });
}

void Reply::reject(std::string error) const {
  if (!state_ || state_->done.exchange(true)) return;
  if (state_->app->on_ui_thread()) return state_->reject(std::move(error));
  state_->app->post([s = state_, error = std::move(error)]() mutable { s->reject(std::move(error)); });
}

// Construct it on the UI thread: the current thread's id is what on_ui_thread compares against
// later.
App::App(AppContext context, platform::UiBackend& backend)
    : context_(std::move(context)), backend_(backend), ui_thread_(std::this_thread::get_id()) {
  events_.set_sender(
      [this](const Channel& channel, nlohmann::ordered_json message) { send(channel, std::move(message)); });
}

platform::NativeWindow* App::window(std::string_view label) const {
  for (auto* w : windows_)
    if (w->label() == label) return w;
  return nullptr;
}

void App::exit(int code) {
  // The first call wins, so a hook that calls exit again returns at once and the first code
  // stands.
  if (exiting_.exchange(true)) return;
  exit_code_ = code;
  // Background work first, then the facilities in reverse start order: the single-instance lock,
  // taken first, goes last, once the stream is closed and every file is written, so a launch
  // meanwhile (refused, as we are closing) waits for it instead of starting beside us on stale files.
  for (auto& hook : exit_hooks_) hook(*this);
  for (auto it = facilities_.rbegin(); it != facilities_.rend(); ++it) (*it)->on_exit(*this);
  backend_.quit();
}

std::uint64_t App::page_generation(std::string_view label) const {
  for (const auto& [l, g] : generations_)
    if (l == label) return g;
  // Also the count of a window whose first document has not begun loading, so 0 does not prove
  // that the window exists.
  return 0;
}

void App::send(const Channel& channel, nlohmann::ordered_json message) {
  if (!on_ui_thread()) {
    // Queues itself again, so that the page check runs on the UI thread just before delivery and
    // not when the message was sent.
    post([this, channel, message = std::move(message)]() mutable { send(channel, std::move(message)); });
    return;
  }
  if (page_generation(channel.label) != channel.page) return;  // that page has gone
  // A destroyed window counts as generation 0, which a channel of page 0 would still match; this
  // lookup stops that message.
  if (auto* w = window(channel.label)) w->deliver(channel.id, dump(message));
}

// Listeners run in the order they were added and cannot be removed. Do not add one from inside a
// listener, since growing the vector would upset the loop that is calling it.
void App::on_window_event(std::function<void(platform::NativeWindow&, const platform::WindowEvent&)> listener) {
  window_listeners_.push_back(std::move(listener));
}

void App::attach(platform::NativeWindow* window) {
  windows_.push_back(window);
  generations_.emplace_back(window->label(), 0);
  events_.page_loading(window->label(), 0);
  window->set_event_handler([this, window](const platform::WindowEvent& event) {
    using Kind = platform::WindowEvent::Kind;
    const std::string label = window->label();
    if (event.kind == Kind::page_loading) {
      // What the old document opened goes with it.
      resources_.close_all(label);
      for (auto& [l, generation] : generations_)
        if (l == label) events_.page_loading(l, ++generation);
    }
    // Listeners see the window one last time; then no part of the program can reach it.
    for (const auto& listener : window_listeners_) listener(*window, event);
    if (event.kind == Kind::destroyed) {
      std::erase(windows_, window);
      std::erase_if(generations_, [&](const auto& g) { return g.first == label; });
      events_.window_gone(label);
      // Runs after the listeners, so it also closes what they opened for this window during the
      // event.
      resources_.close_all(label);
    }
  });
}

Builder& Builder::facility(std::unique_ptr<Facility> f) {
  facilities_.push_back(std::move(f));
  return *this;
}

// A second call replaces the handler, as with setup; facilities and exit hooks accumulate instead.
Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupStep step) {
  setup_ = std::move(step);
  return *this;
}

Builder& Builder::on_exit(std::function<void(App&)> hook) {
  exit_hooks_.push_back(std::move(hook));
  return *this;
}

Facility* Builder::facility_named(std::string_view name) const {
  for (const auto& f : facilities_)
    if (f->name() == name) return f.get();
  return nullptr;
}

void Builder::dispatch(App& app, platform::PageCall call) const {
  Caller caller{std::move(call.label), std::move(call.origin), 0};
  // Taken before routing, so what this call opens belongs to the document that is current now,
  // even if the work finishes after a reload.
  caller.page = app.page_generation(caller.label);
  Reply reply(app, std::move(call.resolve), std::move(call.reject));
  // Whatever a page sends, nothing it causes may unwind into the toolkit's signal handler.
  try {
    route(app, call.message_json, std::move(caller), reply);
  } catch (const std::exception& e) {
    // Has no effect when the call was already answered before it threw.
    reply.reject(std::string("the call failed: ") + e.what());
  } catch (...) {
    reply.reject("the call failed");
  }
}

void Builder::route(App& app, const std::string& message_json, Caller caller, Reply reply) const {
  // With exceptions off, bad JSON gives a discarded value, which is not an object and ends as
  // "malformed call".
  auto message = nlohmann::json::parse(message_json, nullptr, false);
  if (message.is_object() && message.contains("ready") && message["ready"].is_boolean() &&
      message["ready"].get<bool>()) {
    // Handled before the capability check, so a page can report ready without any grant.
    app.events().page_ready(caller.label, caller.page);
    return reply.resolve(nullptr);
  }
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string())
    return reply.reject("malformed call");
  std::string command = message["cmd"].get<std::string>();
  nlohmann::json args = message.contains("args") ? std::move(message["args"]) : nlohmann::json::object();

  // Own commands need no grant but, like facility commands, answer only the program's own pages.
  if (auto refusal = app.context().capabilities.check(command, caller.label, caller.origin))
    return reply.reject(*refusal);

  constexpr std::string_view prefix = "plugin:";
  if (!command.starts_with(prefix)) {
    if (!handler_) return reply.reject("Command " + command + " not found");
    return handler_(app, Invocation{std::move(command), std::move(args), std::move(caller), std::move(reply)});
  }
  auto bar = command.find('|');
  // For "plugin:window|show" the bar is at 13, so the name is 6 characters from 7, "window", and
  // the command is "show". Without a bar the count is huge and substr clamps it; the lookup is
  // then skipped. `name` is a view into `command`, which must stay unmoved until the lookup is
  // done.
  std::string_view name = std::string_view(command).substr(prefix.size(), bar - prefix.size());
  Facility* f = bar == std::string::npos ? nullptr : facility_named(name);
  if (!f || !args.is_object()) return reply.reject("not supported");
  // The reply is copied, not moved, because it is needed below when the facility does not know the
  // command.
  Call c{command.substr(bar + 1), std::move(args), std::move(caller), reply};
  if (!f->handle(app, c)) reply.reject("not supported");
}

Builder::Outcome Builder::run(AppContext context, platform::UiBackend& backend) {
  App app(std::move(context), backend);
  app.exit_hooks_ = exit_hooks_;
  add_core_facilities(facilities_);

  for (auto& f : facilities_) {
    InitResult r = f->init(app);
    // Facilities start before the display is opened, so a launch that only has to exit never needs
    // one. Leaving here does not run on_exit, which is reached only through App::exit.
    if (r.kind == InitResult::Kind::exit) return {r.exit_code, std::nullopt};
    if (r.kind == InitResult::Kind::fail)
      return {1, "running the application failed: facility " + std::string(f->name()) + " failed to start: " + r.error};
    app.facilities_.push_back(f.get());
  }

  std::string error;
  if (!backend.init(error)) return {1, "running the application failed: " + error};

  const AppContext& ctx = app.context();
  // All handlers and scripts are in place before the first window is created, so its page can load
  // assets and make calls at once. They refer to `app`, which lives until run returns.
  backend.set_scheme_handler(std::string(kAssetScheme),
                             [&ctx](std::string_view path) { return serve_asset(ctx, path); });
  for (const auto& script : injected_scripts()) backend.add_injected_script(std::string(script.source));
  const Icon& icon = ctx.default_window_icon;
  // A 32x32 icon needs 4096 bytes. Widening to size_t keeps the product from wrapping, and the
  // width test rejects an empty icon, where 0 equals 0.
  if (icon.rgba.size() == std::size_t{icon.width} * icon.height * 4 && icon.width > 0)
    backend.set_default_icon(static_cast<int>(icon.width), static_cast<int>(icon.height), icon.rgba.data());
  backend.set_page_call_handler([this, &app](platform::PageCall call) { dispatch(app, std::move(call)); });
  backend.set_navigation_policy(navigation_policy(app));

  for (const auto& config : ctx.config.windows) {
    if (!config.create) continue;
    auto* w = backend.create_window(config, window_url(ctx, config), error);
    if (!w) return {1, "Failed to setup app: " + error};
    // Attached first, so that facilities can already find the window through App. One they have
    // shown themselves is neither shown nor focused again below.
    app.attach(w);
    for (auto* f : app.facilities_) f->on_window_created(app, *w);
    // Windows are created hidden so that the facilities can place them before they are mapped.
    if (config.visible && !w->is_visible() && w->show() && config.focus) w->set_focus();
  }

  // Runs after the windows exist, so the step can look them up by label.
  if (setup_) {
    if (auto failure = setup_(app)) return {1, "Failed to setup app: error encountered during setup hook: " + *failure};
  }

  backend.run();
  // Stays 0 when the loop ended without App::exit.
  return {app.exit_code_, std::nullopt};
}

}  // namespace nimbrel::shell
