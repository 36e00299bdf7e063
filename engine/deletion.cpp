// Deletion of the copies in DeleteList, in list order.
//
// Just before a copy is removed, its path must still name the file that was
// listed and compared (same identity, size and modification time), and the
// file it was found equal to must still be there unchanged. Otherwise the
// copy is not removed and the deletion counts as failed, so a file replaced
// since the comparison is never lost.
#include "engine/check_engine.h"
#include "engine/messages.h"

namespace velm {

bool CheckEngine::DeleteDuplicates() {
  const auto& items = DeleteList.Items();
  for (std::size_t i = 0; i < items.size(); ++i) {
    EntryIndex copy = items[i];
    std::string path = Entries.Path(copy);
    bool safe = platform_.StatFile(path) == Entries.Status(copy);
    if (safe && i < DeletePartners.size()) {
      EntryIndex kept = DeletePartners[i];
      safe = platform_.StatFile(Entries.Path(kept)) == Entries.Status(kept);
    }
    if (safe && platform_.RemoveFile(path)) {
      ++DeletedCount;
      continue;
    }
    host_.MessageBox(std::string(text::kDeleteFailed), path);
    host_.Terminate();
    return false;
  }
  return true;
}

}  // namespace velm
