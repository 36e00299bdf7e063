// Preloaded into the desktop program by vellomat_x11_test (LD_PRELOAD):
// the program's openat calls pass through here, and the one that opens a
// path the test armed (hold_control.h) waits until the test lets it go.
// The walk opens every folder below the root with openat through its
// parent, and the readers every file the same way, so a hold stops the
// walk at a chosen folder, or the matching at a chosen file. Without the
// control file named in the environment every call goes straight through.
//
// Built without the sanitizers: it is loaded before their runtime.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include "tests/x11/hold_control.h"

namespace {

using velm::x11::HoldControl;
using velm::x11::HoldSlot;

using OpenAt = int (*)(int, const char*, int, ...);

HoldControl* gControl = nullptr;
OpenAt gOpenAt = nullptr, gOpenAt64 = nullptr;

void Resolve() {
  if (gOpenAt == nullptr) gOpenAt = reinterpret_cast<OpenAt>(dlsym(RTLD_NEXT, "openat"));
  if (gOpenAt64 == nullptr) gOpenAt64 = reinterpret_cast<OpenAt>(dlsym(RTLD_NEXT, "openat64"));
}

__attribute__((constructor)) void Start() {
  Resolve();
  const char* file = getenv(velm::x11::kHoldControlVariable);
  if (file == nullptr || *file == '\0') return;
  int fd = gOpenAt(AT_FDCWD, file, O_RDWR | O_CLOEXEC, 0);
  if (fd < 0) return;
  void* at = mmap(nullptr, sizeof(HoldControl), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  close(fd);
  if (at != MAP_FAILED) gControl = static_cast<HoldControl*>(at);
}

// The folder name is opened in: its own folder part when absolute, else
// the folder of dirfd (or the working folder) with name's folder part.
// False when it cannot be told.
bool FolderOf(int dirfd, const char* name, char* out, size_t size) {
  const char* slash = strrchr(name, '/');
  size_t used = 0;
  if (name[0] != '/') {
    ssize_t n;
    if (dirfd == AT_FDCWD) {
      if (getcwd(out, size) == nullptr) return false;
      n = static_cast<ssize_t>(strlen(out));
    } else {
      // The thread's own table: a reader thread may have one of its own.
      char link[64];
      snprintf(link, sizeof link, "/proc/thread-self/fd/%d", dirfd);
      n = readlink(link, out, size - 1);
      if (n < 0) return false;
    }
    used = static_cast<size_t>(n);
    if (slash != nullptr) {
      if (used + 1 >= size) return false;
      out[used++] = '/';
    }
  }
  if (slash != nullptr) {
    const size_t part = static_cast<size_t>(slash - name);
    if (used + part >= size) return false;
    memcpy(out + used, name, part);
    used += part;
  }
  out[used] = '\0';
  return true;
}

void Wait(HoldSlot& slot) {
  const timespec step{0, 1000000};  // 1 ms
  for (long waited = 0; waited < 1000L * velm::x11::kHoldGiveUpSeconds; ++waited) {
    if (__atomic_load_n(&slot.state, __ATOMIC_ACQUIRE) == velm::x11::kHoldReleased) return;
    nanosleep(&step, nullptr);
  }
}

void MaybeHold(int dirfd, const char* name) {
  if (gControl == nullptr || __atomic_load_n(&gControl->armed, __ATOMIC_ACQUIRE) == 0) {
    return;
  }
  const char* slash = strrchr(name, '/');
  const char* base = slash != nullptr ? slash + 1 : name;
  char folder[4096];
  bool folderKnown = false, folderTold = false;
  for (HoldSlot& slot : gControl->slots) {
    if (__atomic_load_n(&slot.state, __ATOMIC_ACQUIRE) != velm::x11::kHoldArmed) continue;
    const char* slotSlash = strrchr(slot.path, '/');
    if (slotSlash == nullptr || strcmp(slotSlash + 1, base) != 0) continue;
    if (!folderTold) {
      folderTold = true;
      folderKnown = FolderOf(dirfd, name, folder, sizeof folder);
    }
    const size_t folderBytes = static_cast<size_t>(slotSlash - slot.path);
    if (!folderKnown || strlen(folder) != folderBytes ||
        memcmp(folder, slot.path, folderBytes) != 0) {
      continue;
    }
    int expected = velm::x11::kHoldArmed;
    if (__atomic_compare_exchange_n(&slot.state, &expected, velm::x11::kHoldHeld, false,
                                    __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
      Wait(slot);
      return;
    }
  }
}

int ModeOf(int flags, va_list& args) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, int) : 0;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int openat(int dirfd, const char* name, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int mode = ModeOf(flags, args);
  va_end(args);
  Resolve();
  MaybeHold(dirfd, name);
  return gOpenAt(dirfd, name, flags, mode);
}

__attribute__((visibility("default"))) int openat64(int dirfd, const char* name, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int mode = ModeOf(flags, args);
  va_end(args);
  Resolve();
  MaybeHold(dirfd, name);
  return (gOpenAt64 != nullptr ? gOpenAt64 : gOpenAt)(dirfd, name, flags, mode);
}

}  // extern "C"
