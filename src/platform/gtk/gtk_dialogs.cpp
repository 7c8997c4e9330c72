// Script dialogs and file choosers of the pages, shown on the page's own window.
#include "platform/gtk/gtk_dialogs.h"

#include <algorithm>

#include "platform/gtk/gtk_backend.h"

namespace nimbrel::platform::gtk {
namespace {

// Shows what pages ask as GTK dialogs on the asking page's window and passes the answer back to
// WebKit. A signal handler builds a Pending entry that holds a reference to the WebKit request,
// appends it to pending_ and returns at once, so the answer comes later. Buttons, a destroyed
// widget, answer(), choose_files(), window_gone() and the destructor all end an entry through
// finish(), which takes it off the list before it answers and cleans up. The entry's address is
// the data of its signal handlers and is dead once finish() returns.
const char* kind_name(WebKitScriptDialogType type) {
  switch (type) {
    case WEBKIT_SCRIPT_DIALOG_ALERT: return "alert";
    case WEBKIT_SCRIPT_DIALOG_CONFIRM: return "confirm";
    case WEBKIT_SCRIPT_DIALOG_PROMPT: return "prompt";
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM: return "beforeunload";
  }
  return "alert";
}

// Finds the window by comparing view pointers. The result still belongs to the backend, and is
// null for a view that no listed window holds.
GtkWebWindow* window_of(GtkBackend& backend, WebKitWebView* view) {
  for (const auto& w : backend.windows())
    if (w->view() == view) return w.get();
  return nullptr;
}

// A window that never takes focus (the toast) cannot hold a question the user must answer.
bool can_ask(GtkWebWindow* window) { return window && gtk_window_get_accept_focus(window->gtk_window()); }

}  // namespace

// One open question. Either `script` is set, with `widget` and perhaps `entry`, or `files` is set
// with `chooser`; finish() tells the two kinds apart by which of `script` and `files` is not null.
struct DialogHost::Pending {
  DialogHost* host;
  OpenDialog info;
  WebKitScriptDialog* script = nullptr;  // a script dialog, ours until answered
  // Null again once GTK has destroyed the dialog, so that finish() does not destroy it a second
  // time.
  GtkWidget* widget = nullptr;
  GtkEntry* entry = nullptr;                  // prompt
  WebKitFileChooserRequest* files = nullptr;  // or a file chooser
  GtkFileChooserNative* chooser = nullptr;
};

DialogHost::DialogHost(GtkBackend& backend) : backend_(backend) {}

// finish() removes the entry it is given, so the front moves on each round and the loop ends.
DialogHost::~DialogHost() {
  while (!pending_.empty()) finish(pending_.front().get(), false, std::nullopt, {});
}

void DialogHost::attach(WebKitWebView* view) {
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), this);
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_file_chooser), this);
}

// The index moves only past entries that stay, because finish() erases the one at `i` and the next
// slides into its place. With labels A, B, A and A closing: index 0 is erased, B is passed, then
// index 1 is erased, leaving B.
void DialogHost::window_gone(std::string_view label) {
  for (std::size_t i = 0; i < pending_.size();) {
    if (pending_[i]->info.label == label) finish(pending_[i].get(), false, std::nullopt, {});
    else ++i;
  }
}

// Copies the descriptions in the order the dialogs were opened; the copies stay valid after a
// dialog is answered.
std::vector<OpenDialog> DialogHost::open() const {
  std::vector<OpenDialog> out;
  for (const auto& p : pending_) out.push_back(p->info);
  return out;
}

gboolean DialogHost::on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer self) {
  auto* host = static_cast<DialogHost*>(self);
  GtkWebWindow* window = window_of(host->backend_, view);
  // Handled without a reference: WebKit closes it as cancelled (false, null) when this returns.
  if (!can_ask(window)) return TRUE;

  auto type = webkit_script_dialog_get_dialog_type(dialog);
  const char* message = webkit_script_dialog_get_message(dialog);
  auto pending = std::make_unique<Pending>();
  pending->host = host;
  pending->info.label = window->label();
  pending->info.kind = kind_name(type);
  pending->info.message = message ? message : "";
  // The reference keeps the dialog unanswered after this handler returns. finish() must close it
  // and drop the reference, or the page's script would go on waiting.
  pending->script = webkit_script_dialog_ref(dialog);

  // The leave-page question starts with no buttons because its own pair, Stay and Leave, is added
  // below.
  GtkButtonsType buttons = type == WEBKIT_SCRIPT_DIALOG_ALERT                   ? GTK_BUTTONS_CLOSE
                           : type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM ? GTK_BUTTONS_NONE
                                                                                : GTK_BUTTONS_OK_CANCEL;
  // The page's text goes in as an argument to "%s", never as the format itself, so a message such
  // as "100%s" is shown as written.
  GtkWidget* widget =
      gtk_message_dialog_new(window->gtk_window(), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                             type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION, buttons,
                             "%s", pending->info.message.c_str());
  gtk_window_set_title(GTK_WINDOW(widget), gtk_window_get_title(window->gtk_window()));
  // Leave carries GTK_RESPONSE_OK, the one response that the handler below counts as acceptance.
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
    gtk_dialog_add_buttons(GTK_DIALOG(widget), "_Stay", GTK_RESPONSE_CANCEL, "_Leave", GTK_RESPONSE_OK, nullptr);
  if (type == WEBKIT_SCRIPT_DIALOG_PROMPT) {
    const char* initial = webkit_script_dialog_prompt_get_default_text(dialog);
    pending->info.default_text = initial ? initial : "";
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(entry), pending->info.default_text.c_str());
    // Enter in the field triggers the dialog's default response, which is set to OK below.
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(widget))), entry, FALSE, FALSE, 0);
    pending->entry = GTK_ENTRY(entry);
  }
  // An alert has just a Close button, so there is no OK response to make the default.
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT) gtk_dialog_set_default_response(GTK_DIALOG(widget), GTK_RESPONSE_OK);
  pending->widget = widget;

  // Taken before the move empties `pending`. The entry lives on the heap, so this address holds
  // while the vector grows or shrinks around it.
  Pending* p = pending.get();
  host->pending_.push_back(std::move(pending));
  // Only OK accepts. Cancel, Close, Escape and the window's close button all arrive as other
  // responses and count as a refusal; for an alert the difference does not matter, since finish()
  // sets no answer on it.
  g_signal_connect(widget, "response", G_CALLBACK(+[](GtkDialog*, gint response, gpointer data) {
                     auto* p = static_cast<Pending*>(data);
                     p->host->finish(p, response == GTK_RESPONSE_OK, std::nullopt, {});
                   }),
                   p);
  // Destroyed with its window: the page gets the cancel answer.
  g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* p = static_cast<Pending*>(data);
                     // The widget and the entry inside it are on their way out, so both pointers
                     // are cleared before finish() could touch them.
                     p->widget = nullptr;
                     p->entry = nullptr;
                     p->host->finish(p, false, std::nullopt, {});
                   }),
                   p);
  gtk_widget_show_all(widget);
  return TRUE;
}

gboolean DialogHost::on_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer self) {
  auto* host = static_cast<DialogHost*>(self);
  GtkWebWindow* window = window_of(host->backend_, view);
  if (!can_ask(window)) {
    // Unlike a script dialog, the request is cancelled explicitly here, and TRUE then keeps WebKit
    // from showing a chooser of its own.
    webkit_file_chooser_request_cancel(request);
    return TRUE;
  }
  auto pending = std::make_unique<Pending>();
  pending->host = host;
  pending->info.label = window->label();
  pending->info.kind = "file";
  pending->info.multiple = webkit_file_chooser_request_get_select_multiple(request);
  // The list ends with a null pointer, and is itself null when the input names no types;
  // `mime_types` then stays empty.
  if (const gchar* const* types = webkit_file_chooser_request_get_mime_types(request))
    for (; *types; ++types) pending->info.mime_types.emplace_back(*types);
  pending->files = WEBKIT_FILE_CHOOSER_REQUEST(g_object_ref(request));

  // The native form goes through the desktop portal where there is one.
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new(pending->info.multiple ? "Choose files" : "Choose a file", window->gtk_window(),
                                  GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), pending->info.multiple);
  // The answer is given as file names, so the choice is kept to files that have a local path.
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(chooser), TRUE);
  if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request)) {
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);
    gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(chooser), filter);
  }
  pending->chooser = chooser;

  Pending* p = pending.get();
  host->pending_.push_back(std::move(pending));
  g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
                     auto* p = static_cast<Pending*>(data);
                     std::vector<std::string> paths;
                     // Any other response leaves `paths` empty. finish() is told to accept either
                     // way, and cancels the request when there are no paths.
                     if (response == GTK_RESPONSE_ACCEPT) {
                       GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
                       for (GSList* n = names; n; n = n->next) paths.emplace_back(static_cast<char*>(n->data));
                       // Both the list and its strings belong to the caller; the paths were copied
                       // out above.
                       g_slist_free_full(names, g_free);
                     }
                     p->host->finish(p, true, std::nullopt, paths);
                   }),
                   p);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  return TRUE;
}

// Entries are in opening order, so the first match is the oldest, and file choosers are skipped.
// Without `text`, an accepted prompt is answered with what its field holds at that moment. The
// loop must return right after finish(), which erases from the vector being walked.
bool DialogHost::answer(std::string_view label, bool accept, const std::optional<std::string>& text) {
  for (const auto& p : pending_) {
    if (p->info.label != label || !p->script) continue;
    if (text && p->entry) gtk_entry_set_text(p->entry, text->c_str());
    finish(p.get(), accept, text, {});
    return true;
  }
  return false;
}

// The counterpart of answer() for file choosers, with the same need to return as soon as finish()
// has changed the list.
bool DialogHost::choose_files(std::string_view label, const std::vector<std::string>& paths) {
  for (const auto& p : pending_) {
    if (p->info.label != label || !p->files) continue;
    finish(p.get(), !paths.empty(), std::nullopt, paths);
    return true;
  }
  return false;
}

void DialogHost::finish(Pending* pending, bool accept, const std::optional<std::string>& text,
                        const std::vector<std::string>& paths) {
  // The pointer is only compared, not followed, so a second call for an entry that is already gone
  // ends harmlessly here.
  auto at = std::find_if(pending_.begin(), pending_.end(), [pending](const auto& p) { return p.get() == pending; });
  if (at == pending_.end()) return;
  // Off the list before anything is answered, so nothing that runs during the clean-up finds it
  // there. The local owner keeps it alive to the end of the function.
  std::unique_ptr<Pending> p = std::move(*at);
  pending_.erase(at);

  if (p->script) {
    auto type = webkit_script_dialog_get_dialog_type(p->script);
    if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM || type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM)
      webkit_script_dialog_confirm_set_confirmed(p->script, accept);
    // A cancelled prompt answers null: no text is set.
    if (type == WEBKIT_SCRIPT_DIALOG_PROMPT && accept) {
      // An explicit text wins, then the field's current content, then the page's default. With
      // default "a" and "b" typed into the field, accepting without a text answers "b".
      std::string answer = text ? *text : p->entry ? gtk_entry_get_text(p->entry) : p->info.default_text;
      webkit_script_dialog_prompt_set_text(p->script, answer.c_str());
    }
    webkit_script_dialog_close(p->script);
    webkit_script_dialog_unref(p->script);
    if (p->widget) {
      // Disconnected first, since destroying the widget would otherwise run the "destroy" handler
      // and call finish() again.
      g_signal_handlers_disconnect_by_data(p->widget, p.get());
      gtk_widget_destroy(p->widget);
    }
  }
  if (p->files) {
    std::vector<const char*> list;
    for (const auto& path : paths) list.push_back(path.c_str());
    // WebKit reads the array up to a null pointer. The other pointers borrow from `paths`, which
    // outlives the call.
    list.push_back(nullptr);
    if (accept && !paths.empty()) webkit_file_chooser_request_select_files(p->files, list.data());
    else webkit_file_chooser_request_cancel(p->files);
    g_object_unref(p->files);
    g_signal_handlers_disconnect_by_data(p->chooser, p.get());
    gtk_native_dialog_hide(GTK_NATIVE_DIALOG(p->chooser));
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(p->chooser));
    // A native chooser is not owned by its parent window, so the reference from its creation is
    // released here.
    g_object_unref(p->chooser);
  }
}

}  // namespace nimbrel::platform::gtk
