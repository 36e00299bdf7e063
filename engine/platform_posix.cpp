// POSIX file system access.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <random>

#include "engine/platform.h"

namespace velm {
namespace {

// The cast to 64 bits comes before the multiplication so that a narrower time type cannot
// overflow; 2 s and 5 ns give 2000000005.
FileStatus ToStatus(const struct stat& st) {
  FileStatus s;
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.identity.device = static_cast<std::uint64_t>(st.st_dev);
  s.identity.inode = static_cast<std::uint64_t>(st.st_ino);
  s.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return s;
}

EntryKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::kFile;
  if (S_ISDIR(mode)) return EntryKind::kFolder;
  if (S_ISLNK(mode)) return EntryKind::kLink;
  return EntryKind::kOther;
}

// Owns the descriptor. Copying is off because a second reader would close the same number again,
// perhaps after another file had been given it.
class PosixReader final : public FileReader {
 public:
  explicit PosixReader(int fd) : fd_(fd) {}
  ~PosixReader() override { ::close(fd_); }
  PosixReader(const PosixReader&) = delete;
  PosixReader& operator=(const PosixReader&) = delete;

  // Asks the descriptor, not the path, so the answer stays about the opened file even when its
  // path is renamed or replaced.
  std::optional<FileStatus> Status() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return ToStatus(st);
  }

  // pread may give less than asked, so it is repeated until the buffer is full or the file ends.
  // With 100 bytes in the file, offset 90 and a buffer of 64, the first call gives 10, the next 0,
  // and 10 is returned. An error drops what was counted before it.
  std::optional<std::size_t> ReadAt(std::uint64_t offset, std::span<std::byte> buffer) override {
    std::size_t done = 0;
    while (done < buffer.size()) {
      ssize_t n = ::pread(fd_, buffer.data() + done, buffer.size() - done,
                          static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::nullopt;
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

 private:
  int fd_;
};

// A write may take only part of the bytes; the rest is offered again from done on. Empty bytes
// succeed without a call.
bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

class PosixPlatform final : public Platform {
 public:
  bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries) override {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // Once this succeeds, dir owns fd and closedir closes it; only after a failure must fd be
    // closed by hand.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      ::close(fd);
      return false;
    }
    while (struct dirent* d = ::readdir(dir)) {
      const char* name = d->d_name;
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
      FolderEntry e;
      e.name = name;
      e.hidden = name[0] == '.';
      switch (d->d_type) {
        case DT_REG: e.kind = EntryKind::kFile; break;
        case DT_DIR: e.kind = EntryKind::kFolder; break;
        case DT_LNK: e.kind = EntryKind::kLink; break;
        // Some file systems give no type in the listing, so the entry itself is asked, without
        // following a link. One that cannot be asked, perhaps removed meanwhile, is left out: the
        // continue goes on with the while loop.
        case DT_UNKNOWN: {
          struct stat st;
          if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
          e.kind = KindOfMode(st.st_mode);
          break;
        }
        default: e.kind = EntryKind::kOther; break;
      }
      entries.push_back(std::move(e));
    }
    ::closedir(dir);
    return true;
  }

  std::optional<FileStatus> StatFile(const std::string& path) override {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return ToStatus(st);
  }

  std::unique_ptr<FileReader> OpenForReading(const std::string& path) override {
    // O_NOFOLLOW makes the open fail when the last part of the path is a link. O_NONBLOCK keeps a
    // pipe without a writer from blocking here, so that the fstat below can turn it away.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return nullptr;
    }
    return std::make_unique<PosixReader>(fd);
  }

  bool RemoveFile(const std::string& path) override { return ::unlink(path.c_str()) == 0; }

  WriteOutcome ReplaceFile(const std::string& path, const std::string& bytes) override {
    // A regular file (or none) is replaced through a new file renamed over
    // it; anything else (a device, a link the user named) is written in place.
    struct stat st;
    bool exists = ::lstat(path.c_str(), &st) == 0;
    if (!exists || S_ISREG(st.st_mode)) {
      // The new file stands beside the old one because rename cannot cross file systems; O_EXCL
      // below refuses a name already taken.
      std::string temp = path + ".velm-" + std::to_string(::getpid()) + "-" +
                         std::to_string(std::random_device{}() & 0xFFFFFF);
      int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) {
        // fchmod is not cut by the umask, so mode 0640 stays 0640; a file that did not exist gets
        // 0666 less the umask.
        if (exists) ::fchmod(fd, st.st_mode & 07777);
        // fsync goes before the rename, so that the path does not come to name a file whose bytes
        // have not reached the disk.
        bool ok = WriteAll(fd, bytes) && ::fsync(fd) == 0;
        // close stands first in the condition so that it also runs after a failed write.
        ok = (::close(fd) == 0) && ok;
        if (!ok) {
          ::unlink(temp.c_str());
          return WriteOutcome::kWriteFailed;
        }
        if (::rename(temp.c_str(), path.c_str()) == 0) return WriteOutcome::kWritten;
        ::unlink(temp.c_str());
        return WriteOutcome::kCannotCreate;
      }
      if (!exists) return WriteOutcome::kCannotCreate;
      // The folder refuses new files but the file itself may be writable.
    }
    // O_TRUNC empties the file at once, so a write that fails here leaves it cut short, the old
    // content gone.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return WriteOutcome::kCannotCreate;
    bool ok = WriteAll(fd, bytes);
    ok = (::close(fd) == 0) && ok;
    return ok ? WriteOutcome::kWritten : WriteOutcome::kWriteFailed;
  }

  std::size_t OpenFileLimit() override {
    // The soft limit is raised to the hard one the first time it is asked.
    static const std::size_t limit = [] {
      struct rlimit rl;
      if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return std::size_t{256};
      if (rl.rlim_cur < rl.rlim_max) {
        struct rlimit raised = rl;
        // With a soft limit of 1024, a hard one of 4096 gives 4096 and an unlimited one 65536.
        // When setrlimit fails, rl keeps the old soft limit.
        raised.rlim_cur = std::min<rlim_t>(rl.rlim_max, 1u << 16);
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) rl = raised;
      }
      return static_cast<std::size_t>(rl.rlim_cur);
    }();
    return limit;
  }

  std::optional<std::string> ReadWholeFile(const std::string& path) override {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
      ::close(fd);
      return std::nullopt;
    }
    std::string out;
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        ::close(fd);
        return std::nullopt;
      }
      if (n == 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
  }
};

}  // namespace

Platform& SystemPlatform() {
  static PosixPlatform platform;
  return platform;
}

}  // namespace velm
