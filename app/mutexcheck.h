// TCheckMutex: the single-instance guard of the main window (`CheckMutex1`).
// It acts as the window is built, before the window's creation handler
// loads any setting or the mask file: a second copy of the program ends
// there, silently, with exit status -1, before any window is shown.
#pragma once

#include <string>

namespace velm::app {

class TCheckMutex {
 public:
  // The name of the lock; empty until the window's layout sets it.
  std::string MutexID;

  // The guard: takes the per-user named lock MutexID. When another process
  // holds it, or when it cannot be had at all, ends the process with exit
  // status -1 through the run time's normal ending. Otherwise the lock stays
  // with this process until the process ends, however it ends.
  void Loaded();
};

}  // namespace velm::app
