// A loopback HTTP server that answers each path with raw bytes, for the image downloads: lying
// lengths, chunked bodies and servers that stop talking are written out by hand.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nimbrel::testing {

class ImageServer {
 public:
  // What to send: pieces written one after another, `pause` between them; `stall` keeps the
  // connection open and silent after the last piece until the server stops.
  struct Answer {
    std::vector<std::string> pieces;
    std::chrono::milliseconds pause{0};
    bool stall = false;
  };

  ImageServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 64);
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    accepting_ = std::thread([this] { accept_loop(); });
  }

  ~ImageServer() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    accepting_.join();
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
    ::close(listener_);
  }

  std::uint16_t port() const { return port_; }

  void route(const std::string& path, Answer answer) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(answer);
  }
  // A complete response with a Content-Length.
  void route(const std::string& path, const std::string& status, const std::string& body,
             const std::string& headers = "") {
    route(path, Answer{{"HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) +
                        "\r\nConnection: close\r\n" + headers + "\r\n" + body}});
  }

  // Requests as received, head only.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void accept_loop() {
    for (;;) {
      int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0 || stopping_) {
        if (fd >= 0) ::close(fd);
        return;
      }
      std::lock_guard lock(mutex_);
      open_.push_back(fd);
      threads_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    std::string head;
    char buf[4096];
    while (head.find("\r\n\r\n") == head.npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      head.append(buf, static_cast<std::size_t>(n));
    }
    std::string path;
    if (auto sp = head.find(' '); sp != head.npos) path = head.substr(sp + 1, head.find(' ', sp + 1) - sp - 1);
    Answer answer;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(head);
      auto it = routes_.find(path);
      if (it != routes_.end()) answer = it->second;
      else answer.pieces = {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"};
    }
    for (std::size_t i = 0; i < answer.pieces.size() && !stopping_; ++i) {
      if (i > 0) std::this_thread::sleep_for(answer.pause);
      const std::string& piece = answer.pieces[i];
      if (::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) < 0) break;
    }
    if (answer.stall) {
      pollfd p{fd, POLLIN, 0};
      while (!stopping_ && ::poll(&p, 1, 50) == 0) {
      }
    }
    ::shutdown(fd, SHUT_WR);
    // Let the client read to the end before the socket goes.
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
    std::lock_guard lock(mutex_);
    std::erase(open_, fd);
    ::close(fd);
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread accepting_;
  mutable std::mutex mutex_;
  std::map<std::string, Answer> routes_;
  std::vector<std::string> requests_;
  std::vector<int> open_;
  std::vector<std::thread> threads_;
};

}  // namespace nimbrel::testing
