// What is done to the copies a check found: each deleted, moved to the
// trash, replaced by a hard link to the file it equals, or made to share
// that file's data through the file system (a reflink); or, in a dry run,
// only what would be done.
//
// One call acts on a list of planned actions, a copy's name and the kept
// file it equals, in list order. Just before each action the copy and the
// kept file are checked through their folders, opened again through their
// parents and found to be the folders that were listed: each name must
// still be the file that was listed and compared (identity, size,
// modification and change time, link count). A copy that changed, or whose
// kept file changed, is skipped, never acted on. No path is resolved from
// the root again, so no link planted on the way leads out of the tree.
//
// Names of one file are one file. A copy with several names has each name
// acted on, and what acting on one did to the others (one link fewer, a new
// change time) is the only change they may show. A name that is the kept
// file itself is never acted on.
//
// What each kind does and leaves:
// - kDelete: the name is removed.
// - kTrash: the name is moved into the trash of its own file system (on
//   Linux the freedesktop.org trash, with its .trashinfo written first; on
//   Windows the Recycle Bin). A file is never copied to another file
//   system: where its file system has no trash that can be used, that copy
//   is not possible, and this is known before the first action.
// - kLink: a hard link to the kept file is made under a new name in the
//   copy's folder and renamed over the copy after the copy is checked once
//   more, so the copy's name is never missing; the name then shares the
//   kept file's owner, mode and times. Across file systems, or where the
//   file system has no hard links, not possible: the copy is left.
// - kReflink: the copy's data is shared with the kept file's by the file
//   system, which compares the bytes itself first (FIDEDUPERANGE); the copy
//   keeps its own name, owner, mode and times. Where the file system cannot
//   share data, not possible: nothing changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/entry.h"

namespace velm {

enum class ActionKind { kDelete, kTrash, kLink, kReflink };

// A copy's name and the kept file it was found equal to: entries of the
// check's table, with the statuses they were compared with.
struct PlannedAction {
  EntryIndex copy = 0;
  EntryIndex kept = 0;
};

enum class ActionOutcome {
  kNotReached,   // not acted on: the actions stopped before it (a failure)
  kDone,         // done
  kWouldDo,      // a dry run: the checks passed, and this would be done
  kChanged,      // skipped: the copy or its kept file changed since the check
  kFailed,       // the system refused (reason: its text)
  kNotPossible,  // cannot be done here: another file system, no hard links,
                 // no shared data, no trash, the kept file is itself a copy to go
};

struct ActionResult {
  ActionOutcome outcome = ActionOutcome::kNotReached;
  // Why, for kChanged, kFailed and kNotPossible: the copy or the kept file
  // changed since the comparison, or the system's text.
  std::string reason;
};

struct ActionRequest {
  ActionKind kind = ActionKind::kDelete;
  // Check everything, change nothing: kWouldDo for what would be done.
  bool dryRun = false;
  // A copy that changed or failed stops the actions: the later ones stay
  // kNotReached (the check run's rule). Otherwise the next goes on. A copy
  // that is not possible never stops them.
  bool stopAtFailure = true;
};

struct ActionReport {
  std::vector<PlannedAction> actions;  // what was planned
  std::vector<ActionResult> results;   // one for each planned action, same index
  std::size_t done = 0;                // kDone (or kWouldDo in a dry run)
  std::size_t notDone = 0;             // kChanged, kFailed, kNotPossible
  // The file systems' free space after the actions less before, summed over
  // the file systems of the copies: what the system says was freed (a
  // deletion elsewhere at the same time counts too). Nothing when the
  // system could not tell, or in a dry run.
  std::optional<std::int64_t> freedBytes;
  // The index of the first action that stopped the rest, if any.
  std::optional<std::size_t> stoppedAt;
};

// The word a result shows for what was done (or would be, or was not) to
// a copy: "deleted", "trashed", "linked", "reflinked"; "would_delete" and
// the like in a dry run; "skipped" (changed), "failed", "not_possible",
// "none" (not reached).
std::string_view ActionWord(ActionKind kind, ActionOutcome outcome);

// The option's own name of a kind: "delete", "trash", "link", "reflink".
std::string_view ActionName(ActionKind kind);

}  // namespace velm
