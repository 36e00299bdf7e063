// Work cut into parts run on threads of their own.
#pragma once

#include <cstddef>
#include <exception>
#include <vector>

#include "engine/kept_threads.h"

namespace velm {

// Runs part(0) .. part(parts - 1): part 0 on this thread, the others on
// threads of their own (kept ones; with no thread to spare, here after
// part 0). A failure (memory running out) in any part is raised here once
// all have ended.
template <typename F>
void RunParts(std::size_t parts, F part) {
  std::vector<std::exception_ptr> failures(parts);
  auto run = [&](std::size_t p) {
    try {
      part(p);
    } catch (...) {
      failures[p] = std::current_exception();
    }
  };
  TaskGroup helpers;
  std::size_t started = 1;
  try {
    for (; started < parts; ++started) helpers.Run([&run, p = started] { run(p); });
  } catch (...) {
    // No thread to spare: the rest are run here.
  }
  run(0);
  for (std::size_t p = started; p < parts; ++p) run(p);
  helpers.Wait();
  for (auto& f : failures) {
    if (f) std::rethrow_exception(f);
  }
}

}  // namespace velm
