#include "shell/app.h"

#include <nlohmann/json.hpp>

#include "shell/asset_protocol.h"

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

}  // namespace

platform::NativeWindow* App::window(std::string_view label) const {
  for (auto* w : windows_)
    if (w->label() == label) return w;
  return nullptr;
}

void App::exit(int code) {
  if (exiting_) return;
  exiting_ = true;
  exit_code_ = code;
  for (auto* f : facilities_) f->on_exit(*this);
  backend_.quit();
}

Builder& Builder::facility(std::unique_ptr<Facility> f) {
  facilities_.push_back(std::move(f));
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Builder& Builder::setup(SetupStep step) {
  setup_ = std::move(step);
  return *this;
}

void Builder::dispatch(App& app, platform::PageCall call) const {
  Invocation inv;
  inv.label = std::move(call.label);
  inv.origin = std::move(call.origin);
  inv.resolve = std::move(call.resolve);
  inv.reject = std::move(call.reject);
  auto message = nlohmann::json::parse(call.message_json, nullptr, false);
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    inv.reject("malformed call");
    return;
  }
  inv.command = message["cmd"].get<std::string>();
  inv.args_json = message.contains("args") ? message["args"].dump() : "{}";
  if (!handler_) {
    inv.reject("Command " + inv.command + " not found");
    return;
  }
  handler_(app, std::move(inv));
}

Builder::Outcome Builder::run(AppContext context, platform::UiBackend& backend) {
  App app(std::move(context), backend);

  for (auto& f : facilities_) {
    InitResult r = f->init(app);
    if (r.kind == InitResult::Kind::exit) return {r.exit_code, std::nullopt};
    if (r.kind == InitResult::Kind::fail)
      return {1, "running the application failed: facility " + std::string(f->name()) + " failed to start: " + r.error};
    app.facilities_.push_back(f.get());
  }

  std::string error;
  if (!backend.init(error)) return {1, "running the application failed: " + error};

  const AppContext& ctx = app.context();
  backend.set_scheme_handler(std::string(kAssetScheme),
                             [&ctx](std::string_view path) { return serve_asset(ctx, path); });
  for (const auto& script : injected_scripts()) backend.add_injected_script(std::string(script.source));
  const Icon& icon = ctx.default_window_icon;
  if (icon.rgba.size() == std::size_t{icon.width} * icon.height * 4 && icon.width > 0)
    backend.set_default_icon(static_cast<int>(icon.width), static_cast<int>(icon.height), icon.rgba.data());
  backend.set_page_call_handler([this, &app](platform::PageCall call) { dispatch(app, std::move(call)); });

  for (const auto& config : ctx.config.windows) {
    if (!config.create) continue;
    auto* w = backend.create_window(config, window_url(ctx, config), error);
    if (!w) return {1, "Failed to setup app: " + error};
    app.windows_.push_back(w);
  }

  if (setup_) {
    if (auto failure = setup_(app)) return {1, "Failed to setup app: error encountered during setup hook: " + *failure};
  }

  backend.run();
  return {app.exit_code_, std::nullopt};
}

}  // namespace nimbrel::shell
