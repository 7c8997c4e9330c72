/*
 * Exercises a JSON store kept in files, from its registry up to the page commands that reach it,
 * on real files in throwaway folders. The registry is given a folder, a callback that prepares
 * that folder and a scheduler, so a test can count writes and move time by hand. Results on disk
 * are checked as raw text, permission bits and directory listings. Further tests cover the real
 * timer thread, the creation of private folders and the XDG lookup. The last fixture runs the
 * shell on a fake backend, sends commands inside its event loop and inspects the disk once the
 * loop has ended.
 */
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/run.h"
#include "core/store/atomic_file.h"
#include "core/store/json_store.h"
#include "fake_backend.h"
#include "platform/paths.h"
#include "shell/app.h"
#include "shell/facilities/store_facility.h"
#include "temp_dir.h"

namespace nimbrel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using testing::TempDir;

// A file that cannot be opened gives an empty string, just as an empty file does, so a check
// against "" does not prove that the file exists.
std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream is closed at the end of the statement, so the next line already sees the
// full content. An existing file is truncated in place and keeps its mode; a failed open goes
// unreported.
void write_text(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// The mask drops the file type and keeps the permission bits with setuid, setgid and sticky. If
// stat fails, the zeroed struct makes the result 0, the same as for a file with no permissions.
unsigned mode_of(const fs::path& p) {
  struct stat info {};
  ::stat(p.c_str(), &info);
  return info.st_mode & 07777;
}

// Directory iteration has no defined order, hence the sort. It also puts "settings.json" before
// any longer name that starts with it, which lets callers index the result. A missing folder
// throws.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Time moves only when the test says so.
class ManualScheduler final : public store::Scheduler {
 public:
  // The due time is absolute on the manual clock. Even a task with zero delay does not run here;
  // it waits for the next advance().
  Token schedule(std::chrono::milliseconds delay, std::function<void()> task) override {
    tasks_.push_back({next_, now_ + delay, std::move(task)});
    return next_++;
  }
  void cancel(Token token) override {
    // A token that has already run or was never issued matches nothing, so cancelling it has no
    // effect.
    std::erase_if(tasks_, [&](const Task& t) { return t.token == token; });
  }
  // The clock jumps to its final time before any task runs, and due tasks run in the order they
  // were added, not by due time. A task that schedules another with 100 ms delay during
  // advance(10s) therefore leaves it waiting for a later call, while a zero delay runs it within
  // this one.
  void advance(std::chrono::milliseconds by) {
    now_ += by;
    for (;;) {
      auto due = std::find_if(tasks_.begin(), tasks_.end(), [&](const Task& t) { return t.due <= now_; });
      if (due == tasks_.end()) return;
      // The task is moved out and erased before it runs because it may call schedule() or
      // cancel(), which change tasks_ and would invalidate the iterator. For the same reason the
      // search starts afresh each time.
      auto run = std::move(due->run);
      tasks_.erase(due);
      run();
    }
  }
  std::size_t pending() const { return tasks_.size(); }

 private:
  struct Task {
    Token token;
    std::chrono::milliseconds due;
    std::function<void()> run;
  };
  std::vector<Task> tasks_;
  std::chrono::milliseconds now_{0};
  Token next_ = 1;
};

class StoreTest : public ::testing::Test {
 protected:
  // The folder does not exist until the first save creates it.
  fs::path folder() const { return tmp_.path() / "net.nimbrel.app"; }
  fs::path file(const std::string& name = "settings.json") const { return folder() / name; }

  // Built on first use, so a test can put files into the folder beforehand. Later calls return the
  // same registry, which is what makes stores opened by separate calls share state.
  store::StoreRegistry& registry() {
    if (!registry_)
      registry_ = std::make_unique<store::StoreRegistry>(
          folder(),
          [this](const fs::path& f) {
            // Counted before the folder is prepared, so an attempt that fails afterwards is
            // counted too.
            ++writes_;
            return platform::ensure_private_dir(f);
          },
          scheduler_);
    return *registry_;
  }
  std::shared_ptr<store::JsonStore> open(const std::string& name = "settings.json", store::StoreOptions options = {}) {
    // EXPECT is used because ASSERT cannot return from a function with a result. After a failed
    // open the caller receives a null pointer and the test carries on with it.
    auto opened = registry().open(name, std::move(options));
    EXPECT_TRUE(opened.store) << opened.error;
    return opened.store;
  }
  // Call this before open(): the store reads its file when it is first opened, and a later change
  // on disk goes unnoticed until reload().
  void seed(const std::string& text, const std::string& name = "settings.json") {
    fs::create_directories(folder());
    write_text(file(name), text);
  }

  TempDir tmp_;
  ManualScheduler scheduler_;
  int writes_ = 0;  // saves that reached the file system
  // Declared last so that it is destroyed first, while the scheduler, the counter used by its
  // callback and the temporary folder still exist.
  std::unique_ptr<store::StoreRegistry> registry_;
};

TEST_F(StoreTest, WritesTwoSpaceJsonWithoutFinalNewlineInPrivateFiles) {
  auto s = open();
  s->set("config", {{"gotifyUrl", "https://push.example"}, {"toastMaxStack", 3}});
  s->set("note", "grüße");
  ASSERT_EQ(s->save(), std::nullopt);
  EXPECT_EQ(read_text(file()),
            "{\n  \"config\": {\n    \"gotifyUrl\": \"https://push.example\",\n    \"toastMaxStack\": 3\n  },\n"
            "  \"note\": \"grüße\"\n}");
  EXPECT_EQ(mode_of(file()), 0600u);
  EXPECT_EQ(mode_of(folder()), 0700u);
}

TEST_F(StoreTest, DefaultsFillOnlyTopLevelKeysTheFileLacks) {
  // "config" is in both the file and the defaults, "state" only in the defaults and "extra" only
  // in the file, so each way of merging has its own key.
  seed(R"({"config": {"gotifyUrl": "https://a"}, "extra": [1]})");
  store::StoreOptions options;
  options.defaults = {{"config", {{"gotifyUrl", ""}, {"clientToken", ""}, {"notificationsPaused", false}}},
                      {"state", {{"pinned", json::array()}}}};
  auto s = open("settings.json", options);

  // A stored value replaces its default whole: the page completes missing members itself.
  EXPECT_EQ(s->get("config"), json({{"gotifyUrl", "https://a"}}));
  EXPECT_EQ(s->get("state"), json({{"pinned", json::array()}}));
  // The braces build a one-element array, so this compares with [1] and not with the number 1.
  EXPECT_EQ(s->get("extra"), json({1}));  // keys the pages never write survive
  EXPECT_EQ(s->get("missing"), std::nullopt);

  // Emptying "config" first makes it differ from both the file and the default. The checks after
  // reset() then show that the default came back whole and that the file was not read again, since
  // "extra" is gone.
  s->set("config", json::object());
  s->reset();
  EXPECT_EQ(s->get("config"), options.defaults["config"]);
  EXPECT_FALSE(s->has("extra"));
}

// Each case puts something unusable at the store's path, then goes through the same steps: open
// with defaults, check that the disk is untouched, save, and check both the new file and the one
// kept aside.
TEST_F(StoreTest, AnUnusableFileCountsAsAbsentAndIsKeptAsideBeforeTheFirstSave) {
  struct Case {
    std::string name;
    // Puts the unusable thing in place; false when it cannot be made here.
    std::function<bool(const fs::path& file)> make;
    // Checks that what was kept aside is what was there.
    std::function<void(const fs::path& aside)> kept;
  };
  auto text_case = [](std::string broken) {
    // write_text returns nothing, so the comma operator supplies the true result. The text is
    // captured by value because the lambdas outlive this call's parameter.
    return Case{"text " + broken, [broken](const fs::path& f) { return write_text(f, broken), true; },
                [broken](const fs::path& aside) { EXPECT_EQ(read_text(aside), broken); }};
  };
  const std::string good = R"({"config": {"gotifyUrl": "https://kept"}})";
  std::vector<Case> cases;
  // In turn: JSON cut off midway, an empty file, two valid JSON texts whose top level is not an
  // object, and bytes that are not valid UTF-8.
  for (const char* broken : {"{\"config\": {\"gotifyUrl\": ", "", "[1, 2]", "\"text\"", "\xff\xfe{}"})
    cases.push_back(text_case(broken));
  cases.push_back({"a file nobody may read",
                   [&](const fs::path& f) {
                     // The content itself is valid, so the missing read permission is the only
                     // thing that makes this file unusable.
                     write_text(f, good);
                     fs::permissions(f, fs::perms::none);
                     return ::access(f.c_str(), R_OK) != 0;  // root reads it anyway
                   },
                   [&](const fs::path& aside) {
                     // Mode 0 must survive the move. Read permission is granted only after that
                     // check, because the content could not be compared without it.
                     EXPECT_EQ(mode_of(aside), 0u);
                     fs::permissions(aside, fs::perms::owner_read);
                     EXPECT_EQ(read_text(aside), good);
                   }});
  cases.push_back({"a folder in its place",
                   [](const fs::path& f) { return fs::create_directory(f), write_text(f / "inside", "mine"), true; },
                   [](const fs::path& aside) { EXPECT_EQ(read_text(aside / "inside"), "mine"); }});
  cases.push_back({"a file over the size limit",
                   [](const fs::path& f) {
                     write_text(f, "{}");
                     // One byte over the limit tests the boundary as closely as possible from the
                     // refused side.
                     fs::resize_file(f, store::JsonStore::kMaxFileSize + 1);  // sparse: cheap
                     return true;
                   },
                   [](const fs::path& aside) { EXPECT_EQ(fs::file_size(aside), store::JsonStore::kMaxFileSize + 1); }});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder per case keeps the directory listings below free of files from earlier cases.
    TempDir own;
    fs::path dir = own.path() / "app";
    fs::create_directories(dir);
    if (!c.make(dir / "settings.json")) continue;
    ManualScheduler scheduler;
    store::StoreRegistry reg(dir, platform::ensure_private_dir, scheduler);
    store::StoreOptions options;
    options.defaults = {{"config", {{"notificationsPaused", false}}}};
    auto s = reg.open("settings.json", options).store;

    // The default applies because nothing could be read; opening reports no failure for an
    // unusable file.
    EXPECT_EQ(s->get("config"), json({{"notificationsPaused", false}}));
    EXPECT_EQ(names_in(dir), std::vector<std::string>{"settings.json"});  // nothing happens before a save

    s->set("config", {{"notificationsPaused", true}});
    ASSERT_EQ(s->save(), std::nullopt);
    // The sorted listing has "settings.json" at index 0 and the copy kept aside at index 1.
    auto names = names_in(dir);
    ASSERT_EQ(names.size(), 2u);
    const std::string prefix = "settings.json.corrupt-";
    ASSERT_TRUE(names[1].starts_with(prefix)) << names[1];
    const std::string seconds = names[1].substr(prefix.size());
    EXPECT_FALSE(seconds.empty());
    // No earlier copy can hold the name in this new folder, so the suffix must consist of digits
    // alone.
    EXPECT_TRUE(std::all_of(seconds.begin(), seconds.end(), ::isdigit)) << seconds;
    c.kept(dir / names[1]);
    EXPECT_EQ(json::parse(read_text(dir / "settings.json")), json({{"config", {{"notificationsPaused", true}}}}));
    EXPECT_EQ(mode_of(dir / "settings.json"), 0600u);

    // Only the first save keeps it aside.
    ASSERT_EQ(s->save(), std::nullopt);
    EXPECT_EQ(names_in(dir).size(), 2u);
  }
}

TEST_F(StoreTest, KeepingAsideNeverReplacesAnEarlierCopy) {
  TempDir own;
  fs::path dir = own.path() / "app";
  fs::create_directories(dir);
  ManualScheduler scheduler;
  store::StoreRegistry reg(dir, platform::ensure_private_dir, scheduler);
  // Two broken files within the same second: the second copy gets a name of its own.
  write_text(dir / "settings.json", "broken 1");
  auto s = reg.open("settings.json", {}).store;
  // This overwrites "broken 1" before any save could keep it aside, so that text is absent from
  // the expected result.
  write_text(dir / "settings.json", "broken 2");
  s->reload();
  ASSERT_EQ(s->save(), std::nullopt);
  write_text(dir / "settings.json", "broken 3");
  // Reading the broken text again gives the next save an unusable file to keep aside, although the
  // previous save had written a good one.
  s->reload();
  ASSERT_EQ(s->save(), std::nullopt);
  std::vector<std::string> kept;
  for (const auto& name : names_in(dir))
    if (name != "settings.json") kept.push_back(read_text(dir / name));
  // Sorted by content, so the test assumes nothing about how the second copy's name is formed.
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"broken 2", "broken 3"}));
}

TEST_F(StoreTest, WhenTheUnreadableFileCannotBeKeptAsideTheSaveFailsAndWritesNothing) {
  // A folder so deep that "settings.json" still fits a path but its aside name does not: a
  // rename that fails even for root.
  TempDir own;
  fs::path dir = own.path();
  // Linux allows 4095 path bytes before the terminating null. With the separator, "settings.json"
  // needs 4066 + 1 + 13 = 4080 and fits. The aside name has 22 characters before its digits, so
  // with ten digits it needs 4066 + 1 + 32 = 4099 and does not.
  const std::size_t wanted = 4066;
  while (dir.string().size() < wanted) {
    // The room left excludes the separator that /= adds, and 200 stays below the usual 255-byte
    // limit for one name. With 6 bytes missing, room is 5 and the path ends at exactly 4066. With
    // 1 missing, room is 0, one letter is still added and the path ends at 4067, which also leaves
    // space for "settings.json".
    const std::size_t room = wanted - dir.string().size() - 1;
    dir /= std::string(std::min<std::size_t>(room == 0 ? 1 : room, 200), 'd');
  }
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all);
  write_text(dir / "settings.json", "{\"config\": broken");

  ManualScheduler scheduler;
  store::StoreRegistry reg(dir, platform::ensure_private_dir, scheduler);
  auto s = reg.open("settings.json", {}).store;
  s->set("config", {{"gotifyUrl", "https://new"}});
  auto failure = s->save();
  // The returned optional holds the error text, so a true value means that the save failed. The
  // same reading applies to save_all() below.
  ASSERT_TRUE(failure);
  EXPECT_TRUE(failure->starts_with("store save failed: settings.json could not be read")) << *failure;
  // The message may name the file but must not reveal stored values.
  EXPECT_EQ(failure->find("https://new"), std::string::npos) << *failure;
  EXPECT_EQ(read_text(dir / "settings.json"), "{\"config\": broken");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"settings.json"});
  // Still not written at the next try, nor at exit.
  EXPECT_TRUE(reg.save_all());
  EXPECT_EQ(s->get("config"), json({{"gotifyUrl", "https://new"}}));  // the memory copy stays
}

TEST_F(StoreTest, AFailedWriteLeavesTheOldFileWholeAndNoTemporaryFile) {
  seed(R"({"config": {"gotifyUrl": "https://old"}})");
  auto s = open();
  // At 256 KiB this value is four times the limit set below, so the write is sure to hit it
  // partway.
  s->set("config", {{"gotifyUrl", std::string(256 * 1024, 'x')}});

  // The disk "fills up" halfway through the new content.
  rlimit before{};
  ::getrlimit(RLIMIT_FSIZE, &before);
  // By default SIGXFSZ ends the process. When it is ignored, the write beyond the limit fails with
  // an error that the store can report.
  auto previous_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  // Only the soft limit is lowered. The hard limit stays as it was, so even an unprivileged
  // process may raise the soft one again.
  small.rlim_cur = 64 * 1024;
  ::setrlimit(RLIMIT_FSIZE, &small);
  // The limit and the handler are restored before any assertion, because a failing ASSERT leaves
  // the test at once and both settings apply to the whole process.
  auto failure = s->save();
  ::setrlimit(RLIMIT_FSIZE, &before);
  ::signal(SIGXFSZ, previous_handler);

  ASSERT_TRUE(failure);
  EXPECT_TRUE(failure->starts_with("store save failed: ")) << *failure;
  EXPECT_EQ(failure->find("xxxx"), std::string::npos);  // values never show up in error texts
  // Equality with the seeded text, which lacks the store's own indentation, shows that the old
  // file was not rewritten at all.
  EXPECT_EQ(read_text(file()), R"({"config": {"gotifyUrl": "https://old"}})");
  EXPECT_EQ(names_in(folder()), std::vector<std::string>{"settings.json"});

  // The memory copy is intact: the next save succeeds with it.
  ASSERT_EQ(s->save(), std::nullopt);
  EXPECT_EQ(json::parse(read_text(file()))["config"]["gotifyUrl"].get<std::string>().size(), 256u * 1024);
}

TEST_F(StoreTest, OpeningANameAgainSharesOneCopyReadOnce) {
  seed(R"({"config": {"a": 1}})");
  auto main_page = open("settings.json", {});
  write_text(file(), R"({"config": {"a": "changed on disk"}})");
  auto toast_page = open("settings.json", {});

  // Compares the pointers: both pages hold the same store object, not two equal ones.
  EXPECT_EQ(main_page, toast_page);
  EXPECT_EQ(toast_page->get("config"), json({{"a", 1}}));  // the file is not read again
  main_page->set("config", {{"a", 2}});
  EXPECT_EQ(toast_page->get("config"), json({{"a", 2}}));  // seen before anything is written
  EXPECT_EQ(writes_, 0);

  // The other name has its own file and its own memory, so keys set in the first store do not show
  // up here.
  auto local_state = open("local_state.json", {});
  EXPECT_NE(local_state, main_page);
  EXPECT_FALSE(local_state->has("config"));
}

TEST_F(StoreTest, AutoSaveWritesOnce100msAfterTheLastChange) {
  auto s = open();
  // Each change restarts the 100 ms wait. Changes at 0, 60 and 120 ms move the due time from 100
  // to 160 and then to 220 ms.
  s->set("a", 1);
  scheduler_.advance(60ms);
  s->set("b", 2);
  scheduler_.advance(60ms);  // 120 ms after the first change, 60 ms after the last
  s->set("c", 3);
  // The clock now reads 219 ms, one short of the due time; the next 1 ms step reaches it.
  scheduler_.advance(99ms);
  EXPECT_EQ(writes_, 0);
  EXPECT_FALSE(fs::exists(file()));

  scheduler_.advance(1ms);
  EXPECT_EQ(writes_, 1);
  EXPECT_EQ(json::parse(read_text(file())), json({{"a", 1}, {"b", 2}, {"c", 3}}));
  // A finished save must leave no timer behind that would write again.
  scheduler_.advance(10s);
  EXPECT_EQ(writes_, 1);
}

TEST_F(StoreTest, AnExplicitSaveCancelsThePendingAutoSave) {
  auto s = open();
  s->set("a", 1);
  s->set("b", 2);
  ASSERT_EQ(s->save(), std::nullopt);
  EXPECT_EQ(writes_, 1);
  // An empty queue shows that the task was really removed and does not merely find nothing to do
  // when it fires.
  EXPECT_EQ(scheduler_.pending(), 0u);
  scheduler_.advance(1s);
  EXPECT_EQ(writes_, 1);
}

TEST_F(StoreTest, WithoutAutoSaveOnlySavesWrite) {
  store::StoreOptions options;
  // Default options save automatically, so the optional delay has to be cleared to turn that off.
  options.auto_save.reset();
  auto s = open("local_state.json", options);
  s->set("state", json::object());
  scheduler_.advance(1s);
  EXPECT_EQ(writes_, 0);

  // Exit saves every open store, changed or not.
  open("settings.json");
  // Two writes are expected, one per open store. "settings.json" was never changed and had no
  // file, yet it is written as an empty object.
  ASSERT_EQ(registry().save_all(), std::nullopt);
  EXPECT_EQ(writes_, 2);
  EXPECT_EQ(read_text(file("local_state.json")), "{\n  \"state\": {}\n}");
  EXPECT_EQ(read_text(file("settings.json")), "{}");
}

TEST_F(StoreTest, OnlyTheTwoStoreNamesAreAccepted) {
  // Names must match exactly, including case and trailing spaces. The entry with an explicit
  // length of 16 keeps its embedded null (13 + 1 + 2 characters), so a comparison that stopped at
  // the null would wrongly accept it.
  const std::string refused[] = {"../x.json",
                                 "/etc/passwd",
                                 "settings.json/../a",
                                 "./settings.json",
                                 "Settings.json",
                                 "settings.json ",
                                 std::string("settings.json\0.x", 16),
                                 "",
                                 "net.nimbrel.app/settings.json"};
  for (const auto& name : refused) {
    SCOPED_TRACE(name);
    // Goes to the registry directly because the fixture's open() treats a refused name as a test
    // failure.
    auto opened = registry().open(name, {});
    EXPECT_FALSE(opened.store);
    EXPECT_EQ(opened.error, "store name not allowed: " + name);
  }
  // A refused name must not even cause the folder to be created.
  EXPECT_FALSE(fs::exists(folder()));
}

TEST(TimerThreadTest, RunsDueTasksInTimeOrderAndDropsCancelledOrStoppedOnes) {
  std::mutex mutex;
  std::vector<std::string> ran;
  std::promise<void> second_done;
  // Tasks run on the timer's thread while the test reads the list from its own, so each access
  // takes the mutex.
  auto record = [&](std::string what) {
    std::lock_guard lock(mutex);
    ran.push_back(std::move(what));
  };
  // Declared after the objects its tasks refer to, so it is destroyed before them.
  store::TimerThread timer;
  auto cancelled = timer.schedule(0ms, [] { FAIL() << "a cancelled task ran"; });
  timer.cancel(cancelled);
  // Scheduled ahead of "now" but due after it, so the expected order can only come from the due
  // times. Its promise tells the test when both have run.
  timer.schedule(30ms, [&] {
    record("later");
    second_done.set_value();
  });
  timer.schedule(0ms, [&] { record("now"); });
  timer.schedule(24h, [&] { record("never"); });
  second_done.get_future().wait();
  // Must return without waiting for the task that is due in 24 hours, and must drop it. Anything
  // scheduled afterwards is dropped as well.
  timer.stop();
  timer.schedule(0ms, [&] { record("after stop"); });
  std::lock_guard lock(mutex);
  EXPECT_EQ(ran, (std::vector<std::string>{"now", "later"}));
}

TEST(PrivateFolderTest, CreatesMissingParentsPrivatelyAndNarrowsAnExistingFolder) {
  TempDir tmp;
  // Two missing levels, so the check on the parent shows that folders created along the way are
  // private too.
  fs::path dir = tmp.path() / "config" / "net.nimbrel.app";
  ASSERT_EQ(platform::ensure_private_dir(dir), std::nullopt);
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir.parent_path()), 0700u);

  ::chmod(dir.c_str(), 0755);
  ASSERT_EQ(platform::ensure_private_dir(dir), std::nullopt);
  EXPECT_EQ(mode_of(dir), 0700u);

  // A plain file cannot serve as the folder, so the result must hold an error.
  write_text(tmp.path() / "file", "");
  EXPECT_TRUE(platform::ensure_private_dir(tmp.path() / "file"));
}

TEST(AppFoldersTest, FollowTheXdgVariablesAndFallBackToHome) {
  struct Case {
    const char* config_home;  // null: unset
    const char* cache_home;
    std::string app_data;
    std::string cache;
  };
  // The last case covers values that are set but unusable: a relative path and an empty string
  // both fall back to the home folder.
  const Case cases[] = {
      {"/xdg/config", "/xdg/cache", "/xdg/config/net.nimbrel.app", "/xdg/cache/net.nimbrel.app"},
      {nullptr, nullptr, "/home/u/.config/net.nimbrel.app", "/home/u/.cache/net.nimbrel.app"},
      {"relative/config", "", "/home/u/.config/net.nimbrel.app", "/home/u/.cache/net.nimbrel.app"},
  };
  // Copies the value, since the pointer from getenv may become invalid once setenv changes the
  // variable. nullopt records that it was unset, which differs from empty.
  auto keep = [](const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  auto put = [](const char* name, const std::optional<std::string>& v) {
    if (v) ::setenv(name, v->c_str(), 1);
    else ::unsetenv(name);
  };
  // The environment belongs to the whole process, so the old values are saved first and put back
  // at the end. Only EXPECT checks lie in between, so a failure cannot skip the restoring.
  auto home = keep("HOME"), config = keep("XDG_CONFIG_HOME"), cache = keep("XDG_CACHE_HOME");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.app_data);
    ::setenv("HOME", "/home/u", 1);
    put("XDG_CONFIG_HOME", c.config_home ? std::optional<std::string>(c.config_home) : std::nullopt);
    put("XDG_CACHE_HOME", c.cache_home ? std::optional<std::string>(c.cache_home) : std::nullopt);
    EXPECT_EQ(platform::app_data_dir("net.nimbrel.app"), fs::path(c.app_data));
    EXPECT_EQ(platform::cache_dir("net.nimbrel.app"), fs::path(c.cache));
  }
  // The name must be a plain folder name; one that climbs out of the base folder gives no path at
  // all.
  EXPECT_EQ(platform::app_data_dir("../elsewhere"), std::nullopt);
  put("HOME", home);
  put("XDG_CONFIG_HOME", config);
  put("XDG_CACHE_HOME", cache);
}

// The facility as the pages reach it: page calls from both windows through the shell.
class StoreFacilityTest : public ::testing::Test {
 protected:
  struct Answer {
    bool resolved = false;
    std::string text;  // the reply's JSON, or the error
  };
  // The callbacks write into a local variable, so the backend has to answer before its call()
  // returns. If neither callback runs, the answer stays unresolved with an empty text.
  Answer call(const std::string& label, const std::string& cmd, const json& args) {
    Answer answer;
    backend_.call(
        label, json({{"cmd", "plugin:store|" + cmd}, {"args", args}}).dump(),
        [&](std::string value) {
          answer = {true, std::move(value)};
        },
        [&](std::string error) {
          answer = {false, std::move(error)};
        });
    return answer;
  }
  // Returns the resource id that later commands pass as "rid", or 0 after a failed load. Automatic
  // saving is off, so only an explicit save or the exit writes to disk.
  std::uint32_t load(const std::string& label, const std::string& name) {
    auto a = call(label, "load",
                  {{"path", name}, {"options", {{"defaults", {{"config", {{"x", 0}}}}}, {"autoSave", false}}}});
    EXPECT_TRUE(a.resolved) << a.text;
    return a.resolved ? json::parse(a.text).get<std::uint32_t>() : 0;
  }
  // Runs the shell with the store facility; `body` runs inside the event loop.
  void run(std::function<void(shell::App&)> body) {
    // Filled in by the setup step and read inside the event loop, so setup has to run before the
    // loop starts.
    shell::App* app = nullptr;
    shell::Builder builder;
    builder.facility(std::make_unique<shell::StoreFacility>(tmp_.path() / "app"));
    builder.setup([&](shell::App& a) -> std::optional<std::string> {
      app = &a;
      return std::nullopt;
    });
    backend_.while_running = [&](testing::FakeBackend&) { body(*app); };
    // Returns once the loop has ended and the exit save is done, which is why tests look at the
    // disk only after run().
    auto outcome = builder.run(build_app_context(embedded_page_assets()), backend_);
    ASSERT_FALSE(outcome.error) << *outcome.error;
  }

  TempDir tmp_;
  testing::FakeBackend backend_;
};

TEST_F(StoreFacilityTest, BothWindowsShareOneCopyAndExitSavesIt) {
  run([&](shell::App& app) {
    auto main_rid = load("main", "settings.json");
    auto toast_rid = load("toast", "settings.json");
    // Each load hands out its own handle, even though both lead to the same store.
    EXPECT_NE(main_rid, toast_rid);

    // The reply pairs the value with whether the key exists, so a missing key can be told from a
    // stored null.
    EXPECT_EQ(call("toast", "get", {{"rid", toast_rid}, {"key", "config"}}).text, R"([{"x":0},true])");
    EXPECT_EQ(call("main", "set", {{"rid", main_rid}, {"key", "config"}, {"value", {{"x", 7}}}}).text, "null");
    EXPECT_EQ(call("toast", "get", {{"rid", toast_rid}, {"key", "config"}}).text, R"([{"x":7},true])");
    EXPECT_EQ(call("toast", "get", {{"rid", toast_rid}, {"key", "nope"}}).text, "[null,false]");
    EXPECT_EQ(call("toast", "entries", {{"rid", toast_rid}}).text, R"([["config",{"x":7}]])");
    EXPECT_FALSE(fs::exists(tmp_.path() / "app" / "settings.json"));

    // A handle belongs to the window that opened it.
    auto foreign = call("toast", "get", {{"rid", main_rid}, {"key", "config"}});
    EXPECT_FALSE(foreign.resolved);
    EXPECT_EQ(foreign.text, "invalid resource id");
    app.exit(0);
  });
  EXPECT_EQ(read_text(tmp_.path() / "app" / "settings.json"), "{\n  \"config\": {\n    \"x\": 7\n  }\n}");
}

TEST_F(StoreFacilityTest, RefusesPathsAndMalformedCallsWithShortTexts) {
  run([&](shell::App& app) {
    struct Case {
      std::string cmd;
      json args;
      std::string error;
    };
    // An id of -1 is malformed and counts as a bad argument, while 999 is well formed but unknown.
    // The last case also lacks its key, yet the id is what gets reported, so the id is looked up
    // first.
    const Case cases[] = {
        {"load", {{"path", "../x.json"}}, "store name not allowed: ../x.json"},
        {"load", {{"path", "/etc/passwd"}}, "store name not allowed: /etc/passwd"},
        {"get_store", {{"path", "settings.json/../a"}}, "store name not allowed: settings.json/../a"},
        {"load", json::object(), "invalid args: path"},
        {"load", {{"path", "settings.json"}, {"options", {{"defaults", {1, 2}}}}}, "invalid args: defaults"},
        {"load", {{"path", "settings.json"}, {"options", {{"autoSave", "soon"}}}}, "invalid args: autoSave"},
        {"get", {{"rid", -1}, {"key", "config"}}, "invalid args: rid"},
        {"get", {{"rid", 999}, {"key", "config"}}, "invalid resource id"},
        {"set", {{"rid", 999}}, "invalid resource id"},
    };
    for (const auto& c : cases) {
      auto a = call("main", c.cmd, c.args);
      EXPECT_FALSE(a.resolved) << c.cmd << " " << c.args.dump();
      EXPECT_EQ(a.text, c.error);
    }
    auto rid = load("main", "local_state.json");
    // With a valid handle the same omission is now reported as the missing key.
    auto a = call("main", "set", {{"rid", rid}, {"value", 1}});
    EXPECT_EQ(a.text, "invalid args: key");
    EXPECT_EQ(call("main", "get_store", {{"path", "settings.json"}}).text, "null");  // never loaded
    app.exit(0);
  });
  // The exit saves only the store that was really opened. The refused loads of "settings.json"
  // left neither a store nor a file behind.
  EXPECT_EQ(names_in(tmp_.path() / "app"), std::vector<std::string>{"local_state.json"});
}

}  // namespace
}  // namespace nimbrel
