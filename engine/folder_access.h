// Opening the folders of an entry table again, for the walk's file phase,
// the readers of the matching pass and the deletion: each folder through its
// parent, never by its path, and only when it still is the folder that was
// listed. Many folders are kept open (closed by a clock sweep once their
// number passes the budget), so that the files of a folder share one open.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <shared_mutex>

#include "engine/entry.h"
#include "platform/platform.h"

namespace velm {

class FolderAccess {
 public:
  FolderAccess(Platform& platform, const EntryTable& table, std::size_t keepOpen = 64);
  FolderAccess(const FolderAccess&) = delete;
  FolderAccess& operator=(const FolderAccess&) = delete;

  // The open folder f. kReplaced when it, or a folder on the way, is no
  // longer the folder that was listed under its name; else the platform's
  // error of the open that failed (Platform::OpenRootFolder, OpenSubfolder):
  // gone, or cannot be opened. Safe to call from several threads at once
  // while the table's folders do not change.
  Result<FolderHandle> Open(FolderId f);

  // Hands an already open folder to the cache (the walk opens each folder
  // once for its listing). A folder without a parent stays open until
  // Clear: a walk's root is opened by its path once only.
  void Remember(FolderId f, FolderHandle handle);

  // The regular file of entry e, opened in its folder: fails as Open and
  // Platform::OpenFileAt do.
  Result<std::unique_ptr<FileReader>> OpenFile(EntryIndex e);
  // Hints that entry e is opened soon: its name and, in a cache of one
  // thread's own, its open folder are asked for now. Changes nothing.
  void PrefetchFile(EntryIndex e) const;

  // Closes every folder.
  // threads: the threads that may share the closing (1: this one alone).
  void Clear(std::size_t threads = 8);

  // Whether a folder without a parent stays open until Clear (a walk's
  // root: the default). Without, such folders are closed by the sweep like
  // the others and opened again by their path when needed, found to be the
  // folder they were recorded as (the folders of listed files, many).
  void PinRoots(bool pin) { pinRoots_ = pin; }

  // For a thread about to open many files: gives it a table of descriptors
  // of its own (Platform::OwnDescriptors) and returns a cache for it alone,
  // over the same entry table, holding its copies of the folders open here
  // now. Null (nothing changed) where the platform has no such thing. The
  // cache, and every file opened through it, is used and let go on this
  // thread only, and the thread ends with its task.
  std::unique_ptr<FolderAccess> OwnCopy();

 private:
  FolderHandle Cached(FolderId f);
  void Keep(FolderId f, const FolderHandle& handle);

  struct Slot {
    FolderHandle handle;
    std::atomic<bool> used{false};  // since the sweep last passed
    bool pinned = false;
  };

  Platform& platform_;
  const EntryTable& table_;
  const std::size_t keepOpen_;
  std::shared_mutex mutex_;
  std::deque<Slot> slots_;  // by folder id; a deque, so that slots never move
  std::size_t open_ = 0;    // unpinned slots holding a folder
  std::size_t hand_ = 0;    // the sweep's position
  bool oneThread_ = false;  // a thread's own copy (OwnCopy)
  bool pinRoots_ = true;
};

}  // namespace velm
