// What the fuzz programs share: a check that ends the run with a message,
// which libFuzzer then reports as a crash with the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "settings/store.h"

#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (false)

namespace velm::fuzz {

// The same keys, in the same order and spelling, with the same values.
inline bool SameTree(const KeyTree& a, const KeyTree& b) {
  if (a.keys().size() != b.keys().size()) return false;
  for (std::size_t i = 0; i < a.keys().size(); ++i) {
    if (a.keys()[i].path != b.keys()[i].path || a.keys()[i].values != b.keys()[i].values) {
      return false;
    }
  }
  return true;
}

}  // namespace velm::fuzz
