#include "platform/instance_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <utility>

namespace nimbrel::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kAck = "ok";
constexpr const char* kLockName = "/instance.lock";
constexpr const char* kSocketName = "/instance.sock";

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  int release() noexcept { return std::exchange(fd_, -1); }
  void reset() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

InstanceChannel::Acquired unguarded(std::string why) {
  return {InstanceChannel::Role::unguarded, nullptr, std::move(why)};
}

// Returns why the folder must not be used, or nothing when it is ours alone.
std::optional<std::string> check_private_folder(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno_text("cannot create the folder");
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return errno_text("cannot inspect the folder");
  if (!S_ISDIR(st.st_mode)) return "the folder is not a directory (or is a symbolic link)";
  if (st.st_uid != ::geteuid()) return "the folder belongs to another user";
  if ((st.st_mode & 077) != 0) return "the folder is open to other users";
  return std::nullopt;
}

bool peer_is_us(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

sockaddr_un socket_address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);  // length checked by the caller
  return addr;
}

int millis_until(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// Waits for `events` on `fd` until `deadline`; false on timeout or error.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, millis_until(deadline));
    if (n > 0) return true;
    if (n == 0 || errno != EINTR) return false;
  }
}

enum class HandOver {
  delivered,    // the holder acknowledged the message
  declined,     // the holder read it and closed without an answer: it is closing
  unreachable,  // nobody listening (yet, or any more): worth another try
  refused,      // a peer that must not get the message, or one that did not answer in time
};

HandOver hand_over(const std::string& socket_path, std::string_view message,
                   const InstanceChannel::Settings& settings) {
  UniqueFd fd{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
  if (!fd) return HandOver::unreachable;
  const auto deadline = Clock::now() + settings.peer_timeout;

  sockaddr_un addr = socket_address(socket_path);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS || !wait_for(fd.get(), POLLOUT, deadline)) return HandOver::unreachable;
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) return HandOver::unreachable;
  }
  if (!peer_is_us(fd.get())) return HandOver::refused;

  // The end of the message is our half-close; the holder answers once it has all of it.
  std::size_t sent = 0;
  while (sent < message.size()) {
    ssize_t n = ::send(fd.get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n >= 0) {
      sent += static_cast<std::size_t>(n);
    } else if (errno == EAGAIN || errno == EINTR) {
      if (!wait_for(fd.get(), POLLOUT, deadline)) return HandOver::refused;
    } else {
      return HandOver::unreachable;  // the holder went away (e.g. it is exiting)
    }
  }
  ::shutdown(fd.get(), SHUT_WR);

  std::string reply;
  for (;;) {
    char buf[16];
    ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
    if (n > 0) {
      reply.append(buf, static_cast<std::size_t>(n));
      if (reply.size() > kAck.size()) return HandOver::refused;
    } else if (n == 0) {
      // A holder that closes without answering has not taken the message: it is exiting.
      return reply == kAck ? HandOver::delivered : HandOver::declined;
    } else if (errno == EAGAIN || errno == EINTR) {
      if (!wait_for(fd.get(), POLLIN, deadline)) return HandOver::refused;
    } else {
      return HandOver::unreachable;
    }
  }
}

}  // namespace

std::string InstanceChannel::default_folder(const std::string& identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return std::string(runtime) + "/" + identifier;
  return "/tmp/" + identifier + "-" + std::to_string(::geteuid());
}

InstanceChannel::Acquired InstanceChannel::acquire(const std::string& folder, std::string_view message,
                                                   MessageHandler on_message, const Settings& settings) {
  if (auto why = check_private_folder(folder)) return unguarded(*why + " (" + folder + ")");
  const std::string lock_path = folder + kLockName;
  const std::string socket_path = folder + kSocketName;
  if (socket_path.size() >= sizeof(sockaddr_un::sun_path)) return unguarded("socket path too long: " + socket_path);
  if (message.size() > settings.max_message) return unguarded("launch message too long");

  // O_CLOEXEC: the web view's child processes must not inherit (and so keep) the lock.
  UniqueFd lock{::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)};
  if (!lock) return unguarded(errno_text("cannot open the lock file"));

  const auto started = Clock::now();
  auto give_up_at = started + settings.connect_window;
  bool holder_closing = false;
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) break;
    if (errno != EWOULDBLOCK && errno != EINTR) return unguarded(errno_text("cannot lock"));

    // Held: the holder listens right after taking the lock, or is on its way out (then the lock
    // frees up and the next round takes it).
    switch (hand_over(socket_path, message, settings)) {
      case HandOver::delivered: return {Role::handed_over, nullptr, {}};
      case HandOver::refused: return unguarded("the running instance did not take the message");
      case HandOver::declined:
        // Its exit (or the updater's hand-over) may well outlast the short window; giving up then
        // would leave us running beside it, and the launch after ours taking the freed lock.
        // Offering again still matters: a failed update starts taking launches again.
        holder_closing = true;
        give_up_at = std::max(give_up_at, started + settings.closing_window);
        break;
      case HandOver::unreachable: break;
    }
    if (Clock::now() >= give_up_at)
      return unguarded(holder_closing ? "the running instance is still closing"
                                      : "the running instance cannot be reached");
    std::this_thread::sleep_for(settings.retry_interval);
  }

  // We hold the lock, so a socket file left here is stale.
  if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT)
    return unguarded(errno_text("cannot remove the old socket"));
  UniqueFd listener{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
  if (!listener) return unguarded(errno_text("cannot create the socket"));
  sockaddr_un addr = socket_address(socket_path);
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    return unguarded(errno_text("cannot bind the socket"));
  if (::chmod(socket_path.c_str(), 0600) != 0 || ::listen(listener.get(), 16) != 0) {
    auto why = errno_text("cannot listen on the socket");
    ::unlink(socket_path.c_str());
    return unguarded(why);
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    auto why = errno_text("cannot create the wake pipe");
    ::unlink(socket_path.c_str());
    return unguarded(why);
  }

  std::unique_ptr<InstanceChannel> channel(
      new InstanceChannel(lock.release(), listener.release(), socket_path, std::move(on_message), settings));
  channel->wake_read_ = wake[0];
  channel->wake_write_ = wake[1];
  channel->listener_ = std::thread(&InstanceChannel::serve, channel.get());
  return {Role::primary, std::move(channel), {}};
}

InstanceChannel::InstanceChannel(int lock_fd, int listen_fd, std::string socket_path, MessageHandler on_message,
                                 const Settings& settings)
    : lock_fd_(lock_fd),
      listen_fd_(listen_fd),
      socket_path_(std::move(socket_path)),
      on_message_(std::move(on_message)),
      settings_(settings) {}

InstanceChannel::~InstanceChannel() { release(); }

void InstanceChannel::release() {
  if (listener_.joinable()) {
    char byte = 1;
    while (::write(wake_write_, &byte, 1) < 0 && errno == EINTR) {
    }
    listener_.join();
  }
  for (int* fd : {&wake_read_, &wake_write_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  // Remove the socket before letting go of the lock: once the lock is free a newcomer may bind
  // its own socket at this path.
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(socket_path_.c_str());
    listen_fd_ = -1;
  }
  if (lock_fd_ >= 0) {
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
}

// Several peers are served at once, each with its own deadline and size cap, so one that is slow
// or sends too much cannot hold up the others.
void InstanceChannel::serve() {
  struct Peer {
    UniqueFd fd;
    std::string data;
    Clock::time_point deadline;
    bool done = false;
  };
  std::vector<Peer> peers;
  std::vector<pollfd> fds;

  for (;;) {
    const bool accepting = peers.size() < settings_.max_pending_peers;
    fds.clear();
    fds.push_back({wake_read_, POLLIN, 0});
    fds.push_back({accepting ? listen_fd_ : -1, POLLIN, 0});  // a negative fd is skipped by poll
    int timeout = -1;
    for (const Peer& peer : peers) {
      fds.push_back({peer.fd.get(), POLLIN, 0});
      int left = millis_until(peer.deadline);
      timeout = timeout < 0 ? left : std::min(timeout, left);
    }

    if (::poll(fds.data(), fds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[0].revents != 0) return;

    const auto now = Clock::now();
    for (std::size_t i = 0; i < peers.size(); ++i) {
      Peer& peer = peers[i];
      if (fds[i + 2].revents != 0) {
        char buf[4096];
        for (;;) {
          ssize_t n = ::recv(peer.fd.get(), buf, sizeof buf, 0);
          if (n > 0) {
            peer.data.append(buf, static_cast<std::size_t>(n));
            if (peer.data.size() > settings_.max_message) {
              peer.done = true;  // dropped unanswered
              break;
            }
          } else if (n == 0) {
            bool taken = false;
            try {
              taken = on_message_(std::move(peer.data));
            } catch (const std::exception&) {
              // A failing handler has not taken it, and must not end the listener for later launches.
            }
            if (taken) ::send(peer.fd.get(), kAck.data(), kAck.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            peer.fd.reset();
            peer.done = true;
            break;
          } else {
            if (errno != EAGAIN && errno != EINTR) peer.done = true;
            break;
          }
        }
      }
      if (now >= peer.deadline) peer.done = true;
    }
    std::erase_if(peers, [](const Peer& p) { return p.done; });

    if (accepting && fds[1].revents != 0) {
      while (peers.size() < settings_.max_pending_peers) {
        UniqueFd fd{::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)};
        if (!fd) break;
        if (!peer_is_us(fd.get())) continue;  // another user's process: drop it
        peers.push_back({std::move(fd), {}, Clock::now() + settings_.peer_timeout});
      }
    }
  }
}

std::string current_working_folder() {
  std::error_code error;
  auto path = std::filesystem::current_path(error);
  return error ? std::string() : path.string();
}

std::vector<std::string> current_process_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all, start, end - start);
    start = end + 1;
  }
  return args;
}

}  // namespace nimbrel::platform
