// Work cut into parts run on threads of their own.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <vector>

#include "base/kept_threads.h"

namespace velm {

// Told of every run cut into more than one part, with its number of parts,
// on the calling thread before the parts start: for a test that must see
// work shared out. Null in the program.
inline std::atomic<void (*)(std::size_t parts)> gSharedRunSeen{nullptr};

// Runs part(0) .. part(parts - 1), each once, on up to threads threads:
// part 0 on this thread, the others on threads of their own (kept ones),
// each taking the next part not yet taken; so a thread that starts late
// (its processor lent elsewhere meanwhile) finds its part run by one that
// came free, and with no thread to spare the parts are run here after
// part 0. A failure (memory running out) in any part is raised here once
// all have ended.
template <typename F>
void RunParts(std::size_t parts, F part, std::size_t threads = ~std::size_t{0}) {
  if (parts == 1) {
    part(0);  // the one part, as it is, on this thread
    return;
  }
  if (auto seen = gSharedRunSeen.load(std::memory_order_relaxed)) seen(parts);
  std::vector<std::exception_ptr> failures(parts);
  std::atomic<std::size_t> next{1};
  auto run = [&](std::size_t p) {
    try {
      part(p);
    } catch (...) {
      failures[p] = std::current_exception();
    }
  };
  auto runTaken = [&] {
    for (std::size_t p; (p = next.fetch_add(1)) < parts;) run(p);
  };
  TaskGroup helpers;
  try {
    const std::size_t running = std::min(parts, std::max<std::size_t>(threads, 1));
    for (std::size_t started = 1; started < running; ++started) helpers.Run(runTaken);
  } catch (...) {
    // No thread to spare: the rest are run here.
  }
  run(0);
  runTaken();
  helpers.Wait();
  for (auto& f : failures) {
    if (f) std::rethrow_exception(f);
  }
}

// Cuts [0, count) into parts ranges [cuts[p], cuts[p + 1]) of about one
// length, each cut moved on past the items that go on the run before it
// (sameRun(i): item i belongs with item i - 1); a range may be empty.
template <typename SameRun>
std::vector<std::size_t> CutsBetweenRuns(std::size_t count, std::size_t parts, SameRun sameRun) {
  std::vector<std::size_t> cuts{0};
  for (std::size_t p = 1; p < parts; ++p) {
    std::size_t c = std::max(cuts.back(), count * p / parts);
    while (c > 0 && c < count && sameRun(c)) ++c;
    cuts.push_back(c);
  }
  cuts.push_back(count);
  return cuts;
}

}  // namespace velm
