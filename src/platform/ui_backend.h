#pragma once
// The narrow seam between our shell and a windowing toolkit with a web view. The GTK/WebKitGTK
// backend implements it here; a Win32/WebView2 one can join beside it.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbrel {
struct WindowConfig;
}

namespace nimbrel::platform {

class NativeWindow {
 public:
  virtual ~NativeWindow() = default;
  virtual const std::string& label() const = 0;
  // Each returns false when the toolkit could not do it.
  virtual bool show() = 0;
  virtual bool hide() = 0;
  virtual bool unminimize() = 0;
  virtual bool set_focus() = 0;
  // Asked when the user closes the window; return false to keep it open.
  virtual void set_close_handler(std::function<bool()> handler) = 0;
};

struct SchemeResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // complete: include Content-Type
  std::string body;
};

// A call from a page: the caller's label and origin are those of the view that delivered it;
// exactly one of the two reply functions is called, once, on the UI thread.
struct PageCall {
  std::string label;
  std::string origin;
  std::string message_json;
  std::function<void(std::string json)> resolve;
  std::function<void(std::string error)> reject;
};
using PageCallHandler = std::function<void(PageCall)>;

// Answers a request on the shell's custom scheme; `path` is the URL's path as requested
// (still percent-encoded, without query or fragment).
using SchemeHandler = std::function<SchemeResponse(std::string_view path)>;

class UiBackend {
 public:
  virtual ~UiBackend() = default;

  // Opens the display. On failure `error` says why.
  virtual bool init(std::string& error) = 0;
  virtual void set_scheme_handler(std::string scheme, SchemeHandler handler) = 0;
  // Scripts run at document start in every page, before the page's own.
  virtual void add_injected_script(std::string source) = 0;
  virtual void set_page_call_handler(PageCallHandler handler) = 0;
  // RGBA rows top to bottom; the data must outlive the backend.
  virtual void set_default_icon(int width, int height, const unsigned char* rgba) = 0;
  // The backend owns the window; null with `error` set when it cannot be created.
  virtual NativeWindow* create_window(const WindowConfig& config, const std::string& url,
                                      std::string& error) = 0;
  // Runs the event loop until quit().
  virtual void run() = 0;
  virtual void quit() = 0;
  // Runs `task` on the UI thread; safe to call from any thread.
  virtual void post(std::function<void()> task) = 0;
};

std::unique_ptr<UiBackend> make_gtk_backend();

}  // namespace nimbrel::platform
