// The POSIX settings file, the user's store and the default result file.
#include "settings/store_posix.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <random>
#include <utility>

#include "settings/settings.h"
#include "settings/store_text.h"

namespace velm {
namespace {

enum class FileState {
  kMissing,     // no file: no keys yet
  kParsed,      // the keys and values of the file
  kDamaged,     // a file that cannot be parsed, or one too large for a settings file
  kUnreadable,  // a file that cannot be read
};

struct FileContent {
  FileState state = FileState::kMissing;
  KeyTree tree;
};

// Links followed from the settings path to the file, at most.
constexpr int kMaxLinks = 8;

// What tells one version of a file from another without reading it: the file
// (device and inode), its size and the times of its last change.
struct FileVersion {
  dev_t device;
  ino_t inode;
  off_t size;
  std::int64_t modified[2], changed[2];  // seconds and nanoseconds

  static FileVersion Of(const struct stat& st) {
    return {st.st_dev,
            st.st_ino,
            st.st_size,
            {st.st_mtim.tv_sec, st.st_mtim.tv_nsec},
            {st.st_ctim.tv_sec, st.st_ctim.tv_nsec}};
  }
  friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A file descriptor, closed with its holder.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// The folder part of a path, without its last "/"; "/" for a file in the root.
std::string FolderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Creates the folder and its missing parents, for the user alone.
bool MakeFolders(const std::string& folder) {
  struct stat st;
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (errno != ENOENT) return false;
  std::string parent = FolderOf(folder);
  if (parent != folder && !MakeFolders(parent)) return false;
  return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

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

// Reads the rest of the file, but no more than limit bytes; false on an error.
bool ReadAtMost(int fd, std::size_t limit, std::string& text) {
  char buffer[8192];
  while (text.size() < limit) {
    ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, limit - text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

// The target of a symbolic link as written in it.
std::optional<std::string> ReadLink(const std::string& path) {
  std::string target(256, '\0');
  for (;;) {
    ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return std::nullopt;
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// Where a save puts the file: the settings path itself, or the file that the
// link standing there leads to.
struct Destination {
  std::string path;
  bool exists = false;   // a file of some kind is there
  bool viaLink = false;  // reached through a link
};

// Nothing when no file may be put there: a link that is not the user's own
// (the effective user's, so that a program run as root on another user's
// folders never follows that user's links), a link that leads nowhere, too
// many links in a row, or a path that cannot be looked at.
std::optional<Destination> Resolve(const std::string& path) {
  Destination at{path};
  for (int links = 0;; ++links) {
    struct stat st;
    if (::lstat(at.path.c_str(), &st) != 0) {
      if (at.viaLink || (errno != ENOENT && errno != ENOTDIR)) return std::nullopt;
      return at;
    }
    if (!S_ISLNK(st.st_mode)) {
      at.exists = true;
      return at;
    }
    if (links == kMaxLinks || st.st_uid != ::geteuid()) return std::nullopt;
    auto target = ReadLink(at.path);
    if (!target || target->empty()) return std::nullopt;
    at.path = (*target)[0] == '/' ? *target : FolderOf(at.path) + "/" + *target;
    at.viaLink = true;
  }
}

// A new file for the user alone in the folder dir, named name + "." and six
// random letters; its name goes to temp. -1 when it cannot be made.
int CreateTemp(int dir, const std::string& name, std::string& temp) {
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp = name + ".";
    for (int i = 0; i < 6; ++i) temp += kLetters[random() % (sizeof kLetters - 1)];
    int fd = ::openat(dir, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

class FileStore final : public SettingsStore {
 public:
  explicit FileStore(std::string path) : path_(std::move(path)) {}

  bool KeyExists(const std::string& path) override {
    const FileContent& file = Load();
    return file.state == FileState::kDamaged ||
           (file.state == FileState::kParsed && file.tree.HasKey(path));
  }

  bool OpenKey(const std::string& path, bool canCreate) override {
    if (!IsStorableKeyPath(path)) return false;
    const FileContent& file = Load();
    switch (file.state) {
      case FileState::kUnreadable:
        return false;
      case FileState::kDamaged:
        break;
      case FileState::kMissing:
      case FileState::kParsed:
        if (file.tree.HasKey(path)) break;
        if (!canCreate) return false;
        KeyTree tree = file.tree;
        tree.AddKey(path);
        if (!Save(tree)) return false;
        break;
    }
    open_ = path;
    return true;
  }

  bool ValueExists(const std::string& name) override {
    if (!open_) return false;
    const FileContent& file = Load();
    return file.state == FileState::kDamaged ||
           (file.state == FileState::kParsed && file.tree.FindValue(*open_, name) != nullptr);
  }

  std::string ReadString(const std::string& name) override { return TextOfValue(name, Read(name)); }

  bool ReadBool(const std::string& name) override { return FlagOfValue(name, Read(name)); }

  void WriteString(const std::string& name, const std::string& text) override {
    Write(name, StringValue(text));
  }

  void WriteBool(const std::string& name, bool flag) override {
    Write(name, DwordValue(flag ? 1 : 0));
  }

  void CloseKey() override { open_.reset(); }

 private:
  StoredValue Read(const std::string& name) {
    if (!open_) RaiseGetFailed(name);
    const FileContent& file = Load();
    const StoredValue* value =
        file.state == FileState::kParsed ? file.tree.FindValue(*open_, name) : nullptr;
    if (value == nullptr) RaiseGetFailed(name);
    return *value;
  }

  void Write(const std::string& name, StoredValue value) {
    if (!open_ || !IsStorableValueName(name)) RaiseSetFailed(name);
    const FileContent& file = Load();
    if (file.state == FileState::kUnreadable) RaiseSetFailed(name);
    KeyTree tree = file.state == FileState::kDamaged ? KeyTree() : file.tree;
    tree.SetValue(*open_, name, std::move(value));
    if (!Save(tree)) RaiseSetFailed(name);
  }

  // The file as it is now. Valid until the next call.
  const FileContent& Load() {
    static const FileContent kUnreadable{FileState::kUnreadable, {}};
    static const FileContent kMissing{FileState::kMissing, {}};
    if (path_.empty()) return kUnreadable;
    // Non-blocking, so that a pipe of that name cannot stop the program.
    Fd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) return errno == ENOENT || errno == ENOTDIR ? kMissing : kUnreadable;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return kUnreadable;
    return ContentOf(fd.get(), st);
  }

  // The content of the regular file open at fd (whose status is st): the
  // one last read while the file is that version, else read afresh.
  const FileContent& ContentOf(int fd, const struct stat& st) {
    const FileVersion version = FileVersion::Of(st);
    if (cache_ && cache_->first == version) return cache_->second;
    cache_.reset();
    FileContent file;
    std::string text;
    if (st.st_size > static_cast<off_t>(kMaxStoreFileSize)) {
      file.state = FileState::kDamaged;
    } else if (!ReadAtMost(fd, kMaxStoreFileSize + 1, text)) {
      file.state = FileState::kUnreadable;
    } else if (auto tree = text.size() <= kMaxStoreFileSize ? ParseStoreText(text) : std::nullopt) {
      file.state = FileState::kParsed;
      file.tree = std::move(*tree);
    } else {
      file.state = FileState::kDamaged;
    }
    // Kept only when the file did not change while it was read.
    struct stat after;
    bool same = ::fstat(fd, &after) == 0 && FileVersion::Of(after) == version;
    if (file.state == FileState::kUnreadable || !same) {
      scratch_ = std::move(file);
      return scratch_;
    }
    cache_.emplace(version, std::move(file));
    return cache_->second;
  }

  // Replaces the file whole with the tree's text; false when it cannot or
  // must not. Only a regular file of the effective user is replaced, with its
  // permissions and group; through a link, only one that holds settings.
  bool Save(const KeyTree& tree) {
    if (path_.empty()) return false;
    const std::string text = StoreText(tree);
    if (text.size() > kMaxStoreFileSize) return false;
    auto to = Resolve(path_);
    if (!to) return false;
    const std::string folder = FolderOf(to->path), name = NameOf(to->path);
    if (!to->exists && !MakeFolders(folder)) return false;
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return false;

    // What stands there now, looked at without following a link or opening
    // anything but a regular file (opening a device can act on it).
    struct stat old;
    bool exists = ::fstatat(dir.get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists && (errno != ENOENT || to->viaLink)) return false;
    if (exists) {
      if (!S_ISREG(old.st_mode) || old.st_uid != ::geteuid()) return false;
      Fd current(::openat(dir.get(), name.c_str(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
      struct stat st;
      if (!current || ::fstat(current.get(), &st) != 0 || !SameFile(st, old)) return false;
      // A link to a file of something else (a shell's start-up file, say)
      // must not make the repair of damaged settings destroy it.
      if (to->viaLink && ContentOf(current.get(), st).state != FileState::kParsed) return false;
    }

    std::string temp;
    Fd out(CreateTemp(dir.get(), name, temp));
    if (!out) return false;
    bool ok = true;
    if (exists) {
      mode_t mode = old.st_mode & 0777;
      struct stat made;
      if (::fstat(out.get(), &made) != 0) {
        ok = false;
      } else if (made.st_gid != old.st_gid && ::fchown(out.get(), -1, old.st_gid) != 0) {
        mode &= ~static_cast<mode_t>(070);  // the group's rights go with the group only
      }
      ok = ok && ::fchmod(out.get(), mode) == 0;
    }
    ok = ok && WriteAll(out.get(), text) && ::fsync(out.get()) == 0;
    // The name still holds what was looked at (or nothing), or nothing is
    // replaced: a file put there meanwhile is another's to keep.
    struct stat now;
    bool stillThere = ::fstatat(dir.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
    ok = ok && (exists ? stillThere && SameFile(now, old) : !stillThere && errno == ENOENT);
    if (!ok || ::renameat(dir.get(), temp.c_str(), dir.get(), name.c_str()) != 0) {
      ::unlinkat(dir.get(), temp.c_str(), 0);
      return false;
    }
    // The rename itself reaches the disk with the folder.
    ::fsync(dir.get());
    // What the next operation reads, unless the file changes again.
    struct stat written;
    auto reread = ParseStoreText(text);
    if (::fstat(out.get(), &written) == 0 && reread) {
      cache_.emplace(FileVersion::Of(written), FileContent{FileState::kParsed, std::move(*reread)});
    } else {
      cache_.reset();
    }
    return true;
  }

  std::string path_;
  std::optional<std::string> open_;
  // The content of the file as last read or written, with the version it
  // belongs to; scratch_ holds a content that is not kept.
  std::optional<std::pair<FileVersion, FileContent>> cache_;
  FileContent scratch_;
};

}  // namespace

std::unique_ptr<SettingsStore> OpenFileStore(std::string path) {
  return std::make_unique<FileStore>(std::move(path));
}

std::string UserStorePath(const char* xdgConfigHome, const char* home) {
  std::string base;
  if (xdgConfigHome != nullptr && xdgConfigHome[0] == '/') {
    base = xdgConfigHome;
  } else if (home != nullptr && home[0] != '\0') {
    base = home;
    if (base.back() != '/') base += '/';
    base += ".config";
  } else {
    return {};
  }
  if (base.back() != '/') base += '/';
  return base + "vellomat/settings.conf";
}

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::string buffer(size > 0 ? static_cast<std::size_t>(size) : 16384, '\0');
  struct passwd entry;
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return {};
}

std::unique_ptr<SettingsStore> CreateUserStore() {
  std::string home = HomeFolder();
  return OpenFileStore(
      UserStorePath(std::getenv("XDG_CONFIG_HOME"), home.empty() ? nullptr : home.c_str()));
}

std::string DefaultResultPath() {
  // Program folders are not the user's to write on POSIX: the home folder is.
  return ResultPathInFolder(HomeFolder());
}

}  // namespace velm
