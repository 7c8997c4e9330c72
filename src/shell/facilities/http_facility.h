#pragma once
// The pages' fetch: a page's request goes out through the native HTTP client with the page's
// origin as Origin (unless the page names its own), and comes back in parts: the head, then the
// body in chunks, each part fetched by handle.
#include <memory>
#include <string_view>

#include "net/http_client.h"
#include "shell/app.h"

namespace nimbrel::shell {

// The headers a page's request is sent with: `page_origin` is added as Origin unless the page
// names one (in any letter case); a named Origin with an empty value means no Origin at all.
net::HeaderList apply_origin_rule(net::HeaderList headers, std::string_view page_origin);

class HttpFacility final : public Facility {
 public:
  explicit HttpFacility(net::HttpClientOptions options = {});
  ~HttpFacility() override;

  std::string_view name() const override { return "http"; }
  bool handle(App& app, Call& call) override;
  void on_exit(App& app) override;

 private:
  void fetch(App& app, Call& call);
  void send(App& app, Call& call);
  void read_body(App& app, Call& call);
  template <class T>
  void cancel(App& app, Call& call);

  std::shared_ptr<net::HttpClient> client_;
};

}  // namespace nimbrel::shell
