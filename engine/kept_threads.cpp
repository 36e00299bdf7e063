#include "engine/kept_threads.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace velm {
namespace {

// How long a thread with nothing to do waits for more before it ends.
constexpr auto kIdleFor = std::chrono::seconds(10);

class ThreadCache {
 public:
  void Run(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        // The thread idle for the shortest time: its stack is the warmest.
        Idle* idle = idle_.back();
        idle_.pop_back();
        idle->task = std::move(task);
        idle->wake.notify_one();
        return;
      }
    }
    std::thread([this, first = std::move(task)]() mutable { Loop(std::move(first)); }).detach();
  }

 private:
  struct Idle {
    std::function<void()> task;
    std::condition_variable wake;
  };

  void Loop(std::function<void()> task) noexcept {
    Idle self;
    for (;;) {
      task();
      task = nullptr;
      std::unique_lock lock(mutex_);
      idle_.push_back(&self);
      if (!self.wake.wait_for(lock, kIdleFor, [&] { return self.task != nullptr; })) {
        idle_.erase(std::find(idle_.begin(), idle_.end(), &self));
        return;
      }
      task = std::move(self.task);
      self.task = nullptr;
    }
  }

  std::mutex mutex_;
  std::vector<Idle*> idle_;
};

// Never destroyed: kept threads may still wait in it while the program's
// statics are torn down at exit.
ThreadCache& Cache() {
  static ThreadCache* cache = new ThreadCache;
  return *cache;
}

}  // namespace

void TaskGroup::Run(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  try {
    Cache().Run([this, task = std::move(task)]() mutable {
      {
        // Ended, and what it holds let go, before the group hears of it.
        auto run = std::move(task);
        run();
      }
      std::lock_guard lock(mutex_);
      if (--running_ == 0) ended_.notify_all();
    });
  } catch (...) {
    std::lock_guard lock(mutex_);
    --running_;
    throw;
  }
}

void TaskGroup::Wait() {
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [&] { return running_ == 0; });
}

}  // namespace velm
