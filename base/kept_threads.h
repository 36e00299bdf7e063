// Threads kept between uses. A check starts its workers several times over
// (the listers, the status workers, the sort's parts, the readers), each
// burst for a few milliseconds; a thread started anew costs tens of
// microseconds on the starting thread, so the threads that end their work
// wait a while for more instead of ending.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace velm {

// Told of every task a TaskGroup starts, on the starting thread: for a test
// that must see a check run on its own thread alone. Null in the program.
inline std::atomic<void (*)()> gTaskStartSeen{nullptr};

// Tasks run on threads of their own (kept ones, or new ones when none is
// idle: a task never waits for another to end before it starts), and
// waited for together.
class TaskGroup {
 public:
  TaskGroup() = default;
  ~TaskGroup() { Wait(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Starts task on a thread; throws std::system_error as std::thread does
  // when no thread can be had (the task is then not run). The task must
  // not throw.
  void Run(std::function<void()> task);
  // Returns once every task started here has ended.
  void Wait();

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  std::size_t running_ = 0;
  std::atomic<std::size_t> leaving_{0};  // tasks' threads still in the lock
};

// True on one of the kept threads, which run a TaskGroup's tasks.
bool OnKeptThread();

// Has the kept thread this is called on end once its task is done instead
// of waiting for another: a thread that made its state one that no later
// task may inherit (a table of descriptors of its own). A thread it needs
// for a task meanwhile is not started from it (a new thread would share
// that state) but by a thread of the process's, without waiting for the
// start; when that thread can start none, it runs the task itself. That
// thread also starts, at once, another kept thread to wait in this one's
// stead, so that the bursts after this one's work find as many idle
// threads as before it. Nothing elsewhere.
void EndThreadAfterTask();

}  // namespace velm
