#pragma once
// Updates on the user's request: check reads the manifest from the configured https endpoint;
// download_and_install fetches the package, verifies its minisign signature, writes the installer
// into a fresh private folder, starts it and ends the program through its normal exit.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/http_client.h"
#include "shell/app.h"

namespace nimbrel::shell {

struct UpdaterOptions {
  std::vector<std::string> endpoints;
  std::string pubkey;     // Base64 of a minisign public-key file
  std::string ca_pem;     // the roots the update server's certificate must chain to
  std::string temp_root;  // where the private folder is made
  // Starts the installer (no shell, no arguments); an error text when it could not.
  std::function<std::optional<std::string>(const std::string& path)> start;
};

class UpdaterFacility final : public Facility {
 public:
  // Without options the compiled-in settings and the system's certificate store apply.
  explicit UpdaterFacility(std::optional<UpdaterOptions> options = std::nullopt);
  ~UpdaterFacility() override;

  std::string_view name() const override { return "updater"; }
  InitResult init(App& app) override;
  bool handle(App& app, Call& call) override;
  void on_exit(App& app) override;

  struct Update;

 private:
  void check(App& app, Call& call);
  void try_endpoint(App& app, Reply reply, std::string owner, std::size_t index, std::string last_error);
  void download_and_install(App& app, Call& call);

  std::optional<UpdaterOptions> given_;
  UpdaterOptions options_;
  std::shared_ptr<net::HttpClient> manifest_client_;
  std::shared_ptr<net::HttpClient> package_client_;
  std::thread installing_;
  bool busy_ = false;
};

// Starts `path` as a new process without a shell and without arguments.
std::optional<std::string> start_detached(const std::string& path);

}  // namespace nimbrel::shell
