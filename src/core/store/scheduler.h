#pragma once
// Delayed tasks for the stores' auto-save. An interface, so that tests drive time by hand.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace nimbrel::store {

class Scheduler {
 public:
  using Token = std::uint64_t;
  virtual ~Scheduler() = default;
  // Runs `task` once, `delay` from now. Any thread.
  virtual Token schedule(std::chrono::milliseconds delay, std::function<void()> task) = 0;
  // Drops the task unless it has started. Any thread; an unknown token is ignored.
  virtual void cancel(Token token) = 0;
};

// Runs the tasks one at a time on its own thread.
class TimerThread final : public Scheduler {
 public:
  TimerThread();
  ~TimerThread() override;
  TimerThread(const TimerThread&) = delete;
  TimerThread& operator=(const TimerThread&) = delete;

  Token schedule(std::chrono::milliseconds delay, std::function<void()> task) override;
  void cancel(Token token) override;
  // Drops the pending tasks, waits for a running one and ends the thread. Later tasks are dropped.
  void stop();

 private:
  using Clock = std::chrono::steady_clock;
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::multimap<Clock::time_point, std::pair<Token, std::function<void()>>> queue_;
  Token next_ = 1;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace nimbrel::store
