// POSIX file system access.
#include <dirent.h>
#include <sched.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <random>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace velm {
namespace {

FileStatus ToStatus(const struct stat& st) {
  FileStatus s;
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.identity.device = static_cast<std::uint64_t>(st.st_dev);
  s.identity.inode = static_cast<std::uint64_t>(st.st_ino);
  s.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  s.ctimeNs = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  s.links = static_cast<std::uint32_t>(std::min<std::uint64_t>(st.st_nlink, kManyLinks));
  return s;
}

// The table of descriptors this thread's opens and closes go to: 0 for the
// process's, another number for a thread's own (OwnDescriptors). A
// descriptor is used only in the table it was opened in: the same number
// in another table is another file, or none.
thread_local std::uint64_t tTable = 0;
std::atomic<std::uint64_t> gTables{0};

EntryKind KindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::kFile;
  if (S_ISDIR(mode)) return EntryKind::kFolder;
  if (S_ISLNK(mode)) return EntryKind::kLink;
  return EntryKind::kOther;
}

// Readers are made and let go for nearly every file read, many of them
// held at once: each thread keeps a few of their blocks, so that taking
// one does not wait on the lock of an allocator other threads share.
class ReaderBlocks {
 public:
  ReaderBlocks() = default;
  ~ReaderBlocks() {
    for (std::size_t i = 0; i < count_; ++i) ::operator delete(kept_[i]);
    gone_ = true;
  }
  ReaderBlocks(const ReaderBlocks&) = delete;
  ReaderBlocks& operator=(const ReaderBlocks&) = delete;
  static void* Take(std::size_t bytes) {
    if (gone_) return ::operator new(bytes);
    ReaderBlocks& mine = tBlocks;
    return mine.count_ > 0 ? mine.kept_[--mine.count_] : ::operator new(bytes);
  }
  static void Give(void* block) {
    if (gone_) return ::operator delete(block);
    ReaderBlocks& mine = tBlocks;
    if (mine.count_ == kKept) return ::operator delete(block);
    mine.kept_[mine.count_++] = block;
  }

 private:
  static constexpr std::size_t kKept = 64;
  static thread_local ReaderBlocks tBlocks;
  static thread_local bool gone_;  // this thread's blocks are let go
  void* kept_[kKept];
  std::size_t count_ = 0;
};
thread_local ReaderBlocks ReaderBlocks::tBlocks;
thread_local bool ReaderBlocks::gone_ = false;

// Reads that do not wait for the disk: tried until the system turns them down.
std::atomic<bool> gNoWaitReads{true};

class PosixReader final : public FileReader {
 public:
  static void* operator new(std::size_t bytes) { return ReaderBlocks::Take(bytes); }
  static void operator delete(void* block) { ReaderBlocks::Give(block); }
  // opened: the status taken right after the open, given by the first
  // Status call.
  PosixReader(int fd, const FileStatus& opened) : fd_(fd), opened_(opened) {}
  ~PosixReader() override {
    if (table_ == tTable) ::close(fd_);
  }
  PosixReader(const PosixReader&) = delete;
  PosixReader& operator=(const PosixReader&) = delete;

  Result<FileStatus> Status() override {
    if (table_ != tTable) return Error::System(EBADF);
    if (opened_) return *std::exchange(opened_, std::nullopt);
    struct stat st;
    if (::fstat(fd_, &st) != 0) return Error::System(errno);
    if (!S_ISREG(st.st_mode)) return Error::Missing();
    return ToStatus(st);
  }

  std::optional<Result<std::size_t>> ReadAtIfCached(std::uint64_t offset,
                                                    std::span<std::byte> buffer) override {
#if defined(RWF_NOWAIT)
    if (table_ == tTable && !buffer.empty() && gNoWaitReads.load(std::memory_order_relaxed)) {
      iovec io{buffer.data(), buffer.size()};
      ssize_t n = ::preadv2(fd_, &io, 1, static_cast<off_t>(offset), RWF_NOWAIT);
      if (n == static_cast<ssize_t>(buffer.size())) return Result<std::size_t>(buffer.size());
      // A short count: the rest is not in memory (or the file is shorter
      // than it was, which the read later tells).
      if (n >= 0 || errno == EAGAIN) return std::nullopt;
      if (errno == EOPNOTSUPP || errno == ENOSYS) gNoWaitReads.store(false);
    }
#endif
    return ReadAt(offset, buffer);
  }

  Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::byte> buffer) override {
    if (table_ != tTable) return Error::System(EBADF);
    std::size_t done = 0;
    while (done < buffer.size()) {
      ssize_t n = ::pread(fd_, buffer.data() + done, buffer.size() - done,
                          static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return Error::System(errno);
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

 private:
  int fd_;
  const std::uint64_t table_ = tTable;
  std::optional<FileStatus> opened_;
};

void SetError(int* error, int code) {
  if (error) *error = code;
}

// Writes every byte; when it cannot, error is set (EINTR for a stop). On a
// descriptor in non-blocking mode (a pipe, a device) a full pipe is waited
// on in short steps, so that a stop ends the wait whenever it comes.
bool WriteAll(int fd, const std::string& bytes, int* error) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (StopCheckSays()) {
      SetError(error, EINTR);
      return false;
    }
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        struct pollfd p {
          fd, POLLOUT, 0
        };
        ::poll(&p, 1, 100);
        continue;
      }
      SetError(error, errno);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Closes a descriptor written to; false (error set) when the close tells
// of a write that failed.
bool CloseWritten(int fd, int* error) {
  if (::close(fd) == 0) return true;
  SetError(error, errno);
  return false;
}

class PosixFolder final : public OpenFolder {
 public:
  PosixFolder(int fd, FileIdentity identity) : fd_(fd), identity_(identity) {}
  ~PosixFolder() override {
    // Let go on another table's thread (which the program never does), it
    // is left open rather than close that table's file of the number.
    if (table_ == tTable) ::close(fd_);
  }
  PosixFolder(const PosixFolder&) = delete;
  PosixFolder& operator=(const PosixFolder&) = delete;
  FileIdentity Identity() const override { return identity_; }
  // The descriptor, or -1 on a thread of another table.
  int fd() const { return table_ == tTable ? fd_ : -1; }
  std::uint64_t table() const { return table_; }
  int rawFd() const { return fd_; }

 private:
  int fd_;
  const std::uint64_t table_ = tTable;
  FileIdentity identity_;
};

int FdOf(const OpenFolder& folder) {
  return static_cast<const PosixFolder&>(folder).fd();
}

// An open descriptor of a folder, as a handle; the system's error when it
// is none (ENOTDIR when it is something else).
Result<FolderHandle> FolderOfFd(int fd) {
  if (fd < 0) return Error::System(errno);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Error::System(ENOTDIR);
  }
  return std::make_shared<PosixFolder>(fd, FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                                                        static_cast<std::uint64_t>(st.st_ino)});
}

// The new content of a regular file (or of none), in a file beside it.
class PendingRename final : public PendingWrite {
 public:
  PendingRename(std::string temp, std::string path)
      : temp_(std::move(temp)), path_(std::move(path)) {}
  ~PendingRename() override {
    if (!temp_.empty()) ::unlink(temp_.c_str());
  }
  PendingRename(const PendingRename&) = delete;
  PendingRename& operator=(const PendingRename&) = delete;
  Result<void> Commit() override {
    if (temp_.empty()) return {};
    if (::rename(temp_.c_str(), path_.c_str()) != 0) return Error::CannotCreate(errno);
    temp_.clear();
    return {};
  }

 private:
  std::string temp_, path_;
};

// A device or a pipe: already written in place.
class PendingNothing final : public PendingWrite {
 public:
  Result<void> Commit() override { return {}; }
};

// The new file PrepareReplace writes beside target: target, ".velm-", the
// process's number and a random number below 2^24, both in decimal.
constexpr std::string_view kLeftoverMark = ".velm-";
constexpr std::uint64_t kLeftoverRandomEnd = 1u << 24;

std::string NewFileBeside(const std::string& target) {
  return target + std::string(kLeftoverMark) + std::to_string(::getpid()) + "-" +
         std::to_string(std::random_device{}() % kLeftoverRandomEnd);
}

// A decimal number as std::to_string writes it (no sign, no leading zero),
// below end; nothing for anything else.
std::optional<std::uint64_t> Decimal(std::string_view digits, std::uint64_t end) {
  if (digits.empty() || (digits[0] == '0' && digits.size() > 1)) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    if (n >= end) return std::nullopt;
  }
  return n;
}

// The process that wrote name, when name is a new file of NewFileBeside
// for a file of the name base; nothing for any other name.
std::optional<pid_t> WriterOfNewFile(std::string_view name, std::string_view base) {
  if (name.size() <= base.size() + kLeftoverMark.size() || !name.starts_with(base) ||
      name.substr(base.size(), kLeftoverMark.size()) != kLeftoverMark) {
    return std::nullopt;
  }
  name.remove_prefix(base.size() + kLeftoverMark.size());
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto pid = Decimal(name.substr(0, dash), std::uint64_t{INT_MAX} + 1);
  if (!pid || *pid == 0 || !Decimal(name.substr(dash + 1), kLeftoverRandomEnd)) {
    return std::nullopt;
  }
  return static_cast<pid_t>(*pid);
}

// Removes the new files for target left by processes that are gone.
std::size_t RemoveLeftoversBeside(const std::string& target) {
  const std::size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : target.substr(0, slash + 1);
  const std::string base = target.substr(slash == std::string::npos ? 0 : slash + 1);
  if (base.empty()) return 0;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return 0;
  }
  std::size_t removed = 0;
  while (const struct dirent* d = ::readdir(dir)) {
    const auto pid = WriterOfNewFile(d->d_name, base);
    // A process that exists (ours, or another user's) may still use it.
    if (!pid || ::kill(*pid, 0) == 0 || errno != ESRCH) continue;
    struct stat st;
    if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlinkat(fd, d->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

// The status of name in the folder dirFd when it is the regular file of
// expected; kReplaced when it is not (or is gone), kSystem when it cannot
// be looked at.
Result<FileStatus> CheckedAt(int dirFd, const std::string& name, const FileStatus& expected) {
  struct stat st;
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return Error::Replaced();
    return Error::System(errno);
  }
  if (!S_ISREG(st.st_mode) || ToStatus(st) != expected) return Error::Replaced();
  return ToStatus(st);
}

// The errors that say a file system cannot do a link or share data here.
bool Unsupported(int code) {
  return code == EXDEV || code == EPERM || code == EMLINK || code == EOPNOTSUPP || code == ENOTTY ||
         code == EINVAL || code == ENOSYS;
}

// A new name in a folder, for a moment: the program's mark, the process and
// a random number.
std::string TemporaryName() {
  return ".velm-link-" + std::to_string(::getpid()) + "-" +
         std::to_string(std::random_device{}() % kLeftoverRandomEnd);
}

// The bytes of a path as a trash record's Path holds them: every byte but
// the unreserved ones and "/" as %XX.
std::string PercentEncoded(std::string_view path) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : path) {
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' ||
        b == '.' || b == '_' || b == '~' || b == '/') {
      out += c;
    } else {
      out += '%';
      out += kDigits[b >> 4];
      out += kDigits[b & 15];
    }
  }
  return out;
}

// A trash folder: its files/ and info/ open, on one file system.
class PosixTrash final : public TrashCan {
 public:
  PosixTrash(int files, int info) : files_(files), info_(info) {}
  ~PosixTrash() override {
    ::close(files_);
    ::close(info_);
  }
  PosixTrash(const PosixTrash&) = delete;
  PosixTrash& operator=(const PosixTrash&) = delete;
  int files() const { return files_; }
  int info() const { return info_; }

 private:
  int files_, info_;
};

// The folder name of dirFd, a real folder (no link) of this user with no
// right for others; made 0700 when missing and create is set. Its
// descriptor, or -1 with errno set.
int OwnFolderAt(int dirFd, const char* name, bool create) {
  if (create && ::mkdirat(dirFd, name, 0700) != 0 && errno != EEXIST) return -1;
  const int fd = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_uid != ::getuid() || (st.st_mode & 0077) != 0) {
    ::close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

// A trash at dirFd (its own folder already open): files/ and info/ in it.
Result<std::shared_ptr<TrashCan>> TrashIn(int dirFd, dev_t device, bool create) {
  const int files = OwnFolderAt(dirFd, "files", create);
  if (files < 0) return errno == ENOENT ? Error::Missing(ENOENT) : Error::System(errno);
  const int info = OwnFolderAt(dirFd, "info", create);
  if (info < 0) {
    const int code = errno;
    ::close(files);
    return code == ENOENT ? Error::Missing(ENOENT) : Error::System(code);
  }
  auto trash = std::make_shared<PosixTrash>(files, info);
  struct stat st;
  if (::fstat(files, &st) != 0 || st.st_dev != device) return Error::Unsupported(EXDEV);
  return std::shared_ptr<TrashCan>(std::move(trash));
}

// The folders of path from the root down, made where missing (0700).
int MakeFolders(const std::string& path) {
  for (std::size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
    const std::string part = path.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    if (at == std::string::npos) return 0;
  }
}

class PosixPlatform final : public Platform {
 public:
  Result<FolderHandle> OpenRootFolder(const std::string& path) override {
    return FolderOfFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }

  Result<FolderHandle> OpenSubfolder(const OpenFolder& parent, const std::string& name) override {
    return FolderOfFd(
        ::openat(FdOf(parent), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }

  Result<void> ListFolder(const OpenFolder& folder, std::vector<FolderEntry>& entries) override {
    return List(folder, entries, 0, nullptr);
  }

  Result<void> ListFolderInParts(
      const OpenFolder& folder, std::vector<FolderEntry>& entries, std::size_t part,
      const std::function<void(std::vector<FolderEntry>&)>& take) override {
    return List(folder, entries, std::max<std::size_t>(part, 1), &take);
  }

  // ListFolder, or ListFolderInParts with hand (entries handed on once part
  // of them are read).
  Result<void> List(const OpenFolder& folder, std::vector<FolderEntry>& entries, std::size_t part,
                    const std::function<void(std::vector<FolderEntry>&)>* hand) {
    // A folder may be read (its names listed) without the right to search
    // it: then nothing inside can be asked for its status or opened, and
    // the folder counts as one that could not be listed. Whether it can be
    // searched is told by a status asked inside it: a subfolder's, or, in
    // a folder of files alone, its own through ".".
    const std::size_t before = entries.size();
    bool searched = false;     // a name inside was asked for its status
    bool needsSearch = false;  // a visible file, to be asked for later
    int failure = 0;           // why a name inside could not be asked
    // One entry of the listing (a subfolder gone since is left out).
    auto take = [&](int fd, const char* name, unsigned char type) {
      if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) return;
      FolderEntry e;
      e.name = name;
      e.hidden = name[0] == '.';
      switch (type) {
        case DT_REG:
          e.kind = EntryKind::kFile;
          break;
        case DT_DIR:
          e.kind = EntryKind::kFolder;
          break;
        case DT_LNK:
          e.kind = EntryKind::kLink;
          break;
        case DT_UNKNOWN:
          e.kind = EntryKind::kFolder;
          break;  // told below
        default:
          e.kind = EntryKind::kOther;
          break;
      }
      if (e.kind == EntryKind::kFolder && !e.hidden) {
        // What the name is now, and which folder: opening it later must
        // find the same one.
        struct stat st;
        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          if (errno != ENOENT && failure == 0) failure = errno;
          return;
        }
        searched = true;
        e.kind = KindOfMode(st.st_mode);
        if (e.kind == EntryKind::kFolder) {
          e.identity = FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                                    static_cast<std::uint64_t>(st.st_ino)};
        }
      }
      if (e.kind == EntryKind::kFile && !e.hidden) needsSearch = true;
      entries.push_back(std::move(e));
    };
    // The listing read to its end: complete unless a name inside could not
    // be asked. Without the right to search, no name of it can be reached:
    // none is kept.
    auto finish = [&](int fd) -> Result<void> {
      struct stat st;
      if (failure == 0 && needsSearch && !searched &&
          ::fstatat(fd, ".", &st, AT_SYMLINK_NOFOLLOW) != 0) {
        failure = errno;
      }
      if (failure == 0) return {};
      if (failure == EACCES || failure == EPERM) entries.resize(before);
      return Error::System(failure);
    };
#if defined(__linux__)
    // Read from the folder's own descriptor, from its start: a second
    // descriptor for a directory stream would cost an open and a close,
    // each taking the lock of the descriptor table all threads share. A
    // folder is listed by one thread at a time, and nothing else uses the
    // descriptor's position.
    const int fd = FdOf(folder);
    if (::lseek(fd, 0, SEEK_SET) != 0) return Error::System(errno);
    // Room for a large folder's entries at once (a folder's size on ext4
    // is its blocks of names, about 36 bytes a name): grown entry by entry,
    // the list of a million was moved twenty times, the old and the new
    // list held at once at the last move. Untouched room takes no memory.
    // (Listed in parts, entries holds at most a part and one more read.)
    if (struct stat st; hand == nullptr && ::fstat(fd, &st) == 0 && st.st_size > (1 << 20)) {
      entries.reserve(before + std::min<std::size_t>(static_cast<std::size_t>(st.st_size) / 32,
                                                     std::size_t{1} << 24));
    }
    alignas(struct dirent64) char buffer[1 << 15];
    for (;;) {
      const ssize_t n = ::getdents64(fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Error::System(errno);
      }
      if (n == 0) return finish(fd);
      for (ssize_t at = 0; at < n;) {
        const auto* d = reinterpret_cast<const struct dirent64*>(buffer + at);
        take(fd, d->d_name, d->d_type);
        at += d->d_reclen;
      }
      // Handed on only while nothing has failed, and once the folder is
      // known to be searchable (its files' names could be reached).
      if (hand != nullptr && entries.size() >= part && failure == 0) {
        struct stat st;
        if (needsSearch && !searched) {
          if (::fstatat(fd, ".", &st, AT_SYMLINK_NOFOLLOW) != 0) {
            failure = errno;
            continue;
          }
          searched = true;
        }
        (*hand)(entries);
      }
    }
#else
    // The listing runs on a descriptor of its own: the folder's stays open
    // for the files.
    int fd = ::openat(FdOf(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Error::System(errno);
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      const int code = errno;
      ::close(fd);
      return Error::System(code);
    }
    Result<void> complete;
    for (;;) {
      errno = 0;
      struct dirent* d = ::readdir(dir);
      if (d == nullptr) {
        if (errno != 0) complete = Error::System(errno);
        break;
      }
      take(::dirfd(dir), d->d_name, d->d_type);
    }
    if (complete) complete = finish(::dirfd(dir));
    ::closedir(dir);
    return complete;
#endif
  }

  Result<FileStatus> StatAt(const OpenFolder& folder, const std::string& name) override {
    struct stat st;
    if (::fstatat(FdOf(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) return Error::System(errno);
      return Error::Missing(errno);
    }
    if (!S_ISREG(st.st_mode)) return Error::Missing();
    return ToStatus(st);
  }

  Result<std::unique_ptr<FileReader>> OpenFileAt(const OpenFolder& folder,
                                                 const std::string& name) override {
    int fd = ::openat(FdOf(folder), name.c_str(),
                      O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return Error::System(errno);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return Error::Replaced();
    }
    return std::make_unique<PosixReader>(fd, ToStatus(st));
  }

  Result<void> RemoveFileAt(const OpenFolder& folder, const std::string& name,
                            const FileStatus& expected) override {
    struct stat st;
    if (::fstatat(FdOf(folder), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT ? Error::Replaced() : Error::System(errno);
    }
    if (!S_ISREG(st.st_mode) || ToStatus(st) != expected) return Error::Replaced();
    if (::unlinkat(FdOf(folder), name.c_str(), 0) != 0) return Error::System(errno);
    return {};
  }

  Result<FileStatus> StatPath(const std::string& path) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      if (errno != ENOENT && errno != ENOTDIR) return Error::System(errno);
      return Error::Missing(errno);
    }
    if (!S_ISREG(st.st_mode)) return Error::Missing();
    return ToStatus(st);
  }

  Result<std::unique_ptr<PendingWrite>> PrepareReplace(const std::string& path,
                                                       const std::string& bytes) override {
    int error = 0;
    struct stat st;
    bool exists = ::stat(path.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return Error::CannotCreate(errno);
    if (exists && !S_ISREG(st.st_mode)) {
      if (S_ISDIR(st.st_mode)) return Error::CannotCreate(EISDIR);
      // A device or a pipe the user named: written in place, now. A pipe
      // without a reader refuses at once instead of waiting for one.
      int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
      if (fd < 0) return Error::CannotCreate(errno);
      bool ok = WriteAll(fd, bytes, &error);
      ok = CloseWritten(fd, ok ? &error : nullptr) && ok;
      if (!ok) return Error::WriteFailed(error);
      return std::make_unique<PendingNothing>();
    }
    // A file nobody may write is not replaced.
    if (exists && (st.st_mode & 0222) == 0) return Error::CannotCreate(EACCES);
    // The new file goes beside the one it replaces; through a link, beside
    // the link's target.
    std::string target = path;
    if (char* real = exists ? ::realpath(path.c_str(), nullptr) : nullptr) {
      target = real;
      std::free(real);
    }
    std::string temp = NewFileBeside(target);
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return Error::CannotCreate(errno);
    if (exists) ::fchmod(fd, st.st_mode & 07777);
    bool ok = WriteAll(fd, bytes, &error);
    if (ok && ::fsync(fd) != 0) {
      error = errno;
      ok = false;
    }
    ok = CloseWritten(fd, ok ? &error : nullptr) && ok;
    if (!ok) {
      ::unlink(temp.c_str());
      return Error::WriteFailed(error);
    }
    return std::make_unique<PendingRename>(std::move(temp), std::move(target));
  }

  std::size_t RemoveLeftovers(const std::string& path) override {
    // Beside the path, and beside the file it leads to (where the new file
    // went when the file was there).
    std::size_t removed = RemoveLeftoversBeside(path);
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      const std::string target = real;
      std::free(real);
      if (target != path) removed += RemoveLeftoversBeside(target);
    }
    return removed;
  }

  Result<std::string> ReadSmallFile(const std::string& path, std::size_t maxBytes) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      int code = errno;
      // A link that leads nowhere is there, but cannot be read.
      struct stat link;
      bool dangling = ::lstat(path.c_str(), &link) == 0;
      return code == ENOENT && !dangling ? Error::Missing(code) : Error::System(code);
    }
    if (S_ISDIR(st.st_mode)) return Error::Folder();
    if (!S_ISREG(st.st_mode)) return Error::NotAFile();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return Error::System(errno);
    std::optional<Error> failure;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      failure = Error::NotAFile();
    } else if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
      failure = Error::TooLarge();
    }
    std::string bytes;
    char buf[65536];
    while (!failure) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        failure = Error::System(errno);
        break;
      }
      if (n == 0) break;
      if (bytes.size() + static_cast<std::size_t>(n) > maxBytes) {
        failure = Error::TooLarge();
        break;
      }
      bytes.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (failure) return *failure;
    return bytes;
  }

  void ReturnFreeMemory() override {
#if defined(__GLIBC__)
    // Giving back a few free megabytes costs more than it saves: the next
    // step takes them again, a page fault for every page.
    constexpr std::size_t kWorthIt = 8u << 20;
    if (::mallinfo2().fordblks >= kWorthIt) ::malloc_trim(0);
#endif
  }

  std::size_t HeldMemory() override {
#if defined(__linux__)
    // The second number of statm: the pages held in memory.
    int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[128];
    ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return 0;
    text[n] = '\0';
    unsigned long long total = 0, resident = 0;
    if (std::sscanf(text, "%llu %llu", &total, &resident) != 2) return 0;
    return static_cast<std::size_t>(resident) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
#else
    return 0;
#endif
  }

  Result<FileStatus> LinkOver(const OpenFolder& folder, const std::string& name,
                              const FileStatus& expected, const OpenFolder& keptFolder,
                              const std::string& keptName,
                              const FileStatus& keptExpected) override {
    const int dir = FdOf(folder), keptDir = FdOf(keptFolder);
    auto kept = CheckedAt(keptDir, keptName, keptExpected);
    if (!kept) return kept.error();
    auto copy = CheckedAt(dir, name, expected);
    if (!copy) return copy.error();
    if (kept->identity.device != copy->identity.device) return Error::Unsupported(EXDEV);
    std::string temp;
    for (int attempt = 0;; ++attempt) {
      temp = TemporaryName();
      if (::linkat(keptDir, keptName.c_str(), dir, temp.c_str(), 0) == 0) break;
      if (errno == EEXIST && attempt < 8) continue;
      return Unsupported(errno) ? Error::Unsupported(errno) : Error::System(errno);
    }
    // The new name must be the kept file (it was not swapped meanwhile), and
    // the copy still the copy, just before the rename.
    const auto dropTemp = [&] { ::unlinkat(dir, temp.c_str(), 0); };
    struct stat st;
    if (::fstatat(dir, temp.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
        ToStatus(st).identity != keptExpected.identity || ToStatus(st).size != keptExpected.size ||
        ToStatus(st).mtimeNs != keptExpected.mtimeNs) {
      dropTemp();
      return Error::Replaced();
    }
    copy = CheckedAt(dir, name, expected);
    if (!copy) {
      dropTemp();
      return copy.error();
    }
    if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
      const int code = errno;
      dropTemp();
      return Error::System(code);
    }
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return Error::System(errno);
    return ToStatus(st);
  }

  Result<void> ShareData(const OpenFolder& folder, const std::string& name,
                         const FileStatus& expected, const OpenFolder& keptFolder,
                         const std::string& keptName, const FileStatus& keptExpected) override {
    const int keptFd = ::openat(FdOf(keptFolder), keptName.c_str(),
                                O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (keptFd < 0) return errno == ENOENT ? Error::Replaced() : Error::System(errno);
    struct Closer {
      int fd;
      ~Closer() {
        if (fd >= 0) ::close(fd);
      }
    } keptCloser{keptFd};
    struct stat st;
    if (::fstat(keptFd, &st) != 0) return Error::System(errno);
    if (!S_ISREG(st.st_mode) || ToStatus(st) != keptExpected) return Error::Replaced();
    // Writable where it may be; the file's owner may share data into it
    // read-only too.
    int fd = ::openat(FdOf(folder), name.c_str(),
                      O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
      fd = ::openat(FdOf(folder), name.c_str(),
                    O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    }
    if (fd < 0) return errno == ENOENT ? Error::Replaced() : Error::System(errno);
    Closer closer{fd};
    if (::fstat(fd, &st) != 0) return Error::System(errno);
    if (!S_ISREG(st.st_mode) || ToStatus(st) != expected) return Error::Replaced();
    if (st.st_dev != static_cast<dev_t>(keptExpected.identity.device)) {
      return Error::Unsupported(EXDEV);
    }
    // In pieces: file systems take at most some MiB a call.
    constexpr std::uint64_t kPiece = std::uint64_t{16} << 20;
    alignas(file_dedupe_range) unsigned char
        buffer[sizeof(file_dedupe_range) + sizeof(file_dedupe_range_info)] = {};
    auto* range = reinterpret_cast<file_dedupe_range*>(buffer);
    for (std::uint64_t at = 0; at < expected.size;) {
      std::memset(buffer, 0, sizeof buffer);
      range->src_offset = at;
      range->src_length = std::min(kPiece, expected.size - at);
      range->dest_count = 1;
      range->info[0].dest_fd = fd;
      range->info[0].dest_offset = at;
      if (::ioctl(keptFd, FIDEDUPERANGE, range) != 0) {
        return Unsupported(errno) ? Error::Unsupported(errno) : Error::System(errno);
      }
      const file_dedupe_range_info& info = range->info[0];
      if (info.status == FILE_DEDUPE_RANGE_DIFFERS) return Error::Replaced();
      if (info.status < 0) {
        const int code = -info.status;
        return Unsupported(code) ? Error::Unsupported(code) : Error::System(code);
      }
      if (info.bytes_deduped == 0) return Error::Unsupported(EOPNOTSUPP);
      at += info.bytes_deduped;
    }
    return {};
  }

  Result<std::shared_ptr<TrashCan>> TrashFor(const OpenFolder& folder,
                                             const std::string& folderPath, bool create) override {
    struct stat st;
    if (::fstat(FdOf(folder), &st) != 0) return Error::System(errno);
    const dev_t device = st.st_dev;
    // The home trash, when it is on this file system.
    std::string data;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
      data = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
      data = std::string(home) + "/.local/share";
    }
    if (!data.empty()) {
      // Where the home trash is, or would be made: its nearest folder.
      std::string probe = data + "/Trash";
      struct stat at;
      while (::stat(probe.c_str(), &at) != 0 && probe.size() > 1) {
        probe.resize(std::max<std::size_t>(probe.rfind('/'), 1));
      }
      if (at.st_dev == device) {
        if (create && MakeFolders(data + "/Trash") != 0) return Error::System(errno);
        const int fd = ::open((data + "/Trash").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return errno == ENOENT ? Error::Missing(ENOENT) : Error::System(errno);
        auto trash = TrashIn(fd, device, create);
        ::close(fd);
        return trash;
      }
    }
    // The top folder of the file system: the last folder up the path on it.
    std::string top = folderPath;
    while (top.size() > 1 && top.back() == '/') top.pop_back();
    for (;;) {
      if (top == "/") break;
      std::string up = top.substr(0, std::max<std::size_t>(top.rfind('/'), 1));
      struct stat at;
      if (::stat(up.c_str(), &at) != 0 || at.st_dev != device) break;
      top = up;
    }
    const int topFd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (topFd < 0) return Error::System(errno);
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } topCloser{topFd};
    if (::fstat(topFd, &st) != 0 || st.st_dev != device) return Error::Unsupported(EXDEV);
    const std::string uid = std::to_string(::getuid());
    // $topdir/.Trash/$uid, only when .Trash is a real folder with the sticky bit.
    if (::fstatat(topFd, ".Trash", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
        (st.st_mode & S_ISVTX) != 0) {
      const int shared = ::openat(topFd, ".Trash", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (shared >= 0) {
        const int own = OwnFolderAt(shared, uid.c_str(), create);
        ::close(shared);
        if (own >= 0) {
          auto trash = TrashIn(own, device, create);
          ::close(own);
          if (trash) return trash;
        }
      }
    }
    const std::string mine = ".Trash-" + uid;
    const int own = OwnFolderAt(topFd, mine.c_str(), create);
    if (own < 0) {
      // No trash here, or none that may be made: not on this file system.
      return errno == ENOENT && !create ? Error::Missing(ENOENT) : Error::Unsupported(errno);
    }
    auto trash = TrashIn(own, device, create);
    ::close(own);
    if (!trash && trash.error().kind == ErrorKind::kSystem) {
      return Error::Unsupported(trash.error().code);
    }
    return trash;
  }

  Result<void> TrashAt(const OpenFolder& folder, const std::string& name, const std::string& path,
                       const FileStatus& expected, TrashCan& can) override {
    const auto& trash = static_cast<const PosixTrash&>(can);
    const int dir = FdOf(folder);
    auto now = CheckedAt(dir, name, expected);
    if (!now) return now.error();
    char date[32];
    const std::time_t t = std::time(nullptr);
    struct tm local;
    ::localtime_r(&t, &local);
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    const std::string record =
        "[Trash Info]\nPath=" + PercentEncoded(path) + "\nDeletionDate=" + date + "\n";
    // The record first, under a name no other has; the file moved under the
    // same name after.
    for (int n = 1; n < 1000; ++n) {
      const std::string base = n == 1 ? name : name + "." + std::to_string(n);
      const std::string info = base + ".trashinfo";
      const int fd = ::openat(trash.info(), info.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0) {
        if (errno == EEXIST) continue;
        return Error::System(errno);
      }
      int error = 0;
      bool ok = WriteAll(fd, record, &error);
      ok = CloseWritten(fd, ok ? &error : nullptr) && ok;
      const auto dropInfo = [&] { ::unlinkat(trash.info(), info.c_str(), 0); };
      if (!ok) {
        dropInfo();
        return Error::System(error);
      }
      now = CheckedAt(dir, name, expected);
      if (!now) {
        dropInfo();
        return now.error();
      }
      // Never over a file of the trash.
      int moved = static_cast<int>(::syscall(SYS_renameat2, dir, name.c_str(), trash.files(),
                                             base.c_str(), RENAME_NOREPLACE));
      if (moved != 0 && (errno == EINVAL || errno == ENOSYS)) {
        struct stat st;
        if (::fstatat(trash.files(), base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
          errno = EEXIST;
        } else {
          moved = ::renameat(dir, name.c_str(), trash.files(), base.c_str());
        }
      }
      if (moved != 0) {
        const int code = errno;
        dropInfo();
        if (code == EEXIST) continue;
        return code == EXDEV ? Error::Unsupported(code) : Error::System(code);
      }
      return {};
    }
    return Error::System(EEXIST);
  }

  Result<std::uint64_t> FreeSpace(const OpenFolder& folder) override {
    struct statvfs st;
    if (::fstatvfs(FdOf(folder), &st) != 0) return Error::System(errno);
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
  }

  std::string ErrorText(int error) override {
    return std::strerror(error);
  }

  std::optional<std::vector<FolderHandle>> OwnDescriptors(
      std::span<const OpenFolder* const> open) override {
#if defined(__linux__)
    if (tTable != 0) return std::nullopt;
    std::vector<FolderHandle> copies;
    copies.reserve(open.size());
    std::vector<std::pair<int, FileIdentity>> fds;
    fds.reserve(open.size());
    for (const OpenFolder* f : open) {
      const auto& folder = static_cast<const PosixFolder&>(*f);
      if (folder.table() != 0) return std::nullopt;
      fds.emplace_back(folder.rawFd(), folder.Identity());
    }
    if (::unshare(CLONE_FILES) != 0) return std::nullopt;
    tTable = ++gTables;
    // The same numbers name the same folders in the copy. Their handles
    // share one allocation (one each, thousands on each of many threads at
    // once, took a reader milliseconds), and so close them only with the
    // last of them: a copy let go before that stays open until the table
    // is emptied.
    auto block = std::make_shared<std::vector<std::optional<PosixFolder>>>(fds.size());
    for (std::size_t i = 0; i < fds.size(); ++i) {
      (*block)[i].emplace(fds[i].first, fds[i].second);
      copies.emplace_back(block, &*(*block)[i]);
    }
    return copies;
#else
    (void)open;
    return std::nullopt;
#endif
  }

  void CloseOwnDescriptors() override {
#if defined(__linux__)
    if (tTable == 0) return;
    ::close_range(0, ~0u, 0);
    // What was open in it is of it no more: the emptied table is another.
    tTable = ++gTables;
#endif
  }

  void LeaveOwnDescriptors() override {
#if defined(__linux__)
    if (tTable == 0) return;
    // Closed by the system when the thread ends; until then, of no use.
    tTable = ++gTables;
#endif
  }

  std::size_t OpenFileLimit() override {
    // The soft limit is raised to the hard one the first time it is asked.
    static const std::size_t limit = [] {
      struct rlimit rl;
      if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return std::size_t{256};
      if (rl.rlim_cur < rl.rlim_max) {
        struct rlimit raised = rl;
        raised.rlim_cur = std::min<rlim_t>(rl.rlim_max, 1u << 16);
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) rl = raised;
      }
      // The table of open files grown to its size at once, while this is
      // likely the only thread: grown later, with threads running, each
      // doubling waits for every other thread to pass a quiet point.
      const int top = static_cast<int>(std::min<rlim_t>(rl.rlim_cur, 1u << 16)) - 1;
      if (top > 64) {
        int high = ::fcntl(0, F_DUPFD_CLOEXEC, top);
        if (high < 0) {
          int any = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
          if (any >= 0) {
            high = ::fcntl(any, F_DUPFD_CLOEXEC, top);
            ::close(any);
          }
        }
        if (high >= 0) ::close(high);
      }
      return static_cast<std::size_t>(rl.rlim_cur);
    }();
    return limit;
  }
};

}  // namespace

Platform& SystemPlatform() {
  static PosixPlatform platform;
  return platform;
}

void PrepareMemory(void* memory, std::size_t bytes) {
#if defined(MADV_POPULATE_WRITE)
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(memory) + page - 1) & ~(page - 1);
  const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(memory) + bytes) & ~(page - 1);
  // An older system refuses it: the pages then come with the writes.
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
  (void)memory;
  (void)bytes;
#endif
}

unsigned UsableProcessors() {
#if defined(__linux__)
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace velm
