// The two folder walks: breadth-first over FolderQueue, every folder listed
// once; its subfolders are queued in the folder phase and its files taken in
// the file phase, from the same listing.
//
// Hidden and system entries (as the platform tells them) are never
// candidates, and hidden folders are not entered; a symbolic link is neither
// followed nor a candidate.
//
// With worker threads, the folders are listed (`getdents64`) ahead of the
// walk by a TreeLister (tree_lister.h), and their admitted files asked for
// their status (`fstatat`) by it or by a StatAhead (stat_ahead.h), each
// folder through its parent's open folder, in whatever order the workers
// reach them; the walk itself still takes them in breadth-first order, one
// caption and one poll a folder, and lists a folder itself when no worker
// has come to it yet. A filter changed at a poll applies from the next
// folder of the file phase on.
#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/run_parts.h"
#include "engine/check_engine.h"
#include "engine/file_limits.h"
#include "engine/found_files.h"
#include "engine/messages.h"
#include "engine/stat_ahead.h"
#include "engine/tree_lister.h"
#include "platform/platform.h"

namespace velm {
namespace {

using walk::Excluded;
using walk::FileFilter;
using walk::FolderFiles;
using walk::FoundFile;
using walk::HasLineBreak;
using walk::Listing;
using walk::StatAhead;
using walk::StatFolder;
using walk::TreeLister;

std::string Caption(std::string_view prefix, std::size_t n) {
  std::string c(prefix);
  c += std::to_string(n);
  c += ')';
  return c;
}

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

// The search tree's folders whose files were statted with their listing,
// added to the table a run of folders at a time: the walk's file phase
// joins each such folder to the run as its caption comes to it, and writes
// the run once the captions come to a folder that is not, to a poll that
// ends the walk, or to the end. The run's entries are written on several
// threads, each at its place (on the walk's thread alone, reading the
// listers' records took longer than the captions), and the target list
// takes the run's indices at once. The walk's thread only.
class StattedRun {
 public:
  StattedRun(EntryTable& entries, EntryList& target, const std::vector<Listing*>& nodes,
             const std::vector<FolderId>& ids, unsigned threads)
      : entries_(entries), target_(target), nodes_(nodes), ids_(ids), threads_(threads) {}

  // The run's next folder (statted) joins it.
  void Join(const Listing& node) { at_.push_back(at_.back() + node.found.found.size()); }

  // The run ends before folder end: its folders' entries are written, their
  // names shared with the table and their listings' records let go. Folder
  // end, if any, is not statted (or the filter changed): the walk takes it
  // on its own, and the next run begins after it.
  void Write(std::size_t end) {
    if (end != from_) WriteEntries(end);
    from_ = end + 1;
  }

 private:
  // The entries of the run's folders (from_ to end, the run not empty).
  void WriteEntries(std::size_t end) {
    const std::size_t count = at_.back();
    const EntryIndex base = entries_.AddUnwritten(count);
    // The folders in pieces of about kPerPiece files, taken by the threads
    // as they come free (a thread that loses its processor holds up one
    // piece only).
    constexpr std::size_t kPerPiece = 1u << 11;
    std::vector<std::size_t> pieces{0};  // the pieces' first folders, from the run's
    for (std::size_t b = 0, next = kPerPiece; b < end - from_; ++b) {
      if (at_[b] >= next) {
        pieces.push_back(b);
        next = at_[b] + kPerPiece;
      }
    }
    pieces.push_back(end - from_);
    std::vector<std::size_t> nameBytes(pieces.size() - 1, 0);
    RunParts(
        pieces.size() - 1,
        [&](std::size_t k) {
          EntryTable::DeviceCache device;
          std::size_t bytes = 0;
          for (std::size_t b = pieces[k]; b < pieces[k + 1]; ++b) {
            const std::size_t i = from_ + b;
            Listing& node = *nodes_[i];
            entries_.ShareNames(ids_[i], node.files, std::move(node.filesHolder));
            EntryIndex e = base + static_cast<EntryIndex>(at_[b]);
            for (const FoundFile& f : node.found.found) {
              bytes += entries_.WriteShared(e++, ids_[i], f.nameOffset, f.nameLength, f.Status(),
                                            device);
            }
            std::vector<std::size_t>().swap(node.partEnds);
            node.found = FolderFiles();
          }
          nameBytes[k] = bytes;
        },
        threads_);
    for (std::size_t b : nameBytes) entries_.AddNameBytes(b);
    target_.AddRun(base, count);
    at_.assign(1, 0);
  }

  EntryTable& entries_;
  EntryList& target_;
  const std::vector<Listing*>& nodes_;
  const std::vector<FolderId>& ids_;
  const unsigned threads_;
  std::size_t from_ = 0;            // the run's first folder
  std::vector<std::size_t> at_{0};  // its folders' first entries, from the run's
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

  // The listers start at once; a root whose path holds a line break is not
  // listed at all.
  const bool rootPassedOver = HasLineBreak(root);
  const FileFilter taken{MaskMode, MaskList, Limits, root.size()};
  TreeLister lister(platform_, root, rootPassedOver ? 0 : Threads, taken, excluded,
                    StatWithListing);
  std::vector<Listing*> nodes;  // per queued folder
  std::vector<FolderId> ids;    // per queued folder: its record in Entries
  std::size_t fileCount = 0;

  FolderQueue.push_back(root);
  nodes.push_back(&lister.root());
  if (Poll()) return;
  for (std::size_t i = 0; i < FolderQueue.size(); ++i) {
    Listing& node = *nodes[i];
    if (i == 0 && rootPassedOver) {
      noteLineBreak(root);
      node.state = Listing::kDone;
    } else {
      lister.Await(node);
      if (!node.opened || !node.complete) noteUnlisted(FolderQueue[i]);
    }
    if (i == 0) {
      ids.push_back(Entries.AddFolder(root, kNoFolder, node.openedIdentity));
      // The root stays open for the check: it is never opened by its path again.
      folders_.Remember(ids[0], lister.rootHandle());
    } else {
      lister.Take(node, [&](const FolderHandle& h) { folders_.Remember(ids[i], h); });
    }
    for (const std::string& name : node.lineBreakFolders) {
      noteLineBreak(FolderQueue[i] + name + kPathSeparator);
    }
    for (auto& sub : node.subfolders) {
      ids.push_back(Entries.AddFolder(sub->path, ids[i], sub->identity));
      FolderQueue.push_back(sub->path);
      nodes.push_back(sub.get());
    }
    fileCount += node.fileCount;
    host_.SetCaption(Caption(folderPrefix, i + 1));
    if (Poll()) return;
  }
  if (Poll()) return;

  lister.Finish();
  Entries.Reserve(fileCount);
  target.Reserve(fileCount);
  if (Threads > 1 && fileCount > 0) {
    // The table's room for the files is made resident now (PrepareMemory:
    // `madvise` with MADV_POPULATE_WRITE), a megabyte at a time on several
    // threads: filled a file at a time, it would stop the walk for every
    // page it reached (a page fault each).
    constexpr std::size_t kPart = 1u << 20;
    std::vector<std::span<std::byte>> parts;
    const std::span<std::byte> room = Entries.Room();
    for (std::size_t at = 0; at < room.size(); at += kPart) {
      parts.push_back(room.subspan(at, std::min(kPart, room.size() - at)));
    }
    RunParts(
        parts.size(), [&](std::size_t p) { PrepareMemory(parts[p].data(), parts[p].size()); },
        Threads);
  }
  FileFilter filter{MaskMode, MaskList, Limits, root.size()};
  // The files statted with their listing are taken as they are while the
  // filter is the one they were taken under; the workers ask for the rest.
  const bool skipStatted = filter == lister.filter();
  std::optional<StatAhead> ahead;
  if (Threads > 0 && FolderQueue.size() > 1 &&
      !(skipStatted && std::all_of(nodes.begin(), nodes.end(),
                                   [](const Listing* n) { return n->statted; }))) {
    ahead.emplace(platform_, folders_, FolderQueue, ids, nodes, filter, excluded, skipStatted,
                  Threads);
  }
  const bool batching = skipStatted && !isReference;
  StattedRun run(Entries, target, nodes, ids, Threads);
  for (std::size_t i = 0; i < FolderQueue.size(); ++i) {
    host_.SetCaption(Caption(filePrefix, i));
    if (Poll()) return run.Write(i);
    filter.maskMode = MaskMode;
    if (filter.masks != MaskList) filter.masks = MaskList;
    Listing& node = *nodes[i];
    if (batching && node.statted && filter == lister.filter()) {
      for (const std::string& n : node.found.lineBreaks) noteLineBreak(FolderQueue[i] + n);
      run.Join(node);
      continue;
    }
    run.Write(i);
    // The entries' names stay where the listing put them.
    Entries.ShareNames(ids[i], node.files, node.filesHolder);
    auto found = [&](const FoundFile& f) {
      const FileStatus status = f.Status();
      if (isReference && searchFiles.Holds(status)) return;
      target.Add(Entries.AddShared(ids[i], f.nameOffset, f.nameLength, status));
    };
    auto lineBreak = [&](std::string_view n) { noteLineBreak(FolderQueue[i] + std::string(n)); };
    bool namesFree = true;  // no worker reads them any more
    if (skipStatted && node.statted && filter == lister.filter()) {
      for (const std::string& n : node.found.lineBreaks) lineBreak(n);
      for (const FoundFile& f : node.found.found) found(f);
    } else if (ahead && ahead->filter() == filter) {
      namesFree = ahead->Take(i, found, lineBreak);
    } else {
      if (ahead) namesFree = ahead->Take(i, [](const FoundFile&) {}, [](std::string_view) {});
      FolderFiles files;
      StatFolder(platform_, folders_, ids[i], FolderQueue[i], node, filter, excluded, files);
      for (const std::string& n : files.lineBreaks) lineBreak(n);
      for (const FoundFile& f : files.found) found(f);
    }
    if (namesFree) node.filesHolder.reset();
    std::vector<std::size_t>().swap(node.partEnds);
    node.found = FolderFiles();
  }
  run.Write(FolderQueue.size());
}

std::vector<std::string> SearchRoots(std::string_view first, const std::vector<std::string>& more) {
  std::vector<std::string> given{std::string(first)};
  given.insert(given.end(), more.begin(), more.end());
  std::vector<std::string> roots;
  for (std::size_t i = 0; i < given.size(); ++i) {
    // Left out when inside another (or the same as one before it).
    bool inside = false;
    for (std::size_t j = 0; j < given.size() && !inside; ++j) {
      if (j == i || !FolderHolds(given[j], given[i])) continue;
      inside = given[j].size() < given[i].size() || j < i;
    }
    if (!inside) roots.push_back(given[i]);
  }
  return roots;
}

void CheckEngine::ScanSearchTree() {
  SearchList.Clear();
  SearchList.SetSorted(true);
  for (const std::string& root : SearchRoots(FolderPart(SearchTarget), MoreSearchFolders)) {
    FolderQueue.clear();
    Walk(root, SearchList, text::kSearchFolderPrefix, text::kSearchFilePrefix, false);
    if (StopRequested) break;
  }
  platform_.ReturnFreeMemory();  // the listings are gone
}

void CheckEngine::ScanReferenceTree() {
  ReferenceList.Clear();
  FolderQueue.clear();
  ReferenceList.SetSorted(true);
  if (SearchList.Count() == 0) return;
  ReferenceList.AddAll(SearchList);
  platform_.ReturnFreeMemory();  // what sorting the search list took
  if (ReferencePath == text::kUnsetMarker) return;
  Walk(std::string(FolderPart(ReferencePath)), ReferenceList, text::kReferenceFolderPrefix,
       text::kReferenceFilePrefix, true);
  platform_.ReturnFreeMemory();
}

}  // namespace velm
