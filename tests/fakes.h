// Test doubles: an in-memory file system and a scripted host.
#pragma once

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/check_engine.h"
#include "engine/content.h"
#include "engine/host.h"
#include "platform/platform.h"

namespace velm::testing {

// Files by path. Folders are not modelled: the walks are tested on disk.
class FakePlatform final : public Platform {
 public:
  struct File {
    std::string bytes;
    FileIdentity identity;
    std::int64_t mtimeNs = 1;
    std::int64_t ctimeNs = 1;
    std::uint32_t links = 1;  // the names of the file: paths of its identity
    bool openFails = false;
    bool readFails = false;
  };

  // A new file at path; with inode, a new name (a hard link) of the file
  // of that inode when there is one, which then shares its state.
  File& Put(const std::string& path, std::string bytes, std::uint64_t inode = 0) {
    std::lock_guard lock(mutex_);
    if (files_.count(path) != 0) Unname(path);
    File f;
    f.bytes = std::move(bytes);
    f.identity = {1, inode != 0 ? inode : nextInode_++};
    if (const int others = names_[f.identity.inode]++; others > 0) {
      for (auto& [p, g] : files_) {
        if (g.identity == f.identity) f = g;
      }
      ForNamesOf(f.identity, [](File& g) { ++g.links; });
      ++f.links;
    }
    return files_[path] = f;
  }
  File& At(const std::string& path) { return files_.at(path); }
  bool Exists(const std::string& path) const { return files_.count(path) != 0; }
  FileStatus StatusOf(const std::string& path) const { return StatusOf(files_.at(path)); }
  static FileStatus StatusOf(const File& f) {
    return {f.bytes.size(), f.identity, f.mtimeNs, f.ctimeNs, f.links};
  }
  std::vector<std::string> removed;            // in the order removed
  std::map<std::string, std::string> written;  // committed results
  std::function<bool(const std::string&)> removeFails;
  std::atomic<std::uint64_t> bytesRead{0};
  std::function<void(const std::string&)> afterRemove;  // runs once
  std::atomic<int> readDelayMicros{0};                  // a slow disk
  // Called by every read before it reads, with its offset, on the reading
  // thread: a test holds the readers there. Set before the reads begin.
  std::function<void(std::uint64_t offset)> beforeRead;

  // Folders are paths here: a folder handle holds its path.
  struct PathFolder final : OpenFolder {
    explicit PathFolder(std::string p) : path(std::move(p)) {}
    FileIdentity Identity() const override { return {}; }
    std::string path;
  };
  // The cast is unchecked: the handle must have come from OpenRootFolder or OpenSubfolder of this
  // fake.
  static const std::string& PathOf(const OpenFolder& f) {
    return static_cast<const PathFolder&>(f).path;
  }

  Result<FolderHandle> OpenRootFolder(const std::string& path) override {
    return std::make_shared<PathFolder>(path);
  }
  Result<FolderHandle> OpenSubfolder(const OpenFolder& parent, const std::string& name) override {
    return std::make_shared<PathFolder>(PathOf(parent) + name + "/");
  }
  Result<void> ListFolder(const OpenFolder&, std::vector<FolderEntry>&) override {
    return Error::System(ENOSYS);
  }

  Result<FileStatus> StatFile(const std::string& path) {
    std::lock_guard lock(mutex_);
    auto it = files_.find(path);
    if (it == files_.end()) return Error::Missing();
    return StatusOf(it->second);
  }
  Result<FileStatus> StatAt(const OpenFolder& folder, const std::string& name) override {
    return StatFile(PathOf(folder) + name);
  }
  Result<FileStatus> StatPath(const std::string& path) override { return StatFile(path); }

  Result<std::unique_ptr<FileReader>> OpenFileAt(const OpenFolder& folder,
                                                 const std::string& name) override {
    std::lock_guard lock(mutex_);
    auto it = files_.find(PathOf(folder) + name);
    if (it == files_.end()) return Error::System(ENOENT);
    if (it->second.openFails) return Error::System(EACCES);
    return std::make_unique<Reader>(it->second, bytesRead, readDelayMicros, beforeRead);
  }

  bool RemoveFile(const std::string& path) {
    {
      std::lock_guard lock(mutex_);
      if (removeFails && removeFails(path)) return false;
      if (files_.count(path) == 0) return false;
      Unname(path);
      removed.push_back(path);
    }
    if (afterRemove) std::exchange(afterRemove, nullptr)(path);
    return true;
  }
  Result<void> RemoveFileAt(const OpenFolder& folder, const std::string& name,
                            const FileStatus& expected) override {
    std::string path = PathOf(folder) + name;
    auto now = StatFile(path);
    if (!now || *now != expected) return Error::Replaced();
    if (!RemoveFile(path)) return Error::System(EACCES);
    return {};
  }

  class Pending final : public PendingWrite {
   public:
    Pending(FakePlatform& p, std::string path, std::string bytes)
        : p_(p), path_(std::move(path)), bytes_(std::move(bytes)) {}
    Result<void> Commit() override {
      p_.written[path_] = bytes_;
      return {};
    }

   private:
    FakePlatform& p_;
    std::string path_, bytes_;
  };
  Result<std::unique_ptr<PendingWrite>> PrepareReplace(const std::string& path,
                                                       const std::string& bytes) override {
    if (path.empty() || path.find("/missing/") != std::string::npos) return Error::CannotCreate();
    ++prepared;
    return std::make_unique<Pending>(*this, path, bytes);
  }
  int prepared = 0;  // PrepareReplace calls that succeeded

  Result<std::string> ReadSmallFile(const std::string& path, std::size_t maxBytes) override {
    auto it = files_.find(path);
    if (it == files_.end()) return Error::Missing();
    if (it->second.openFails) return Error::System(0);
    if (it->second.bytes.size() > maxBytes) return Error::TooLarge();
    return it->second.bytes;
  }
  std::string ErrorText(int error) override { return "error " + std::to_string(error); }

 private:
  class Reader final : public FileReader {
   public:
    Reader(const File& f, std::atomic<std::uint64_t>& counter, std::atomic<int>& delay,
           const std::function<void(std::uint64_t)>& before)
        : file_(f), counter_(counter), delay_(delay), before_(before) {}
    Result<FileStatus> Status() override { return StatusOf(file_); }
    Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::byte> buffer) override {
      if (file_.readFails) return Error::System(EIO);
      if (before_) before_(offset);
      if (delay_ > 0) std::this_thread::sleep_for(std::chrono::microseconds(delay_.load()));
      if (offset >= file_.bytes.size()) return 0;
      std::size_t n = std::min<std::size_t>(buffer.size(), file_.bytes.size() - offset);
      std::memcpy(buffer.data(), file_.bytes.data() + offset, n);
      counter_ += n;
      return n;
    }

   private:
    File file_;  // a snapshot, as an open file keeps its bytes here
    std::atomic<std::uint64_t>& counter_;
    std::atomic<int>& delay_;
    const std::function<void(std::uint64_t)>& before_;
  };

  template <typename F>
  void ForNamesOf(const FileIdentity& identity, F f) {
    for (auto& [p, g] : files_) {
      if (g.identity == identity) f(g);
    }
  }
  // Takes path away; the file's other names lose a link, and their change
  // time moves, as a system's would (mutex_ held).
  void Unname(const std::string& path) {
    const FileIdentity identity = files_.at(path).identity;
    files_.erase(path);
    if (--names_[identity.inode] > 0) {
      ForNamesOf(identity, [](File& g) {
        --g.links;
        g.ctimeNs += 1000;
      });
    }
  }

  std::mutex mutex_;
  std::map<std::string, File> files_;
  std::map<std::uint64_t, int> names_;  // by inode: how many paths
  std::uint64_t nextInode_ = 1000;
};

// Opens the file whose entry is i by paths[i]: its folder as a root, then
// the file in it.
class PathOpener final : public FileOpener {
 public:
  PathOpener(Platform& platform, std::vector<std::string> paths)
      : platform_(platform), paths_(std::move(paths)) {}
  Result<std::unique_ptr<FileReader>> Open(const ContentFile& file) override {
    const std::string& path = paths_.at(file.entry);
    std::string_view folder = FolderPart(path);
    Result<FolderHandle> h = platform_.OpenRootFolder(std::string(folder));
    if (!h) return h.error();
    return platform_.OpenFileAt(**h, path.substr(folder.size()));
  }

 private:
  Platform& platform_;
  std::vector<std::string> paths_;
};

// Records what the engine shows; the stop button is pressed at a chosen poll.
class FakeHost final : public Host {
 public:
  std::vector<std::string> captions;
  std::vector<std::pair<std::string, std::string>> messages;  // text, title
  int polls = 0;
  int stopAtPoll = -1;  // ProcessMessages call (1-based) that presses stop
  bool dialogAnswers = true;
  std::string dialogFolder = "/s/";
  std::string dialogTitle;
  bool deleteOption = false;
  std::vector<bool> deleteAnswers;  // answered first, in order, before deleteOption
  bool terminated = false;
  std::function<void(int poll)> onPoll;
  CheckEngine* engine = nullptr;

  std::string LastCaption() const { return captions.empty() ? std::string() : captions.back(); }
  void SetCaption(const std::string& text) override { captions.push_back(text); }
  void ProcessMessages() override {
    ++polls;
    if (onPoll) onPoll(polls);
    if (polls == stopAtPoll && engine) engine->StopRequested = true;
  }
  bool ExecuteOpenDialog(const std::string& title, std::string& fileName) override {
    dialogTitle = title;
    if (!dialogAnswers) return false;
    fileName = dialogFolder + fileName;
    return true;
  }
  bool DeleteOptionChecked() override {
    if (deleteAnswers.empty()) return deleteOption;
    bool answer = deleteAnswers.front();
    deleteAnswers.erase(deleteAnswers.begin());
    return answer;
  }
  void MessageBox(const std::string& text, const std::string& title) override {
    messages.emplace_back(text, title);
  }
  void Terminate() override { terminated = true; }
  // Says the result is wanted this many times (-1: always), then no more.
  int wantedFor = -1;
  bool ResultStillWanted() override {
    if (wantedFor == 0) return false;
    if (wantedFor > 0) --wantedFor;
    return true;
  }
};

}  // namespace velm::testing
