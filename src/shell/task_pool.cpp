#include "shell/task_pool.h"

namespace nimbrel::shell {

TaskPool::TaskPool(std::size_t threads) {
  if (threads == 0) threads = 1;
  workers_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

TaskPool::~TaskPool() { shutdown(); }

void TaskPool::submit(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void TaskPool::shutdown() {
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
    workers.swap(workers_);
  }
  stop_.request_stop();
  wake_.notify_all();
  for (auto& w : workers) {
    if (!w.joinable()) continue;
    // Called from inside a task: that worker cannot wait for itself; it ends when the task returns.
    if (w.get_id() == std::this_thread::get_id()) w.detach();
    else w.join();
  }
}

void TaskPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      task();
    } catch (...) {
      // A failing task must not take the process with it.
    }
  }
}

}  // namespace nimbrel::shell
