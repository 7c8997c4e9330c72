/*
 * Tests the lock and socket through which a later launch finds the running instance and hands over
 * its folder and arguments, and the facility that ties them to application start and exit. Many
 * tests acquire the channel twice on one temporary folder within a single process and judge the
 * later launch by its role. Messages arrive on a listener thread, so tests wait on a condition
 * variable or task queue before looking at them. Others hold the lock by hand or use raw sockets
 * to act as crashed, silent or closing instances. The last one runs a whole builder to check the
 * order at exit.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/config/app_context.h"
#include "fake_backend.h"
#include "platform/instance_channel.h"
#include "shell/single_instance.h"
#include "temp_dir.h"

namespace nimbrel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::InstanceChannel;
using Role = InstanceChannel::Role;
using testing::TempDir;

// Appended directly to a folder path, hence the leading slash. Both names must match what the
// channel uses, since tests look for these files and also plant them.
constexpr const char* kSocketName = "/instance.sock";
constexpr const char* kLockName = "/instance.lock";

// Short limits keep the give-up cases quick: 200 ms with a pause of 5 ms leaves room for at most
// about 40 tries.
InstanceChannel::Settings fast_settings() {
  InstanceChannel::Settings s;
  s.connect_window = 200ms;
  s.retry_interval = 5ms;
  return s;
}

// Collects what the listener thread hands over.
class Inbox {
 public:
  // The handler keeps a pointer to this inbox and runs on the listener thread, so an inbox must be
  // declared before the channel that uses it. Returning true tells the channel that the message
  // was taken.
  InstanceChannel::MessageHandler handler() {
    return [this](std::string message) {
      std::lock_guard lock(mutex_);
      messages_.push_back(std::move(message));
      changed_.notify_all();
      return true;
    };
  }
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before sleeping, so a message that came earlier is not missed. The
    // result is false after 5 s, and true also when more than `count` arrived; tests that care
    // compare the list as well.
    return changed_.wait_for(lock, 5s, [&] { return messages_.size() >= count; });
  }
  std::vector<std::string> messages() {
    // Copies under the lock, because the listener may be appending at the same time.
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> messages_;
};

// A blocking client socket with a receive timeout, so a broken listener fails the test instead
// of hanging it.
int connect_raw(const std::string& socket_path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copying at most one byte less than the array into a zeroed struct keeps the path terminated.
  std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
  // Five seconds and no microseconds. When they run out, recv fails and read_until_closed returns
  // nullopt.
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  // The caller owns the descriptor and has to close it.
  return fd;
}

// Everything the peer sends until it closes; nullopt when it neither answers nor closes in time.
std::optional<std::string> read_until_closed(int fd) {
  std::string all;
  char buf[256];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      all.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0 || errno == ECONNRESET) {
      // A reset counts as closed: on Linux, a Unix socket closed with unread data gives its peer
      // ECONNRESET instead of a plain end. Bytes received before that are kept.
      return all;
    } else {
      return std::nullopt;
    }
  }
}

std::string fd_target(int fd) {
  std::error_code error;
  auto link = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
  // A descriptor that can't be resolved gives an empty string, so callers must not compare the
  // result with an empty target.
  return error ? std::string() : link.string();
}

// "socket:[inode]" of the Unix socket bound at `path`, from the kernel's table.
std::string socket_link_for(const std::string& path) {
  std::ifstream table("/proc/net/unix");
  for (std::string line; std::getline(table, line);) {
    // Num RefCount Protocol Flags Type St Inode Path
    std::istringstream fields(line);
    std::string skip, inode, bound;
    // Skips the six columns before the inode. In the heading line the same step ends at the words
    // "Inode" and "Path", which match no socket path.
    for (int i = 0; i < 6; ++i) fields >> skip;
    // Unnamed sockets have no path column, so reading `bound` fails and the line is passed over.
    // An inode column of 12345 gives "socket:[12345]", the form that /proc/self/fd links use.
    if (fields >> inode >> bound && bound == path) return "socket:[" + inode + "]";
  }
  return {};
}

TEST(InstanceChannelTest, SecondAcquireHandsItsMessageToThePrimary) {
  TempDir tmp;
  const std::string folder = tmp.path("instance");
  Inbox inbox;

  // The first launch finds nobody to hand over to, so its own message is not sent.
  auto first = InstanceChannel::acquire(folder, "unused", inbox.handler(), fast_settings());
  ASSERT_EQ(first.role, Role::primary) << first.detail;
  ASSERT_NE(first.channel, nullptr);

  // Spaces, separators and a line break must arrive unchanged: the channel carries the text as it
  // is and leaves its meaning to the launch message functions.
  const std::string message = "/home/u/my dir|nimbrel|--flag|a b\nc";
  auto second = InstanceChannel::acquire(
      folder, message, [](std::string) { return true; }, fast_settings());
  EXPECT_EQ(second.role, Role::handed_over) << second.detail;
  EXPECT_EQ(second.channel, nullptr);

  // The handler runs on another thread, so its delivery is awaited before the list is compared.
  ASSERT_TRUE(inbox.wait_for(1));
  EXPECT_EQ(inbox.messages(), std::vector<std::string>{message});
}

TEST(InstanceChannelTest, FilesArePrivateAndNotInheritedByChildren) {
  TempDir tmp;
  const std::string folder = tmp.path("instance");
  Inbox inbox;
  auto first = InstanceChannel::acquire(folder, "", inbox.handler(), fast_settings());
  ASSERT_EQ(first.role, Role::primary) << first.detail;

  struct stat st {};
  // lstat looks at the entry itself, so a symbolic link in its place would not pass with the mode
  // of its target. The 0777 mask removes the file type bits before the comparison.
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::lstat((folder + kLockName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::lstat((folder + kSocketName).c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The web view's helper processes would otherwise keep the lock (or the socket) after we exit.
  const std::string lock_path = folder + kLockName;
  const std::string socket_link = socket_link_for(folder + kSocketName);
  // An empty link would equal the empty target of a descriptor that can't be resolved, and the
  // loop below would count the wrong ones.
  ASSERT_FALSE(socket_link.empty());
  int seen = 0;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    int fd = std::stoi(entry.path().filename().string());
    std::string target = fd_target(fd);
    if (target != lock_path && target != socket_link) continue;
    ++seen;
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << target << " survives exec";
  }
  // One lock file and one listening socket. Without this count the loop would also pass if it had
  // matched nothing at all.
  EXPECT_EQ(seen, 2);
}

TEST(InstanceChannelTest, ReleaseLetsTheNextLaunchBecomePrimary) {
  TempDir tmp;
  const std::string folder = tmp.path("instance");
  Inbox inbox;
  auto first = InstanceChannel::acquire(folder, "", inbox.handler(), fast_settings());
  ASSERT_EQ(first.role, Role::primary) << first.detail;

  // The channel object stays alive here, so it is release() and not the destructor that has to
  // remove the socket and free the lock.
  first.channel->release();
  EXPECT_FALSE(fs::exists(folder + kSocketName));
  first.channel->release();  // a second release is harmless

  Inbox next_inbox;
  auto next = InstanceChannel::acquire(folder, "", next_inbox.handler(), fast_settings());
  ASSERT_EQ(next.role, Role::primary) << next.detail;
  // A third launch shows that the new primary really listens. Its message must reach the new inbox
  // and leave the released one empty.
  auto third = InstanceChannel::acquire(
      folder, "hello", [](std::string) { return true; }, fast_settings());
  EXPECT_EQ(third.role, Role::handed_over) << third.detail;
  ASSERT_TRUE(next_inbox.wait_for(1));
  EXPECT_EQ(next_inbox.messages(), std::vector<std::string>{"hello"});
  EXPECT_TRUE(inbox.messages().empty());
}

TEST(InstanceChannelTest, StaleSocketWithoutLockIsReplaced) {
  TempDir tmp;
  const std::string folder = tmp.path("instance");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  {  // a crashed instance: socket file left behind, nobody listening, lock free
    // Binding creates the socket file and closing the descriptor does not remove it, which leaves
    // a path that refuses connections.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, (folder + kSocketName).c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }

  Inbox inbox;
  // The free lock decides, not the leftover file: the launch becomes primary and binds anew. The
  // second launch then proves that the new socket answers.
  auto first = InstanceChannel::acquire(folder, "", inbox.handler(), fast_settings());
  ASSERT_EQ(first.role, Role::primary) << first.detail;
  auto second = InstanceChannel::acquire(
      folder, "again", [](std::string) { return true; }, fast_settings());
  EXPECT_EQ(second.role, Role::handed_over) << second.detail;
  ASSERT_TRUE(inbox.wait_for(1));
}

// Someone holds the lock (as another instance would) while the test decides what the socket does.
class HeldLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir(folder_.c_str(), 0700), 0);
    lock_fd_ = ::open((folder_ + kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock_fd_, 0);
    // flock belongs to the open file description, so another open of the same file is refused even
    // within this process. That lets one test act as two instances. LOCK_NB makes a lock that is
    // already taken fail at once instead of hanging the test.
    ASSERT_EQ(::flock(lock_fd_, LOCK_EX | LOCK_NB), 0);
  }
  void TearDown() override {
    // Closing the descriptor frees the lock. A test that gave it up earlier leaves -1 here, which
    // avoids closing a number that may have been reused.
    if (lock_fd_ >= 0) ::close(lock_fd_);
  }

  TempDir tmp_;
  // Built from tmp_, so it has to stay declared after it.
  std::string folder_ = tmp_.path("instance");
  int lock_fd_ = -1;
};

TEST_F(HeldLockTest, UnreachableHolderLeavesUsUnguarded) {
  // Both rounds share one folder and the planted socket file stays in it, so the round without a
  // file has to come first.
  for (bool stale_socket_file : {false, true}) {
    SCOPED_TRACE(stale_socket_file ? "stale socket file" : "no socket file");
    if (stale_socket_file) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strncpy(addr.sun_path, (folder_ + kSocketName).c_str(), sizeof addr.sun_path - 1);
      ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
      ::close(fd);
    }
    auto result = InstanceChannel::acquire(
        folder_, "msg", [](std::string) { return true; }, fast_settings());
    // With the lock taken and nobody answering, the launch neither hands over nor becomes primary:
    // it gives up after the 200 ms window and runs without a channel.
    EXPECT_EQ(result.role, Role::unguarded);
    EXPECT_EQ(result.channel, nullptr);
    // Only the lock holder may remove the socket.
    EXPECT_EQ(fs::exists(folder_ + kSocketName), stale_socket_file);
  }
}

TEST_F(HeldLockTest, HolderThatExitsWhileWeRetryLeavesUsPrimary) {
  std::thread holder([this] {
    // Long enough for the launch to meet a held lock first, and far inside the 5 s window set
    // below, so the role must come from a later try.
    std::this_thread::sleep_for(50ms);
    ::close(std::exchange(lock_fd_, -1));
  });
  auto settings = fast_settings();
  settings.connect_window = 5s;
  Inbox inbox;
  auto result = InstanceChannel::acquire(folder_, "", inbox.handler(), settings);
  // Joined before the fixture's TearDown reads lock_fd_, which this thread changes.
  holder.join();
  EXPECT_EQ(result.role, Role::primary) << result.detail;
}

// The holder's handler returns `take`; false leaves the newcomer without an answer, and it offers
// the same message again. How long it goes on depends on the two windows in each case.
TEST(InstanceChannelTest, AMessageTheHolderDoesNotTakeIsOfferedAgainUntilTheLockIsFree) {
  struct Case {
    const char* what;
    bool take;
    // From the newcomer's start, once it has been refused a few times; nullopt: the holder stays.
    std::optional<std::chrono::milliseconds> holder_leaves_after;
    // A refusal makes the longer closing window count. In the third case the holder leaves 400 ms
    // after the start, well past the 100 ms connect window, and the newcomer still becomes
    // primary.
    std::chrono::milliseconds connect_window;
    std::chrono::milliseconds closing_window;
    Role newcomer;
  };
  const Case cases[] = {
      {"taken: the newcomer ends", true, std::nullopt, 300ms, 300ms, Role::handed_over},
      {"refused while the holder closes: the newcomer runs once it has gone", false, 0ms, 10s, 10s, Role::primary},
      {"refused while the holder closes for longer than the short window: the newcomer still waits for it", false,
       400ms, 100ms, 10s, Role::primary},
      {"refused by a holder that stays: the newcomer gives up after the closing window", false, std::nullopt, 100ms,
       300ms, Role::unguarded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tmp;
    const std::string folder = tmp.path("instance");
    std::mutex mutex;
    std::condition_variable offered;
    int offers = 0;
    // The handler uses the mutex, counter and condition by reference on the listener thread, so
    // they are declared before the holder and outlive it.
    auto holder = InstanceChannel::acquire(
        folder, "",
        [&](std::string message) {
          EXPECT_EQ(message, "/late|nimbrel");
          std::lock_guard lock(mutex);
          ++offers;
          offered.notify_all();
          return c.take;
        },
        fast_settings());
    ASSERT_EQ(holder.role, Role::primary) << holder.detail;

    auto settings = fast_settings();
    settings.connect_window = c.connect_window;
    settings.closing_window = c.closing_window;
    // Written by the launching thread and read here after the join, so it needs no lock of its
    // own.
    InstanceChannel::Acquired newcomer;
    const auto started = std::chrono::steady_clock::now();
    std::thread launching([&] {
      newcomer = InstanceChannel::acquire(
          folder, "/late|nimbrel", [](std::string) { return true; }, settings);
    });
    if (c.holder_leaves_after) {
      std::unique_lock lock(mutex);
      // Three offers prove that the newcomer came back after being refused, before the holder is
      // allowed to go.
      EXPECT_TRUE(offered.wait_for(lock, 5s, [&] { return offers >= 3; })) << "the newcomer did not try again";
      // The handler takes this mutex for each further offer, so it has to be free while we sleep
      // and release the channel.
      lock.unlock();
      // Counted from the newcomer's start. With 0 ms the moment has already passed and the holder
      // leaves at once; with 400 ms it stays for the rest of that time.
      std::this_thread::sleep_until(started + *c.holder_leaves_after);
      holder.channel->release();
    }
    launching.join();
    EXPECT_EQ(newcomer.role, c.newcomer) << newcomer.detail;
    {
      std::lock_guard lock(mutex);
      // A taken message is offered no more than once, and a refused one more than once.
      EXPECT_EQ(offers > 1, !c.take) << offers << " offers";
    }
    if (c.newcomer == Role::primary) {
      // The newcomer is now the running instance, not merely unguarded.
      auto further = InstanceChannel::acquire(
          folder, "/further", [](std::string) { return true; }, fast_settings());
      EXPECT_EQ(further.role, Role::handed_over) << further.detail;
    }
  }
}

TEST_F(HeldLockTest, ServerOfAnotherUserGetsNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  // The child reports through this pipe: first "L" once it listens, then "Y" or "N" for whether
  // any byte reached it.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const std::string socket_path = folder_ + kSocketName;
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Bind where our folder allows it, then listen as "nobody": the peer credentials are the
    // listener's at listen() time.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    // The group is changed before the user, because after giving up root the process could no
    // longer change it. The child leaves through _exit, so the parent's test objects are not torn
    // down a second time.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0 || ::listen(fd, 4) != 0)
      ::_exit(2);
    if (::write(report[1], "L", 1) != 1) ::_exit(2);
    int conn = ::accept(fd, nullptr, nullptr);
    char buf[256];
    long total = 0;
    // Counts bytes until the other side closes, so the verdict covers the whole connection.
    for (ssize_t n; (n = ::read(conn, buf, sizeof buf)) > 0;) total += n;
    char got = total > 0 ? 'Y' : 'N';
    ::_exit(::write(report[1], &got, 1) == 1 ? 0 : 2);
  }
  ::close(report[1]);
  // Our copy of the write end is closed by now, so a child that dies early makes read return 0
  // instead of blocking for good.
  char listening = 0;
  // Waits for the listener, as a launch that connected earlier would test a refused connection and
  // not the peer's identity.
  ASSERT_EQ(::read(report[0], &listening, 1), 1);

  auto result = InstanceChannel::acquire(
      folder_, "secret folder|args", [](std::string) { return true; }, fast_settings());
  EXPECT_EQ(result.role, Role::unguarded);

  char got = 0;
  EXPECT_EQ(::read(report[0], &got, 1), 1);
  EXPECT_EQ(got, 'N');
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(report[0]);
}

TEST(InstanceChannelTest, FolderThatIsNotOursAloneIsRefused) {
  struct Case {
    const char* name;
    // `elsewhere` matters to the symbolic link case, where it becomes the target.
    void (*prepare)(const std::string& folder, const std::string& elsewhere);
    bool root_only;
  };
  // Modes are set with chmod after mkdir because the umask cuts what mkdir is given: under 022, a
  // request for 0770 would end as 0750.
  const Case cases[] = {
      {"symbolic link to a private folder",
       [](const std::string& folder, const std::string& elsewhere) {
         ::mkdir(elsewhere.c_str(), 0700);
         ::symlink(elsewhere.c_str(), folder.c_str());
       },
       false},
      {"mode 0755",
       [](const std::string& folder, const std::string&) {
         ::mkdir(folder.c_str(), 0700);
         ::chmod(folder.c_str(), 0755);
       },
       false},
      {"group-writable",
       [](const std::string& folder, const std::string&) {
         ::mkdir(folder.c_str(), 0700);
         ::chmod(folder.c_str(), 0770);
       },
       false},
      {"a regular file", [](const std::string& folder, const std::string&) { ::close(::creat(folder.c_str(), 0600)); },
       false},
      {"owned by another user",
       [](const std::string& folder, const std::string&) {
         ::mkdir(folder.c_str(), 0700);
         ::chown(folder.c_str(), 65534, 65534);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Changing the owner needs root. `continue` leaves out one case, while GTEST_SKIP would end
    // the test for those after it.
    if (c.root_only && ::geteuid() != 0) continue;
    TempDir tmp;
    const std::string folder = tmp.path("instance");
    const std::string elsewhere = tmp.path("elsewhere");
    c.prepare(folder, elsewhere);

    auto result = InstanceChannel::acquire(
        folder, "", [](std::string) { return true; }, fast_settings());
    EXPECT_EQ(result.role, Role::unguarded);
    EXPECT_EQ(result.channel, nullptr);
    // Following the symbolic link would have left a lock file in its target.
    EXPECT_FALSE(fs::exists(elsewhere + kLockName));
    if (fs::is_directory(folder)) {
      // Refusal has to come before any file is created. is_directory follows links, so the
      // symbolic link case is checked here too.
      EXPECT_FALSE(fs::exists(folder + kLockName));
    }
  }
}

TEST(InstanceChannelTest, BadPeersDoNotHoldUpLaterLaunches) {
  TempDir tmp;
  const std::string folder = tmp.path("instance");
  Inbox inbox;
  auto server_settings = fast_settings();
  server_settings.max_message = 1024;
  server_settings.peer_timeout = 60s;  // a silent peer stays connected for the whole test
  auto first = InstanceChannel::acquire(folder, "", inbox.handler(), server_settings);
  ASSERT_EQ(first.role, Role::primary) << first.detail;
  const std::string socket_path = folder + kSocketName;

  int silent = connect_raw(socket_path);
  ASSERT_GE(silent, 0);

  int oversized = connect_raw(socket_path);
  ASSERT_GE(oversized, 0);
  // 2000 bytes against the limit of 1024 set above. MSG_NOSIGNAL matters because the listener may
  // close before everything is sent, and SIGPIPE would then end the test program.
  std::string big(2000, 'x');
  ::send(oversized, big.data(), big.size(), MSG_NOSIGNAL);
  ::shutdown(oversized, SHUT_WR);
  EXPECT_EQ(read_until_closed(oversized), std::string()) << "oversized message must be dropped unanswered";
  ::close(oversized);

  // A listener that served one peer at a time would still be waiting on the silent one, and this
  // launch would give up after its own short timeout.
  auto client_settings = fast_settings();
  client_settings.peer_timeout = 2s;
  auto later = InstanceChannel::acquire(
      folder, "later", [](std::string) { return true; }, client_settings);
  EXPECT_EQ(later.role, Role::handed_over) << later.detail;
  ASSERT_TRUE(inbox.wait_for(1));
  // Neither the silent peer nor the oversized message may have reached the handler.
  EXPECT_EQ(inbox.messages(), std::vector<std::string>{"later"});
  ::close(silent);
}

TEST(InstanceChannelTest, SilentPeerIsDisconnectedAfterTheTimeout) {
  TempDir tmp;
  const std::string folder = tmp.path("instance");
  Inbox inbox;
  auto settings = fast_settings();
  // Far below the 5 s receive limit of connect_raw, so the two can't be confused: a close by the
  // listener gives an empty string, our own limit gives nullopt.
  settings.peer_timeout = 100ms;
  auto first = InstanceChannel::acquire(folder, "", inbox.handler(), settings);
  ASSERT_EQ(first.role, Role::primary) << first.detail;

  int silent = connect_raw(folder + kSocketName);
  ASSERT_GE(silent, 0);
  EXPECT_EQ(read_until_closed(silent), std::string());  // closed by the listener, not by our 5 s guard
  ::close(silent);
  // A peer that sent nothing must not be delivered as an empty message.
  EXPECT_TRUE(inbox.messages().empty());
}

TEST(InstanceChannelTest, DefaultFolderComesFromTheEnvironment) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // Copied into a string, because the pointer from getenv may no longer be valid once setenv
  // changes the variable.
  const std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;
  const std::string tmp_folder = "/tmp/net.nimbrel.app-" + std::to_string(::geteuid());
  struct Case {
    // nullopt removes the variable and "" sets it to nothing; both must lead to the folder under
    // /tmp, whose name carries the user id.
    std::optional<std::string> runtime_dir;
    std::string expected;
  };
  const Case cases[] = {
      {"/run/user/1000", "/run/user/1000/net.nimbrel.app"},
      {std::nullopt, tmp_folder},
      {"", tmp_folder},
      {"relative/dir", tmp_folder},  // not a usable runtime folder
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.runtime_dir.value_or("<unset>"));
    if (c.runtime_dir) ::setenv("XDG_RUNTIME_DIR", c.runtime_dir->c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(InstanceChannel::default_folder("net.nimbrel.app"), c.expected);
  }
  // Puts the caller's value back, since the environment is shared with the tests that run later in
  // this process.
  if (restore) ::setenv("XDG_RUNTIME_DIR", restore->c_str(), 1);
  else ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(LaunchMessageTest, EncodesAndDecodesFolderAndArguments) {
  struct Case {
    std::string cwd;
    std::vector<std::string> args;
    std::string text;
  };
  // The folder comes first and each argument adds a separator before itself, so two empty
  // arguments after "nimbrel" still show as "||". Each pair is checked in both directions, and an
  // empty text decodes to an empty folder without arguments.
  const Case cases[] = {
      {"/home/u", {}, "/home/u"},
      {"/home/u", {"/usr/bin/nimbrel"}, "/home/u|/usr/bin/nimbrel"},
      {"/home/u/my files", {"nimbrel", "--open", "a b.txt"}, "/home/u/my files|nimbrel|--open|a b.txt"},
      {"/home/u", {"nimbrel", "", ""}, "/home/u|nimbrel||"},
      {"", {"nimbrel"}, "|nimbrel"},
      {"", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(shell::encode_launch_message(c.cwd, c.args), c.text);
    EXPECT_EQ(shell::decode_launch_message(c.text), (shell::LaunchMessage{c.cwd, c.args}));
  }
}

class SingleInstanceFacilityTest : public ::testing::Test {
 protected:
  struct Call {
    shell::App* app;
    std::vector<std::string> args;
    std::string cwd;
    std::thread::id thread;
  };

  // Facilities made here share folder_, so they compete for one lock as separate launches would.
  // `calls` may be null when a test does not care what is handed over.
  std::unique_ptr<shell::SingleInstanceFacility> facility(std::vector<Call>* calls, shell::LaunchMessage launch) {
    auto handler = [calls](shell::App& app, const std::vector<std::string>& args, const std::string& cwd) {
      // The thread id is taken inside the handler, to show later on which thread it ran.
      if (calls) calls->push_back({&app, args, cwd, std::this_thread::get_id()});
    };
    return std::make_unique<shell::SingleInstanceFacility>("net.nimbrel.app", handler,
                                                           shell::SingleInstanceOptions{folder_, std::move(launch)});
  }

  TempDir tmp_;
  std::string folder_ = tmp_.path("instance");
  testing::QueueBackend backend_;
  // Takes backend_, which therefore has to be declared first.
  shell::App app_{AppContext{}, backend_};
};

TEST_F(SingleInstanceFacilityTest, SecondLaunchExitsAndTheFirstGetsItOnTheUiThread) {
  std::vector<Call> calls;
  auto first = facility(&calls, {"/first", {"nimbrel"}});
  EXPECT_EQ(first->name(), "single-instance");
  EXPECT_EQ(first->init(app_).kind, shell::InitResult::Kind::proceed);

  testing::QueueBackend other_backend;
  // A separate application with its own queue plays the second process, so a task posted to the
  // wrong side would not turn up in backend_.
  shell::App other_app{AppContext{}, other_backend};
  auto second = facility(nullptr, {"/home/u/some dir", {"/usr/bin/nimbrel", "--minimized"}});
  auto result = second->init(other_app);
  EXPECT_EQ(result.kind, shell::InitResult::Kind::exit);
  // Handing over is a success for the second launch, not an error.
  EXPECT_EQ(result.exit_code, 0);

  // The listener thread only posts a task. The call list stays empty until run_posted executes
  // that task on this thread, which the recorded thread id confirms.
  ASSERT_TRUE(backend_.wait_for_task());
  EXPECT_TRUE(calls.empty()) << "the handler must wait for the UI thread";
  backend_.run_posted();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].app, &app_);
  EXPECT_EQ(calls[0].cwd, "/home/u/some dir");
  EXPECT_EQ(calls[0].args, (std::vector<std::string>{"/usr/bin/nimbrel", "--minimized"}));
  EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
  first->on_exit(app_);
}

TEST_F(SingleInstanceFacilityTest, ExitReleasesTheInstance) {
  auto first = facility(nullptr, {"/a", {}});
  ASSERT_EQ(first->init(app_).kind, shell::InitResult::Kind::proceed);
  first->on_exit(app_);

  // `first` still exists at this point, so it must have been on_exit that freed the lock.
  auto next = facility(nullptr, {"/b", {}});
  ASSERT_EQ(next->init(app_).kind, shell::InitResult::Kind::proceed);
  // `next` is the running instance, not just unguarded: a further launch hands over to it.
  auto further = facility(nullptr, {"/c", {}});
  EXPECT_EQ(further->init(app_).kind, shell::InitResult::Kind::exit);
  next->on_exit(app_);
}

TEST_F(SingleInstanceFacilityTest, ALaunchWhileClosingIsLeftUnansweredAndNotShown) {
  std::vector<Call> calls;
  auto first = facility(&calls, {"/first", {"nimbrel"}});
  ASSERT_EQ(first->init(app_).kind, shell::InitResult::Kind::proceed);

  // Sends one launch by hand and returns the raw reply: "ok" when it was taken, an empty string
  // when the listener closed without answering.
  auto offer = [&] {
    int fd = connect_raw(folder_ + kSocketName);
    EXPECT_GE(fd, 0);
    const std::string message = "/late|nimbrel";
    ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    auto reply = read_until_closed(fd);
    ::close(fd);
    return reply;
  };
  app_.set_closing(true);  // from another thread, as the updater does
  EXPECT_EQ(offer(), std::string()) << "a closing instance must not take a launch";
  // Closing can be called off: the same listener has to take the next launch without being started
  // again.
  app_.set_closing(false);
  EXPECT_EQ(offer(), "ok");
  ASSERT_TRUE(backend_.wait_for_task());
  backend_.run_posted();
  // Had the refused launch been queued as well, run_posted would have produced two calls.
  ASSERT_EQ(calls.size(), 1u) << "only the launch that was taken is shown";
  EXPECT_EQ(calls[0].cwd, "/late");
  first->on_exit(app_);
}

TEST_F(SingleInstanceFacilityTest, UnusableFolderRunsUnguarded) {
  ASSERT_EQ(::mkdir(folder_.c_str(), 0755), 0);
  ::chmod(folder_.c_str(), 0755);
  auto first = facility(nullptr, {"/a", {}});
  auto second = facility(nullptr, {"/b", {}});
  // Without a usable folder there is no lock to compete for, so both launches proceed: a missing
  // guard must not keep the application from starting.
  EXPECT_EQ(first->init(app_).kind, shell::InitResult::Kind::proceed);
  EXPECT_EQ(second->init(app_).kind, shell::InitResult::Kind::proceed);
}

// A facility that writes its files at exit, slowly: launches arrive in the middle of it.
struct SlowSavingFacility final : shell::Facility {
  std::string folder;
  std::vector<std::string>* journal;
  std::optional<std::string> answer_during_exit;  // what a launch was told while we saved
  std::thread late_launch;
  // Filled by late_launch, so it may be read only after that thread has been joined.
  InstanceChannel::Acquired late;
  SlowSavingFacility(std::string f, std::vector<std::string>* j) : folder(std::move(f)), journal(j) {}
  std::string_view name() const override { return "store"; }
  void on_exit(shell::App&) override {
    journal->push_back("saving");
    int fd = connect_raw(folder + kSocketName);
    if (fd >= 0) {
      ::send(fd, "/early|nimbrel", 14, MSG_NOSIGNAL);
      ::shutdown(fd, SHUT_WR);
      // Stays nullopt if the connection fails, so the test's comparison with an empty string also
      // demands that the socket still accepts connections during the exit.
      answer_during_exit = read_until_closed(fd);
      ::close(fd);
    }
    // A launch as a user or the installer makes it: it keeps trying while we finish.
    late_launch = std::thread(
        [this] { late = InstanceChannel::acquire(folder, "/late|nimbrel", [](std::string) { return true; }); });
    // Gives the late launch time to meet the held lock before the saving ends.
    std::this_thread::sleep_for(100ms);
    journal->push_back("saved");
  }
};

TEST(ExitOrderTest, ALaunchDuringASlowExitWaitsAndRunsOnceTheLockGoesLast) {
  TempDir tmp;
  const std::string folder = tmp.path("instance");
  std::vector<std::string> journal;
  int shown = 0;
  testing::QueueBackend backend({.makes_windows = true});
  shell::Builder builder;
  // Added first and therefore exited last, so the lock is still held while the other facility
  // saves.
  builder.facility(std::make_unique<shell::SingleInstanceFacility>(
      "net.nimbrel.app", [&](shell::App&, const auto&, const auto&) { ++shown; },
      shell::SingleInstanceOptions{folder, shell::LaunchMessage{"/first", {}}}));
  auto slow = std::make_unique<SlowSavingFacility>(folder, &journal);
  // Used after the run to read the results, which relies on the builder keeping the facility
  // alive.
  auto* saving = slow.get();
  builder.facility(std::move(slow));
  builder.on_exit([&](shell::App&) { journal.push_back("background work stopped"); });
  shell::App* running = nullptr;
  builder.setup([&](shell::App& app) -> std::optional<std::string> {
    running = &app;
    return std::nullopt;
  });
  backend.loop = [&] {
    // Exit comes before the queued tasks run, so a launch shown by one of those tasks would raise
    // `shown` above zero.
    running->exit(0);
    backend.run_posted();  // what the loop still runs before it ends
  };

  auto outcome = builder.run(build_app_context(embedded_page_assets()), backend);
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(saving->answer_during_exit, std::string()) << "an exiting instance must not take a launch";
  EXPECT_EQ(shown, 0) << "an exiting instance brings no window forward";
  EXPECT_EQ(journal, (std::vector<std::string>{"background work stopped", "saving", "saved"}));

  // Once the exit is done the lock is free, and the waiting launch takes it.
  ASSERT_TRUE(saving->late_launch.joinable());
  // The join has to come before `late` is read, and also before the facility is destroyed, because
  // destroying a joinable std::thread ends the program.
  saving->late_launch.join();
  EXPECT_EQ(saving->late.role, Role::primary) << saving->late.detail;
}

}  // namespace
}  // namespace nimbrel
