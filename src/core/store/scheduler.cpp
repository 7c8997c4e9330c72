/*
 * Keeps delayed tasks sorted by due time and runs them on one thread, which sleeps until the
 * earliest is due. The queue, the token counter and the stop flag are touched only under the
 * mutex. A task runs with the mutex released, so it can itself call schedule or cancel.
 */
#include "core/store/scheduler.h"

namespace nimbrel::store {

TimerThread::TimerThread() : thread_([this] { run(); }) {}

TimerThread::~TimerThread() { stop(); }

Scheduler::Token TimerThread::schedule(std::chrono::milliseconds delay, std::function<void()> task) {
  std::lock_guard lock(mutex_);
  Token token = next_++;
  if (stopping_) return token;
  queue_.emplace(Clock::now() + delay, std::make_pair(token, std::move(task)));
  wake_.notify_one();
  return token;
}

void TimerThread::cancel(Token token) {
  std::lock_guard lock(mutex_);
  for (auto it = queue_.begin(); it != queue_.end(); ++it) {
    if (it->second.first == token) {
      queue_.erase(it);
      return;
    }
  }
}

void TimerThread::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
    wake_.notify_one();
  }
  // A task that calls stop is on this thread, and a thread cannot join itself.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TimerThread::run() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (queue_.empty()) {
      wake_.wait(lock);
      continue;
    }
    // A copy, because cancel or stop can erase the entry while the wait has released the mutex.
    auto due = queue_.begin()->first;
    if (Clock::now() < due) {
      wake_.wait_until(lock, due);
      continue;
    }
    auto task = std::move(queue_.begin()->second.second);
    queue_.erase(queue_.begin());
    lock.unlock();
    try {
      task();
    } catch (...) {
      // A failed auto-save has nobody to tell; the next save tries again.
    }
    lock.lock();
  }
}

}  // namespace nimbrel::store
