// Deletion of the copies in DeleteList, in list order.
//
// A copy is removed within its folder, opened again through its parents
// and found to be the folder that was listed; just before the removal its
// name must still be the file that was listed and compared (same identity,
// size, modification and change time, link count), and the file it was
// found equal to must still be there unchanged. Otherwise the copy is not
// removed and the deletion counts as failed, so a file replaced or edited
// since the comparison is never lost, and no link planted on the way leads
// out of the tree.
//
// A copy with several names has them one after another in the list. Once
// one of them is removed, the others differ from what was listed by what
// that removal did: one link fewer for each name removed, and the change
// time it set. That difference alone is allowed; any other still stops
// the deletion.
#include <algorithm>

#include "engine/check_engine.h"
#include "engine/messages.h"

namespace velm {
namespace {

// What the names of one copy removed so far did to the others.
struct RemovedNames {
  std::vector<FileIdentity> removed;  // as each was listed

  // The status a further name of the file may have now, after the removals
  // of ours and nothing else: its status now when that is so.
  std::optional<FileStatus> Expected(const FileStatus& listed, const FileStatus& now) const {
    if (listed.links >= kManyLinks) return std::nullopt;  // a count that cannot tell
    if (now.identity != listed.identity || now.size != listed.size ||
        now.mtimeNs != listed.mtimeNs || now.links > listed.links) {
      return std::nullopt;
    }
    // A name removed through another view of the file (an overlay) may
    // have left this one's count as it was.
    const auto same =
        static_cast<std::uint32_t>(std::count(removed.begin(), removed.end(), listed.identity));
    const std::uint32_t drop = listed.links - now.links;
    if (drop < same || drop > removed.size()) return std::nullopt;
    if (drop == 0 && now.ctimeNs != listed.ctimeNs) return std::nullopt;
    return now;
  }
};

}  // namespace

bool CheckEngine::DeleteDuplicates() {
  const auto& items = DeleteList.Items();
  RemovedNames names;  // of the copy the last items were names of
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!host_.ResultStillWanted()) {
      // Ends as a stop does, at the run's next poll: no result, nothing undone.
      StopRequested = true;
      return true;
    }
    const EntryIndex copy = items[i];
    const FileStatus listed = Entries.Status(copy);
    if (i == 0 || !SameFile(Entries.Status(items[i - 1]), listed)) names = RemovedNames{};
    std::string reason;
    if (i < DeletePartners.size()) {
      const EntryIndex kept = DeletePartners[i];
      velm::Result<FolderHandle> keptFolder = folders_.Open(Entries.FolderOf(kept));
      velm::Result<FileStatus> now =
          keptFolder ? platform_.StatAt(**keptFolder, std::string(Entries.Name(kept)))
                     : velm::Result<FileStatus>(keptFolder.error());
      if (!now && now.error().kind != ErrorKind::kMissing) {
        reason = "the file it equals, " + Entries.Path(kept) + ", could not be checked (" +
                 platform_.Reason(now.error()) + ")";
      } else if (!now || *now != Entries.Status(kept)) {
        reason = "the file it equals, " + Entries.Path(kept) + ", changed since the comparison";
      }
    }
    velm::Result<void> removed = Error::Replaced();  // not tried when reason is set
    bool folderOpened = false;
    if (reason.empty()) {
      velm::Result<FolderHandle> folder = folders_.Open(Entries.FolderOf(copy));
      if (!folder) {
        removed = folder.error();
      } else {
        folderOpened = true;
        const std::string name(Entries.Name(copy));
        FileStatus expected = listed;
        bool gone = false;  // went with a name of the file removed before it
        if (!names.removed.empty()) {
          if (auto now = platform_.StatAt(**folder, name)) {
            if (auto allowed = names.Expected(listed, *now)) expected = *allowed;
          } else {
            // A view of the file (an overlay of its folder) may go with the
            // file itself; a name of the very file never does.
            gone = now.error().kind == ErrorKind::kMissing &&
                   std::any_of(names.removed.begin(), names.removed.end(),
                               [&](const FileIdentity& r) { return r != listed.identity; });
          }
        }
        removed = gone ? velm::Result<void>() : platform_.RemoveFileAt(**folder, name, expected);
      }
    }
    if (removed) {
      names.removed.push_back(listed.identity);
      ++DeletedCount;
      continue;
    }
    if (reason.empty()) {
      // The folder on the way, or the system's refusal, tells why; a name
      // that no longer is the compared file is a changed copy.
      reason = folderOpened && removed.error().kind == ErrorKind::kReplaced
                   ? "the copy changed since the comparison"
                   : platform_.Reason(removed.error());
    }
    DeleteFailureReason = reason;
    host_.MessageBox(std::string(text::kDeleteFailed), Entries.Path(copy));
    host_.Terminate();
    return false;
  }
  return true;
}

}  // namespace velm
