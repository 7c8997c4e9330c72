#pragma once
// A small fixed set of worker threads for native work that must not hold up the UI thread (the
// image commands). Tasks start in the order submitted and may finish in any order.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace nimbrel::shell {

class TaskPool {
 public:
  explicit TaskPool(std::size_t threads = 4);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Any thread. Dropped once shutdown has begun. A task that throws is ended quietly; it must reply
  // itself before it can fail.
  void submit(std::function<void()> task);
  // Stops taking tasks, drops those not yet started, asks the running ones to stop through
  // `stop_token` and waits for them. Call it before whatever the tasks refer to goes away; the
  // destructor calls it too.
  void shutdown();
  // Stopped once shutdown begins; a long task (a download) watches it so that the wait is short.
  std::stop_token stop_token() const { return stop_.get_token(); }

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::stop_source stop_;
  std::vector<std::thread> workers_;
};

}  // namespace nimbrel::shell
