#pragma once
// An HTTP client for the pages' requests: libcurl on a worker thread of its own, http and https
// only, redirects followed here (so that credentials never leak to another origin and https never
// falls back to http), the built-in root certificates, the proxy from the environment, and time
// limits so that a silent server cannot hold a request for ever.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nimbrel::net {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HeaderList headers;  // sent as given, in this order; nothing else but Host and Content-Length
  std::optional<std::string> body;
};

struct HttpResponse {
  long status = 0;
  std::string status_text;  // the reason phrase of the status line (empty over HTTP/2)
  std::string url;          // after redirects
  HeaderList headers;       // of the final response, in the order received
  std::string body;
};

// The server's reason phrase, or the standard one for the status where the server gave none.
std::string reason_phrase(const HttpResponse& response);

// Either a response or an error text. Error texts never hold a header value.
struct HttpResult {
  std::optional<HttpResponse> response;
  std::string error;
};

// A piece of a response body as it arrives: only the final response's, never a redirect's.
struct HttpChunk {
  long status = 0;
  std::optional<std::uint64_t> content_length;  // as announced
  std::string_view bytes;
};

struct HttpClientOptions {
  std::chrono::milliseconds connect_timeout{15'000};
  // A transfer that moves no byte for this long fails (curl counts whole seconds).
  std::chrono::seconds idle_timeout{60};
  // The trusted roots in PEM; empty means the built-in list.
  std::string ca_pem;
  std::size_t max_body = 16 * 1024 * 1024;
  int max_redirects = 10;
};

class HttpClient {
 public:
  using RequestId = std::uint64_t;
  // Called once per request, on the client's thread; keep it short.
  using Callback = std::function<void(HttpResult)>;
  // Called on the client's thread for each piece of the body as it arrives, within the size cap and
  // before `done`; false ends the request as cancelled.
  using ChunkHook = std::function<bool(const HttpChunk&)>;

  explicit HttpClient(HttpClientOptions options = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Any thread. A request that cannot be sent at all is answered through `done` as well.
  RequestId start(HttpRequest request, Callback done, ChunkHook on_chunk = {});
  // Any thread. The request's callback gets "request cancelled" unless it has been called already.
  void cancel(RequestId id);
  // Ends the worker. Requests still open are dropped without their callbacks being called, and
  // later starts are dropped too: call it while what the callbacks refer to is still alive.
  void shutdown();

 private:
  struct Worker;
  std::unique_ptr<Worker> worker_;
};

}  // namespace nimbrel::net
