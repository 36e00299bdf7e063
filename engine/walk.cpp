// The two folder walks: breadth-first over FolderQueue, every folder listed
// once; its subfolders are queued in the folder phase and its files taken in
// the file phase, from the same listing.
//
// On POSIX a name starting with "." is hidden; anything that is neither a
// regular file nor a folder is a system entry; a symbolic link is neither
// followed nor a candidate. Hidden and system entries are never candidates,
// and hidden folders are not entered.
#include <algorithm>

#include "engine/check_engine.h"
#include "engine/messages.h"

namespace velm {
namespace {

bool IsHidden(const std::string& name) { return !name.empty() && name[0] == '.'; }

std::string Caption(std::string_view prefix, std::size_t n) {
  return std::string(prefix) + std::to_string(n) + ")";
}

}  // namespace

bool CheckEngine::Admits(const std::string& path) const {
  std::string tail = LowerTail(path);
  if (MaskMode) return std::find(MaskList.begin(), MaskList.end(), tail) == MaskList.end();
  return IsImageTail(tail);
}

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

  // Names of the visible regular files of each queued folder, from its listing.
  std::vector<std::vector<std::string>> files;
  std::vector<FolderEntry> listing;

  FolderQueue.push_back(root);
  if (Poll()) return;
  for (std::size_t i = 0; i < FolderQueue.size(); ++i) {
    const std::string folder = FolderQueue[i];
    listing.clear();
    platform_.ListFolder(folder, listing);
    std::vector<std::string> names;
    for (FolderEntry& e : listing) {
      if (IsHidden(e.name)) continue;
      if (e.kind == EntryKind::kFolder) {
        FolderQueue.push_back(folder + e.name + "/");
      } else if (e.kind == EntryKind::kFile) {
        names.push_back(std::move(e.name));
      }
    }
    files.push_back(std::move(names));
    host_.SetCaption(Caption(folderPrefix, i + 1));
    if (Poll()) return;
  }
  if (Poll()) return;

  std::string path;
  for (std::size_t i = 0; i < FolderQueue.size(); ++i) {
    host_.SetCaption(Caption(filePrefix, i));
    if (Poll()) return;
    const std::string& folder = FolderQueue[i];
    for (const std::string& name : files[i]) {
      path.assign(folder).append(name);
      if (!Admits(path)) continue;
      auto status = platform_.StatFile(path);
      if (!status) continue;  // gone, or no longer a regular file
      if (isReference && std::binary_search(searchIdentities.begin(), searchIdentities.end(),
                                            status->identity)) {
        continue;
      }
      target.Add(Entries.Add(path, *status));
    }
    std::vector<std::string>().swap(files[i]);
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
  for (EntryIndex e : SearchList.Items()) ReferenceList.Add(e);
  if (ReferencePath == text::kUnsetMarker) return;
  Walk(std::string(FolderPart(ReferencePath)), ReferenceList, text::kReferenceFolderPrefix,
       text::kReferenceFilePrefix, true);
}

}  // namespace velm
