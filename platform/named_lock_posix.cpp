// The named lock on POSIX: an exclusive flock on "<name>.lock" in the user's
// runtime folder. The kernel drops a flock when the last descriptor of its
// open file goes, so the lock ends with the process whatever ends it; the
// descriptor is kept open on purpose and never closed.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/named_lock.h"

namespace velm {
namespace {

// $XDG_RUNTIME_DIR when set to an absolute path (it is the user's own, mode
// 0700, by its definition). Otherwise "/tmp/velm-<uid>", created 0700 and
// used only when it is a real folder of this user that nobody else can
// write. Empty when neither can be had.
std::string LockFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') return runtime;

  uid_t uid = ::getuid();
  std::string folder = "/tmp/velm-" + std::to_string(uid);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0) return {};
  if (!S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 0077) != 0) return {};
  return folder;
}

}  // namespace

NamedLockResult TakeNamedLock(const std::string& name) {
  if (name.find('/') != std::string::npos) return NamedLockResult::kFailed;
  std::string folder = LockFolder();
  if (folder.empty()) return NamedLockResult::kFailed;
  std::string path = folder + "/" + name + ".lock";

  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return NamedLockResult::kFailed;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return NamedLockResult::kTaken;  // fd stays open
  int error = errno;
  ::close(fd);
  return error == EWOULDBLOCK ? NamedLockResult::kHeldElsewhere : NamedLockResult::kFailed;
}

}  // namespace velm
