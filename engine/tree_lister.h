// The folder lister that runs ahead of the walk: each folder of a tree
// listed once (Platform::ListFolder, `getdents64` on Linux,
// `NtQueryDirectoryFile` on Windows), opened through its parent's open
// folder (Platform::OpenSubfolder, `openat` with O_NOFOLLOW, `NtCreateFile`
// relative to the parent on Windows), on worker threads in whatever order
// they reach the folders, or by the walk itself when no worker has come to
// the folder it needs.
//
// A TreeLister owns the tree of Listings (each folder's own its subfolders'),
// which stays whole until the lister is destroyed, and every open folder it
// holds: the root's for as long as it lives, a subfolder's (while few
// enough are held) until the walk has taken it and none of its own
// subfolders waits to be opened through it.
//
// Threads: the constructor starts the listers (kept threads, Workers);
// they end at Finish or at the destructor, which wait for them. A platform
// call that fails on one of them ends it, and the others take no more
// folders; the first failure is kept, and raised by Await. They list depth
// first, so that few folders are held open at once. A large folder is
// listed in parts (Platform::ListFolderInParts) and each part's files
// asked for their status by the listers that come free (folders to list
// first), through the folder's open descriptor, while its lister reads on;
// it is done once all its parts are, those no one took statted by its own
// lister.
//
// Who calls what: every public method but filter() is for one thread only,
// the walk's, the one that made the lister. It awaits the folders in an
// order where each folder's parent was awaited before it (the walk's
// breadth-first order does), then takes each folder but the root, and
// calls Finish once it has awaited every folder it wants.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/workers.h"
#include "engine/entry.h"
#include "engine/found_files.h"
#include "platform/platform.h"

namespace velm::walk {

// A folder's names are asked for their status in parts of at most this
// many, shared among the status workers (stat_ahead.h); the lister marks
// where each part ends as it lists the folder.
inline constexpr std::size_t kStatPart = 64;

// A folder of more entries than this is listed in parts of about this many
// (Platform::ListFolderInParts): the admitted files of each part are asked
// for their status by the listers that come free while the folder's lister
// reads on.
inline constexpr std::size_t kListPart = 2048;

// Where a lister puts the folders' names: in large pieces, each folder's
// names together, that the entry table keeps for its entries' names (not
// copied, and not strewn among the rest of the listings, which are let go).
// One thread's: each lister has its own, and one more for the files it
// statted with their listing (FoundFile records, every piece's taken in
// whole records: a small piece for each folder made the thread's heap grow
// a page at a time, each a call to the system that all threads wait for).
class NameStore {
 public:
  // Room for bytes, and what holds it.
  std::pair<char*, std::shared_ptr<const void>> Take(std::size_t bytes);

 private:
  std::shared_ptr<char[]> piece_;
  std::size_t used_ = 0;
};

// One folder of the tree, listed once: by a worker ahead of the walk, or by
// the walk itself. The fields known before it is listed are set before it
// is handed to anyone; those of the listing are written by whoever lists it
// and read by others only once state is kDone (TreeLister::Await).
struct Listing {
  enum State { kWaiting, kTaken, kDone };

  // Known before it is listed.
  Listing* parent = nullptr;             // null for the root
  std::string name;                      // within the parent
  std::string path;                      // ends with the separator
  std::optional<FileIdentity> identity;  // what the parent's listing saw

  // The listing.
  std::atomic<int> state{kWaiting};
  bool opened = false;    // the folder could be opened and is the one listed
  bool complete = false;  // and listed to its end
  std::optional<FileIdentity> openedIdentity;
  NameBlob files;                                    // in a piece of a NameStore,
  std::shared_ptr<const void> filesHolder;           // which this holds
  std::size_t fileCount = 0;                         // names in files
  std::vector<std::size_t> partEnds;                 // where each run of kStatPart names ends
  std::vector<std::unique_ptr<Listing>> subfolders;  // in listing order
  std::vector<std::string> lineBreakFolders;         // names, not entered
  // The admitted files with their status (`fstatat`), asked for right after
  // the listing, through the folder just opened, or as the listing told it
  // (FolderEntry::status, on Windows), under the filter the walk started
  // with, when statted is set.
  bool statted = false;
  FolderFiles found;
  // Or, asked for with the listing of a folder statted whole, its found
  // files in a piece of a lister's store (their line breaks in found).
  std::span<const FoundFile> stattedFiles;
  std::shared_ptr<const void> stattedHolder;
  // Of a folder listed in parts and statted: its files statted with the
  // listing part by part, in the order of its names (found is then empty).
  std::vector<std::unique_ptr<FolderFiles>> foundParts;
  std::size_t partsLeft = 0;  // parts not yet statted (under the lister's lock)

  // The files statted with the listing, in whichever of the three forms
  // above they are held, in the order of the names: how many, each of
  // them, the admitted names with a line break, and letting them go.
  std::size_t FoundCount() const {
    std::size_t count = found.found.size() + stattedFiles.size();
    for (const auto& part : foundParts) count += part->found.size();
    return count;
  }
  template <typename F>
  void ForEachFound(F f) const {
    for (const FoundFile& file : found.found) f(file);
    for (const FoundFile& file : stattedFiles) f(file);
    for (const auto& part : foundParts) {
      for (const FoundFile& file : part->found) f(file);
    }
  }
  template <typename F>
  void ForEachLineBreak(F f) const {
    for (const std::string& name : found.lineBreaks) f(name);
    for (const auto& part : foundParts) {
      for (const std::string& name : part->lineBreaks) f(name);
    }
  }
  void LetGoFound() {
    found = FolderFiles();
    stattedFiles = {};
    stattedHolder.reset();
    std::vector<std::unique_ptr<FolderFiles>>().swap(foundParts);
  }

  // The open folder, held while subfolders wait to be opened through it
  // (and while few enough folders are held); the root's stays open.
  std::mutex mutex;
  FolderHandle handle;
  std::atomic<std::size_t> unopened{0};
  bool taken = false;  // the walk has come to it
};

// Lists folders of the tree on worker threads, depth first (so that few
// folders are held open at once), each through its parent's open folder.
class TreeLister {
 public:
  // Starts threads listers at root (its path, ended by the separator; no
  // thread with threads 0: the walk then lists every folder itself). With
  // workers, the admitted files of the first folders listed (up to
  // statWithListing files in all) are asked for their status at once,
  // under filter, while their folder is open and its names are at hand,
  // and (unless statWithListing is 0) those of every folder listed in
  // parts, part by part as it is read;
  // the files of a folder whose listing tells their status are taken with
  // it, whatever the budget, with or without workers.
  // excluded is kept by reference and must outlive the lister.
  TreeLister(Platform& platform, std::string root, unsigned threads, const FileFilter& filter,
             const Excluded& excluded, std::size_t statWithListing);
  // Ends the listers (as Finish) and lets every listing and open folder go.
  ~TreeLister() { Stop(); }
  TreeLister(const TreeLister&) = delete;
  TreeLister& operator=(const TreeLister&) = delete;

  Listing& root() { return *root_; }

  // The listing of node, once done: a worker's, or the walk's own when no
  // worker has taken it yet. Waits until a worker has listed it, or for a
  // lister's failure, which it raises (as it raises its own).
  void Await(Listing& node);

  // Every folder is listed: the workers end (their threads are kept for
  // the work that follows). The listings stay.
  void Finish() { Stop(); }

  // The root, open for as long as the lister lives (once the root is
  // awaited).
  const FolderHandle& rootHandle() const { return rootHandle_; }

  // The filter the files of a statted listing were taken under. Any thread.
  const FileFilter& filter() const { return filter_; }

  // The walk has come to node (awaited, not the root): its open folder, if
  // still held, is handed to keep (the walk's own store of open folders),
  // and let go here once no subfolder waits for it.
  template <typename Keep>
  void Take(Listing& node, Keep keep) {
    {
      std::lock_guard lock(node.mutex);
      node.taken = true;
      if (node.handle) keep(node.handle);
    }
    LetGo(node);
  }

 private:
  // Lists node on this thread (taken already), its names put in names;
  // entries is this thread's, kept from folder to folder.
  // What a lister keeps from folder to folder.
  struct Stores {
    NameStore names, found;
    std::vector<FolderEntry> listing;
  };
  void List(Listing& node, Stores& stores);
  // A subfolder of node's listing: entered as a Listing, or passed over.
  void AddSubfolder(Listing& node, FolderEntry& e);
  // The names of part [from, to) of node's names (in names, which holds
  // them) asked for their status, through node's open folder.
  struct StatJob {
    Listing* node;
    FolderHandle handle;
    std::shared_ptr<const char[]> names;
    std::size_t from, to;
    FolderFiles* out;
  };
  void RunJob(StatJob& job);
  bool TakeStatBudget(std::size_t files);
  static bool IsAncestor(const Listing& node, const FileIdentity& identity);
  // The open folder of a listed node: the one held, or opened again
  // through its parents and found to be the folder that was listed.
  FolderHandle Acquire(Listing& node);
  // A subfolder of parent was opened (or given up): once all are, and the
  // walk has taken the parent, the parent's folder is let go.
  void ReleaseParent(Listing& parent);
  void LetGo(Listing& node);
  void Stop();
  // A lister's thread: takes the listable folders, the last queued first,
  // until Stop.
  void Work();

  Platform& platform_;
  const std::size_t holdAtMost_, holdStattedAtMost_;
  const FileFilter filter_;
  const Excluded& excluded_;
  std::atomic<std::size_t> statBudget_;  // files that may still be statted with their listing
  const bool statParts_;  // the parts of a folder listed in parts are statted with it
  std::atomic<std::size_t> held_{0};     // folders held open for their subfolders
  FolderHandle rootHandle_;
  Stores walkStores_;  // for the folders the walk lists itself
  std::unique_ptr<Listing> root_;
  std::mutex mutex_;
  std::condition_variable more_, done_, partDone_;
  std::vector<Listing*> ready_;  // listable: their parents are open; the last first
  std::deque<StatJob> jobs_;     // parts to stat, the first first
  std::size_t idle_ = 0;         // workers waiting for a listable folder
  Listing* awaited_ = nullptr;   // the folder the walk waits for
  bool stop_ = false;
  Workers workers_;
};

}  // namespace velm::walk
