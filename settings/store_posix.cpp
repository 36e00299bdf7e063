// The POSIX settings file, the user's store and the default result file.
#include "settings/store_posix.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

#include "settings/settings.h"
#include "settings/store_text.h"

namespace velm {
namespace {

enum class FileState {
  kMissing,     // no file: no keys yet
  kParsed,      // the keys and values of the file
  kDamaged,     // a file that cannot be parsed
  kUnreadable,  // a file that cannot be read
};

struct FileContent {
  FileState state = FileState::kMissing;
  KeyTree tree;
};

// The folder part of a path, without its last "/"; "/" for a file in the root.
std::string FolderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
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

class FileStore final : public SettingsStore {
 public:
  explicit FileStore(std::string path) : path_(std::move(path)) {}

  bool KeyExists(const std::string& path) override {
    FileContent file = Load();
    return file.state == FileState::kDamaged ||
           (file.state == FileState::kParsed && file.tree.HasKey(path));
  }

  bool OpenKey(const std::string& path, bool canCreate) override {
    FileContent file = Load();
    switch (file.state) {
      case FileState::kUnreadable:
        return false;
      case FileState::kDamaged:
        break;
      case FileState::kMissing:
      case FileState::kParsed:
        if (file.tree.HasKey(path)) break;
        if (!canCreate || !IsStorableKeyPath(path)) return false;
        file.tree.AddKey(path);
        if (!Save(file.tree)) return false;
        break;
    }
    open_ = path;
    return true;
  }

  bool ValueExists(const std::string& name) override {
    if (!open_) return false;
    FileContent file = Load();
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
    FileContent file = Load();
    const StoredValue* value =
        file.state == FileState::kParsed ? file.tree.FindValue(*open_, name) : nullptr;
    if (value == nullptr) RaiseGetFailed(name);
    return *value;
  }

  void Write(const std::string& name, StoredValue value) {
    if (!open_ || !IsStorableValueName(name)) RaiseSetFailed(name);
    FileContent file = Load();
    if (file.state == FileState::kUnreadable) RaiseSetFailed(name);
    if (file.state == FileState::kDamaged) file.tree = KeyTree();
    file.tree.SetValue(*open_, name, std::move(value));
    if (!Save(file.tree)) RaiseSetFailed(name);
  }

  // The file to read and replace: the target of a link, else the path itself.
  std::string Target() const {
    struct stat st;
    if (::lstat(path_.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      if (char* real = ::realpath(path_.c_str(), nullptr)) {
        std::string target = real;
        std::free(real);
        return target;
      }
    }
    return path_;
  }

  FileContent Load() const {
    FileContent file;
    if (path_.empty()) {
      file.state = FileState::kUnreadable;
      return file;
    }
    // Non-blocking, so that a pipe of that name cannot stop the program.
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
      file.state =
          errno == ENOENT || errno == ENOTDIR ? FileState::kMissing : FileState::kUnreadable;
      return file;
    }
    std::string text;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char buffer[8192];
    while (ok) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = n == 0;
        break;
      }
      text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!ok) {
      file.state = FileState::kUnreadable;
      return file;
    }
    if (auto tree = ParseStoreText(text)) {
      file.state = FileState::kParsed;
      file.tree = std::move(*tree);
    } else {
      file.state = FileState::kDamaged;
    }
    return file;
  }

  // Replaces the file whole with the tree's text; false when it cannot.
  bool Save(const KeyTree& tree) const {
    if (path_.empty()) return false;
    std::string target = Target();
    std::string folder = FolderOf(target);
    if (!MakeFolders(folder)) return false;
    // Only a regular file (or none) is replaced: renaming over a device or
    // a pipe that the settings path leads to would destroy it.
    struct stat st;
    bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) return false;
    std::string temp = target + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    if (exists) ::fchmod(fd, st.st_mode & 07777);
    bool ok = WriteAll(fd, StoreText(tree)) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), target.c_str()) != 0) {
      ::unlink(temp.c_str());
      return false;
    }
    // The rename itself reaches the disk with the folder.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
    return true;
  }

  std::string path_;
  std::optional<std::string> open_;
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
