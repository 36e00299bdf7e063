// A second process for the guard's tests: takes the named lock NAME, says
// what came of it on standard output ("taken", "held" or "failed") and, when
// it took it, keeps it until standard input ends or the process is killed.
#include <cstdio>
#include <string>

#include "platform/named_lock.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  switch (velm::TakeNamedLock(argv[1])) {
    case velm::NamedLockResult::kTaken:
      std::puts("taken");
      std::fflush(stdout);
      while (std::getchar() != EOF) {
      }
      return 0;
    case velm::NamedLockResult::kHeldElsewhere:
      std::puts("held");
      return 1;
    case velm::NamedLockResult::kFailed:
      std::puts("failed");
      return 1;
  }
  return 1;
}
