// The two folder walks: breadth-first over FolderQueue, every folder listed
// once; its subfolders are queued in the folder phase and its files taken in
// the file phase, from the same listing.
//
// Hidden and system entries (as the platform tells them) are never
// candidates, and hidden folders are not entered; a symbolic link is neither
// followed nor a candidate.
//
// With worker threads, the files of the folders ahead are asked for their
// status while the walk goes on; the entries still enter the list folder by
// folder, and a filter changed at a poll applies from the next folder on.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/check_engine.h"
#include "engine/messages.h"

namespace velm {
namespace {

std::string Caption(std::string_view prefix, std::size_t n) {
  std::string c(prefix);
  c += std::to_string(n);
  c += ')';
  return c;
}

// The visible regular files of one folder: names, each ended by a NUL.
using NameBlob = std::string;

template <typename F>
void ForEachName(const NameBlob& blob, F f) {
  for (std::size_t p = 0; p < blob.size();) {
    std::size_t end = blob.find('\0', p);
    f(std::string_view(blob).substr(p, end - p));
    p = end + 1;
  }
}

// The file filter, as it stands when taken.
struct FileFilter {
  bool maskMode = false;
  std::vector<std::string> masks;
  bool Admits(std::string_view path) const {
    std::string tail = LowerTail(path);
    if (maskMode) return std::find(masks.begin(), masks.end(), tail) == masks.end();
    return IsImageTail(tail);
  }
  friend bool operator==(const FileFilter&, const FileFilter&) = default;
};

struct FoundFile {
  std::string_view name;  // in the folder's NameBlob
  FileStatus status;
};

struct FolderFiles {
  std::vector<FoundFile> found;
  std::vector<std::string_view> lineBreaks;  // admitted names a line cannot carry
};

bool HasLineBreak(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

// The files no walk takes: the result file, by path and by identity.
struct Excluded {
  std::string path;
  std::vector<FileStatus> files;
  bool Holds(std::string_view p, const FileStatus& status) const {
    if (p == path) return true;
    return std::any_of(files.begin(), files.end(),
                       [&](const FileStatus& f) { return SameFile(f, status); });
  }
};

// The admitted files of a folder with their status; a file that is gone or
// no longer a regular file is left out, and so is the whole folder when it
// is no longer the folder that was listed.
FolderFiles StatFolder(Platform& platform, FolderAccess& access, FolderId id,
                       const std::string& folder, const NameBlob& names, const FileFilter& filter,
                       const Excluded& excluded) {
  FolderFiles out;
  if (names.empty()) return out;
  FolderHandle handle;
  bool opened = false;
  std::string path;
  std::string name;
  ForEachName(names, [&](std::string_view n) {
    path.assign(folder).append(n);
    if (!filter.Admits(path)) return;
    if (HasLineBreak(n)) {
      out.lineBreaks.push_back(n);
      return;
    }
    if (!opened) {
      handle = access.Open(id);
      opened = true;
    }
    if (!handle) return;
    name.assign(n);
    auto status = platform.StatAt(*handle, name);
    if (status && !excluded.Holds(path, *status)) out.found.push_back({n, *status});
  });
  return out;
}

// Worker threads that stat the folders of the file phase ahead of the walk,
// at most kWindow folders ahead of it.
class StatAhead {
 public:
  static constexpr std::size_t kWindow = 256;

  StatAhead(Platform& platform, FolderAccess& access, const std::vector<std::string>& folders,
            const std::vector<FolderId>& ids, const std::vector<NameBlob>& names, FileFilter filter,
            const Excluded& excluded, unsigned threads)
      : platform_(platform),
        access_(access),
        folders_(folders),
        ids_(ids),
        names_(names),
        filter_(std::move(filter)),
        excluded_(excluded),
        results_(folders.size()),
        ready_(folders.size(), false) {
    try {
      for (unsigned t = 0; t < threads; ++t) workers_.emplace_back([this] { Work(); });
    } catch (...) {
      Stop();
      throw;
    }
  }
  ~StatAhead() { Stop(); }
  StatAhead(const StatAhead&) = delete;
  StatAhead& operator=(const StatAhead&) = delete;

  const FileFilter& filter() const { return filter_; }

  // The files of folder i, once a worker has them.
  FolderFiles Take(std::size_t i) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ready_[i] || failure_; });
    if (!ready_[i]) std::rethrow_exception(failure_);
    taken_ = i + 1;
    changed_.notify_all();
    return std::move(results_[i]);
  }

 private:
  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (auto& w : workers_) w.join();
    workers_.clear();
  }

  void Work() {
    try {
      for (;;) {
        std::size_t i;
        {
          std::unique_lock lock(mutex_);
          changed_.wait(
              lock, [&] { return stop_ || next_ < std::min(folders_.size(), taken_ + kWindow); });
          if (stop_ || next_ >= folders_.size()) return;
          i = next_++;
        }
        auto files =
            StatFolder(platform_, access_, ids_[i], folders_[i], names_[i], filter_, excluded_);
        std::lock_guard lock(mutex_);
        results_[i] = std::move(files);
        ready_[i] = true;
        changed_.notify_all();
      }
    } catch (...) {
      std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
      stop_ = true;
      changed_.notify_all();
    }
  }

  Platform& platform_;
  FolderAccess& access_;
  const std::vector<std::string>& folders_;
  const std::vector<FolderId>& ids_;
  const std::vector<NameBlob>& names_;
  const FileFilter filter_;
  const Excluded& excluded_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<FolderFiles> results_;
  std::vector<bool> ready_;
  std::size_t next_ = 0, taken_ = 0;
  bool stop_ = false;
  std::exception_ptr failure_;
  std::vector<std::thread> workers_;
};

// The search tree's files, for the reference walk: a reference file that
// is one of them (reached again through a link, a bind or an overlay
// mount) is not taken twice.
class FileSet {
 public:
  void Add(const FileStatus& s) {
    byIdentity_.push_back(s.identity);
    byTimes_.push_back({s.identity.inode, s.size, s.mtimeNs, s.ctimeNs});
  }
  void Seal() {
    std::sort(byIdentity_.begin(), byIdentity_.end());
    std::sort(byTimes_.begin(), byTimes_.end());
  }
  bool Holds(const FileStatus& s) const {
    return std::binary_search(byIdentity_.begin(), byIdentity_.end(), s.identity) ||
           std::binary_search(byTimes_.begin(), byTimes_.end(),
                              Times{s.identity.inode, s.size, s.mtimeNs, s.ctimeNs});
  }

 private:
  struct Times {
    std::uint64_t inode, size;
    std::int64_t mtime, ctime;
    friend auto operator<=>(const Times&, const Times&) = default;
  };
  std::vector<FileIdentity> byIdentity_;
  std::vector<Times> byTimes_;
};

}  // namespace

void CheckEngine::Walk(const std::string& root, EntryList& target, std::string_view folderPrefix,
                       std::string_view filePrefix, bool isReference) {
  FileSet searchFiles;
  if (isReference) {
    for (EntryIndex e : SearchList.Items()) searchFiles.Add(Entries.Status(e));
    searchFiles.Seal();
  }
  Excluded excluded;
  excluded.path = ResultPath;
  if (!ResultPath.empty()) {
    if (auto s = platform_.StatPath(ResultPath)) excluded.files.push_back(*s);
  }

  auto noteUnlisted = [&](const std::string& folder) {
    if (UnlistedFolders.size() < kPassedOverKept) UnlistedFolders.push_back(folder);
    ++UnlistedFolderCount;
  };
  auto noteLineBreak = [&](std::string path) {
    if (LineBreakPaths.size() < kPassedOverKept) LineBreakPaths.push_back(std::move(path));
    ++LineBreakPathCount;
  };

  std::vector<NameBlob> names;  // per queued folder
  std::vector<FolderId> ids;    // per queued folder: its record in Entries
  std::vector<FolderEntry> listing;
  std::size_t fileCount = 0, nameBytes = 0;

  FolderQueue.push_back(root);
  FolderHandle rootHandle;
  if (HasLineBreak(root)) {
    noteLineBreak(root);
  } else {
    rootHandle = platform_.OpenRootFolder(root);
  }
  ids.push_back(Entries.AddFolder(
      root, kNoFolder, rootHandle ? std::optional(rootHandle->Identity()) : std::nullopt));
  folders_.Remember(ids[0], rootHandle);
  if (Poll()) return;
  for (std::size_t i = 0; i < FolderQueue.size(); ++i) {
    const std::string folder = FolderQueue[i];
    listing.clear();
    FolderHandle handle = i == 0 ? rootHandle : folders_.Open(ids[i]);
    if (handle && !platform_.ListFolder(*handle, listing)) noteUnlisted(folder);
    if (!handle && !(i == 0 && HasLineBreak(root))) noteUnlisted(folder);
    NameBlob blob;
    for (FolderEntry& e : listing) {
      if (e.hidden) continue;
      if (e.kind == EntryKind::kFolder) {
        std::string sub = folder + e.name + kPathSeparator;
        if (HasLineBreak(e.name)) {
          noteLineBreak(std::move(sub));
          continue;
        }
        ids.push_back(Entries.AddFolder(sub, ids[i], e.identity));
        FolderQueue.push_back(std::move(sub));
      } else if (e.kind == EntryKind::kFile) {
        blob.append(e.name).push_back('\0');
        ++fileCount;
        nameBytes += e.name.size();
      }
    }
    names.push_back(std::move(blob));
    host_.SetCaption(Caption(folderPrefix, i + 1));
    if (Poll()) return;
  }
  if (Poll()) return;

  Entries.Reserve(fileCount, nameBytes);
  FileFilter filter{MaskMode, MaskList};
  std::optional<StatAhead> ahead;
  if (Threads > 0 && FolderQueue.size() > 1) {
    ahead.emplace(platform_, folders_, FolderQueue, ids, names, filter, excluded, Threads);
  }
  for (std::size_t i = 0; i < FolderQueue.size(); ++i) {
    host_.SetCaption(Caption(filePrefix, i));
    if (Poll()) return;
    filter.maskMode = MaskMode;
    if (filter.masks != MaskList) filter.masks = MaskList;
    FolderFiles files;
    if (ahead) files = ahead->Take(i);
    if (!ahead || ahead->filter() != filter) {
      files = StatFolder(platform_, folders_, ids[i], FolderQueue[i], names[i], filter, excluded);
    }
    for (std::string_view n : files.lineBreaks) noteLineBreak(FolderQueue[i] + std::string(n));
    for (const FoundFile& f : files.found) {
      if (isReference && searchFiles.Holds(f.status)) continue;
      target.Add(Entries.Add(ids[i], f.name, f.status));
    }
    NameBlob().swap(names[i]);
  }
}

void CheckEngine::ScanSearchTree() {
  SearchList.Clear();
  FolderQueue.clear();
  SearchList.SetSorted(true);
  Walk(std::string(FolderPart(SearchTarget)), SearchList, text::kSearchFolderPrefix,
       text::kSearchFilePrefix, false);
}

void CheckEngine::ScanReferenceTree() {
  ReferenceList.Clear();
  FolderQueue.clear();
  ReferenceList.SetSorted(true);
  if (SearchList.Count() == 0) return;
  ReferenceList.AddAll(SearchList);
  if (ReferencePath == text::kUnsetMarker) return;
  Walk(std::string(FolderPart(ReferencePath)), ReferenceList, text::kReferenceFolderPrefix,
       text::kReferenceFilePrefix, true);
}

}  // namespace velm
