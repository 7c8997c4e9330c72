#pragma once
// One running instance per user: a per-user lock file decides which process runs, and a Unix
// socket beside it lets later launches pass their message to that process. Plain POSIX, no shell
// types, so a Windows named-mutex version can sit beside it.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace nimbrel::platform {

class InstanceChannel {
 public:
  // Returns whether it took the message. One it does not take is closed without an answer, which
  // the newcomer reads as a holder on its way out: it tries again until it can take the lock
  // (for up to `closing_window`).
  using MessageHandler = std::function<bool(std::string message)>;

  struct Settings {
    // How long a newcomer that finds the lock held keeps trying to reach the holder's socket
    // (it may be between taking the lock and listening, or about to exit).
    std::chrono::milliseconds connect_window{2000};
    // How long it keeps waiting for the lock once the holder has declined a message because it is
    // closing: saving its files at exit can take seconds on a slow disk.
    std::chrono::milliseconds closing_window{30000};
    std::chrono::milliseconds retry_interval{25};
    // A peer that has not finished its message / acknowledgement in this time is dropped.
    std::chrono::milliseconds peer_timeout{2000};
    std::size_t max_message = 64 * 1024;
    std::size_t max_pending_peers = 16;
  };

  enum class Role {
    primary,      // we hold the lock and listen; the channel is set
    handed_over,  // the running instance acknowledged our message; this process should end
    unguarded,    // no usable lock or socket; carry on as a normal instance (see `detail`)
  };

  struct Acquired {
    Role role = Role::unguarded;
    std::unique_ptr<InstanceChannel> channel;
    std::string detail;
  };

  // The per-user folder for `identifier`: "$XDG_RUNTIME_DIR/<identifier>", or
  // "/tmp/<identifier>-<uid>" when XDG_RUNTIME_DIR is unset or not an absolute path.
  static std::string default_folder(const std::string& identifier);

  // Takes the lock in `folder` (created 0700 when missing) or hands `message` to its holder.
  // The folder must be a real directory owned by us without group/other permissions, otherwise
  // the result is unguarded. As primary, `on_message` runs on the listener thread.
  static Acquired acquire(const std::string& folder, std::string_view message, MessageHandler on_message,
                          const Settings& settings);
  static Acquired acquire(const std::string& folder, std::string_view message, MessageHandler on_message) {
    return acquire(folder, message, std::move(on_message), Settings{});
  }

  ~InstanceChannel();
  InstanceChannel(const InstanceChannel&) = delete;
  InstanceChannel& operator=(const InstanceChannel&) = delete;

  // Stops listening, removes the socket and releases the lock. Safe to call twice.
  void release();

 private:
  InstanceChannel(int lock_fd, int listen_fd, std::string socket_path, MessageHandler on_message,
                  const Settings& settings);
  void serve();

  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_read_ = -1;
  int wake_write_ = -1;
  std::string socket_path_;
  MessageHandler on_message_;
  Settings settings_;
  std::thread listener_;
};

// What a launch passes on: this process's working folder and its command line (argv[0] first).
std::string current_working_folder();
std::vector<std::string> current_process_arguments();

}  // namespace nimbrel::platform
