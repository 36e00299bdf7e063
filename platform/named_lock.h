// A named lock of the user's session: the program's single-instance signal.
// One implementation per platform (named_lock_posix.cpp: flock on a file in
// $XDG_RUNTIME_DIR; named_lock_win32.cpp: a named mutex).
//
// Once taken, the lock stays with this process until the process ends,
// however it ends (a normal exit, a crash, a kill): nothing in the program
// gives it back earlier, and the system releases it at the end. Child
// processes do not inherit it.
#pragma once

#include <string>

namespace velm {

enum class NamedLockResult {
  kTaken,          // this process holds the lock now, until it ends
  kHeldElsewhere,  // another process (or an earlier Take in this one) holds it
  kFailed,         // the lock could not be created or opened
};

// Creates or opens the lock of this name for the current user and takes it
// if nobody holds it. Never waits. Two calls with the same name in one
// process behave like two processes: the second finds it held.
NamedLockResult TakeNamedLock(const std::string& name);

}  // namespace velm
