#pragma once
// The narrow seam between our shell and a windowing toolkit with a web view. The GTK/WebKitGTK
// backend implements it here; a Win32/WebView2 one can join beside it.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/monitors/monitor.h"

namespace nimbrel {
struct WindowConfig;
}

namespace nimbrel::platform {

using nimbrel::Monitor;
using nimbrel::Rect;

// What a window reports as it happens. Positions and sizes are physical pixels.
struct WindowEvent {
  enum class Kind {
    page_loading,     // a new document is about to replace the page: its listeners are gone
    focus_changed,    // `flag`: focused now
    moved,            // `x`, `y`: new outer position
    resized,          // `width`, `height`: new inner size
    theme_changed,    // `text`: "light" or "dark"
    close_requested,  // the user asked to close it; the close handler decides what happens
    destroyed,
  };
  Kind kind;
  bool flag = false;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string text;
};

class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  virtual const std::string& label() const = 0;

  // Each operation returns false when the toolkit could not do it.
  virtual bool show() = 0;
  virtual bool hide() = 0;
  virtual bool unminimize() = 0;
  virtual bool set_focus() = 0;
  virtual bool set_always_on_top(bool on) = 0;
  virtual bool set_decorations(bool on) = 0;
  virtual bool maximize() = 0;
  virtual bool set_fullscreen(bool on) = 0;
  // Logical pixels (the page's CSS pixels); fractions are rounded half up.
  virtual bool set_logical_size(double width, double height) = 0;
  virtual bool set_logical_position(double x, double y) = 0;
  // Physical pixels.
  virtual bool set_physical_size(std::uint32_t width, std::uint32_t height) = 0;
  virtual bool set_physical_position(std::int32_t x, std::int32_t y) = 0;

  virtual bool is_visible() const = 0;
  virtual bool is_focused() const = 0;
  virtual bool is_maximized() const = 0;
  virtual bool is_minimized() const = 0;
  virtual bool is_fullscreen() const = 0;
  virtual bool is_decorated() const = 0;
  virtual bool is_always_on_top() const = 0;
  // False where the toolkit cannot put the window at a chosen point (a Wayland session).
  virtual bool can_place_itself() const = 0;
  // Physical pixels. Inner: the client area; outer: with the window manager's frame.
  virtual std::pair<std::uint32_t, std::uint32_t> inner_size() const = 0;
  virtual std::pair<std::uint32_t, std::uint32_t> outer_size() const = 0;
  virtual std::pair<std::int32_t, std::int32_t> inner_position() const = 0;
  virtual std::pair<std::int32_t, std::int32_t> outer_position() const = 0;
  virtual double scale_factor() const = 0;
  virtual std::optional<Monitor> current_monitor() const = 0;
  // "light", "dark", or nothing when the desktop does not say.
  virtual std::optional<std::string> theme() const = 0;
  // The address of the page now shown.
  virtual std::string url() const = 0;

  // Asked when the user closes the window; return false to keep it open.
  virtual void set_close_handler(std::function<bool()> handler) = 0;
  virtual void set_event_handler(std::function<void(const WindowEvent&)> handler) = 0;
  // Hands `message_json` to the page's channel `channel` (see the page binding). Messages to one
  // window arrive in the order they were sent.
  virtual void deliver(std::uint32_t channel, std::string message_json) = 0;
};

// What a page call resolves with: the JSON text of a value, or a string handed to the page as it
// is, so that a large one (an image as a data URL) is never written or parsed as JSON.
struct PageValue {
  enum class Kind { json, string };
  Kind kind = Kind::json;
  std::string text;  // JSON text, or the string itself: plain ASCII
};

// A call from a page: the caller's label and origin are those of the view that delivered it;
// exactly one of the two reply functions is called, once, on the UI thread.
struct PageCall {
  std::string label;
  std::string origin;
  std::string message_json;
  std::function<void(PageValue value)> resolve;
  std::function<void(std::string error)> reject;
};
using PageCallHandler = std::function<void(PageCall)>;

struct SchemeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // complete: include Content-Type
  std::string body;
  // When not empty, served instead of `body` without a copy; `shared_owner` keeps the bytes alive
  // (null: they are compiled into the program).
  std::span<const unsigned char> shared_body;
  std::shared_ptr<const void> shared_owner;
};

// Answers a request on the shell's custom scheme; `path` is the URL's path as requested
// (still percent-encoded, without query or fragment).
using SchemeHandler = std::function<SchemeResponse(std::string_view path)>;

// Decides whether a page may navigate its view to `url`. A refused navigation that the user
// meant to open elsewhere (a new-window request) is handed to `open_external`.
struct NavigationPolicy {
  std::function<bool(std::string_view url)> allow_in_view;
  std::function<void(std::string_view url)> open_external;
};

class UiBackend {
 public:
  virtual ~UiBackend() = default;

  // Opens the display. On failure `error` says why.
  virtual bool init(std::string& error) = 0;
  virtual void set_scheme_handler(std::string scheme, SchemeHandler handler) = 0;
  // Scripts run at document start in every page, before the page's own.
  virtual void add_injected_script(std::string source) = 0;
  virtual void set_page_call_handler(PageCallHandler handler) = 0;
  virtual void set_navigation_policy(NavigationPolicy policy) = 0;
  // RGBA rows top to bottom; the data must outlive the backend.
  virtual void set_default_icon(int width, int height, const unsigned char* rgba) = 0;
  // The backend owns the window, which starts hidden whatever `config.visible` says (the shell shows
  // it); null with `error` set when it cannot be created.
  virtual NativeWindow* create_window(const WindowConfig& config, const std::string& url, std::string& error) = 0;

  // In the platform's order.
  virtual std::vector<Monitor> monitors() const = 0;
  virtual std::optional<Monitor> primary_monitor() const = 0;

  // Runs the event loop until quit().
  virtual void run() = 0;
  virtual void quit() = 0;
  // Runs `task` on the UI thread; safe to call from any thread. Always queued, never run inside
  // the caller.
  virtual void post(std::function<void()> task) = 0;
};

std::unique_ptr<UiBackend> make_gtk_backend();

}  // namespace nimbrel::platform
