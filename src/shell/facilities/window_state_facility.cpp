#include "shell/facilities/window_state_facility.h"

#include <utility>

#include "core/store/atomic_file.h"
#include "platform/paths.h"

namespace nimbrel::shell {
namespace {

namespace ws = window_state;
using platform::NativeWindow;

constexpr std::size_t kMaxFileSize = 1024 * 1024;

ws::WindowSnapshot snapshot(const NativeWindow& w) {
  auto [width, height] = w.inner_size();
  auto [x, y] = w.outer_position();
  return {width, height, x, y, w.is_maximized(), w.is_minimized(), w.is_fullscreen(), w.is_decorated(), w.is_visible()};
}

std::vector<ws::Screen> screens(App& app) {
  std::vector<ws::Screen> out;
  for (const auto& m : app.backend().monitors()) {
    const auto& g = m.geometry;
    const auto& a = m.work_area;
    out.push_back({{g.x, g.y, g.width, g.height}, {a.x, a.y, a.width, a.height}});
  }
  return out;
}

// Runs the steps in order; the first one that fails ends the restoring.
bool restore(NativeWindow& w, const ws::RestorePlan& plan) {
  if (!w.set_decorations(plan.decorated)) return false;
  if (plan.position && !w.set_physical_position(plan.position->first, plan.position->second)) return false;
  if (plan.size && !w.set_physical_size(plan.size->first, plan.size->second)) return false;
  if (plan.maximize && !w.maximize()) return false;
  if (!w.set_fullscreen(plan.fullscreen)) return false;
  if (plan.show_and_focus) return w.show() && w.set_focus();
  return true;
}

}  // namespace

WindowStateFacility::WindowStateFacility(std::optional<std::filesystem::path> folder) : folder_(std::move(folder)) {}

InitResult WindowStateFacility::init(App& app) {
  app_ = &app;
  if (!folder_) folder_ = platform::app_data_dir(app.context().config.identifier);
  if (folder_) {
    auto read = store::read_small_file(*folder_ / ws::kFileName, kMaxFileSize);
    if (read.kind == store::ReadResult::Kind::ok) {
      if (auto cache = ws::parse(read.content)) cache_ = std::move(*cache);
    }
  }
  app.on_window_event([this](NativeWindow& w, const platform::WindowEvent& e) { track(w, e); });
  return InitResult::ok();
}

void WindowStateFacility::on_window_created(App& app, NativeWindow& window) {
  // The shell creates every window hidden and shows the ones configured visible afterwards: a
  // window manager takes the saved place, size and maximizing together when the window is mapped,
  // where on a mapped window it maximizes first and the earlier size never takes.
  bool configured_visible = false;
  for (const auto& config : app.context().config.windows)
    if (config.label == window.label()) configured_visible = config.visible;
  apply(app, window, configured_visible || window.is_visible());
  tracked_.try_emplace(std::string(window.label()), false);
}

void WindowStateFacility::apply(App& app, NativeWindow& window, bool shown) {
  restoring_ = true;
  // A window created hidden (the toast window) stays hidden until its page shows it: showing and
  // focusing it here would put an empty window over the desktop and take the focus.
  auto it = cache_.find(window.label());
  if (it != cache_.end() && !it->second.empty()) {
    auto plan = ws::plan_restore(it->second, screens(app));
    plan.show_and_focus = plan.show_and_focus && shown;
    restore(window, plan);
  } else {
    // Nothing saved yet: remember the window as it is and bring it up.
    cache_[window.label()] = ws::record(snapshot(window));
    if (shown && window.show()) window.set_focus();
  }
  restoring_ = false;
}

void WindowStateFacility::track(NativeWindow& window, const platform::WindowEvent& event) {
  using Kind = platform::WindowEvent::Kind;
  if (event.kind == Kind::close_requested) return refresh(window.label());
  if (restoring_ || (event.kind != Kind::moved && event.kind != Kind::resized)) return;
  auto tracked = tracked_.find(window.label());
  if (tracked == tracked_.end()) return;
  auto it = cache_.find(window.label());
  if (it == cache_.end()) return;
  if (event.kind == Kind::resized)
    return ws::track_resize(it->second, event.width, event.height, window.is_minimized(), window.is_maximized());
  const bool maximized = window.is_maximized();
  const bool was_maximized = std::exchange(tracked->second, maximized);
  ws::track_move(it->second, event.x, event.y, window.is_minimized(), was_maximized && maximized);
}

void WindowStateFacility::refresh(std::string_view label) {
  if (!app_) return;
  auto* window = app_->window(label);
  auto it = cache_.find(label);
  if (window && it != cache_.end()) ws::refresh(it->second, snapshot(*window));
}

std::optional<ws::Geometry> WindowStateFacility::entry(std::string_view label) const {
  auto it = cache_.find(label);
  if (it == cache_.end()) return std::nullopt;
  return it->second;
}

bool WindowStateFacility::save(App& app) {
  // Entries of labels without a window are written back as they were read.
  for (auto& [label, geometry] : cache_)
    if (auto* window = app.window(label)) ws::refresh(geometry, snapshot(*window));
  if (!folder_ || platform::ensure_private_dir(*folder_)) return false;
  return !store::write_file_atomically(*folder_ / ws::kFileName, ws::serialize(cache_));
}

bool WindowStateFacility::handle(App& app, Call& call) {
  // The pages never use these; they exist because the capability table grants them.
  if (call.command == "filename") {
    call.reply.resolve(std::string(ws::kFileName));
  } else if (call.command == "restore_state") {
    const auto& label = call.args.value("label", nlohmann::json());
    if (!label.is_string()) {
      call.reply.reject("invalid args: label");
      return true;
    }
    auto* window = app.window(label.get<std::string>());
    if (!window) {
      call.reply.reject("window not found: " + label.get<std::string>());
      return true;
    }
    apply(app, *window, window->is_visible());
    call.reply.resolve(nullptr);
  } else if (call.command == "save_window_state") {
    if (save(app)) call.reply.resolve(nullptr);
    else call.reply.reject("window state save failed");
  } else {
    return false;
  }
  return true;
}

void WindowStateFacility::on_exit(App& app) { save(app); }

}  // namespace nimbrel::shell
