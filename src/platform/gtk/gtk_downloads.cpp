// Downloads of a page's own data into the user's downloads folder.
#include "platform/gtk/gtk_downloads.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/util/downloads.h"
#include "platform/gtk/gtk_backend.h"
#include "platform/gtk/gtk_helpers.h"
#include "platform/paths.h"

namespace nimbrel::platform::gtk {
namespace {

namespace fs = std::filesystem;

// Lets pages save their own data and refuses other downloads. For each download the context
// starts, on_started() asks page_may_save(); a refused one is cancelled without being tracked, an
// allowed one gets an entry in active_ and the three signal handlers. on_decide_destination() then
// picks a free name and stores it in the entry. WebKit emits "finished" after "failed" too, so
// on_failed() only marks the entry and on_finished() is where it is removed.
GtkWebWindow* window_of(const GtkBackend& backend, WebKitWebView* view) {
  for (const auto& w : backend.windows())
    if (w->view() == view) return w.get();
  return nullptr;
}

// "data:text/plain,hi" gives "data". Without a colon the whole text comes back, since find() then
// yields npos.
std::string scheme_of(std::string_view url) { return std::string(url.substr(0, url.find(':'))); }

}  // namespace

// Judges by the page the view shows at this moment, so the view must belong to a listed window and
// have an address. A policy without `allow_in_view` puts no limit on the page, but `url` must
// still be the download address of that page's origin.
bool page_may_save(const GtkBackend& backend, WebKitWebView* view, std::string_view url) {
  if (!view || !window_of(backend, view)) return false;
  const char* page = webkit_web_view_get_uri(view);
  if (!page) return false;
  const NavigationPolicy& policy = backend.policy();
  if (policy.allow_in_view && !policy.allow_in_view(page)) return false;
  return is_page_download_url(url, origin_of(page));
}

DownloadHost::DownloadHost(GtkBackend& backend, WebKitWebContext* context) : backend_(backend), context_(context) {
  g_signal_connect(context_, "download-started", G_CALLBACK(on_started), this);
}

// Handlers go before the cancelling, because a cancelled download reports "failed" and "finished",
// and on_finished() would erase from active_ while this loop walks it.
DownloadHost::~DownloadHost() {
  g_signal_handlers_disconnect_by_data(context_, this);
  for (auto& a : active_) {
    g_signal_handlers_disconnect_by_data(a.download, this);
    webkit_download_cancel(a.download);
    g_object_unref(a.download);
  }
}

// The pointer leads into the vector, so it holds only until an entry is added or erased.
DownloadHost::Active* DownloadHost::find(WebKitDownload* download) {
  auto at =
      std::find_if(active_.begin(), active_.end(), [download](const Active& a) { return a.download == download; });
  return at == active_.end() ? nullptr : &*at;
}

// Without NIMBREL_TEST_HOOKS the body is empty and the record is dropped.
void DownloadHost::record([[maybe_unused]] DownloadRecord r) {
#ifdef NIMBREL_TEST_HOOKS
  records_.push_back(std::move(r));
#endif
}

// Gives back the reference taken in on_started() and invalidates pointers obtained from find().
void DownloadHost::end(WebKitDownload* download) {
  auto at =
      std::find_if(active_.begin(), active_.end(), [download](const Active& a) { return a.download == download; });
  if (at == active_.end()) return;
  g_signal_handlers_disconnect_by_data(download, this);
  g_object_unref(download);
  active_.erase(at);
}

void DownloadHost::on_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
  auto* host = static_cast<DownloadHost*>(self);
  WebKitWebView* view = webkit_download_get_web_view(download);
  GtkWebWindow* window = view ? window_of(host->backend_, view) : nullptr;
  std::string url = webkit_uri_request_get_uri(webkit_download_get_request(download));
  if (!window || !page_may_save(host->backend_, view, url)) {
    // Only the scheme is reported, as a data: address carries its whole content.
    std::fprintf(stderr, "refused a download of a %s: address that is not the page's own data\n",
                 scheme_of(url).c_str());
    webkit_download_cancel(download);
    host->record({window ? window->label() : "", "", "", "refused", scheme_of(url)});
    return;
  }
  // The label is copied because the window may close before the download ends. The reference keeps
  // the pointer valid as the key that find() compares.
  host->active_.push_back({WEBKIT_DOWNLOAD(g_object_ref(download)), window->label()});
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), host);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), host);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), host);
}

gboolean DownloadHost::on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer self) {
  auto* host = static_cast<DownloadHost*>(self);
  Active* active = host->find(download);
  auto dir = downloads_dir();
  std::error_code error;
  // Does nothing if the folder is already there; failures come back in `error` instead of being
  // thrown.
  if (dir) fs::create_directories(*dir, error);
  if (!active || !dir || error) {
    std::fprintf(stderr, "cannot save a download: %s\n",
                 !dir    ? "no downloads folder"
                 : error ? error.message().c_str()
                         : "unknown download");
    webkit_download_cancel(download);
    return TRUE;
  }
  // Names chosen for downloads still being written count as taken: their files may not exist yet.
  auto taken = [&](const std::string& name) {
    // This download's own path is still empty, so it does not match itself. If two downloads want
    // "a.txt" and the first has no file yet, its stored path makes the second move on to another
    // name.
    fs::path path = *dir / name;
    for (const auto& a : host->active_)
      if (a.path == path.string()) return true;
    std::error_code missing;
    // The link itself is examined, so a dangling link counts as taken, and so does a path whose
    // status cannot be read.
    return fs::symlink_status(path, missing).type() != fs::file_type::not_found;
  };
  auto name = free_file_name(safe_file_name(suggested ? suggested : ""), taken);
  if (!name) {
    std::fprintf(stderr, "cannot save a download: no free name in %s\n", dir->c_str());
    webkit_download_cancel(download);
    return TRUE;
  }
  // Stored before the handler returns, so that the next download's check sees it.
  active->path = (*dir / *name).string();
  // Never over an existing file: one that appears meanwhile fails the download instead.
  webkit_download_set_allow_overwrite(download, FALSE);
  gchar* uri = g_filename_to_uri(active->path.c_str(), nullptr, nullptr);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

void DownloadHost::on_failed(WebKitDownload* download, GError* error, gpointer self) {
  auto* host = static_cast<DownloadHost*>(self);
  Active* active = host->find(download);
  if (!active) return;
  // Keeps on_finished() from recording the same download as a success. The path and name are empty
  // if it failed before a destination was chosen.
  active->failed = true;
  std::string message = error ? error->message : "failed";
  std::fprintf(stderr, "a download failed: %s\n", message.c_str());
  host->record({active->label, active->path, fs::path(active->path).filename().string(), "failed", message});
}

void DownloadHost::on_finished(WebKitDownload* download, gpointer self) {
  auto* host = static_cast<DownloadHost*>(self);
  Active* active = host->find(download);
  if (!active) return;
  if (!active->failed)
    host->record({active->label, active->path, fs::path(active->path).filename().string(), "finished", ""});
  // Last, since it erases the entry that `active` points to.
  host->end(download);
}

}  // namespace nimbrel::platform::gtk
