// The shell's custom scheme: requests answered from the scheme handler, nothing from the network.
#include <libsoup/soup.h>

#include "platform/gtk/gtk_backend.h"

namespace nimbrel::platform::gtk {

// Serves the custom scheme from memory. set_scheme_handler() stores the handler before it
// registers the scheme, since on_scheme_request() calls it for each request to the host
// "localhost" and answers 404 for the rest. The body is wrapped in a GBytes that owns its storage,
// read through a stream and handed to WebKit with status and headers.
void GtkBackend::set_scheme_handler(std::string scheme, SchemeHandler handler) {
  scheme_ = std::move(scheme);
  scheme_handler_ = std::move(handler);
  webkit_web_context_register_uri_scheme(context_, scheme_.c_str(), on_scheme_request, this, nullptr);
  auto* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme_.c_str());
  // Module scripts load with crossorigin, which needs CORS on the scheme.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme_.c_str());
}

void GtkBackend::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* backend = static_cast<GtkBackend*>(self);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // The flag keeps percent escapes, so the handler receives "/a%20b" and not "/a b".
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
  SchemeResponse r;
  // g_strcmp0 accepts a null host, which then simply does not match.
  if (parsed && g_strcmp0(g_uri_get_host(parsed), "localhost") == 0) {
    // Only the path is passed on: a request for "/app.js?v=2" asks the handler for "/app.js".
    r = backend->scheme_handler_(g_uri_get_path(parsed));
#ifdef NIMBREL_TEST_HOOKS
    backend->served.emplace_back(g_uri_get_path(parsed));
#endif
  } else {
    r.status = 404;
    r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    r.body = "Not found";
  }
  if (parsed) g_uri_unref(parsed);

  GBytes* bytes = nullptr;
  if (!r.shared_body.empty()) {  // no copy: the web view holds the owner while it reads
    // A heap copy of the shared pointer keeps the bytes alive until the GBytes is freed, which may
    // be long after `r` is gone.
    auto* owner = new std::shared_ptr<const void>(std::move(r.shared_owner));
    bytes = g_bytes_new_with_free_func(
        r.shared_body.data(), r.shared_body.size(),
        [](gpointer p) { delete static_cast<std::shared_ptr<const void>*>(p); }, owner);
  } else {
    // The string is moved to the heap before its address is taken, because a short string keeps
    // its characters inside the object and moving it later would leave the pointer stale. An empty
    // response also comes this way, with size 0.
    auto* body = new std::string(std::move(r.body));
    bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  }
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, r.status, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : r.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    // The content type is also set on the response itself. Header names are compared without
    // regard to case, so "content-type" counts as well.
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Drops this function's own references. The stream holds the bytes for as long as WebKit reads,
  // and the free function runs when the last reference goes.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace nimbrel::platform::gtk
