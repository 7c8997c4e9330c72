#pragma once
// The dialogs pages open: alert, confirm, prompt and the leave-page question as modal GTK dialogs
// on the page's window, and the file chooser of <input type="file">. Nothing waits in a loop of
// its own: the page's script waits in its web process while the UI thread runs on.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::platform::gtk {

class GtkBackend;

// An open dialog as the test control lists it.
struct OpenDialog {
  std::string label;
  std::string kind;     // "alert", "confirm", "prompt", "beforeunload" or "file"
  std::string message;  // script dialogs: the page's text; prompt: `default_text` too
  std::string default_text;
  bool multiple = false;                // file: more than one file may be chosen
  std::vector<std::string> mime_types;  // file: what the input accepts
};

class DialogHost {
 public:
  explicit DialogHost(GtkBackend& backend);
  // Dialogs still open are answered as if cancelled.
  ~DialogHost();
  DialogHost(const DialogHost&) = delete;
  DialogHost& operator=(const DialogHost&) = delete;

  void attach(WebKitWebView* view);
  // The window is going away: its dialogs are answered as if cancelled.
  void window_gone(std::string_view label);

  std::vector<OpenDialog> open() const;
  // Answers the oldest script dialog of `label` as its buttons would; false when none is open.
  bool answer(std::string_view label, bool accept, const std::optional<std::string>& text);
  // Answers the oldest file chooser of `label` with `paths`; nothing chosen cancels it.
  bool choose_files(std::string_view label, const std::vector<std::string>& paths);

  struct Pending;

 private:
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer self);
  static gboolean on_file_chooser(WebKitWebView*, WebKitFileChooserRequest*, gpointer self);
  void finish(Pending* pending, bool accept, const std::optional<std::string>& text,
              const std::vector<std::string>& paths);

  GtkBackend& backend_;
  std::vector<std::unique_ptr<Pending>> pending_;
};

}  // namespace nimbrel::platform::gtk
