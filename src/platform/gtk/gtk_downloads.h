#pragma once
// Files a page saves (its own blob: and data: addresses): written into the user's downloads
// folder under a plain name, never over a file that is there, never opened. Other downloads are
// refused. A page saves with an anchor carrying a `download` name, clicked from script; WebKit
// holds the blob from the click on, so revoking it after the click is safe.
#include <webkit2/webkit2.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::platform::gtk {

class GtkBackend;

// Whether the page now in `view` may save what `url` holds: the page is one of the program's
// own and the address is its own data.
bool page_may_save(const GtkBackend& backend, WebKitWebView* view, std::string_view url);

// A download as the test control lists it. `state`: "finished", "failed" or "refused".
struct DownloadRecord {
  std::string label;
  std::string path;
  std::string name;
  std::string state;
  std::string error;
};

class DownloadHost {
 public:
  DownloadHost(GtkBackend& backend, WebKitWebContext* context);
  // Downloads still running are cancelled.
  ~DownloadHost();
  DownloadHost(const DownloadHost&) = delete;
  DownloadHost& operator=(const DownloadHost&) = delete;

  // Kept in test builds only.
  const std::vector<DownloadRecord>& records() const { return records_; }

 private:
  struct Active {
    WebKitDownload* download;
    std::string label;
    std::string path;  // empty until the destination is decided
    bool failed = false;
  };
  static void on_started(WebKitWebContext*, WebKitDownload*, gpointer self);
  static gboolean on_decide_destination(WebKitDownload*, gchar* suggested, gpointer self);
  static void on_failed(WebKitDownload*, GError*, gpointer self);
  static void on_finished(WebKitDownload*, gpointer self);
  Active* find(WebKitDownload* download);
  void record(DownloadRecord r);
  void end(WebKitDownload* download);

  GtkBackend& backend_;
  WebKitWebContext* context_;
  std::vector<Active> active_;
  std::vector<DownloadRecord> records_;
};

}  // namespace nimbrel::platform::gtk
