/*
 * Ends the process at start-up unless it takes the named lock.
 */
#include "app/mutexcheck.h"

#include <cstdlib>

#include "platform/named_lock.h"

namespace velm::app {

void TCheckMutex::Loaded() {
  if (TakeNamedLock(MutexID) != NamedLockResult::kTaken) std::exit(-1);
}

}  // namespace velm::app
