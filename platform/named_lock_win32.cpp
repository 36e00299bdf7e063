// The named lock on Windows: a named mutex of the user's session. Its
// existence under the name is the whole signal: it is never waited for or
// owned. The handle is kept open on purpose and never closed, so the mutex
// lasts until the process ends, however it ends; the system then closes it.
#include <windows.h>

#include "platform/named_lock.h"
#include "platform/text_win32.h"

namespace velm {

NamedLockResult TakeNamedLock(const std::string& name) {
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, win32::Wide(name).c_str());
  const DWORD error = ::GetLastError();
  if (mutex == nullptr) return NamedLockResult::kFailed;
  if (error == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(mutex);
    return NamedLockResult::kHeldElsewhere;
  }
  return NamedLockResult::kTaken;  // the handle stays open
}

}  // namespace velm
