#include "engine/folder_access.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/run_parts.h"

namespace velm {

FolderAccess::FolderAccess(Platform& platform, const EntryTable& table, std::size_t keepOpen)
    : platform_(platform), table_(table), keepOpen_(std::max<std::size_t>(keepOpen, 1)) {}

FolderHandle FolderAccess::Cached(FolderId f) {
  std::shared_lock lock(mutex_);
  if (f >= slots_.size()) return nullptr;
  Slot& slot = slots_[f];
  if (!slot.handle) return nullptr;
  if (!slot.used.load(std::memory_order_relaxed)) slot.used.store(true, std::memory_order_relaxed);
  return slot.handle;
}

void FolderAccess::Keep(FolderId f, const FolderHandle& handle) {
  std::unique_lock lock(mutex_);
  while (slots_.size() <= f) slots_.emplace_back();
  Slot& slot = slots_[f];
  slot.pinned = pinRoots_ && table_.FolderAt(f).parent == kNoFolder;
  if (!slot.handle && !slot.pinned) ++open_;
  slot.handle = handle;
  slot.used.store(true, std::memory_order_relaxed);
  // Past the budget, the sweep closes folders not used since it last
  // passed (a reader still holding one keeps it open until it is done).
  while (open_ > keepOpen_) {
    if (hand_ >= slots_.size()) hand_ = 0;
    Slot& s = slots_[hand_++];
    if (!s.handle || s.pinned) continue;
    if (s.used.exchange(false, std::memory_order_relaxed)) continue;
    s.handle.reset();
    --open_;
  }
}

void FolderAccess::Remember(FolderId f, FolderHandle handle) {
  if (handle) Keep(f, handle);
}

Result<FolderHandle> FolderAccess::Open(FolderId f) {
  if (FolderHandle h = Cached(f)) return h;
  // Climb to the nearest folder still open (or a root), then open the way
  // back down, each folder through its parent and checked against the
  // identity it was listed with.
  std::vector<FolderId> chain{f};
  FolderHandle base;
  while (table_.FolderAt(chain.back()).parent != kNoFolder) {
    FolderId parent = table_.FolderAt(chain.back()).parent;
    if ((base = Cached(parent))) break;
    chain.push_back(parent);
  }
  if (!base) {
    const FolderRecord& root = table_.FolderAt(chain.back());
    Result<FolderHandle> opened = platform_.OpenRootFolder(root.path);
    if (!opened) return opened.error();
    base = std::move(*opened);
    if (root.identity && base->Identity() != *root.identity) return Error::Replaced();
    Keep(chain.back(), base);
    chain.pop_back();
  }
  while (!chain.empty()) {
    FolderId id = chain.back();
    const FolderRecord& rec = table_.FolderAt(id);
    Result<FolderHandle> next =
        platform_.OpenSubfolder(*base, std::string(rec.Name(table_.FolderAt(rec.parent))));
    if (!next) return next.error();
    if (rec.identity && (*next)->Identity() != *rec.identity) return Error::Replaced();
    Keep(id, *next);
    base = std::move(*next);
    chain.pop_back();
  }
  return base;
}

Result<std::unique_ptr<FileReader>> FolderAccess::OpenFile(EntryIndex e) {
  // Kept for the thread's next files: no allocation for a long name.
  thread_local std::string name;
  name.assign(table_.Name(e));
  const FolderId f = table_.FolderOf(e);
  if (oneThread_ && f < slots_.size() && slots_[f].handle) {
    // A thread's own cache: no other thread lets the folder go meanwhile.
    Slot& slot = slots_[f];
    if (!slot.used.load(std::memory_order_relaxed))
      slot.used.store(true, std::memory_order_relaxed);
    return platform_.OpenFileAt(*slot.handle, name);
  }
  Result<FolderHandle> folder = Open(f);
  if (!folder) return folder.error();
  return platform_.OpenFileAt(**folder, name);
}

void FolderAccess::PrefetchFile(EntryIndex e) const {
  table_.PrefetchName(e);
  const FolderId f = table_.FolderOf(e);
  // Only a thread's own cache is read without the lock.
  if (oneThread_ && f < slots_.size()) {
    if (const OpenFolder* folder = slots_[f].handle.get()) __builtin_prefetch(folder);
  }
}

std::unique_ptr<FolderAccess> FolderAccess::OwnCopy() {
  auto own = std::make_unique<FolderAccess>(platform_, table_, keepOpen_);
  own->oneThread_ = true;
  own->pinRoots_ = pinRoots_;
  std::vector<FolderId> ids;
  std::vector<const OpenFolder*> open;
  std::optional<std::vector<FolderHandle>> copies;
  {
    // Held while the table is copied: no folder here is let go meanwhile
    // (only a writer lets one go).
    std::shared_lock lock(mutex_);
    ids.reserve(slots_.size());
    open.reserve(slots_.size());
    for (FolderId f = 0; f < slots_.size(); ++f) {
      if (slots_[f].handle) {
        ids.push_back(f);
        open.push_back(slots_[f].handle.get());
      }
    }
    copies = platform_.OwnDescriptors(open);
  }
  if (!copies) return nullptr;
  // A cache of its own and new: filled at once, all of it within its
  // budget (this one's folders were).
  std::lock_guard lock(own->mutex_);
  if (!ids.empty()) own->slots_.resize(ids.back() + 1);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    Slot& slot = own->slots_[ids[i]];
    slot.pinned = pinRoots_ && table_.FolderAt(ids[i]).parent == kNoFolder;
    if (!slot.pinned) ++own->open_;
    slot.handle = std::move((*copies)[i]);
    slot.used.store(true, std::memory_order_relaxed);
  }
  return own;
}

void FolderAccess::Clear(std::size_t threads) {
  std::deque<Slot> closing;
  {
    std::unique_lock lock(mutex_);
    closing.swap(slots_);
    open_ = 0;
    hand_ = 0;
  }
  // Many folders are closed on several threads: what a close does after
  // taking the descriptor off the process's table runs side by side.
  constexpr std::size_t kPerPart = 256;
  const std::size_t parts =
      std::min<std::size_t>(std::clamp<std::size_t>(threads, 1, 8), closing.size() / kPerPart + 1);
  try {
    RunParts(parts, [&](std::size_t p) {
      for (std::size_t i = closing.size() * p / parts; i < closing.size() * (p + 1) / parts; ++i) {
        closing[i].handle.reset();
      }
    });
  } catch (...) {
    // No memory to share the work: the rest are closed here, as closing goes.
  }
}

}  // namespace velm
