// The worker threads of one object (the tree's listers, the status workers,
// the group readers): started together, each running the object's loop
// until the object stops them, and the first failure among them kept for the
// thread that waits for their results.
//
// The object keeps its own lock, its stop flag and its conditions; Workers
// holds the threads and the failure. The failure is written under the
// object's lock (Fail) and read under it (failed, RaiseFailure).
#pragma once

#include <cstddef>
#include <exception>
#include <mutex>

#include "base/kept_threads.h"

namespace velm {

class Workers {
 public:
  Workers() = default;
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Starts count threads, each running body until it returns. A failure
  // body raises is kept (the first one only) under lock, and wake() is
  // called under it too, to stop the other loops and wake whoever waits
  // for results. When no thread can be had, stop() is called, which must
  // end the loops already started and Wait for them, and the failure is
  // raised. lock must outlive the threads.
  template <typename Body, typename Wake, typename Stop>
  void Start(std::size_t count, std::mutex& lock, Body body, Wake wake, Stop stop) {
    try {
      for (std::size_t t = 0; t < count; ++t) {
        threads_.Run([this, &lock, body, wake]() mutable {
          try {
            body();
          } catch (...) {
            std::lock_guard held(lock);
            if (!failure_) failure_ = std::current_exception();
            wake();
          }
        });
      }
    } catch (...) {
      stop();
      throw;
    }
  }

  // Whether a loop failed (the object's lock held).
  bool failed() const { return static_cast<bool>(failure_); }
  // Raises the first failure, if any (the object's lock held).
  void RaiseFailure() const {
    if (failure_) std::rethrow_exception(failure_);
  }

  // Returns once every loop has ended (the object has told them to).
  void Wait() { threads_.Wait(); }

 private:
  std::exception_ptr failure_;
  TaskGroup threads_;
};

}  // namespace velm
