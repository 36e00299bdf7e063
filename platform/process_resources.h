// What the program holds of its process beside its files: how many files it
// may hold open, the memory the allocator keeps and the process holds, the
// tables of open descriptors of its threads, the processors it may run on,
// the check for a stop of a wait, and memory made resident ahead of its
// writes. Implemented beside the file system's calls (platform.cpp,
// platform_posix.cpp, platform_win32.cpp), and faked in the tests.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace velm {

class OpenFolder;  // a folder held open: platform.h
using FolderHandle = std::shared_ptr<const OpenFolder>;

// The process's resources that the platform hands out or tells of. Platform
// derives from it: one object is both the file system's way and the
// process's.
class ProcessResources {
 public:
  virtual ~ProcessResources() = default;

  // How many files the process may hold open at once, all told.
  virtual std::size_t OpenFileLimit() { return 512; }

  // Gives memory freed by the program back to the system where the
  // allocator keeps it (after the walk, whose listings are gone by then).
  virtual void ReturnFreeMemory() {}
  // The memory the process holds in the machine's memory, in bytes; 0
  // where the system does not say.
  virtual std::size_t HeldMemory() { return 0; }

  // Gives the calling thread a table of open descriptors of its own, a copy
  // of the process's taken now: its opens and closes then no longer wait on
  // the lock that every other thread's opens and closes take. Returns this
  // thread's copies of the folders in open (which must be held open by the
  // caller meanwhile, and be of the process's table), in their order;
  // nothing, and nothing changed, where the system has no such thing.
  // From then on a folder or file opened on this thread is of no use on
  // any other, nor one opened elsewhere of use here: such a use fails as a
  // closed descriptor would (a folder cannot be opened in, a read fails)
  // and never reaches another file. The thread must end with its task.
  virtual std::optional<std::vector<FolderHandle>> OwnDescriptors(
      std::span<const OpenFolder* const> open) {
    (void)open;
    return std::nullopt;
  }
  // Closes everything in the calling thread's own table of descriptors at
  // once, as its end would, before the thread ends: no file or folder it
  // opened may be used after, and letting one go closes nothing. Nothing
  // on a thread without a table of its own.
  virtual void CloseOwnDescriptors() {}
  // Leaves the calling thread's own table of descriptors to the thread's
  // end, which closes everything in it after the task is over and whoever
  // waits for the task has gone on: as after CloseOwnDescriptors, no file
  // or folder it opened may be used, and letting one go closes nothing.
  // The thread must end with its task.
  virtual void LeaveOwnDescriptors() {}
};

// How many processors this process may run on (its affinity, not the
// machine's count): the default number of worker threads. At least 1.
unsigned UsableProcessors();

// Set by a front end that can be asked to stop: a write or an open that
// waits (a pipe without a reader, a full pipe) gives up once it returns
// true. Called from the thread that waits.
void SetStopCheck(bool (*stopRequested)());
bool StopCheckSays();

// Gives the whole pages of [memory, memory + bytes), which the caller owns
// and is about to write, their place in the machine's memory now, as a
// write to each would, in one call rather than a fault for each page. What
// they hold stays as it is. Nothing where the system cannot.
void PrepareMemory(void* memory, std::size_t bytes);

}  // namespace velm
