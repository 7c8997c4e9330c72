/*
 * Lets pages make HTTP requests through the native client in steps. "fetch" checks the
 * configuration, starts the request and returns a handle; "fetch_send" waits for the status and
 * headers and swaps that handle for one on the body; "fetch_read_body" then hands the body out in
 * Base64 chunks. Both handles belong to the calling window, and the cancel commands close them
 * early. Results are posted to the UI thread, where the shared request state is read and changed.
 */
#include "shell/facilities/http_facility.h"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>

#include "core/config/capability_table.h"
#include "core/util/base64.h"

namespace nimbrel::shell {

using nlohmann::json;

namespace {

// Body bytes handed to the page per read.
constexpr std::size_t kChunk = 1024 * 1024;

// Header names ignore case, so "origin" and "ORIGIN" both match. The sizes are compared first
// because std::equal, given only the start of the second range, would read past its end for a
// longer name.
bool is_origin(std::string_view name) {
  constexpr std::string_view origin = "origin";
  return name.size() == origin.size() && std::equal(name.begin(), name.end(), origin.begin(), [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
         });
}

// Accepts whole numbers from 0 to 4294967295. A missing, negative or fractional value gives
// nothing, which the callers answer with kBadRid.
std::optional<std::uint32_t> rid_of(const json& args) {
  const json& v = args.value("rid", json());
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
    return std::nullopt;
  return v.get<std::uint32_t>();
}

constexpr std::string_view kBadRid = "invalid resource id";

// A request on its way: the page holds it until the head has come (fetch_send).
class FetchRequest final : public Resource {
 public:
  // Only a weak reference to the client is kept, so a handle still held by a page does not prolong
  // the client's life; close() then finds nothing to cancel.
  FetchRequest(std::weak_ptr<net::HttpClient> client, std::string owner)
      : owner(std::move(owner)), client_(std::move(client)) {}
  // Closing the handle aborts the request; a fetch_send still waiting then gets "request cancelled".
  void close() override {
    // answer() closes the handle of a finished request, and this check keeps that from cancelling
    // it.
    if (result) return;  // the request is over
    if (auto c = client_.lock()) c->cancel(id);
  }

  net::HttpClient::RequestId id = 0;
  std::uint32_t rid = 0;
  std::string owner;
  // UI thread only from here on.
  std::optional<net::HttpResult> result;
  std::optional<Reply> waiting;  // a fetch_send not answered yet
  // It stays true after the answer, so a second fetch_send is refused and cannot replace the reply
  // that is waiting.
  bool sent = false;             // fetch_send was called

 private:
  std::weak_ptr<net::HttpClient> client_;
};

// A response body the page reads chunk by chunk.
class FetchBody final : public Resource {
 public:
  explicit FetchBody(std::string bytes) : body(std::move(bytes)) {}
  std::string body;
  // Start of the part not read yet; it never exceeds the body's size.
  std::size_t offset = 0;
};

}  // namespace

namespace {

// Hands the head to the waiting fetch_send; the body becomes a handle of its own.
void answer(App& app, FetchRequest& request) {
  // Needs both waiting and result to be set; both callers check this. The reply is taken out
  // first, so the request cannot be answered twice.
  Reply reply = *request.waiting;
  request.waiting.reset();
  app.resources().close(request.rid, request.owner);  // the request handle has done its part
  net::HttpResult result = std::move(*request.result);
  // A failed request ends here, before a body handle is created, so the page has nothing left to
  // close.
  if (!result.response) return reply.reject(result.error);

  auto& r = *result.response;
  json headers = json::array();
  // Headers go out as a list of pairs, not an object, so repeated names such as "Set-Cookie" all
  // survive in their order.
  for (auto& [name, value] : r.headers) headers.push_back(json::array({std::move(name), std::move(value)}));
  std::uint32_t body = app.resources().add(std::make_shared<FetchBody>(std::move(r.body)), request.owner);
  // A braced list is evaluated from left to right, so reason_phrase reads r before its url is
  // moved out.
  reply.resolve({{"status", r.status},
                 {"statusText", net::reason_phrase(r)},
                 {"url", std::move(r.url)},
                 {"headers", std::move(headers)},
                 {"rid", body}});
}

}  // namespace

// Three cases: without an Origin header the page's origin is added; one with a value stays as it
// is; one with an empty value is removed and no Origin is sent. named is set even for a removed
// header, otherwise the page's origin would be put back in its place.
net::HeaderList apply_origin_rule(net::HeaderList headers, std::string_view page_origin) {
  bool named = false;
  std::erase_if(headers, [&](const auto& h) {
    if (!is_origin(h.first)) return false;
    named = true;
    return h.second.empty();
  });
  if (!named) headers.emplace_back("Origin", std::string(page_origin));
  return headers;
}

HttpFacility::HttpFacility(net::HttpClientOptions options)
    : client_(std::make_shared<net::HttpClient>(std::move(options))) {}

// After on_exit this is a second shutdown of the same client, so shutdown must tolerate being
// called twice.
HttpFacility::~HttpFacility() { client_->shutdown(); }

void HttpFacility::on_exit(App&) {
  // No answer can reach a page any more; nothing may call back into the shell after this.
  client_->shutdown();
}

bool HttpFacility::handle(App& app, Call& call) {
  if (call.command == "fetch") fetch(app, call);
  else if (call.command == "fetch_send") send(app, call);
  else if (call.command == "fetch_read_body") read_body(app, call);
  else if (call.command == "fetch_cancel") cancel<FetchRequest>(app, call);
  else if (call.command == "fetch_cancel_body") cancel<FetchBody>(app, call);
  else return false;
  return true;
}

void HttpFacility::fetch(App& app, Call& call) {
  const json& config = call.args.value("clientConfig", json());
  if (!config.is_object()) return call.reply.reject("invalid args: clientConfig must be an object");
  const json& method = config.value("method", json());
  const json& url = config.value("url", json());
  const json& headers = config.value("headers", json::array());
  const json& data = config.value("data", json());
  if (!method.is_string()) return call.reply.reject("invalid args: clientConfig.method must be a text");
  if (!url.is_string()) return call.reply.reject("invalid args: clientConfig.url must be a text");
  if (!data.is_null() && !data.is_string())
    return call.reply.reject("invalid args: clientConfig.data must be null or Base64 text");

  net::HttpRequest request;
  request.method = method.get<std::string>();
  request.url = url.get<std::string>();
  // The URL is checked against the capabilities before the client is started, so a refused address
  // causes no traffic.
  if (!app.context().capabilities.http_url_allowed(request.url))
    return call.reply.reject(http_scope_refusal_text(request.url));
  if (!headers.is_array()) return call.reply.reject("invalid args: clientConfig.headers must be a list of pairs");
  for (const json& h : headers) {
    if (!h.is_array() || h.size() != 2 || !h[0].is_string() || !h[1].is_string())
      return call.reply.reject("invalid args: clientConfig.headers must be a list of pairs");
    request.headers.emplace_back(h[0].get<std::string>(), h[1].get<std::string>());
  }
  request.headers = apply_origin_rule(std::move(request.headers), call.caller.origin);
  if (data.is_string()) {
    // Null data leaves the request without a body; text that does not decode ends the call before
    // anything is sent.
    request.body = base64_decode(data.get<std::string>());
    if (!request.body) return call.reply.reject("invalid args: clientConfig.data must be null or Base64 text");
  }

  // The client's callback and the resource table share this object, so it outlives the closing of
  // the page's handle while the request is still running.
  auto pending = std::make_shared<FetchRequest>(client_, call.caller.label);
  // The outcome is taken over on the UI thread, where the page's handles live.
  pending->id = client_->start(std::move(request), [&app, pending](net::HttpResult result) {
    // The lambda is mutable so that the result can be moved out of its capture; in a const one the
    // move would become a copy.
    app.post([&app, pending, result = std::move(result)]() mutable {
      pending->result = std::move(result);
      // Result and fetch_send may arrive in either order. Whichever comes second calls answer();
      // if no one is waiting yet, the result stays in pending for send().
      if (pending->waiting) answer(app, *pending);
    });
  });
  // Setting rid after the start is early enough: answer() needs a waiting reply, and the page can
  // send one only once it has this id.
  pending->rid = app.resources().add(pending, call.caller.label);
  call.reply.resolve(pending->rid);
}

void HttpFacility::send(App& app, Call& call) {
  auto rid = rid_of(call.args);
  auto pending = rid ? app.resources().get<FetchRequest>(*rid, call.caller.label) : nullptr;
  if (!pending) return call.reply.reject(std::string(kBadRid));
  if (pending->sent) return call.reply.reject("request already sent");
  pending->sent = true;
  pending->waiting = call.reply;
  if (pending->result) answer(app, *pending);
}

void HttpFacility::read_body(App& app, Call& call) {
  auto rid = rid_of(call.args);
  auto body = rid ? app.resources().get<FetchBody>(*rid, call.caller.label) : nullptr;
  if (!body) return call.reply.reject(std::string(kBadRid));
  // A body of 2500000 bytes is read as 1048576, 1048576 and 402848, with done on the third read.
  // An empty body gives an empty chunk and done at once. The limit counts raw bytes; the Base64
  // text is about a third longer.
  std::size_t n = std::min(kChunk, body->body.size() - body->offset);
  std::string chunk = base64_encode(std::string_view(body->body).substr(body->offset, n));
  body->offset += n;
  bool done = body->offset == body->body.size();
  // The last chunk closes the handle, so a further read is refused as an invalid id. The local
  // pointer keeps the body alive until this function returns.
  if (done) app.resources().close(*rid, call.caller.label);
  call.reply.resolve({{"chunk", std::move(chunk)}, {"done", done}});
}

template <class T>
void HttpFacility::cancel(App& app, Call& call) {
  auto rid = rid_of(call.args);
  // The id is looked up as a T before closing, since close() takes any id of this window and the
  // command is meant for one kind of handle.
  if (!rid || !app.resources().get<T>(*rid, call.caller.label)) return call.reply.reject(std::string(kBadRid));
  app.resources().close(*rid, call.caller.label);
  call.reply.resolve(nullptr);
}

}  // namespace nimbrel::shell
