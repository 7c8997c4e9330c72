#pragma once
// The program's secrets (the Gotify client token). They live in the desktop's keyring (the Secret
// Service); where no keyring answers, in a private file beside the settings. Every call is
// asynchronous: callbacks run on the main context of the thread that made the call (the UI
// thread), and no call blocks it. Error texts never hold a secret.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel::platform {

// Where one secret is kept.
struct SecretLocation {
  std::string application;              // the "application" attribute; the keyring schema is "<application>.Secret"
  std::string key;                      // the "key" attribute
  std::string label;                    // what the desktop's keyring manager shows
  std::filesystem::path fallback_file;  // used while no keyring answers; empty: none
};

// The desktop keyring as the store uses it: one call, one answer.
class Keyring {
 public:
  enum class Status {
    ok,
    unavailable,  // no session bus, no service, no default collection, or locked and not unlocked
    failed,       // the keyring answered with an error
  };
  struct Outcome {
    Status status = Status::ok;
    std::optional<std::string> value;  // lookup: the secret; nothing when none is stored
    std::string error;                 // why, when not ok
  };
  using Done = std::function<void(Outcome)>;

  virtual ~Keyring() = default;
  virtual void lookup(const SecretLocation& where, Done done) = 0;
  // Into the default collection, replacing the secret stored under the same attributes.
  virtual void store(const SecretLocation& where, const std::string& value, Done done) = 0;
  // Succeeds when nothing was stored.
  virtual void clear(const SecretLocation& where, Done done) = 0;
};

// The Secret Service on the session bus, through libsecret.
std::shared_ptr<Keyring> desktop_keyring();

// One secret. Each call asks the keyring first and uses the fallback file only when the keyring
// is unavailable. While the keyring answers, a fallback file left from a time it did not is
// retired: its value moves into the keyring (it is the newer one) and the file goes. A file is
// only ever removed or replaced after it was read: one that is not ours, not a regular file or
// cannot be read is left alone and ignored. Calls run one at a time in call order. Use it from one
// thread only.
class SecretStore {
 public:
  using MakePrivateDir = std::function<std::optional<std::string>(const std::filesystem::path&)>;
  // `make_private_dir` creates the fallback file's folder (mode 0700) before a write and
  // answers the failure's text.
  SecretStore(SecretLocation where, std::shared_ptr<Keyring> keyring, MakePrivateDir make_private_dir);

  // `value` is nothing when no secret is stored.
  using ValueDone = std::function<void(std::optional<std::string> value, std::optional<std::string> error)>;
  using Done = std::function<void(std::optional<std::string> error)>;
  void lookup(ValueDone done);
  void store(std::string value, Done done);
  void clear(Done done);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The fallback file. Blocking (fsync); the store runs them off the calling thread.
struct SecretFileRead {
  std::optional<std::string> value;  // nothing when there is no file, or one left alone
  std::optional<std::string> error;  // why a file there is left alone
  bool loose = false;                // read, but group or others may access it
};
// Reads a regular file of ours, never through a symbolic link. One that group or others may
// access is read too and marked loose, so that it can be moved or rewritten privately; one of
// another user, one that is not a regular file, too large or unreadable gives `error`.
SecretFileRead read_secret_file(const std::filesystem::path& file);
// Replaces the file atomically (temporary file, fsync, rename) with mode 0600. The folder must exist.
std::optional<std::string> write_secret_file(const std::filesystem::path& file, std::string_view value);
// No error when there is no file.
std::optional<std::string> remove_secret_file(const std::filesystem::path& file);

}  // namespace nimbrel::platform
