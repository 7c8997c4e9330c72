// Calls from pages: script messages with a reply, handed to the shell's page-call handler.
#include <memory>

#include "platform/gtk/gtk_backend.h"
#include "platform/gtk/gtk_helpers.h"

namespace nimbrel::platform::gtk {
namespace {

// A reply to a page call, answered at most once.
struct PendingReply {
  // Holding a reference lets the answer come after the signal handler has returned.
  WebKitScriptMessageReply* reply;
  // The script context in which the answer's value is built, held for as long as an answer may
  // still come.
  JSCContext* context;
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
};

}  // namespace

std::string origin_of(const char* uri) {
  if (!uri) return {};
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
  if (!parsed) return {};
  std::string origin = g_uri_get_scheme(parsed);
  origin += "://";
  if (const char* host = g_uri_get_host(parsed)) origin += host;
  if (int port = g_uri_get_port(parsed); port > 0) origin += ":" + std::to_string(port);
  g_uri_unref(parsed);
  return origin;
}

// The window is looked up on the content manager that received the message. FALSE leaves the
// message unhandled; TRUE tells WebKit that the reply object will be used, now or later.
gboolean GtkBackend::on_script_message(WebKitUserContentManager* manager, JSCValue* message,
                                       WebKitScriptMessageReply* reply, gpointer self) {
  auto* backend = static_cast<GtkBackend*>(self);
  auto* window = static_cast<GtkWebWindow*>(g_object_get_data(G_OBJECT(manager), "nimbrel-window"));
  if (!window) return FALSE;
  backend->deliver_call(window, message, reply);
  return TRUE;
}

void GtkBackend::deliver_call(GtkWebWindow* window, JSCValue* message, WebKitScriptMessageReply* reply) {
  // `resolve` and `reject` share this one slot. Whichever runs first empties it, and later calls
  // of either find it empty and return. The shared pointer also lets the callbacks be copied,
  // which a bare unique_ptr would prevent.
  auto pending = std::make_shared<std::unique_ptr<PendingReply>>(
      std::make_unique<PendingReply>(reply, jsc_value_get_context(message)));
  PageCall call;
  call.label = window->label();
  // The origin comes from the view's address, not from anything the message says.
  call.origin = origin_of(webkit_web_view_get_uri(window->view()));
  if (jsc_value_is_string(message)) {
    char* text = jsc_value_to_string(message);
    call.message_json = text;
    g_free(text);
  }
  // Events sent to the window before the answer reach its page first, in the order they were sent.
  auto send_held_events = [this, label = call.label] {
    if (GtkWebWindow* w = find(label)) w->flush_deliveries();
  };
  call.resolve = [pending, send_held_events](PageValue answer) {
    if (!*pending) return;
    send_held_events();
    JSCContext* context = (*pending)->context;
    JSCValue* value = nullptr;
    if (answer.kind == PageValue::Kind::string) {
      // Read in place: the text outlives the call.
      GBytes* bytes = g_bytes_new_static(answer.text.data(), answer.text.size());
      value = jsc_value_new_string_from_bytes(context, bytes);
      g_bytes_unref(bytes);
    } else {
      value = jsc_value_new_from_json(context, answer.text.c_str());
    }
    // The page still gets an answer, null, when no value could be made from the text.
    if (!value) value = jsc_value_new_null(context);
    webkit_script_message_reply_return_value((*pending)->reply, value);
    g_object_unref(value);
    // Releases the reply and the context and marks the call as answered.
    pending->reset();
  };
  call.reject = [pending, send_held_events](std::string error) {
    if (!*pending) return;
    send_held_events();
    webkit_script_message_reply_return_error_message((*pending)->reply, error.c_str());
    pending->reset();
  };
  // Answered at once, so that the page's promise does not stay pending.
  if (!call_handler_) {
    call.reject("no command handler");
    return;
  }
  call_handler_(std::move(call));
}

}  // namespace nimbrel::platform::gtk
