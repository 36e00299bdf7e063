// Deletion of the copies in DeleteList, in list order.
//
// A copy is removed within its folder, opened again through its parents
// and found to be the folder that was listed; just before the removal its
// name must still be the file that was listed and compared (same identity,
// size, modification and change time), and the file it was found equal to
// must still be there unchanged. Otherwise the copy is not removed and the
// deletion counts as failed, so a file replaced or edited since the
// comparison is never lost, and no link planted on the way leads out of the
// tree.
#include "engine/check_engine.h"
#include "engine/messages.h"

namespace velm {

bool CheckEngine::DeleteDuplicates() {
  const auto& items = DeleteList.Items();
  for (std::size_t i = 0; i < items.size(); ++i) {
    EntryIndex copy = items[i];
    std::string path = Entries.Path(copy);
    int error = 0;
    RemoveOutcome outcome = RemoveOutcome::kChanged;
    std::string reason;
    FolderHandle keptFolder;
    if (i < DeletePartners.size()) {
      EntryIndex kept = DeletePartners[i];
      keptFolder = folders_.Open(Entries.FolderOf(kept), &error);
      auto now = keptFolder ? platform_.StatAt(*keptFolder, std::string(Entries.Name(kept)))
                            : std::nullopt;
      if (!now || *now != Entries.Status(kept)) {
        reason = "the file it equals, " + Entries.Path(kept) + ", changed since the comparison";
      }
    }
    if (reason.empty()) {
      FolderHandle folder = folders_.Open(Entries.FolderOf(copy), &error);
      if (folder) {
        outcome = platform_.RemoveFileAt(*folder, std::string(Entries.Name(copy)),
                                         Entries.Status(copy), &error);
      }
      if (outcome == RemoveOutcome::kRemoved) {
        ++DeletedCount;
        continue;
      }
      if (!folder || outcome == RemoveOutcome::kFailed) {
        reason = platform_.ErrorText(error);
      } else {
        reason = "the copy changed since the comparison";
      }
    }
    DeleteFailureReason = reason;
    host_.MessageBox(std::string(text::kDeleteFailed), path);
    host_.Terminate();
    return false;
  }
  return true;
}

}  // namespace velm
