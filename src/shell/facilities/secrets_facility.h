#pragma once
// The pages' secrets ("plugin:secrets|…"): the Gotify client token, kept in the desktop's keyring
// and never in settings.json. A page names one of our secrets, never an attribute or a path.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/secret_store.h"
#include "shell/app.h"

namespace nimbrel::shell {

class SecretsFacility final : public Facility {
 public:
  // `keyring`: by default the desktop's. `folder`: where the fallback files go; by default the
  // app-data folder of the application identifier, beside the settings.
  explicit SecretsFacility(std::shared_ptr<platform::Keyring> keyring = nullptr,
                           std::optional<std::filesystem::path> folder = std::nullopt);

  std::string_view name() const override { return "secrets"; }
  InitResult init(App& app) override;
  bool handle(App& app, Call& call) override;

 private:
  std::shared_ptr<platform::Keyring> keyring_;
  std::optional<std::filesystem::path> folder_;
  std::map<std::string, std::unique_ptr<platform::SecretStore>, std::less<>> stores_;
};

}  // namespace nimbrel::shell
