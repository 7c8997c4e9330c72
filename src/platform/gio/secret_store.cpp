#include "platform/secret_store.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <libsecret/secret.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>

namespace nimbrel::platform {
namespace {

namespace fs = std::filesystem;
using Status = Keyring::Status;

// A token is short; anything much bigger in that file is not ours.
constexpr std::size_t kMaxSecretFile = 64 * 1024;

std::string failure(std::string_view what, const fs::path& file, int error) {
  return std::string(what) + " " + file.string() + ": " + std::strerror(error);
}

std::string refusal(const fs::path& file, std::string_view why) {
  return "refusing to read the secret file " + file.string() + ": " + std::string(why);
}

struct FileDescriptor {
  int fd = -1;
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// --- libsecret -------------------------------------------------------------------------------

enum class Operation { lookup, store, clear };

// One keyring call, carried through libsecret's callbacks; deleted when it answers.
struct KeyringCall {
  Operation operation;
  SecretLocation where;
  std::string value;
  Keyring::Done done;
  SecretSchema* schema = nullptr;
  GHashTable* attributes = nullptr;
  ::SecretService* service = nullptr;
  SecretCollection* collection = nullptr;

  ~KeyringCall() {
    explicit_bzero(value.data(), value.size());
    if (attributes) g_hash_table_unref(attributes);
    if (schema) secret_schema_unref(schema);
    if (collection) g_object_unref(collection);
    if (service) g_object_unref(service);
  }
};

void answer(KeyringCall* call, Keyring::Outcome outcome) {
  std::unique_ptr<KeyringCall> owned(call);
  owned->done(std::move(outcome));
}

Keyring::Outcome unavailable(std::string why) { return {Status::unavailable, std::nullopt, std::move(why)}; }

// The service went away or cannot reach the collection now: as if there were none.
bool service_gone(const GError* error) {
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED)) return true;
  if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED) ||
      g_error_matches(error, SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT))
    return true;
  if (error->domain != G_DBUS_ERROR) return false;
  switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_REPLY:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_UNKNOWN_OBJECT: return true;
    default: return false;
  }
}

std::string message_of(GError* error) {
  g_dbus_error_strip_remote_error(error);
  return error->message;
}

// An error from the service. One that says it is gone also drops libsecret's shared connection,
// so that the next call looks for the service afresh.
Keyring::Outcome service_failure(GError* error) {
  const bool gone = service_gone(error);
  if (gone) secret_service_disconnect();
  std::string text = "secret service: " + message_of(error);
  return {gone ? Status::unavailable : Status::failed, std::nullopt, std::move(text)};
}

void on_looked_up(GObject*, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<KeyringCall*>(data);
  g_autoptr(GError) error = nullptr;
  SecretValue* value = secret_service_lookup_finish(call->service, result, &error);
  if (error) return answer(call, service_failure(error));
  Keyring::Outcome outcome;
  if (value) {
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    outcome.value = std::string(bytes, length);
    secret_value_unref(value);
  }
  answer(call, std::move(outcome));
}

void on_changed(GObject*, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<KeyringCall*>(data);
  g_autoptr(GError) error = nullptr;
  // Clearing what is not there is no error: it answers false without one.
  if (call->operation == Operation::store) secret_service_store_finish(call->service, result, &error);
  else secret_service_clear_finish(call->service, result, &error);
  answer(call, error ? service_failure(error) : Keyring::Outcome{});
}

void run(KeyringCall* call) {
  switch (call->operation) {
    case Operation::lookup:
      secret_service_lookup(call->service, call->schema, call->attributes, nullptr, on_looked_up, call);
      break;
    case Operation::store: {
      SecretValue* value = secret_value_new(call->value.data(), static_cast<gssize>(call->value.size()), "text/plain");
      const char* collection = g_dbus_proxy_get_object_path(G_DBUS_PROXY(call->collection));
      secret_service_store(call->service, call->schema, call->attributes, collection, call->where.label.c_str(), value,
                           nullptr, on_changed, call);
      secret_value_unref(value);
      break;
    }
    case Operation::clear:
      secret_service_clear(call->service, call->schema, call->attributes, nullptr, on_changed, call);
      break;
  }
}

void on_unlocked(GObject*, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<KeyringCall*>(data);
  g_autoptr(GError) error = nullptr;
  const int unlocked = secret_service_unlock_finish(call->service, result, nullptr, &error);
  if (error || unlocked < 1) return answer(call, unavailable("the default keyring is locked"));
  run(call);
}

void on_collection(GObject*, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<KeyringCall*>(data);
  g_autoptr(GError) error = nullptr;
  call->collection = secret_collection_for_alias_finish(result, &error);
  if (error) return answer(call, unavailable(service_failure(error).error));
  // Creating a default collection would ask the user for a new password: not for one token.
  if (!call->collection) return answer(call, unavailable("the secret service has no default keyring"));
  if (!secret_collection_get_locked(call->collection)) return run(call);
  // The desktop asks the user to unlock it; refused or dismissed, the keyring is unavailable.
  GList* objects = g_list_append(nullptr, call->collection);
  secret_service_unlock(call->service, objects, nullptr, on_unlocked, call);
  g_list_free(objects);
}

void on_service(GObject*, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<KeyringCall*>(data);
  g_autoptr(GError) error = nullptr;
  call->service = secret_service_get_finish(result, &error);
  if (!call->service) return answer(call, unavailable("no secret service: " + message_of(error)));
  secret_collection_for_alias(call->service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, on_collection,
                              call);
}

class LibsecretKeyring final : public Keyring {
 public:
  void lookup(const SecretLocation& where, Done done) override { start(Operation::lookup, where, {}, std::move(done)); }
  void store(const SecretLocation& where, const std::string& value, Done done) override {
    start(Operation::store, where, value, std::move(done));
  }
  void clear(const SecretLocation& where, Done done) override { start(Operation::clear, where, {}, std::move(done)); }

 private:
  static void start(Operation operation, const SecretLocation& where, std::string value, Done done) {
    auto* call = new KeyringCall{operation, where, std::move(value), std::move(done)};
    const std::string schema = where.application + ".Secret";
    call->schema = secret_schema_new(schema.c_str(), SECRET_SCHEMA_NONE, "application", SECRET_SCHEMA_ATTRIBUTE_STRING,
                                     "key", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
    call->attributes = secret_attributes_build(call->schema, "application", where.application.c_str(), "key",
                                               where.key.c_str(), nullptr);
    // Every step is asynchronous; callbacks come back on this thread's main context.
    secret_service_get(SECRET_SERVICE_OPEN_SESSION, nullptr, on_service, call);
  }
};

// --- work off the calling thread -------------------------------------------------------------

// Runs `work` on GLib's worker threads, then `then` with its result on the calling thread's main
// context.
template <class Result>
void off_thread(std::function<Result()> work, std::function<void(Result)> then) {
  struct Job {
    std::function<Result()> work;
    std::function<void(Result)> then;
    std::optional<Result> result;
  };
  GTask* task = g_task_new(
      nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        auto* job = static_cast<Job*>(g_task_get_task_data(G_TASK(result)));
        job->then(std::move(*job->result));
      },
      nullptr);
  g_task_set_task_data(task, new Job{std::move(work), std::move(then), std::nullopt},
                       [](gpointer job) { delete static_cast<Job*>(job); });
  g_task_run_in_thread(task, [](GTask* task, gpointer, gpointer data, GCancellable*) {
    auto* job = static_cast<Job*>(data);
    job->result = job->work();
    g_task_return_boolean(task, TRUE);
  });
  g_object_unref(task);
}

using MaybeError = std::optional<std::string>;

}  // namespace

std::shared_ptr<Keyring> desktop_keyring() { return std::make_shared<LibsecretKeyring>(); }

// --- the fallback file -----------------------------------------------------------------------

SecretFileRead read_secret_file(const fs::path& file) {
  SecretFileRead out;
  if (file.empty()) return out;
  // No link is followed, and a FIFO put in its place cannot hang the read.
  FileDescriptor f{::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  if (f.fd < 0) {
    if (errno == ENOENT) return out;
    out.error =
        errno == ELOOP ? refusal(file, "it is a symbolic link") : failure("cannot read the secret file", file, errno);
    return out;
  }
  struct stat info {};
  if (::fstat(f.fd, &info) != 0) {
    out.error = failure("cannot read the secret file", file, errno);
  } else if (!S_ISREG(info.st_mode)) {
    out.error = refusal(file, "it is not a regular file");
  } else if (info.st_uid != ::geteuid()) {
    out.error = refusal(file, "it belongs to another user");
  }
  if (out.error) return out;
  out.loose = (info.st_mode & 077) != 0;

  std::string value;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(f.fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.error = failure("cannot read the secret file", file, errno);
      break;
    }
    if (n == 0) break;
    value.append(buffer, static_cast<std::size_t>(n));
    if (value.size() > kMaxSecretFile) {
      out.error = refusal(file, "it is too large");
      break;
    }
  }
  explicit_bzero(buffer, sizeof buffer);
  if (!out.error) out.value = std::move(value);
  else explicit_bzero(value.data(), value.size());
  return out;
}

std::optional<std::string> write_secret_file(const fs::path& file, std::string_view value) {
  if (!file.has_filename()) return "no place for the secret file";
  const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
  std::string temp = (dir / ("." + file.filename().string() + ".XXXXXX")).string();
  // Created new (O_EXCL) with mode 0600, in the same folder so that the rename is atomic.
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return failure("cannot write the secret file", file, errno);
  auto fail = [&](int error) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return failure("cannot write the secret file", file, error);
  };
  if (::fchmod(fd, 0600) != 0) return fail(errno);
  for (std::size_t done = 0; done < value.size();) {
    const ssize_t n = ::write(fd, value.data() + done, value.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno);
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail(errno);
  // Replaces a link put in its place, never the link's target.
  if (::rename(temp.c_str(), file.c_str()) != 0) return fail(errno);
  FileDescriptor folder{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (folder.fd >= 0) ::fsync(folder.fd);  // the rename itself reaches the disk
  return std::nullopt;
}

std::optional<std::string> remove_secret_file(const fs::path& file) {
  if (file.empty() || ::unlink(file.c_str()) == 0 || errno == ENOENT) return std::nullopt;
  return failure("cannot remove the secret file", file, errno);
}

// --- the store -------------------------------------------------------------------------------

struct SecretStore::State : std::enable_shared_from_this<State> {
  SecretLocation where;
  std::shared_ptr<Keyring> keyring;
  MakePrivateDir make_private_dir;
  std::deque<std::function<void()>> waiting;
  bool busy = false;

  // Each job calls finished() once it has answered.
  void enqueue(std::function<void()> job) {
    waiting.push_back(std::move(job));
    next();
  }
  void finished() {
    busy = false;
    next();
  }
  void next() {
    if (busy || waiting.empty()) return;
    busy = true;
    auto job = std::move(waiting.front());
    waiting.pop_front();
    job();
  }

  void read_file(std::function<void(SecretFileRead)> then) {
    off_thread<SecretFileRead>([file = where.fallback_file] { return read_secret_file(file); }, std::move(then));
  }
  void write_file(std::string value, std::function<void(MaybeError)> then) {
    off_thread<MaybeError>(
        [file = where.fallback_file, make = make_private_dir, value = std::move(value)]() mutable -> MaybeError {
          MaybeError error;
          if (file.empty()) error = "no folder for the secret file";
          else if (auto failed = make(file.parent_path())) error = "cannot keep the secret in a file: " + *failed;
          else error = write_secret_file(file, value);
          explicit_bzero(value.data(), value.size());
          return error;
        },
        std::move(then));
  }
  void remove_file(std::function<void(MaybeError)> then) {
    off_thread<MaybeError>([file = where.fallback_file] { return remove_secret_file(file); }, std::move(then));
  }

  void lookup(ValueDone done) {
    auto self = shared_from_this();
    auto finish = [self, done = std::move(done)](std::optional<std::string> value, MaybeError error) {
      done(std::move(value), std::move(error));
      self->finished();
    };
    keyring->lookup(where, [self, finish](Keyring::Outcome out) {
      if (out.status == Status::failed) return finish(std::nullopt, out.error);
      const bool keyring_answers = out.status == Status::ok;
      self->read_file([self, finish, keyring_answers, stored = std::move(out.value)](SecretFileRead file) {
        // No file, or one left alone: the keyring's answer, if any, is the answer.
        if (!file.value) return finish(keyring_answers ? stored : std::nullopt, std::nullopt);
        std::string value = std::move(*file.value);
        // Empty: cleared while the keyring was away, which may still hold the old value.
        if (value.empty()) {
          if (!keyring_answers) return finish(std::nullopt, std::nullopt);
          return self->keyring->clear(self->where, [self, finish](Keyring::Outcome cleared) {
            if (cleared.status != Status::ok) return finish(std::nullopt, std::nullopt);  // the file stays
            self->remove_file([finish](MaybeError) { finish(std::nullopt, std::nullopt); });
          });
        }
        // Read but open to others: rewritten privately when it cannot move into the keyring.
        auto keep = [self, finish, value, loose = file.loose] {
          if (!loose) return finish(value, std::nullopt);
          self->write_file(value, [finish, value](MaybeError) { finish(value, std::nullopt); });
        };
        if (!keyring_answers) return keep();
        // The keyring answers: retire the file, written while it did not.
        self->keyring->store(self->where, value, [self, finish, keep, value](Keyring::Outcome moved) {
          if (moved.status != Status::ok) return keep();  // the file stays until it can move
          self->remove_file([finish, value](MaybeError) { finish(value, std::nullopt); });
        });
      });
    });
  }

  // Removes the fallback file if it is one of ours (read first); leaves anything else alone.
  void retire_file(std::function<void(MaybeError)> then) {
    auto self = shared_from_this();
    read_file([self, then = std::move(then)](SecretFileRead file) {
      if (!file.value) return then(std::nullopt);
      explicit_bzero(file.value->data(), file.value->size());
      self->remove_file(then);
    });
  }

  void store(std::string value, Done done) {
    auto self = shared_from_this();
    auto finish = [self, done = std::move(done)](MaybeError error) {
      done(std::move(error));
      self->finished();
    };
    keyring->store(where, value, [self, finish, value](Keyring::Outcome out) {
      if (out.status == Status::failed) return finish(out.error);
      if (out.status == Status::unavailable) {
        // Never replace what stands there unread.
        return self->read_file([self, finish, value](SecretFileRead file) {
          if (file.value) explicit_bzero(file.value->data(), file.value->size());
          if (file.error) return finish("cannot keep the secret in a file: " + *file.error);
          self->write_file(value, finish);
        });
      }
      // An older file left behind would win over this value the next time it is looked up.
      self->retire_file([finish](MaybeError error) {
        if (error) return finish("stored in the keyring, but " + *error);
        finish(std::nullopt);
      });
    });
  }

  void clear(Done done) {
    auto self = shared_from_this();
    auto finish = [self, done = std::move(done)](MaybeError error) {
      done(std::move(error));
      self->finished();
    };
    keyring->clear(where, [self, finish](Keyring::Outcome out) {
      if (out.status == Status::failed) return finish(out.error);
      if (out.status == Status::unavailable) {
        // A keyring that is away (locked) may still hold the value, which would come back once it
        // answers: an empty file says it was cleared, and wins over the keyring as any file does.
        return self->read_file([self, finish](SecretFileRead file) {
          if (file.value) explicit_bzero(file.value->data(), file.value->size());
          if (file.error) return finish("cannot clear the secret: " + *file.error);
          self->write_file("", finish);
        });
      }
      self->retire_file(finish);
    });
  }
};

SecretStore::SecretStore(SecretLocation where, std::shared_ptr<Keyring> keyring, MakePrivateDir make_private_dir)
    : state_(std::make_shared<State>()) {
  state_->where = std::move(where);
  state_->keyring = std::move(keyring);
  state_->make_private_dir = std::move(make_private_dir);
}

void SecretStore::lookup(ValueDone done) {
  state_->enqueue([s = state_, done = std::move(done)]() mutable { s->lookup(std::move(done)); });
}

void SecretStore::store(std::string value, Done done) {
  state_->enqueue([s = state_, value = std::move(value), done = std::move(done)]() mutable {
    s->store(std::move(value), std::move(done));
  });
}

void SecretStore::clear(Done done) {
  state_->enqueue([s = state_, done = std::move(done)]() mutable { s->clear(std::move(done)); });
}

}  // namespace nimbrel::platform
