/*
 * Answers page calls for events, windows, application data and resource handles, and builds the
 * rule for where a page may navigate. Each facility looks at the command, checks the JSON
 * arguments and either answers through the call's reply and returns true, or returns false for a
 * command it does not know. Window commands are looked up in a table of plain functions, while
 * event commands go on to the app's EventHub. The caller's window label is the default target for
 * window commands and the owner for listeners and handles.
 */
#include "shell/core_facilities.h"

#include <cmath>
#include <cstdint>
#include <optional>

#include "platform/desktop.h"
#include "shell/app.h"

namespace nimbrel::shell {
namespace {

using nlohmann::json;
using platform::Monitor;
using platform::NativeWindow;

using ordered = nlohmann::ordered_json;

ordered position_json(const platform::Rect& r) { return {{"x", r.x}, {"y", r.y}}; }
ordered size_json(const platform::Rect& r) { return {{"width", r.width}, {"height", r.height}}; }

ordered monitor_json(const Monitor& m) {
  // Both branches are wrapped in ordered because the conditional operator needs one common type; a
  // monitor without a name is reported as null.
  return {{"name", m.name ? ordered(*m.name) : ordered(nullptr)},
          {"position", position_json(m.geometry)},
          {"size", size_json(m.geometry)},
          {"scaleFactor", m.scale_factor},
          {"workArea", {{"position", position_json(m.work_area)}, {"size", size_json(m.work_area)}}}};
}

ordered optional_monitor(const std::optional<Monitor>& m) { return m ? monitor_json(*m) : ordered(nullptr); }

// The finite check matters to place(): comparisons with NaN are false, so a NaN would pass its
// range tests and reach std::lround.
bool is_number(const json& j) { return j.is_number() && std::isfinite(j.get<double>()); }

// A 32-bit id from the page; nothing for anything else (a larger number would wrap).
std::optional<std::uint32_t> id_of(const json& args, const char* key) {
  const json& v = args.value(key, json());
  // A missing key has become null and fails here, as do -1, 7.0 and "7". 4294967296 is one past
  // the limit and would become 0 in the cast below.
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > UINT32_MAX) return std::nullopt;
  return v.get<std::uint32_t>();
}

class EventFacility final : public Facility {
 public:
  std::string_view name() const override { return "event"; }

  // The registered callback holds a reference to app, so app must outlive it.
  InitResult init(App& app) override {
    // The window's own changes go to that window's page.
    app.on_window_event([&app](NativeWindow& w, const platform::WindowEvent& e) {
      using Kind = platform::WindowEvent::Kind;
      // Passing the label as target keeps the event from other windows. If this window's page is
      // not ready, the hub queues the event.
      if (e.kind == Kind::focus_changed) app.events().emit("window:focus-changed", e.flag, w.label());
      if (e.kind == Kind::theme_changed) app.events().emit("window:theme-changed", e.text, w.label());
    });
    return InitResult::ok();
  }

  bool handle(App& app, Call& call) override {
    const json& a = call.args;
    // Anything but a string becomes empty text, which valid_name refuses because its only part is
    // empty. "unlisten" goes by the id alone and does not look at the event.
    auto event = a.value("event", json()).is_string() ? a["event"].get<std::string>() : std::string();
    if (call.command == "listen") {
      if (!EventHub::valid_name(event)) return fail(call, "invalid event name: " + event);
      auto handler = id_of(a, "handler");
      if (!handler) return fail(call, "invalid args: handler");
      // The channel records which document of the window is calling, so the hub can ignore a
      // registration that arrives after that window has moved on to another page.
      Channel channel{call.caller.label, call.caller.page, *handler};
      call.reply.resolve(app.events().listen(channel, event));
    } else if (call.command == "unlisten") {
      auto id = id_of(a, "eventId");
      if (!id) return fail(call, "invalid args: eventId");
      // The search is limited to the caller's own window, so one page cannot remove another's
      // listener. An id that is not found still resolves with null.
      app.events().unlisten(call.caller.label, *id);
      call.reply.resolve(nullptr);
    } else if (call.command == "emit" || call.command == "emit_to") {
      if (!EventHub::valid_name(event)) return fail(call, "invalid event name: " + event);
      std::optional<std::string> target;
      if (call.command == "emit_to") {
        if (!a.value("target", json()).is_string()) return fail(call, "invalid args: target");
        target = a["target"].get<std::string>();
      }
      // Without a target the event goes to every window the hub knows, the sender's included. The
      // delivery result is not passed on: the page gets null even if nobody listens.
      app.events().emit(event, a.value("payload", json()), target);
      call.reply.resolve(nullptr);
    } else {
      return false;
    }
    return true;
  }

 private:
  // Returns true because a rejected call has still been handled; false would mean that the command
  // is unknown here.
  static bool fail(Call& call, std::string error) {
    call.reply.reject(std::move(error));
    return true;
  }
};

// The window facility's commands. A command with a window acts on the caller's window, or on the
// one its "label" names.
struct WindowCommand {
  std::string_view name;
  bool (*run)(App&, NativeWindow*, const json& args, const Reply&);  // answers the call; true
  // When false, run gets a null window pointer and must not use it.
  bool needs_window = true;
};

bool answer(const Reply& reply, const ordered& value) {
  reply.resolve(value);
  return true;
}
bool done(const Reply& reply, bool ok) {
  if (ok) reply.resolve(nullptr);
  else reply.reject("the window could not do that");
  return true;
}
bool bad(const Reply& reply, const char* key) {
  reply.reject(std::string("invalid args: ") + key);
  return true;
}

// set_size and set_position: {"value": {"Logical"|"Physical": {...}}}.
bool place(NativeWindow& w, const json& a, const Reply& reply, bool size) {
  const char* first = size ? "width" : "x";
  const char* second = size ? "height" : "y";
  const json& value = a.value("value", json());
  for (const char* unit : {"Logical", "Physical"}) {
    // The object check has to come first: looking up a key in a const json is undefined when the
    // key is absent. "Logical" is tried first and wins if both units are given; with neither, the
    // loop ends and the value is refused.
    if (!value.is_object() || !value.contains(unit)) continue;
    const json& v = value[unit];
    if (!v.is_object() || !is_number(v.value(first, json())) || !is_number(v.value(second, json())))
      return bad(reply, "value");
    double p = v[first].get<double>(), q = v[second].get<double>();
    // Sizes run from 1 to 100000 and positions from -1000000 to 1000000, both ends included. These
    // bounds also keep the rounded values within the 32-bit casts below.
    if (size && (p < 1 || q < 1 || p > 1e5 || q > 1e5)) return bad(reply, "value");
    if (!size && (std::abs(p) > 1e6 || std::abs(q) > 1e6)) return bad(reply, "value");
    bool ok;
    if (std::string_view(unit) == "Logical") {
      ok = size ? w.set_logical_size(p, q) : w.set_logical_position(p, q);
    } else {
      // Physical pixels are whole numbers, so fractions are rounded with halves going away from
      // zero: 799.5 becomes 800 and -10.5 becomes -11. Logical values are passed on unrounded.
      ok = size ? w.set_physical_size(static_cast<std::uint32_t>(std::lround(p)),
                                      static_cast<std::uint32_t>(std::lround(q)))
                : w.set_physical_position(static_cast<std::int32_t>(std::lround(p)),
                                          static_cast<std::int32_t>(std::lround(q)));
    }
    return done(reply, ok);
  }
  return bad(reply, "value");
}

// A query's answer as the page reads it.
ordered answer_json(bool v) { return v; }
ordered answer_json(double v) { return v; }
// Signedness alone tells the two pair overloads apart: an unsigned pair is a size, a signed pair a
// position. A getter that returned a position as unsigned would reach the page with width and
// height as its keys.
ordered answer_json(std::pair<std::uint32_t, std::uint32_t> s) { return {{"width", s.first}, {"height", s.second}}; }
ordered answer_json(std::pair<std::int32_t, std::int32_t> p) { return {{"x", p.first}, {"y", p.second}}; }
ordered answer_json(const std::optional<Monitor>& m) { return optional_monitor(m); }
ordered answer_json(const std::optional<std::string>& t) { return t ? ordered(*t) : ordered(nullptr); }

// The getter is a template argument, so each instance is an ordinary function that fits
// WindowCommand::run. The getter's return type picks the answer_json overload, and a new return
// type needs an overload of its own.
template <auto Get>
bool query(App&, NativeWindow* w, const json&, const Reply& r) {
  return answer(r, answer_json((w->*Get)()));
}

// The lambdas capture nothing, which lets them convert to the plain function pointer in run. An
// entry that leaves out the last field needs a window.
const WindowCommand kWindowCommands[] = {
    {"available_monitors",
     [](App& app, NativeWindow*, const json&, const Reply& r) {
       // Starting from an explicit array makes an empty list reach the page as [] instead of null.
       ordered list = ordered::array();
       for (const auto& m : app.backend().monitors()) list.push_back(monitor_json(m));
       return answer(r, list);
     },
     false},
    {"primary_monitor",
     [](App& app, NativeWindow*, const json&, const Reply& r) {
       return answer(r, optional_monitor(app.backend().primary_monitor()));
     },
     false},
    {"get_all_windows",
     [](App& app, NativeWindow*, const json&, const Reply& r) {
       ordered labels = ordered::array();
       for (auto* win : app.windows()) labels.push_back(win->label());
       return answer(r, labels);
     },
     false},
    {"show", [](App&, NativeWindow* w, const json&, const Reply& r) { return done(r, w->show()); }},
    {"hide", [](App&, NativeWindow* w, const json&, const Reply& r) { return done(r, w->hide()); }},
    {"set_always_on_top",
     [](App&, NativeWindow* w, const json& a, const Reply& r) {
       if (!a.value("value", json()).is_boolean()) return bad(r, "value");
       return done(r, w->set_always_on_top(a["value"].get<bool>()));
     }},
    {"set_size", [](App&, NativeWindow* w, const json& a, const Reply& r) { return place(*w, a, r, true); }},
    {"set_position", [](App&, NativeWindow* w, const json& a, const Reply& r) { return place(*w, a, r, false); }},
    {"current_monitor", query<&NativeWindow::current_monitor>},
    {"is_focused", query<&NativeWindow::is_focused>},
    {"is_visible", query<&NativeWindow::is_visible>},
    {"is_maximized", query<&NativeWindow::is_maximized>},
    {"is_minimized", query<&NativeWindow::is_minimized>},
    {"is_fullscreen", query<&NativeWindow::is_fullscreen>},
    {"is_decorated", query<&NativeWindow::is_decorated>},
    {"is_always_on_top", query<&NativeWindow::is_always_on_top>},
    {"scale_factor", query<&NativeWindow::scale_factor>},
    {"theme", query<&NativeWindow::theme>},
    {"inner_size", query<&NativeWindow::inner_size>},
    {"outer_size", query<&NativeWindow::outer_size>},
    {"inner_position", query<&NativeWindow::inner_position>},
    {"outer_position", query<&NativeWindow::outer_position>},
};

class WindowFacility final : public Facility {
 public:
  std::string_view name() const override { return "window"; }

  bool handle(App& app, Call& call) override {
    const WindowCommand* command = nullptr;
    // The names in the table differ, so at most one entry matches; a duplicate would make the
    // later one win.
    for (const auto& c : kWindowCommands)
      if (c.name == call.command) command = &c;
    if (!command) return false;
    const json& a = call.args;
    NativeWindow* w = nullptr;
    if (command->needs_window) {
      // A missing label, or one that is not a string, means the caller's own window: a call from
      // "main" without a label acts on "main".
      std::string label = a.value("label", json()).is_string() ? a["label"].get<std::string>() : call.caller.label;
      w = app.window(label);
      if (!w) {
        call.reply.reject("window not found: " + label);
        return true;
      }
    }
    return command->run(app, w, a, call.reply);
  }
};

class AppInfoFacility final : public Facility {
 public:
  std::string_view name() const override { return "app"; }
  bool handle(App& app, Call& call) override {
    const auto& ctx = app.context();
    if (call.command == "version") call.reply.resolve(ctx.config.version);
    else if (call.command == "name") call.reply.resolve(ctx.config.product_name);
    else if (call.command == "identifier") call.reply.resolve(ctx.config.identifier);
    else if (call.command == "supports_multiple_windows") call.reply.resolve(true);
    else return false;
    return true;
  }
};

class ResourcesFacility final : public Facility {
 public:
  std::string_view name() const override { return "resources"; }
  bool handle(App& app, Call& call) override {
    if (call.command != "close") return false;
    auto rid = id_of(call.args, "rid");
    // The caller's label goes along with the id, so the lookup is made on behalf of that window. A
    // malformed id and a failed close get the same answer.
    if (!rid || !app.resources().close(*rid, call.caller.label)) call.reply.reject("invalid resource id");
    else call.reply.resolve(nullptr);
    return true;
  }
};

std::string_view origin_prefix(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == url.npos) return url;
  auto path = url.find_first_of("/?#", scheme_end + 3);
  return url.substr(0, path);
}

}  // namespace

void add_core_facilities(std::vector<std::unique_ptr<Facility>>& facilities) {
  facilities.push_back(std::make_unique<EventFacility>());
  facilities.push_back(std::make_unique<WindowFacility>());
  facilities.push_back(std::make_unique<AppInfoFacility>());
  facilities.push_back(std::make_unique<ResourcesFacility>());
}

platform::NavigationPolicy navigation_policy(App& app) {
  platform::NavigationPolicy policy;
#ifdef NIMBREL_DEV_SERVER
  std::string own = app.context().config.dev_server.url();
  // origin_prefix stops before the first slash after the host, so an origin that kept its slash
  // would never compare equal.
  own.pop_back();  // without the final '/'
#else
  std::string own(kAssetOrigin);
  (void)app;
#endif
  policy.allow_in_view = [own](std::string_view url) { return origin_prefix(url) == own || url == "about:blank"; };
  // A page asking for a new window gets http(s) links opened in the browser, nothing else.
  policy.open_external = [](std::string_view url) {
    // Other schemes, "mailto:" among them, are dropped silently. No call is waiting for an answer
    // here, so the outcome of opening is ignored.
    if (url.starts_with("https://") || url.starts_with("http://")) platform::open_uri(url, [](auto) {});
  };
  return policy;
}

}  // namespace nimbrel::shell
