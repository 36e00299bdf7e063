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

// The admitted files of a folder with their status; a file that is gone or
// no longer a regular file is left out.
std::vector<FoundFile> StatFolder(Platform& platform, const std::string& folder,
                                  const NameBlob& names, const FileFilter& filter) {
  std::vector<FoundFile> found;
  std::string path;
  ForEachName(names, [&](std::string_view name) {
    path.assign(folder).append(name);
    if (!filter.Admits(path)) return;
    if (auto status = platform.StatFile(path)) found.push_back({name, *status});
  });
  return found;
}

// Worker threads that stat the folders of the file phase ahead of the walk,
// at most kWindow folders ahead of it.
class StatAhead {
 public:
  static constexpr std::size_t kWindow = 256;

  StatAhead(Platform& platform, const std::vector<std::string>& folders,
            const std::vector<NameBlob>& names, FileFilter filter, unsigned threads)
      : platform_(platform), folders_(folders), names_(names), filter_(std::move(filter)),
        results_(folders.size()), ready_(folders.size(), false) {
    for (unsigned t = 0; t < threads; ++t) workers_.emplace_back([this] { Work(); });
  }
  ~StatAhead() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (auto& w : workers_) w.join();
  }
  StatAhead(const StatAhead&) = delete;
  StatAhead& operator=(const StatAhead&) = delete;

  const FileFilter& filter() const { return filter_; }

  // The files of folder i, once a worker has them.
  std::vector<FoundFile> Take(std::size_t i) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ready_[i]; });
    taken_ = i + 1;
    changed_.notify_all();
    return std::move(results_[i]);
  }

 private:
  void Work() {
    for (;;) {
      std::size_t i;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return stop_ || next_ < std::min(folders_.size(), taken_ + kWindow); });
        if (stop_ || next_ >= folders_.size()) return;
        i = next_++;
      }
      auto found = StatFolder(platform_, folders_[i], names_[i], filter_);
      std::lock_guard lock(mutex_);
      results_[i] = std::move(found);
      ready_[i] = true;
      changed_.notify_all();
    }
  }

  Platform& platform_;
  const std::vector<std::string>& folders_;
  const std::vector<NameBlob>& names_;
  const FileFilter filter_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<FoundFile>> results_;
  std::vector<bool> ready_;
  std::size_t next_ = 0, taken_ = 0;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace

void CheckEngine::Walk(const std::string& root, EntryList& target, std::string_view folderPrefix,
                       std::string_view filePrefix, bool isReference) {
  // Identities of the search entries: a reference entry for a file that the
  // search tree already holds (reached through a link or a mount) is dropped.
  std::vector<FileIdentity> searchIdentities;
  if (isReference) {
    searchIdentities.reserve(SearchList.Count());
    for (EntryIndex e : SearchList.Items()) searchIdentities.push_back(Entries[e].identity);
    std::sort(searchIdentities.begin(), searchIdentities.end());
  }

  std::vector<NameBlob> names;  // per queued folder
  std::vector<FolderEntry> listing;
  std::size_t fileCount = 0, nameBytes = 0;

  FolderQueue.push_back(root);
  if (Poll()) return;
  for (std::size_t i = 0; i < FolderQueue.size(); ++i) {
    const std::string folder = FolderQueue[i];
    listing.clear();
    platform_.ListFolder(folder, listing);
    NameBlob blob;
    for (FolderEntry& e : listing) {
      if (e.hidden) continue;
      if (e.kind == EntryKind::kFolder) {
        FolderQueue.push_back(folder + e.name + kPathSeparator);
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
    ahead.emplace(platform_, FolderQueue, names, filter, Threads);
  }
  for (std::size_t i = 0; i < FolderQueue.size(); ++i) {
    host_.SetCaption(Caption(filePrefix, i));
    if (Poll()) return;
    filter.maskMode = MaskMode;
    if (filter.masks != MaskList) filter.masks = MaskList;
    std::vector<FoundFile> found;
    if (ahead) found = ahead->Take(i);
    if (!ahead || ahead->filter() != filter) {
      found = StatFolder(platform_, FolderQueue[i], names[i], filter);
    }
    FolderId folder = found.empty() ? 0 : Entries.AddFolder(FolderQueue[i]);
    for (const FoundFile& f : found) {
      if (isReference && std::binary_search(searchIdentities.begin(), searchIdentities.end(),
                                            f.status.identity)) {
        continue;
      }
      target.Add(Entries.Add(folder, f.name, f.status));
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
