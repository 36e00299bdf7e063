#include "engine/folder_access.h"

#include <string>
#include <vector>

namespace velm {

FolderAccess::FolderAccess(Platform& platform, const EntryTable& table, std::size_t keepOpen)
    : platform_(platform), table_(table), keepOpen_(std::max<std::size_t>(keepOpen, 1)) {}

FolderHandle FolderAccess::Cached(FolderId f) {
  std::lock_guard lock(mutex_);
  auto it = open_.find(f);
  if (it == open_.end()) return nullptr;
  if (!it->second.pinned) recent_.splice(recent_.begin(), recent_, it->second.position);
  return it->second.handle;
}

void FolderAccess::Keep(FolderId f, const FolderHandle& handle) {
  std::lock_guard lock(mutex_);
  auto it = open_.find(f);
  if (it != open_.end()) {
    it->second.handle = handle;
    if (!it->second.pinned) recent_.splice(recent_.begin(), recent_, it->second.position);
    return;
  }
  bool pinned = table_.FolderAt(f).parent == kNoFolder;
  if (pinned) {
    open_[f] = Slot{handle, recent_.end(), true};
    return;
  }
  recent_.push_front(f);
  open_[f] = Slot{handle, recent_.begin(), false};
  // The least recently used folders beyond the budget are closed (once no
  // reader holds them); roots stay.
  while (recent_.size() > keepOpen_) {
    open_.erase(recent_.back());
    recent_.pop_back();
  }
}

void FolderAccess::Remember(FolderId f, FolderHandle handle) {
  if (handle) Keep(f, handle);
}

FolderHandle FolderAccess::Open(FolderId f, int* error) {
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
    base = platform_.OpenRootFolder(root.path, error);
    if (!base) return nullptr;
    if (root.identity && base->Identity() != *root.identity) {
      if (error) *error = kErrorReplaced;
      return nullptr;
    }
    Keep(chain.back(), base);
    chain.pop_back();
  }
  while (!chain.empty()) {
    FolderId id = chain.back();
    const FolderRecord& rec = table_.FolderAt(id);
    FolderHandle next =
        platform_.OpenSubfolder(*base, std::string(rec.Name(table_.FolderAt(rec.parent))), error);
    if (!next) return nullptr;
    if (rec.identity && next->Identity() != *rec.identity) {
      if (error) *error = kErrorReplaced;
      return nullptr;
    }
    Keep(id, next);
    base = std::move(next);
    chain.pop_back();
  }
  return base;
}

std::unique_ptr<FileReader> FolderAccess::OpenFile(EntryIndex e, int* error) {
  FolderHandle folder = Open(table_.FolderOf(e), error);
  if (!folder) return nullptr;
  return platform_.OpenFileAt(*folder, std::string(table_.Name(e)), error);
}

void FolderAccess::Clear() {
  std::lock_guard lock(mutex_);
  open_.clear();
  recent_.clear();
}

}  // namespace velm
