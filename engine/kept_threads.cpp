#include "engine/kept_threads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <exception>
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
      Start(std::move(task));
      return;
    }
    // A thread shares the table of descriptors of the thread that starts
    // it: one whose table is its own has the starter start the thread, and
    // waits for it to be started.
    if (!starterUp_.load()) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    Request request;
    request.task = std::move(task);
    std::unique_lock lock(starterMutex_);
    requests_.push_back(&request);
    starterWake_.notify_one();
    started_.wait(lock, [&] { return request.done; });
    if (request.failure) std::rethrow_exception(request.failure);
  }

 private:
  struct Request {
    std::function<void()> task;
    bool done = false;
    std::exception_ptr failure;
  };

  void Start(std::function<void()> task) {
    std::thread([this, first = std::move(task)]() mutable { Loop(std::move(first)); }).detach();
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
        Request* r = requests_.front();
        requests_.pop_front();
        try {
          Start(std::move(r->task));
        } catch (...) {
          r->failure = std::current_exception();
        }
        r->done = true;
        started_.notify_all();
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
      task();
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
  std::condition_variable starterWake_, started_;
  std::deque<Request*> requests_;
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
  if (tKept) tEndAfter = true;
}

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
