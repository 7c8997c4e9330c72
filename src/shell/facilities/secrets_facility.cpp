/*
 * Serves page requests to read, save or delete a secret. init builds one SecretStore for each
 * entry of the table below; handle checks the command and the key, finds the store in that map and
 * passes the work on, and the store's callback settles the call. init has to run first, because
 * until then the map is empty and a key is refused as unknown.
 */
#include "shell/facilities/secrets_facility.h"

#include "platform/paths.h"

namespace nimbrel::shell {
namespace {

struct SecretName {
  const char* key;
  const char* label;
  const char* file;  // the fallback file's name
};

// The only secrets a page may name.
constexpr SecretName kSecrets[] = {
    {"clientToken", "Nimbrel client token", "client-token"},
};

// Returns true because a rejected call still counts as handled, which lets handle write `return
// reject(...)`.
bool reject(Call& call, std::string error) {
  call.reply.reject(std::move(error));
  return true;
}

}  // namespace

SecretsFacility::SecretsFacility(std::shared_ptr<platform::Keyring> keyring,
                                 std::optional<std::filesystem::path> folder)
    : keyring_(std::move(keyring)), folder_(std::move(folder)) {}

InitResult SecretsFacility::init(App& app) {
  const std::string& identifier = app.context().config.identifier;
  if (!keyring_) keyring_ = platform::desktop_keyring();
  std::filesystem::path folder;
  if (folder_) folder = *folder_;
  else if (auto dir = platform::app_data_dir(identifier)) folder = *dir;
  // Without a folder the keyring still works; only the fallback fails.
  for (const auto& secret : kSecrets) {
    // With no folder the path must stay empty: joining would give the relative path
    // `client-token`, which resolves against the working directory.
    const auto file = folder.empty() ? folder : folder / secret.file;
    platform::SecretLocation where{identifier, secret.key, secret.label, file};
    stores_.emplace(secret.key,
                    std::make_unique<platform::SecretStore>(std::move(where), keyring_, platform::ensure_private_dir));
  }
  return InitResult::ok();
}

bool SecretsFacility::handle(App&, Call& call) {
  const std::string& cmd = call.command;
  if (cmd != "get" && cmd != "set" && cmd != "delete") return false;
  // A missing key turns into JSON null, so the string test refuses it just like a number or an
  // object.
  const auto& key = call.args.value("key", nlohmann::json());
  if (!key.is_string()) return reject(call, "invalid args: key");
  auto found = stores_.find(key.get<std::string>());
  if (found == stores_.end()) return reject(call, "unknown secret: " + key.get<std::string>());
  platform::SecretStore& store = *found->second;
  // The callbacks carry their own copy of the reply, since `call` is a reference that need not
  // outlive this function.
  auto reply = call.reply;
  auto done = [reply](std::optional<std::string> error) {
    if (error) reply.reject(*error);
    else reply.resolve(nullptr);
  };

  if (cmd == "get") {
    store.lookup([reply](std::optional<std::string> value, std::optional<std::string> error) {
      // Neither error nor value still resolves: the page receives null and can tell an absent
      // secret from a failed lookup.
      if (error) reply.reject(*error);
      else reply.resolve(value ? nlohmann::json(*value) : nlohmann::json());
    });
  } else if (cmd == "set") {
    const auto& value = call.args.value("value", nlohmann::json());
    if (!value.is_string()) return reject(call, "invalid args: value");
    store.store(value.get<std::string>(), done);
  } else {
    store.clear(done);
  }
  return true;
}

}  // namespace nimbrel::shell
