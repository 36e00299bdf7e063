/*
 * Checks RunParts through its effects alone: counters tell how often each part ran, and recorded
 * thread ids tell where. One test lets a part throw, the other caps the threads at three for 40
 * parts.
 */
#include "base/run_parts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace velm {
namespace {

TEST(RunParts, RunsEveryPartOnceAndRaisesAFailureOnceAllEnded) {
  std::vector<std::atomic<int>> runs(13);
  std::atomic<int> ended{0};
  std::thread::id firstOn;
  EXPECT_THROW(RunParts(runs.size(),
                        [&](std::size_t p) {
                          if (p == 0) firstOn = std::this_thread::get_id();
                          ++runs[p];
                          if (p == 5) throw std::runtime_error("part 5");
                          std::this_thread::sleep_for(std::chrono::milliseconds(20));
                          ++ended;
                        }),
               std::runtime_error);
  // 13 parts less part 5, which throws before its sleep and its count, leave 12. The 20 ms sleep
  // keeps the others busy, so a failure raised too early would show as a smaller number.
  EXPECT_EQ(ended.load(), 12) << "the other parts ended before the failure was raised";
  for (std::size_t p = 0; p < runs.size(); ++p) EXPECT_EQ(runs[p].load(), 1) << p;
  EXPECT_EQ(firstOn, std::this_thread::get_id()) << "part 0 runs on the calling thread";
}

TEST(RunParts, ManyPartsOnAFewThreadsAreEachRunOnce) {
  std::vector<std::atomic<int>> runs(40);
  std::mutex mutex;
  std::set<std::thread::id> threads;
  RunParts(
      runs.size(),
      [&](std::size_t p) {
        ++runs[p];
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
      },
      3);
  for (std::size_t p = 0; p < runs.size(); ++p) EXPECT_EQ(runs[p].load(), 1) << p;
  // The set keeps each id once, so 40 inserts shrink to at most three.
  EXPECT_LE(threads.size(), 3u);
  EXPECT_TRUE(threads.count(std::this_thread::get_id()));
}

}  // namespace
}  // namespace velm
