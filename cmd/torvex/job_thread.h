// A thread started ahead of the work it may be given, so that it is running
// by the time the work is there.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace torvex::app {

// A thread that waits for one job, runs it and ends, or ends unused.
class JobThread {
 public:
  JobThread() : thread_([this] { Run(); }) {}
  ~JobThread() {
    {
      const std::lock_guard<std::mutex> lock(mu_);
      quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  JobThread(const JobThread&) = delete;
  JobThread& operator=(const JobThread&) = delete;
  // Has the thread run `job`, which must not throw; at most once.
  void Give(std::function<void()> job) {
    {
      const std::lock_guard<std::mutex> lock(mu_);
      job_ = std::move(job);
    }
    cv_.notify_all();
  }
  // Waits until the job given has run.
  void Wait() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return done_; });
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return quit_ || job_; });
    if (!job_) return;
    lock.unlock();
    job_();
    lock.lock();
    done_ = true;
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::function<void()> job_;
  bool quit_ = false, done_ = false;
  std::thread thread_;  // last: it runs once the rest is set up
};

}  // namespace torvex::app
