// The check over listed files: the files of an earlier result compared
// again, byte for byte, as they are now.
//
// No walk: each listed file's folder is opened by its path once (the path
// is the user's, as a walk's root is) and kept open with the identity it had
// then, so that everything done later to the files (the comparison, an
// action) goes through that very folder. A file is taken with its status as
// it is now; a file changed since the earlier result simply compares as it
// is now.
#include <algorithm>
#include <map>
#include <new>
#include <system_error>

#include "engine/check_engine.h"
#include "engine/error.h"
#include "engine/found_files.h"
#include "engine/messages.h"
#include "platform/path_rules.h"

namespace velm {

std::vector<std::size_t> CheckEngine::CheckListedFiles(std::span<const ListedFile> files) {
  struct Cleanup {
    CheckEngine& engine;
    ~Cleanup() {
      if (!engine.KeepFolders) engine.folders_.Clear();
    }
  } cleanup{*this};
  std::vector<std::size_t> notTaken;
  try {
    ClearCheck();
    StopRequested = false;
    host_.SetCaption(std::string(text::kSearching));
    if (Poll()) return notTaken;

    // Each folder's record once (kNoFolder when it cannot be opened), by
    // its path; many folders, so none stays open for good.
    folders_.PinRoots(false);
    std::map<std::string, FolderId, std::less<>> folders;
    std::map<std::string_view, bool, std::less<>> seen;  // path: taken
    SearchList.SetSorted(true);
    ReferenceList.SetSorted(true);
    constexpr std::size_t kPollEvery = 512;
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (i % kPollEvery == kPollEvery - 1) {
        host_.SetCaption(std::string(text::kSearchFilePrefix) + std::to_string(i + 1) + ")");
        if (Poll()) return notTaken;
      }
      const ListedFile& listed = files[i];
      const std::string_view folderPath = FolderPart(listed.path);
      const std::string_view name = std::string_view(listed.path).substr(folderPath.size());
      auto [at, fresh] = seen.try_emplace(listed.path, false);
      if (!fresh) {
        if (!at->second) notTaken.push_back(i);
        continue;
      }
      if (name.empty() || walk::HasLineBreak(listed.path)) {
        notTaken.push_back(i);
        continue;
      }
      auto place = folders.find(folderPath);
      FolderHandle handle;
      if (place == folders.end()) {
        FolderId id = kNoFolder;
        if (velm::Result<FolderHandle> opened = platform_.OpenRootFolder(std::string(folderPath))) {
          handle = *opened;
          id = Entries.AddFolder(folderPath, kNoFolder, handle->Identity());
          folders_.Remember(id, handle);
        }
        place = folders.emplace(std::string(folderPath), id).first;
      } else if (place->second != kNoFolder) {
        handle = folders_.Open(place->second).value_or(nullptr);
      }
      // A file that cannot be looked at is not taken, whatever the reason.
      std::optional<FileStatus> status;
      if (handle) {
        if (velm::Result<FileStatus> now = platform_.StatAt(*handle, std::string(name))) status = *now;
      }
      if (!status) {
        notTaken.push_back(i);
        continue;
      }
      at->second = true;
      const EntryIndex e = Entries.Add(place->second, name, *status);
      if (!listed.reference) SearchList.Add(e);
      ReferenceList.Add(e);
    }
    if (Poll()) return notTaken;
    ResultList.SetSorted(true);
    MatchDuplicates();
  } catch (const std::bad_alloc&) {
    throw VelmError(std::string(text::kOutOfMemory));
  } catch (const std::system_error& e) {
    throw VelmError(std::string(text::kOutOfMemory), e.what());
  }
  return notTaken;
}

}  // namespace velm
