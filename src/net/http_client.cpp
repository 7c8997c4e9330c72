/*
 * Runs HTTP requests on one worker thread that drives a curl multi handle. Callers only queue
 * commands under a mutex and wake the worker; its loop takes the queue over, starts or cancels
 * transfers, lets curl work and settles those that ended. A Transfer stays in a map under its id
 * through all its hops: curl's callbacks fill it, and when a hop ends it is set up again for a
 * redirect or finished. Finishing takes it out of the map before its callback runs, so a request
 * is not answered twice.
 */
#include "net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <span>
#include <thread>

#include "core/url/url.h"
#include "core/util/http_status.h"
#include "net/trust_store.h"

namespace nimbrel::net {
namespace {

constexpr std::string_view kCancelled = "request cancelled";
// Never sent to another origin than the one they were given for.
constexpr std::string_view kCredentialHeaders[] = {"x-gotify-key", "authorization", "cookie"};
// What a request body brings along; dropped with the body when a redirect turns into a GET.
constexpr std::string_view kBodyHeaders[] = {"content-type", "content-encoding", "content-language", "content-location",
                                             "content-length"};

// Changes only A to Z, so the result does not depend on the process locale.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool named(const HeaderList& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); });
}

void drop(HeaderList& headers, std::span<const std::string_view> names) {
  std::erase_if(headers, [&](const auto& h) {
    return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return iequals(h.first, n); });
  });
}

// RFC 9110 token: method and header names.
bool is_token(std::string_view s) {
  constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return !s.empty() && std::all_of(s.begin(), s.end(), [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || extra.find(c) != extra.npos;
  });
}

// RFC 3986 scheme: a letter, then letters, digits, '+', '-' and '.'.
bool is_scheme(std::string_view s) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  return !s.empty() && letter(s.front()) && std::all_of(s.begin(), s.end(), [&](char c) {
    return letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
}

// A line break in a value would end the header line and begin another. The view is given its
// length of 3 because the NUL would otherwise end the literal.
bool is_field_value(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) == s.npos; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

bool web_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// An http(s) URL as the one native URL parser reads it. curl is handed only its serialisation, so the
// host curl connects to is the host the origin checks saw.
std::optional<url::Url> web_url(std::string_view text, const url::Url* base = nullptr) {
  auto parsed = url::parse(text, base);
  if (!parsed || !web_scheme(parsed.url->scheme)) return std::nullopt;
  return std::move(parsed.url);
}

// "scheme://host:port", the port always written.
std::string origin(const url::Url& u) {
  // Dereferences the host, so the URL must have one. As the port is part of the text, 443 and 8443
  // on one host are two origins.
  return u.scheme + "://" + u.host->text + ":" + std::to_string(u.port_or_default().value_or(0));
}

// Why a request cannot be sent, if it cannot.
std::optional<std::string> invalid(const HttpRequest& r) {
  // The scheme is cut from the raw text so that the message can name it. Without a colon it is
  // empty; with a leading blank it is " http", which fails both scheme tests and ends as "invalid
  // url" even if the parser would put up with the blank.
  auto colon = r.url.find(':');
  std::string scheme = lower(std::string_view(r.url).substr(0, colon == std::string::npos ? 0 : colon));
  if (colon != std::string::npos && is_scheme(scheme) && !web_scheme(scheme))
    return "unsupported url scheme: " + scheme + " (only http and https)";
  if (!web_url(r.url) || !web_scheme(scheme)) return "invalid url";
  if (!is_token(r.method)) return "invalid method";
  for (const auto& [name, value] : r.headers) {
    if (!is_token(name)) return "invalid header name";
    if (!is_field_value(value)) return "invalid value for header " + name;
  }
  if (r.body && (r.method == "GET" || r.method == "HEAD")) return "a " + r.method + " request cannot have a body";
  return std::nullopt;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string body_too_large(curl_off_t bytes, std::size_t max) {
  return "response body too large: " + std::to_string(bytes) + " bytes (max " + std::to_string(max) + ")";
}

std::string failure_text(CURLcode code, const char* detail) {
  std::string why(trim(detail && *detail ? detail : curl_easy_strerror(code)));
  return (code == CURLE_OPERATION_TIMEDOUT ? "request timed out: " : "request failed: ") + why;
}

// A transport's message may quote what it was given; a header value (a token) must not get out.
std::string redacted(std::string text, const std::vector<std::string>& values) {
  constexpr std::string_view mark = "[redacted]";
  for (const auto& v : values) {
    if (v.size() < 3) continue;
    // The search goes on behind the mark. A value such as "red" occurs in the mark itself and
    // would otherwise be found and replaced for ever.
    for (auto pos = text.find(v); pos != std::string::npos; pos = text.find(v, pos + mark.size()))
      text.replace(pos, v.size(), mark);
  }
  return text;
}

void deliver(const HttpClient::Callback& done, HttpResult result) {
  try {
    if (done) done(std::move(result));
  } catch (...) {
    // A callback's failure is its own; the worker goes on.
  }
}

}  // namespace

namespace {

// One request from start to answer. curl keeps pointers to it as private data, callback data and
// error buffer, so it must stay at one address and cannot be copied.
struct Transfer {
  HttpClient::RequestId id = 0;
  HttpRequest request;  // the current hop
  HttpClient::Callback done;
  HttpClient::ChunkHook on_chunk;
  std::vector<std::string> header_values;  // of the request as given
  int redirects = 0;
  std::size_t max_body = 0;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;

  // The current hop's response.
  long status = 0;
  std::string status_text;
  HeaderList headers;
  std::string body;
  std::optional<curl_off_t> too_large;
  bool aborted = false;  // by the chunk hook
  char error[CURL_ERROR_SIZE] = {};

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    // The easy handle goes first, since its options still point at the header list. It must be out
    // of the multi handle by then.
    if (easy) curl_easy_cleanup(easy);
    curl_slist_free_all(header_list);
  }

  bool redirecting() const { return is_redirect(status) && named(headers, "location"); }
};

// curl calls this for each header line, of interim responses too. Returning anything but the
// number of bytes given would end the transfer, so lines of no use here are still counted.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (line.starts_with("HTTP/")) {
    // A new status line (after a 1xx, or the next hop): "HTTP/1.1 404 Not Found", "HTTP/2 200".
    t.headers.clear();
    t.status_text.clear();
    t.status = 0;
    auto sp = line.find(' ');
    // For "HTTP/1.1 404 Not Found" the rest is "404 Not Found", giving status 404 and the text
    // "Not Found". "HTTP/2 200" has no second blank and leaves the text empty. If the code is no
    // number, the status stays 0.
    if (sp != line.npos) {
      std::string_view rest = line.substr(sp + 1);
      auto code = rest.substr(0, rest.find(' '));
      std::from_chars(code.data(), code.data() + code.size(), t.status);
      if (auto sp2 = rest.find(' '); sp2 != rest.npos) t.status_text = std::string(trim(rest.substr(sp2 + 1)));
    }
  } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
    // An obsolete folded line continues the previous value.
    if (!t.headers.empty()) {
      auto more = trim(line);
      if (!more.empty()) t.headers.back().second += " " + std::string(more);
    }
  } else if (auto colon = line.find(':'); colon != line.npos && colon > 0) {
    t.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
  }
  return n;
}

// Returning 0 for a piece makes curl end the transfer with a write error; `too_large` or
// `aborted`, set just before, tells hop_done the reason.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t.redirecting()) return n;  // a redirect's own body is not wanted
  curl_off_t length = -1;
  curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  // Judged before the first piece is stored, so an announced oversize is refused early and the
  // message can give the full size. The length is -1 when the server announced none.
  if (t.body.empty()) {
    if (length > static_cast<curl_off_t>(t.max_body)) {
      t.too_large = length;
      return 0;
    }
    if (length > 0) t.body.reserve(static_cast<std::size_t>(length));
  }
  // The announced length may be missing, so the real count is checked too. With a cap of 12, 10
  // bytes held and 5 arriving, the size reported is 15: what has come so far, not the whole body.
  // Exactly 12 would pass.
  if (t.body.size() + n > t.max_body) {
    t.too_large = static_cast<curl_off_t>(t.body.size() + n);
    return 0;
  }
  t.body.append(data, n);
  if (t.on_chunk) {
    // The view points into curl's buffer and is valid only during the call; a hook that needs the
    // bytes later must copy them.
    HttpChunk chunk{t.status, std::nullopt, std::string_view(data, n)};
    if (length >= 0) chunk.content_length = static_cast<std::uint64_t>(length);
    bool go = false;
    try {
      go = t.on_chunk(chunk);
    } catch (...) {
      // A hook that fails ends its request, not the worker.
    }
    if (!go) {
      t.aborted = true;
      return 0;
    }
  }
  return n;
}

}  // namespace

// The queue and the thread behind HttpClient. The mutex guards `commands`, `stopping` and
// `next_id`. The multi handle is used by the worker thread alone until it is joined, except for
// curl_multi_wakeup, which curl allows from other threads.
struct HttpClient::Worker {
  struct Command {
    RequestId id = 0;
    std::unique_ptr<Transfer> transfer;  // null: cancel `id`
  };

  HttpClientOptions options;
  // Points into options.ca_pem or the built-in list. curl reads it in place, so `options` must not
  // change while the worker runs.
  std::string_view roots;
  CURLM* multi = nullptr;

  std::mutex mutex;
  std::deque<Command> commands;
  bool stopping = false;
  RequestId next_id = 1;

  std::map<RequestId, std::unique_ptr<Transfer>> transfers;  // worker thread only
  std::thread thread;

  explicit Worker(HttpClientOptions o) : options(std::move(o)) {
    // A function-local static runs curl's global set-up once, even when two clients are made at
    // the same time.
    static const CURLcode global = curl_global_init(CURL_GLOBAL_DEFAULT);
    (void)global;
    roots = options.ca_pem.empty() ? builtin_roots_pem() : std::string_view(options.ca_pem);
    multi = curl_multi_init();
    thread = std::thread([this] { loop(); });
  }

  ~Worker() {
    stop();
    curl_multi_cleanup(multi);
  }

  // Returns the id, or 0 once stopping, when the command is dropped together with its transfer and
  // callback. Ids start at 1 and are given and queued under one lock, so a cancel stands behind
  // the start whose id it names.
  RequestId submit(Command command) {
    std::lock_guard lock(mutex);
    if (stopping) return 0;
    if (command.transfer) command.id = command.transfer->id = next_id++;
    RequestId id = command.id;
    commands.push_back(std::move(command));
    curl_multi_wakeup(multi);
    return id;
  }

  // May be called again, as by the destructor after shutdown(); the second call returns at once.
  // It joins the worker, so it must not be called from a callback.
  void stop() {
    {
      std::lock_guard lock(mutex);
      if (stopping) return;
      stopping = true;
      curl_multi_wakeup(multi);
    }
    // Done without the lock, which the loop needs to see `stopping`. After the join this thread
    // may touch the transfers; their handles leave the multi handle before the Transfers clean
    // them up.
    thread.join();
    for (auto& [id, t] : transfers) curl_multi_remove_handle(multi, t->easy);
    transfers.clear();
    commands.clear();
  }

  void loop() {
    for (;;) {
      std::deque<Command> batch;
      {
        std::lock_guard lock(mutex);
        if (stopping) return;
        // The queue is taken over in one go, so callbacks run without the lock and may call start
        // or cancel themselves.
        batch.swap(commands);
      }
      for (auto& c : batch) {
        if (c.transfer) begin(std::move(c.transfer));
        else finish(c.id, {std::nullopt, std::string(kCancelled)});
      }

      int running = 0;
      curl_multi_perform(multi, &running);
      // Collected first, because a message is no longer valid once its handle is removed. The
      // handles last until their turn: hop_done ends only its own transfer, and a cancel made in a
      // callback waits in the queue for the next round.
      std::vector<std::pair<CURL*, CURLcode>> ended;
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi, &left))
        if (m->msg == CURLMSG_DONE) ended.emplace_back(m->easy_handle, m->data.result);
      for (auto [easy, code] : ended) {
        char* t = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &t);
        if (t) hop_done(*reinterpret_cast<Transfer*>(t), code);
      }

      // With nothing in flight only a command can bring work, and it wakes the poll: no timer.
      // While transfers run, curl shortens the wait to its own next deadline.
      curl_multi_poll(multi, nullptr, 0, transfers.empty() ? std::numeric_limits<int>::max() : 1000, nullptr);
    }
  }

  void begin(std::unique_ptr<Transfer> t) {
    if (auto why = invalid(t->request)) return deliver(t->done, {std::nullopt, *why});
    // invalid() has shown that this parses, so the result can be dereferenced.
    t->request.url = web_url(t->request.url)->href();
    t->easy = curl_easy_init();
    if (!t->easy) return deliver(t->done, {std::nullopt, "request failed: out of memory"});
    configure(*t);
    curl_multi_add_handle(multi, t->easy);
    RequestId id = t->id;
    transfers.emplace(id, std::move(t));
  }

  // Sets up the easy handle for the transfer's current hop.
  void configure(Transfer& t) {
    // The handle must be outside the multi handle here: begin() has not added it yet, and
    // hop_done() takes it out first. The reset makes curl forget the old header list before that
    // is freed.
    CURL* e = t.easy;
    curl_easy_reset(e);
    curl_slist_free_all(t.header_list);
    t.header_list = nullptr;
    t.status = 0;
    t.status_text.clear();
    t.headers.clear();
    t.body.clear();
    t.too_large.reset();
    t.aborted = false;
    t.error[0] = 0;
    t.max_body = options.max_body;

    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(e, CURLOPT_URL, t.request.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are ours: see follow()
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
    // Less than a byte per second for the idle time ends the transfer, waiting for an answer included.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // At least 1, because a time of 0 would switch the check off: 0 s becomes 1 s, while 60 s
    // stays 60.
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(std::max<std::int64_t>(1, options.idle_timeout.count())));

    // Only the roots we were given: no CA file or folder of the system's.
    curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_CAINFO, static_cast<char*>(nullptr));
    curl_easy_setopt(e, CURLOPT_CAPATH, static_cast<char*>(nullptr));
    curl_easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, static_cast<char*>(nullptr));
    curl_easy_setopt(e, CURLOPT_PROXY_CAPATH, static_cast<char*>(nullptr));
    curl_easy_setopt(e, CURLOPT_PROXY_CAINFO_BLOB, &blob);
    // The proxy comes from http_proxy, https_proxy and no_proxy: CURLOPT_PROXY is left unset.
    curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);

    const auto& r = t.request;
    if (r.method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (r.body || r.method == "POST") {
      // The size is given because a body may hold NULs. curl does not copy POSTFIELDS, so the body
      // must stay in t.request until the hop ends. A POST without a body is sent with length 0.
      // CUSTOMREQUEST replaces only the method's name: a PUT with a body runs as a POST called
      // PUT.
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body ? r.body->size() : 0));
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body ? r.body->data() : "");
      if (r.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    } else {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
      if (r.method != "GET") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }

    // Exactly the headers asked for: "Name;" sends an empty value, "Name:" removes one of curl's own.
    for (const auto& [name, value] : r.headers) {
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      t.header_list = curl_slist_append(t.header_list, line.c_str());
    }
    // Left alone, curl adds Accept by itself, Expect to some larger bodies and a form Content-Type
    // to posted data.
    for (std::string_view own : {"Accept", "Expect", "Content-Type"})
      if (!named(r.headers, own)) t.header_list = curl_slist_append(t.header_list, (std::string(own) + ":").c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list);
  }

  void hop_done(Transfer& t, CURLcode code) {
    // finish() destroys the Transfer, so `t` must not be used after it.
    if (code != CURLE_OK) {
      if (t.aborted) return finish(t.id, {std::nullopt, std::string(kCancelled)});
      // header_values still holds what follow() has dropped from the request, so values sent on an
      // earlier hop are masked too.
      std::string error = t.too_large ? body_too_large(*t.too_large, options.max_body) : failure_text(code, t.error);
      return finish(t.id, {std::nullopt, redacted(std::move(error), t.header_values)});
    }
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    const std::string* location = nullptr;  // the last one counts, as in curl
    for (const auto& [name, value] : t.headers)
      if (iequals(name, "location") && !value.empty()) location = &value;
    if (is_redirect(status) && location) {
      // follow() gets a copy of the location, which points into the headers that configure()
      // clears. Taking the handle out and adding it again is what starts it anew; the map entry
      // and the id stay the same.
      if (auto error = follow(t, status, *location)) return finish(t.id, {std::nullopt, *error});
      curl_multi_remove_handle(multi, t.easy);
      configure(t);
      curl_multi_add_handle(multi, t.easy);
      return;
    }
    // This string belongs to the easy handle, so it is copied before finish() frees that.
    char* effective = nullptr;
    curl_easy_getinfo(t.easy, CURLINFO_EFFECTIVE_URL, &effective);
    HttpResponse response{status, std::move(t.status_text), effective ? effective : t.request.url, std::move(t.headers),
                          std::move(t.body)};
    finish(t.id, {std::move(response), {}});
  }

  // Turns the transfer's request into the next hop's, or says why it must stop.
  std::optional<std::string> follow(Transfer& t, long status, std::string next) {
    // With max_redirects at 10 the tenth redirect is followed and the eleventh refused.
    if (t.redirects >= options.max_redirects)
      return "too many redirects (more than " + std::to_string(options.max_redirects) + ")";
    ++t.redirects;
    auto from = web_url(t.request.url);
    auto to = from ? web_url(next, &*from) : std::nullopt;
    if (!from || !to) return "redirect to a url that is not http or https";
    if (from->scheme == "https" && to->scheme == "http") return "redirect from https to http refused";
    // They are gone for good: a later hop back to the first origin does not get them again. A step
    // from http to https on one host changes the origin too.
    if (origin(*from) != origin(*to)) drop(t.request.headers, kCredentialHeaders);

    // As browsers do: 303 turns into a GET, and so do 301 and 302 after a POST; the body goes.
    auto& r = t.request;
    // A PUT answered with 303 becomes a GET without a body, while one answered with 301 is sent
    // again as it was. 307 and 308 change nothing, and HEAD stays HEAD.
    if ((status == 303 && r.method != "GET" && r.method != "HEAD") ||
        ((status == 301 || status == 302) && r.method == "POST")) {
      r.method = "GET";
      r.body.reset();
      drop(r.headers, kBodyHeaders);
    }
    r.url = to->href();
    return std::nullopt;
  }

  void finish(RequestId id, HttpResult result) {
    auto it = transfers.find(id);
    if (it == transfers.end()) return;  // answered already
    std::unique_ptr<Transfer> t = std::move(it->second);
    transfers.erase(it);
    curl_multi_remove_handle(multi, t->easy);
    Callback done = std::move(t->done);
    t.reset();
    deliver(done, std::move(result));
  }
};

HttpClient::HttpClient(HttpClientOptions options) : worker_(std::make_unique<Worker>(std::move(options))) {}

// Defined here because unique_ptr needs the complete Worker to delete it. Blocks until the worker
// has left its loop and the callback it may be in.
HttpClient::~HttpClient() = default;

// Returns 0 after shutdown, and `done` is then not called. Otherwise `done` may run before this
// returns, since the worker does not wait for the caller.
HttpClient::RequestId HttpClient::start(HttpRequest request, Callback done, ChunkHook on_chunk) {
  auto t = std::make_unique<Transfer>();
  for (const auto& [name, value] : request.headers) t->header_values.push_back(value);
  t->request = std::move(request);
  t->done = std::move(done);
  t->on_chunk = std::move(on_chunk);
  return worker_->submit({0, std::move(t)});
}

// Only queues the wish: if the transfer ends first, the callback gets its result instead.
void HttpClient::cancel(RequestId id) {
  if (id != 0) worker_->submit({id, nullptr});
}

void HttpClient::shutdown() { worker_->stop(); }

std::string reason_phrase(const HttpResponse& response) {
  return response.status_text.empty() ? std::string(http_reason_phrase(response.status)) : response.status_text;
}

}  // namespace nimbrel::net
