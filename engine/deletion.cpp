// The check run's action on its copies, in DeleteList order: each deleted
// (or, as the run was asked, trashed, linked or reflinked; or only looked
// at, in a dry run) through CheckEngine::RunActions (actions.cpp), which
// checks the copy and the file it equals just before each.
//
// The first copy that changed since the comparison, or that the system
// would not let go, ends the deletion: its message is shown and the end of
// the program requested, and no later copy is touched. A copy that cannot
// be acted on here (another file system, no trash, no shared data) is left
// and told, and the next one goes on.
#include <unordered_map>

#include "engine/check_engine.h"
#include "engine/messages.h"

namespace velm {

bool CheckEngine::DeleteDuplicates() {
  const auto& items = DeleteList.Items();
  std::vector<PlannedAction> plan(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) plan[i] = {items[i], DeletePartners.at(i)};
  if (Action.kind != ActionKind::kDelete) {
    // A copy is found equal to the member of its set just before it, which
    // may be a copy too. A deleted copy may be checked against it (it goes
    // later); a link or shared data must be the kept file's: the end of
    // the chain.
    std::unordered_map<EntryIndex, EntryIndex> partnerOf;
    for (const PlannedAction& a : plan) partnerOf.emplace(a.copy, a.kept);
    for (PlannedAction& a : plan) {
      for (auto it = partnerOf.find(a.kept); it != partnerOf.end(); it = partnerOf.find(a.kept)) {
        a.kept = it->second;
      }
    }
  }
  ActionRequest request = Action;
  request.stopAtFailure = true;
  LastActions = RunActions(request, plan, {});
  DeletedCount = request.dryRun ? 0 : static_cast<std::int32_t>(LastActions.done);
  if (!LastActions.stoppedAt) return true;
  const std::size_t at = *LastActions.stoppedAt;
  DeleteFailureReason = LastActions.results[at].reason;
  host_.MessageBox(std::string(text::kDeleteFailed), Entries.Path(items[at]));
  host_.Terminate();
  return false;
}

}  // namespace velm
