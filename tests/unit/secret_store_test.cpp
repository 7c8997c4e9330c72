// The secret store: the private fallback file, and when it is used instead of the keyring.
#include "platform/secret_store.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "platform/paths.h"
#include "temp_dir.h"

namespace nimbrel::platform {
namespace {

namespace fs = std::filesystem;
using Status = Keyring::Status;

using nimbrel::testing::TempDir;

// The mode is set after the text is written, so even a file with no permissions at all can be
// given contents.
void put(const fs::path& file, std::string_view text, fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
  std::ofstream(file, std::ios::binary) << text;
  fs::permissions(file, mode);
}

// A missing file also reads as an empty string, so a test that cares about presence has to ask for
// it separately.
std::string contents(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Uses lstat, so a symbolic link reports its own mode and not its target's. The mask keeps the
// set-id and sticky bits too, so a stray one would fail a comparison with 0600.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// --- the fallback file -----------------------------------------------------------------------

TEST(SecretFile, RoundTripsAnyTextWithMode0600AndNoTemporaryLeft) {
  TempDir dir;
  const fs::path file = dir.path() / "client-token";
  // A missing file is neither a value nor an error: it just means that no secret is kept.
  EXPECT_EQ(read_secret_file(file).value, std::nullopt);
  EXPECT_EQ(read_secret_file(file).error, std::nullopt);

  // The explicit length carries the text past its NUL: three letters, a newline, the NUL, "en", a
  // space and the two bytes of the last letter make 10.
  const std::string token = std::string("tok\n\0en ü", 10);
  ASSERT_EQ(write_secret_file(file, token), std::nullopt);
  auto read = read_secret_file(file);
  EXPECT_EQ(read.error, std::nullopt);
  EXPECT_EQ(read.value, token);
  EXPECT_EQ(mode_of(file), 0600u);
  // One entry in the folder means the secret alone; a temporary file left by the write would make
  // it 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(SecretFile, ReplacesTheFileInsteadOfRewritingIt) {
  TempDir dir;
  const fs::path file = dir.path() / "client-token";
  ASSERT_EQ(write_secret_file(file, "tok-old"), std::nullopt);
  // A second name for the old file: an in-place rewrite would change it too.
  fs::create_hard_link(file, dir.path() / "old");
  ASSERT_EQ(write_secret_file(file, "tok-new"), std::nullopt);
  EXPECT_EQ(read_secret_file(file).value, "tok-new");
  EXPECT_EQ(contents(dir.path() / "old"), "tok-old");

  // A link put in its place is replaced; its target is left alone.
  put(dir.path() / "elsewhere", "keep me");
  // The link can be created only once the name is free.
  fs::remove(file);
  fs::create_symlink(dir.path() / "elsewhere", file);
  ASSERT_EQ(write_secret_file(file, "tok-3"), std::nullopt);
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(read_secret_file(file).value, "tok-3");
  EXPECT_EQ(contents(dir.path() / "elsewhere"), "keep me");
}

TEST(SecretFile, WriteFailureNamesThePathNotTheSecret) {
  TempDir dir;
  // The parent folder does not exist and this call does not create it, so the write must fail.
  auto error = write_secret_file(dir.path() / "missing" / "client-token", "tok-secret");
  ASSERT_TRUE(error);
  EXPECT_NE(error->find((dir.path() / "missing" / "client-token").string()), std::string::npos) << *error;
  EXPECT_EQ(error->find("tok-secret"), std::string::npos) << *error;
}

// What may stand at the fallback file's place besides a private file of ours. `make` answers
// false when the case cannot be set up here (some need root, some need not to be root).
struct ForeignFile {
  // `name` labels the trace, and `why` is a fragment the error text must contain, so the refusal
  // has to be for the right reason and not just any.
  const char* name;
  std::function<bool(const fs::path& file)> make;
  const char* why;
};

std::vector<ForeignFile> foreign_files() {
  return {
      {"symbolic link to a private file",
       [](const fs::path& file) {
         // The target is a private file of ours that would be read on its own, so the link is the
         // one thing left to refuse.
         put(file.parent_path() / "target", "tok-secret");
         fs::create_symlink(file.parent_path() / "target", file);
         return true;
       },
       "symbolic link"},
      {"a folder", [](const fs::path& f) { return fs::create_directory(f); }, "not a regular file"},
      // Opening a FIFO for reading would wait for a writer for ever.
      {"a FIFO", [](const fs::path& f) { return ::mkfifo(f.c_str(), 0600) == 0; }, "not a regular file"},
      {"too large", [](const fs::path& f) { return put(f, std::string(70 * 1024, 'x') + "tok-secret"), true; },
       "too large"},
      {"another user's",
       [](const fs::path& f) {
         put(f, "tok-secret");
         // Handing a file to another user needs root; for anyone else the first test is false and
         // the case is skipped.
         return ::geteuid() == 0 && ::chown(f.c_str(), 65534, 65534) == 0;
       },
       "another user"},
      {"ours but unreadable",
       [](const fs::path& f) {
         // Owned by us and closed to everyone, which separates a failed open from a refusal over
         // ownership.
         put(f, "tok-secret", fs::perms::none);
         return ::access(f.c_str(), R_OK) != 0;  // root reads it anyway
       },
       "cannot read"},
  };
}

TEST(SecretFile, ReadsOurFilesAndRefusesEverythingElse) {
  const auto owner = fs::perms::owner_read | fs::perms::owner_write;
  const std::pair<const char*, fs::perms> ours[] = {
      {"private", owner},
      {"group may read", owner | fs::perms::group_read},
      {"group may write", owner | fs::perms::group_write},
      {"others may read", owner | fs::perms::others_read},
  };
  for (const auto& [name, mode] : ours) {
    SCOPED_TRACE(name);
    TempDir dir;
    put(dir.path() / "client-token", "tok-secret", mode);
    auto read = read_secret_file(dir.path() / "client-token");
    EXPECT_EQ(read.error, std::nullopt);
    EXPECT_EQ(read.value, "tok-secret");
    // A mode wider than 0600 is not refused: the value is returned and `loose` is set. The store
    // tests below show such a file being moved or tightened on lookup.
    EXPECT_EQ(read.loose, mode != owner);
  }
  for (const auto& c : foreign_files()) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir.path() / "client-token";
    // A case that cannot be set up is passed over, so which cases run depends on the user running
    // the tests.
    if (!c.make(file)) continue;
    auto read = read_secret_file(file);
    EXPECT_EQ(read.value, std::nullopt);
    ASSERT_TRUE(read.error);
    EXPECT_NE(read.error->find(c.why), std::string::npos) << *read.error;
    // Most of these files hold this text, so an error that quoted what it found would be caught
    // here.
    EXPECT_EQ(read.error->find("tok-secret"), std::string::npos) << *read.error;
  }
}

TEST(SecretFile, RemovesTheFileOrALinkButNeverItsTarget) {
  TempDir dir;
  const fs::path file = dir.path() / "client-token";
  // Removing what is not there succeeds, so a caller can clear without checking first.
  EXPECT_EQ(remove_secret_file(file), std::nullopt);  // nothing there
  put(file, "tok");
  EXPECT_EQ(remove_secret_file(file), std::nullopt);
  EXPECT_FALSE(fs::exists(file));

  put(dir.path() / "target", "keep me");
  fs::create_symlink(dir.path() / "target", file);
  EXPECT_EQ(remove_secret_file(file), std::nullopt);
  // Asks about the link itself; `exists` would follow it and answer for the target, which is still
  // there.
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(contents(dir.path() / "target"), "keep me");
}

// --- the store: keyring first, the file where there is none ----------------------------------

class FakeKeyring final : public Keyring {
 public:
  Status mode = Status::ok;
  // Lets a lookup succeed while a store does not, as when a keyring can be read but cannot take a
  // new value yet.
  std::optional<Status> store_mode;  // when storing answers differently from the rest
  std::optional<std::string> stored;
  std::vector<std::string> journal;
  SecretLocation last_where;
  // Holds the answers back until the test releases them.
  bool defer = false;
  std::vector<std::function<void()>> held;

  void lookup(const SecretLocation& where, Done done) override {
    call(where, "lookup", mode, std::move(done), [&] { return stored; });
  }
  void store(const SecretLocation& where, const std::string& value, Done done) override {
    // The value is copied into the closure because a held answer runs after this function has
    // returned and its reference parameter may be gone.
    call(where, "store " + value, store_mode.value_or(mode), std::move(done), [&, value] {
      stored = value;
      return std::nullopt;
    });
  }
  void clear(const SecretLocation& where, Done done) override {
    call(where, "clear", mode, std::move(done), [&] {
      stored.reset();
      return std::nullopt;
    });
  }

 private:
  // The journal gets its entry whatever the status, so it counts the requests made and not the
  // ones that worked. The status is fixed at the time of the call: changing `mode` later does not
  // alter an answer already held.
  void call(const SecretLocation& where, std::string what, Status status, Done done,
            std::function<std::optional<std::string>()> act) {
    journal.push_back(std::move(what));
    last_where = where;
    auto answer = [status, done = std::move(done), act = std::move(act)] {
      // `act` runs before `done` is entered, so a callback finds the slot already changed. With
      // another status `act` does not run at all and the slot keeps its value.
      if (status == Status::ok) return done({Status::ok, act(), {}});
      done({status, std::nullopt, status == Status::failed ? "secret service: access denied" : "no secret service"});
    };
    if (defer) held.push_back(std::move(answer));
    else answer();
  }
};

// Runs the main context until `done`: the store's file work comes back through it.
void pump(const std::function<bool()>& done) {
  // Five seconds bound the wait. The assertion ends just this function, so the caller goes on
  // without an answer and has to allow for that.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the store did not answer";
    // The iteration does not block, so the deadline is checked even when no event comes; the short
    // sleep keeps an idle wait from spinning.
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

struct Looked {
  std::optional<std::string> value;
  std::optional<std::string> error;
};

// Wraps the store's callbacks into calls that return their answer, with a fake keyring and a
// temporary folder per test. Members are built in the order declared, and `store` uses `file` and
// `keyring`, so it must stay last. `folder` is not created here: its absence later shows that
// nothing was written to disk.
class SecretStoreTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeKeyring> keyring = std::make_shared<FakeKeyring>();
  TempDir temp;
  fs::path folder = temp.path() / "config" / "net.nimbrel.app";
  fs::path file = folder / "client-token";
  SecretStore store{SecretLocation{"net.nimbrel.app", "clientToken", "Nimbrel client token", file}, keyring,
                    ensure_private_dir};

  Looked lookup() {
    std::optional<Looked> got;
    store.lookup([&](auto value, auto error) { got = Looked{std::move(value), std::move(error)}; });
    pump([&] { return got.has_value(); });
    // After a timeout this is an empty result, which looks like "no secret", but `pump` has
    // already recorded the failure.
    return got.value_or(Looked{});
  }
  std::optional<std::string> set(std::string value) {
    // The outer optional says whether an answer came, the inner one holds the error. Success is
    // thus an engaged outer with an empty inner, and a timeout turns into "no answer" so that it
    // cannot pass for success.
    std::optional<std::optional<std::string>> got;
    store.store(std::move(value), [&](auto error) { got = std::move(error); });
    pump([&] { return got.has_value(); });
    return got.value_or("no answer");
  }
  std::optional<std::string> clear() {
    std::optional<std::optional<std::string>> got;
    store.clear([&](auto error) { got = std::move(error); });
    pump([&] { return got.has_value(); });
    return got.value_or("no answer");
  }
};

TEST_F(SecretStoreTest, WithoutAKeyringTheSecretLivesInAPrivateFile) {
  keyring->mode = Status::unavailable;
  // With no keyring and no file the answer is simply none.
  EXPECT_EQ(lookup().value, std::nullopt);
  ASSERT_EQ(set("tok-file"), std::nullopt);
  EXPECT_EQ(contents(file), "tok-file");
  EXPECT_EQ(mode_of(file), 0600u);
  // The folder did not exist before, so the store made it on the first write, and closed to others
  // like the file in it.
  EXPECT_EQ(mode_of(folder), 0700u);
  auto read = lookup();
  EXPECT_EQ(read.value, "tok-file");
  EXPECT_EQ(read.error, std::nullopt);

  // Ours but open to others: read, and rewritten privately.
  fs::permissions(file, fs::perms::group_read, fs::perm_options::add);
  // The lookup has a side effect here: it returns the value and brings the mode from 0640 back to
  // 0600.
  read = lookup();
  EXPECT_EQ(read.value, "tok-file");
  EXPECT_EQ(read.error, std::nullopt);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(contents(file), "tok-file");

  EXPECT_EQ(clear(), std::nullopt);
  EXPECT_EQ(contents(file), "");  // cleared while the keyring is away: it may hold a value still
  EXPECT_EQ(lookup().value, std::nullopt);
  EXPECT_EQ(lookup().error, std::nullopt);
  // The keyring was asked every time: it may come back at any call.
  EXPECT_EQ(keyring->journal,
            (std::vector<std::string>{"lookup", "store tok-file", "lookup", "lookup", "clear", "lookup", "lookup"}));
}

TEST_F(SecretStoreTest, AValueClearedWhileTheKeyringIsAwayDoesNotComeBackFromIt) {
  // The keyring keeps "tok-old" throughout the outage, since neither the store nor the clear can
  // reach it. What the clear leaves in the file is the record that this value is void.
  keyring->stored = "tok-old";
  keyring->mode = Status::unavailable;  // locked
  ASSERT_EQ(set("tok-new"), std::nullopt);
  ASSERT_EQ(clear(), std::nullopt);
  EXPECT_EQ(lookup().value, std::nullopt);
  keyring->mode = Status::ok;  // unlocked again
  // With the keyring back, the lookup finds that record, clears the keyring's copy and removes the
  // file. Without it "tok-old" would be returned as if it had never been replaced.
  auto read = lookup();
  EXPECT_EQ(read.value, std::nullopt);
  EXPECT_EQ(read.error, std::nullopt);
  EXPECT_EQ(keyring->stored, std::nullopt);
  EXPECT_FALSE(fs::exists(file));
  // Now the file is gone too, so this answer rests on the keyring alone.
  EXPECT_EQ(lookup().value, std::nullopt);
}

TEST_F(SecretStoreTest, UsesTheKeyringUnderTheSecretsAttributes) {
  ASSERT_EQ(set("tok-kept"), std::nullopt);
  EXPECT_EQ(keyring->stored, "tok-kept");
  EXPECT_EQ(keyring->last_where.application, "net.nimbrel.app");
  EXPECT_EQ(keyring->last_where.key, "clientToken");
  EXPECT_EQ(keyring->last_where.label, "Nimbrel client token");
  EXPECT_EQ(lookup().value, "tok-kept");
  // While the keyring answers, not even the folder is made.
  EXPECT_FALSE(fs::exists(folder));  // nothing on disk
  EXPECT_EQ(clear(), std::nullopt);
  EXPECT_EQ(keyring->stored, std::nullopt);
  EXPECT_EQ(lookup().value, std::nullopt);
}

TEST_F(SecretStoreTest, AFileLeftFromBeforeMovesIntoTheKeyring) {
  keyring->stored = "tok-older";
  fs::create_directories(folder);
  put(file, "tok-newer");  // written while no keyring answered, so after the keyring's copy
  // The file wins over the keyring. Its value is stored there and the file removed, all before the
  // lookup answers, which is why the checks can follow directly.
  auto read = lookup();
  EXPECT_EQ(read.value, "tok-newer");
  EXPECT_EQ(read.error, std::nullopt);
  EXPECT_EQ(keyring->stored, "tok-newer");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(lookup().value, "tok-newer");
}

TEST_F(SecretStoreTest, AFileThatCannotMoveYetStays) {
  // The lookup reaches the keyring but the store does not. The file is then the sole copy of the
  // newer value, and removing it would lose the secret.
  keyring->store_mode = Status::unavailable;
  fs::create_directories(folder);
  put(file, "tok-newer");
  EXPECT_EQ(lookup().value, "tok-newer");
  EXPECT_EQ(contents(file), "tok-newer");
}

TEST_F(SecretStoreTest, AFileOpenToOthersIsReadThenMovedOrRewrittenPrivately) {
  struct Case {
    const char* name;
    Status lookup;
    std::optional<Status> store;
    // Whether the file outlives the lookup: it goes once the keyring has taken the value and stays
    // otherwise, tightened to 0600.
    bool file_stays;
  };
  const Case cases[] = {
      {"the keyring answers", Status::ok, std::nullopt, false},
      {"the keyring cannot take it yet", Status::ok, Status::unavailable, true},
      {"no keyring", Status::unavailable, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fixture, so folder, modes and slot are set afresh for each.
    fs::remove_all(folder);
    fs::create_directories(folder);
    keyring->mode = c.lookup;
    keyring->store_mode = c.store;
    keyring->stored = "tok-older";
    put(file, "tok-newer", fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    auto read = lookup();
    EXPECT_EQ(read.value, "tok-newer");
    EXPECT_EQ(read.error, std::nullopt);
    // The value moves just when the keyring answers both calls: the first row gives "tok-newer",
    // while the other two leave "tok-older" in place.
    EXPECT_EQ(keyring->stored, c.lookup == Status::ok && !c.store ? "tok-newer" : "tok-older");
    ASSERT_EQ(fs::exists(file), c.file_stays);
    if (c.file_stays) {
      EXPECT_EQ(contents(file), "tok-newer");
      EXPECT_EQ(mode_of(file), 0600u);
    }
  }
}

TEST_F(SecretStoreTest, AFileItDidNotReadIsNeverRemovedOrReplaced) {
  // Runs the foreign files against both kinds of keyring: with one, the file does not matter;
  // without one, it is in the way and must be reported.
  for (Status mode : {Status::ok, Status::unavailable}) {
    for (const auto& c : foreign_files()) {
      SCOPED_TRACE(std::string(c.name) + (mode == Status::ok ? ", keyring" : ", no keyring"));
      fs::remove_all(folder);
      fs::create_directories(folder);
      if (!c.make(file)) continue;
      // Taken with lstat, so for a link it is the link that is watched. A new inode would mean the
      // file was replaced, a new mode that it was tightened like one of ours.
      struct stat before {};
      ASSERT_EQ(::lstat(file.c_str(), &before), 0);
      auto untouched = [&] {
        struct stat now {};
        ASSERT_EQ(::lstat(file.c_str(), &now), 0) << "removed";
        EXPECT_EQ(now.st_ino, before.st_ino) << "replaced";
        EXPECT_EQ(now.st_mode, before.st_mode);
      };
      keyring->mode = mode;
      // Holds the expected answer in both modes, so the lookup below can be compared with the slot
      // directly.
      keyring->stored = mode == Status::ok ? std::optional<std::string>("tok-kept") : std::nullopt;

      // Ignored: the answer is the keyring's, or none, and no error.
      auto read = lookup();
      EXPECT_EQ(read.value, keyring->stored);
      EXPECT_EQ(read.error, std::nullopt);
      untouched();

      auto stored = set("tok-new");
      if (mode == Status::ok) {
        EXPECT_EQ(stored, std::nullopt);
      } else {
        // The store has nowhere to keep the value, so it must say so, with the reason the file was
        // refused, instead of reporting success.
        ASSERT_TRUE(stored);
        EXPECT_TRUE(stored->starts_with("cannot keep the secret in a file: ")) << *stored;
        EXPECT_NE(stored->find(c.why), std::string::npos) << *stored;
      }
      untouched();

      // Without a keyring nothing can say the value is cleared: the keyring may still hold one.
      auto cleared = clear();
      if (mode == Status::ok) {
        EXPECT_EQ(cleared, std::nullopt);
      } else {
        ASSERT_TRUE(cleared);
        EXPECT_TRUE(cleared->starts_with("cannot clear the secret: ")) << *cleared;
        EXPECT_NE(cleared->find(c.why), std::string::npos) << *cleared;
      }
      untouched();
    }
  }
}

TEST_F(SecretStoreTest, StoringInTheKeyringRetiresAStaleFile) {
  fs::create_directories(folder);
  put(file, "tok-stale");
  // A stale file must go along with the store: a lookup prefers the file, so "tok-stale" would
  // otherwise replace the fresh value in the keyring.
  ASSERT_EQ(set("tok-fresh"), std::nullopt);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(lookup().value, "tok-fresh");

  // The same holds for a clear, after which a file left behind would bring a secret back.
  put(file, "tok-stale");
  EXPECT_EQ(clear(), std::nullopt);
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(lookup().value, std::nullopt);
}

TEST_F(SecretStoreTest, AKeyringErrorIsReportedNotWorkedAround) {
  // `failed` is a keyring that answered and refused, unlike `unavailable`, where there is none to
  // ask. The file stands in for the second alone, so here the error is passed on and no folder
  // appears.
  keyring->mode = Status::failed;
  auto error = set("tok-secret");
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "secret service: access denied");
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(lookup().error, "secret service: access denied");
  fs::create_directories(folder);
  put(file, "tok-secret");
  // A clear that failed must leave the file too, so that no half of it has happened when the error
  // is reported.
  EXPECT_TRUE(clear());
  EXPECT_TRUE(fs::exists(file));
}

TEST_F(SecretStoreTest, CallsRunOneAtATimeInCallOrder) {
  // Answers are held, so the three calls are made while none has been answered, and any overlap
  // would show in `held`.
  keyring->defer = true;
  std::vector<std::string> answers;
  store.store("tok-a", [&](auto error) { answers.push_back(error ? *error : "stored a"); });
  store.store("tok-b", [&](auto error) { answers.push_back(error ? *error : "stored b"); });
  store.lookup([&](auto value, auto) { answers.push_back(value.value_or("none")); });
  std::size_t most_in_flight = 0;
  // The condition also does the work: at most one held answer is released per turn, and the loop
  // between turns lets the store finish its file work and start the next call.
  pump([&] {
    most_in_flight = std::max(most_in_flight, keyring->held.size());
    if (!keyring->held.empty()) {
      // The answer is taken out of the list before it runs, because running it may lead the store
      // to add the next one to the same vector.
      auto answer = std::move(keyring->held.front());
      keyring->held.erase(keyring->held.begin());
      answer();
    }
    return answers.size() == 3;
  });
  EXPECT_EQ(most_in_flight, 1u);
  EXPECT_EQ(keyring->journal, (std::vector<std::string>{"store tok-a", "store tok-b", "lookup"}));
  // The lookup yields "tok-b", the value of the second store, which it can do only if it ran after
  // both.
  EXPECT_EQ(answers, (std::vector<std::string>{"stored a", "stored b", "tok-b"}));
}

}  // namespace
}  // namespace nimbrel::platform
