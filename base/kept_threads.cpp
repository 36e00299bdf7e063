#include "base/kept_threads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <system_error>
#include <thread>
#include <vector>

namespace velm {
namespace {

// How long a thread with nothing to do waits for more before it ends.
constexpr auto kIdleFor = std::chrono::seconds(10);

thread_local bool tKept = false;      // this is a kept thread
thread_local bool tEndAfter = false;  // which ends after its task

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
    if (!tEndAfter) {
      StartStarter();
      Start(task);
      return;
    }
    // A thread shares the table of descriptors of the thread that starts
    // it: one whose table is its own has the starter start the thread. It
    // does not wait for that (a start handed from thread to thread takes
    // a while on a busy machine, and a group's helpers are asked for one
    // after another).
    if (!starterUp_.load()) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    {
      std::lock_guard lock(starterMutex_);
      requests_.push_back(std::move(task));
    }
    starterWake_.notify_one();
  }

  // Has the starter start a thread that waits idle for a task.
  void RequestIdle() noexcept {
    if (!starterUp_.load()) return;
    try {
      std::lock_guard lock(starterMutex_);
      requests_.emplace_back();
    } catch (...) {
      return;  // no memory for the request: the next task starts one
    }
    starterWake_.notify_one();
  }

 private:
  // Starts a thread for task, which is left as it was when none can be
  // had (std::system_error, as std::thread raises it).
  void Start(std::function<void()>& task) {
    auto first = std::make_unique<std::function<void()>>(std::move(task));
    try {
      std::thread([this, f = first.get()] {
        std::function<void()> mine = std::move(*f);
        delete f;
        Loop(std::move(mine));
      }).detach();
    } catch (...) {
      task = std::move(*first);
      throw;
    }
    first.release();
  }

  // The starter: a thread of the process's own state that starts threads
  // for the threads that may not. Started before any thread can need it
  // (a thread can make its state its own only as a kept thread, which a
  // thread of the process's state started).
  void StartStarter() {
    if (starterUp_.load()) return;
    std::lock_guard once(starterStart_);
    if (starterUp_.load()) return;
    std::thread([this] {
      std::unique_lock lock(starterMutex_);
      for (;;) {
        starterWake_.wait(lock, [&] { return !requests_.empty(); });
        std::function<void()> task = std::move(requests_.front());
        requests_.pop_front();
        lock.unlock();
        try {
          Start(task);
        } catch (...) {
          // No thread to be had: the task runs here, and the requests
          // after it once it is done (an idle thread asked for is not).
          if (task) task();
        }
        lock.lock();
      }
    }).detach();
    starterUp_ = true;
  }

  struct Idle {
    std::function<void()> task;
    std::condition_variable wake;
  };

  void Loop(std::function<void()> task) noexcept {
    tKept = true;
    Idle self;
    for (;;) {
      if (task) task();
      task = nullptr;
      if (tEndAfter) return;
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
  std::mutex starterStart_;
  std::atomic<bool> starterUp_{false};
  std::mutex starterMutex_;
  std::condition_variable starterWake_;
  std::deque<std::function<void()>> requests_;
};

// Never destroyed: kept threads may still wait in it while the program's
// statics are torn down at exit.
ThreadCache& Cache() {
  static ThreadCache* cache = new ThreadCache;
  return *cache;
}

}  // namespace

bool OnKeptThread() { return tKept; }

void EndThreadAfterTask() {
  if (!tKept || tEndAfter) return;
  tEndAfter = true;
  // Another thread, of the process's own state, is to wait in this one's
  // stead once it ends: the starter starts it meanwhile, so that the next
  // burst of tasks (often on the thread that waits for this one's work)
  // finds it idle and does not start one itself.
  Cache().RequestIdle();
}

void TaskGroup::Run(std::function<void()> task) {
  if (auto seen = gTaskStartSeen.load(std::memory_order_relaxed)) seen();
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
      {
        std::lock_guard lock(mutex_);
        leaving_.fetch_add(1, std::memory_order_relaxed);
        if (--running_ == 0) ended_.notify_all();
      }
      // Once this is done, the group may be gone.
      leaving_.fetch_sub(1, std::memory_order_release);
    });
  } catch (...) {
    std::lock_guard lock(mutex_);
    --running_;
    throw;
  }
}

void TaskGroup::Wait() {
  {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [&] { return running_ == 0; });
  }
  // The last tasks' threads may still be letting go of the lock, and a
  // group is often let go as soon as this returns: a thread library may
  // touch a mutex in its unlock after a waiting thread could take it.
  while (leaving_.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

}  // namespace velm
