// The two folder walks: breadth-first over FolderQueue, every folder listed
// once; its subfolders are queued in the folder phase and its files taken in
// the file phase, from the same listing.
//
// Hidden and system entries (as the platform tells them) are never
// candidates, and hidden folders are not entered; a symbolic link is neither
// followed nor a candidate.
//
// With worker threads, the folders are listed (`getdents64`) ahead of the
// walk by a TreeLister (tree_lister.h), each folder through its parent's
// open folder, in whatever order the workers reach them, and the first
// folders' admitted files asked for their status (`fstatat`) with their
// listing (a large folder's part by part as it is read); the walk itself
// still takes them in breadth-first order, one caption and one poll a
// folder, and lists a folder itself when no worker has come to it yet. The search tree's other files are asked for their
// status a run of folders at a time on all threads (FileRun), the
// reference tree's by a StatAhead (stat_ahead.h) ahead of its file phase.
// A filter changed at a poll applies from the next folder of the file
// phase on.
#include <algorithm>
#include <atomic>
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

// The search tree's files, added to the table a run of folders at a time:
// the walk's file phase joins each folder to the run as its caption comes
// to it, and writes the run when the filter changes, at a poll that ends
// the walk, or at the end. A folder whose files were statted with their
// listing (under the run's filter) brings its files; the others' admitted
// files are asked for their status (`fstatat`) while the run is written.
// The run's files are written on several threads, in pieces of about
// kPerPiece files (a large folder in several), taken by the threads as
// they come free, each file at its place in the table: a folder to stat
// has a place for each of its names, left empty for a name that is no
// admitted file, and the empty places are taken out at the end. (On the
// walk's thread alone, reading the listers' records, or taking the files
// one by one from status workers, took longer than the listing.) The
// target list takes the run's indices at once. The walk's thread only.
class FileRun {
 public:
  FileRun(EntryTable& entries, EntryList& target, FolderAccess& folders, Platform& platform,
          const std::vector<Listing*>& nodes, const std::vector<FolderId>& ids,
          const std::vector<std::string>& paths, const Excluded& excluded, unsigned threads,
          bool preparePieces)
      : entries_(entries),
        target_(target),
        access_(folders),
        platform_(platform),
        nodes_(nodes),
        ids_(ids),
        paths_(paths),
        excluded_(excluded),
        threads_(threads),
        preparePieces_(preparePieces) {}

  // The places the run holds.
  std::size_t Places() const { return places_; }
  // Whether a folder under filter may join the run as it stands.
  bool Takes(const FileFilter& filter) const { return folders_.empty() || filter == filter_; }

  // Folder i (of the walk's queue) joins the run, under filter (Takes):
  // with the files of its listing when statted (taken under filter), else
  // to be statted.
  void Join(std::size_t i, const FileFilter& filter, bool statted) {
    if (folders_.empty()) filter_ = filter;
    const Listing& node = *nodes_[i];
    folders_.push_back({i, statted, places_});
    if (!statted) {
      places_ += node.fileCount;
      return;
    }
    places_ += node.FoundCount();
  }

  // The run's folders' files are written, their names shared with the
  // table and their listings' records let go; lineBreak(i, name) is told
  // of the admitted names with a line break, folder by folder in the
  // run's order.
  template <typename Told>
  void Write(Told lineBreak) {
    if (!folders_.empty()) WriteEntries(lineBreak);
    folders_.clear();
    places_ = 0;
  }

 private:
  static constexpr std::size_t kPerPiece = 1u << 11;
  static_assert(kPerPiece % walk::kStatPart == 0);
  struct Folder {
    std::size_t index;  // in the walk's queue
    bool statted;
    std::size_t place;  // its first place, from the run's
  };
  // Statted folders [folder, folderEnd) of the run (kStatted), a part of
  // one folder statted with its listing in parts (kPart: foundParts[from]),
  // or the names [from, to) (offsets in its names) of one folder to stat
  // (kStat); the first place.
  enum Kind { kStatted, kPart, kStat };
  struct Piece {
    Kind kind;
    std::size_t folder, folderEnd, from, to, place;
  };

  template <typename Told>
  void WriteEntries(Told lineBreak) {
    // Where the run's places lie, for each piece to make its own resident
    // just before it writes them, when the room was not made resident
    // before the runs (none if the room moved).
    std::byte* room = entries_.Room().data();
    const EntryIndex base = entries_.AddUnwritten(places_);
    if (entries_.Room().data() != room + places_ * sizeof(CandidateEntry)) room = nullptr;
    auto prepare = [&](std::size_t place, std::size_t count) {
      if (preparePieces_ && room != nullptr && threads_ > 1) {
        PrepareMemory(room + place * sizeof(CandidateEntry), count * sizeof(CandidateEntry));
      }
    };
    // A folder's parts statted with its listing are let go as they are
    // written, and their memory given back every so often, so that they and
    // the table they go to are not held whole at once: their places are
    // left to come resident with the writes (made resident beside the
    // parts let go, they took several times as long).
    constexpr std::size_t kGiveBackEvery = 8u << 20;
    std::atomic<std::size_t> partsFreed{0};
    std::vector<Piece> pieces;
    for (std::size_t f = 0; f < folders_.size(); ++f) {
      const Folder& folder = folders_[f];
      Listing& node = *nodes_[folder.index];
      entries_.ShareNames(ids_[folder.index], node.files, std::move(node.filesHolder));
      std::size_t place = folder.place;
      if (folder.statted && !node.foundParts.empty()) {
        for (std::size_t k = 0; k < node.foundParts.size(); ++k) {
          pieces.push_back({kPart, f, f + 1, k, 0, place});
          place += node.foundParts[k]->found.size();
        }
        continue;
      }
      if (folder.statted) {
        if (pieces.empty() || pieces.back().kind != kStatted ||
            folder.place - pieces.back().place >= kPerPiece) {
          pieces.push_back({kStatted, f, f + 1, 0, 0, place});
        } else {
          pieces.back().folderEnd = f + 1;
        }
        continue;
      }
      // Cut where the listing's parts end (every kStatPart names).
      constexpr std::size_t kParts = kPerPiece / walk::kStatPart;
      std::size_t from = 0;
      for (std::size_t k = kParts - 1; k < node.partEnds.size(); k += kParts) {
        pieces.push_back({kStat, f, f + 1, from, node.partEnds[k], place});
        from = node.partEnds[k];
        place += kPerPiece;
      }
      if (from < node.files.size()) {
        pieces.push_back({kStat, f, f + 1, from, node.files.size(), place});
      }
    }
    std::vector<std::vector<std::string>> breaks(pieces.size());
    std::vector<std::size_t> nameBytes(pieces.size(), 0);
    std::atomic<bool> empty{false};
    RunParts(
        pieces.size(),
        [&](std::size_t k) {
          const Piece& piece = pieces[k];
          EntryTable::DeviceCache device;
          std::size_t bytes = 0;
          if (piece.kind == kPart) {
            const std::size_t i = folders_[piece.folder].index;
            std::unique_ptr<FolderFiles> part = std::move(nodes_[i]->foundParts[piece.from]);
            EntryIndex e = base + static_cast<EntryIndex>(piece.place);
            for (const FoundFile& found : part->found) {
              bytes += entries_.WriteShared(e++, ids_[i], found.nameOffset, found.nameLength,
                                            found.Status(), device);
            }
            nameBytes[k] = bytes;
            breaks[k] = std::move(part->lineBreaks);
            const std::size_t freed = part->found.capacity() * sizeof(FoundFile);
            part.reset();
            const std::size_t before = partsFreed.fetch_add(freed);
            if (before / kGiveBackEvery != (before + freed) / kGiveBackEvery) {
              platform_.ReturnFreeMemory();
            }
            return;
          }
          if (piece.kind == kStatted) {
            std::size_t count = 0;
            for (std::size_t f = piece.folder; f < piece.folderEnd; ++f) {
              const Listing& node = *nodes_[folders_[f].index];
              count += node.FoundCount();
            }
            prepare(piece.place, count);
            for (std::size_t f = piece.folder; f < piece.folderEnd; ++f) {
              const std::size_t i = folders_[f].index;
              EntryIndex e = base + static_cast<EntryIndex>(folders_[f].place);
              nodes_[i]->ForEachFound([&](const FoundFile& found) {
                bytes += entries_.WriteShared(e++, ids_[i], found.nameOffset, found.nameLength,
                                              found.Status(), device);
              });
            }
            nameBytes[k] = bytes;
            return;
          }
          const std::size_t i = folders_[piece.folder].index;
          const Listing& node = *nodes_[i];
          struct Out {
            EntryTable& entries;
            const FolderId id;
            EntryTable::DeviceCache& device;
            std::vector<std::string>& breaks;
            std::size_t bytes = 0;
            EntryIndex next;  // the place of the next file found
            void Found(const FoundFile& f) {
              bytes += entries.WriteShared(next++, id, f.nameOffset, f.nameLength, f.Status(),
                                           device);
            }
            void LineBreak(std::string_view n) { breaks.emplace_back(n); }
          } out{entries_,  ids_[i], device,
                breaks[k], 0,       base + static_cast<EntryIndex>(piece.place)};
          const auto names = static_cast<std::size_t>(
              std::count(node.files.begin() + static_cast<std::ptrdiff_t>(piece.from),
                         node.files.begin() + static_cast<std::ptrdiff_t>(piece.to), '\0'));
          prepare(piece.place, names);
          StatFolder(platform_, access_, ids_[i], paths_[i], node, filter_, excluded_, out,
                     piece.from, piece.to);
          // The places of the names that are no admitted file, or are gone.
          const EntryIndex end = base + static_cast<EntryIndex>(piece.place + names);
          if (out.next != end) empty = true;
          for (EntryIndex e = out.next; e < end; ++e) entries_.WriteEmpty(e);
          nameBytes[k] = out.bytes;
        },
        threads_);
    for (std::size_t b : nameBytes) entries_.AddNameBytes(b);
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      const Piece& piece = pieces[k];
      for (std::size_t f = piece.folder; f < piece.folderEnd; ++f) {
        const std::size_t i = folders_[f].index;
        const Listing& node = *nodes_[i];
        for (const std::string& n : piece.kind == kStatted ? node.found.lineBreaks : breaks[k]) {
          lineBreak(i, n);
        }
      }
    }
    for (const Folder& folder : folders_) {
      Listing& node = *nodes_[folder.index];
      std::vector<std::size_t>().swap(node.partEnds);
      node.LetGoFound();
    }
    target_.AddRun(base, empty ? entries_.DropEmpty(base) : places_);
  }

  EntryTable& entries_;
  EntryList& target_;
  FolderAccess& access_;
  Platform& platform_;
  const std::vector<Listing*>& nodes_;
  const std::vector<FolderId>& ids_;
  const std::vector<std::string>& paths_;
  const Excluded& excluded_;
  const unsigned threads_;
  const bool preparePieces_;  // each piece makes its places resident itself
  FileFilter filter_;
  std::vector<Folder> folders_;
  std::size_t places_ = 0;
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
  // A search tree with a folder listed in parts: its parts' files, held
  // until they are written, are let go as they are (FileRun), and the room
  // is not made resident at once beside them.
  const bool listedInParts =
      !isReference && std::any_of(nodes.begin(), nodes.end(),
                                  [](const Listing* n) { return !n->foundParts.empty(); });
  if (!listedInParts && Threads > 1 && fileCount > 0) {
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
  // The search tree's files go to the table a run of folders at a time
  // (FileRun); the reference tree's folder by folder, as the search tree's
  // files are told apart from them. The files statted with their listing
  // are taken as they are while the filter is the one they were taken
  // under; for the reference tree, status workers ask for the rest.
  const bool batching = !isReference;
  const bool skipStatted = filter == lister.filter();
  std::optional<StatAhead> ahead;
  if (!batching && Threads > 0 && FolderQueue.size() > 1 &&
      !(skipStatted && std::all_of(nodes.begin(), nodes.end(),
                                   [](const Listing* n) { return n->statted; }))) {
    ahead.emplace(platform_, folders_, FolderQueue, ids, nodes, filter, excluded, skipStatted,
                  Threads);
  }
  FileRun run(Entries, target, folders_, platform_, nodes, ids, FolderQueue, excluded, Threads,
              listedInParts);
  auto writeRun = [&] {
    run.Write([&](std::size_t i, std::string_view n) {
      noteLineBreak(FolderQueue[i] + std::string(n));
    });
  };
  // A run is written once it holds this many places: between runs, the
  // host's events go through.
  constexpr std::size_t kRunPlaces = std::size_t{1} << 18;
  for (std::size_t i = 0; i < FolderQueue.size(); ++i) {
    host_.SetCaption(Caption(filePrefix, i));
    if (Poll()) return writeRun();
    filter.maskMode = MaskMode;
    if (filter.masks != MaskList) filter.masks = MaskList;
    Listing& node = *nodes[i];
    if (batching) {
      if (!run.Takes(filter)) writeRun();
      run.Join(i, filter, node.statted && filter == lister.filter());
      if (run.Places() >= kRunPlaces) writeRun();
      continue;
    }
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
      node.ForEachLineBreak(lineBreak);
      node.ForEachFound(found);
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
    node.LetGoFound();
  }
  writeRun();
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
