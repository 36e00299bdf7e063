// The actions on the copies, each checked just before it is done.
#include "engine/actions.h"

#include <algorithm>
#include <map>

#include "engine/check_engine.h"
#include "engine/result_groups.h"

namespace velm {

std::string_view ActionName(ActionKind kind) {
  switch (kind) {
    case ActionKind::kDelete:
      return "delete";
    case ActionKind::kTrash:
      return "trash";
    case ActionKind::kLink:
      return "link";
    case ActionKind::kReflink:
      return "reflink";
  }
  return "";
}

std::string_view ActionWord(ActionKind kind, ActionOutcome outcome) {
  switch (outcome) {
    case ActionOutcome::kNotReached:
      return "none";
    case ActionOutcome::kChanged:
      return "skipped";
    case ActionOutcome::kFailed:
      return "failed";
    case ActionOutcome::kNotPossible:
      return "not_possible";
    case ActionOutcome::kWouldDo:
      switch (kind) {
        case ActionKind::kDelete:
          return "would_delete";
        case ActionKind::kTrash:
          return "would_trash";
        case ActionKind::kLink:
          return "would_link";
        case ActionKind::kReflink:
          return "would_reflink";
      }
      break;
    case ActionOutcome::kDone:
      switch (kind) {
        case ActionKind::kDelete:
          return "deleted";
        case ActionKind::kTrash:
          return "trashed";
        case ActionKind::kLink:
          return "linked";
        case ActionKind::kReflink:
          return "reflinked";
      }
      break;
  }
  return "";
}

namespace {

// What the actions on the names of one copy so far did to the others.
struct ActedNames {
  std::vector<FileIdentity> gone;  // names removed or moved away, as each was listed
  bool countDrops = true;          // each name gone takes a link from the file

  // The status a further name of the file may have now, after the actions
  // of ours and nothing else: its status now when that is so.
  std::optional<FileStatus> Expected(const FileStatus& listed, const FileStatus& now) const {
    if (listed.links >= kManyLinks) return std::nullopt;  // a count that cannot tell
    if (now.identity != listed.identity || now.size != listed.size ||
        now.mtimeNs != listed.mtimeNs || now.links > listed.links) {
      return std::nullopt;
    }
    if (!countDrops) return now.links == listed.links ? std::optional(now) : std::nullopt;
    // A name removed through another view of the file (an overlay) may
    // have left this one's count as it was.
    const auto same =
        static_cast<std::uint32_t>(std::count(gone.begin(), gone.end(), listed.identity));
    const std::uint32_t drop = listed.links - now.links;
    if (drop < same || drop > gone.size()) return std::nullopt;
    if (drop == 0 && now.ctimeNs != listed.ctimeNs) return std::nullopt;
    return now;
  }
};

}  // namespace

ActionReport CheckEngine::ActOn(const ActionRequest& request, std::span<const PlannedAction> plan) {
  // A caller's choice: each copy must be of the set of its kept file, and
  // no kept file may itself be among the copies to go.
  if (setOfEntry_.size() != Entries.Count()) {
    setOfEntry_.assign(Entries.Count(), 0xFFFFFFFFu);
    const std::vector<ResultSet> sets = ResultGroups(*this);
    for (std::size_t s = 0; s < sets.size(); ++s) {
      for (const ResultMember& m : sets[s].members) {
        setOfEntry_[m.entry] = static_cast<std::uint32_t>(s);
      }
    }
  }
  const std::vector<std::uint32_t>& setOf = setOfEntry_;
  // The files to go, in inode order: names of one file have one inode
  // (SameFile), so each kept file is looked for among those of its own.
  const auto byInode = [](const FileStatus& x, const FileStatus& y) {
    return x.identity.inode < y.identity.inode;
  };
  std::vector<FileStatus> going;
  for (const PlannedAction& a : plan) {
    if (a.copy < Entries.Count()) going.push_back(Entries.Status(a.copy));
  }
  std::sort(going.begin(), going.end(), byInode);
  const auto goes = [&](const FileStatus& kept) {
    const auto [from, to] = std::equal_range(going.begin(), going.end(), kept, byInode);
    return std::any_of(from, to, [&](const FileStatus& s) { return SameFile(s, kept); });
  };
  std::vector<std::optional<std::string>> refused(plan.size());
  for (std::size_t i = 0; i < plan.size(); ++i) {
    const PlannedAction& a = plan[i];
    if (a.copy >= Entries.Count() || a.kept >= Entries.Count() || setOf[a.copy] == 0xFFFFFFFFu ||
        setOf[a.copy] != setOf[a.kept]) {
      refused[i] = "it was not found equal to the file it is to be kept for";
    } else if (goes(Entries.Status(a.kept))) {
      refused[i] = "the file it equals, " + Entries.Path(a.kept) + ", is itself to go";
    }
  }
  return RunActions(request, plan, refused);
}

ActionReport CheckEngine::RunActions(const ActionRequest& request,
                                     std::span<const PlannedAction> plan,
                                     std::span<const std::optional<std::string>> refused) {
  ActionReport report;
  report.actions.assign(plan.begin(), plan.end());
  report.results.resize(plan.size());
  // The kept files' statuses as our own actions left them (a link adds a
  // name to the kept file), by identity.
  std::map<FileIdentity, FileStatus> keptNow;
  ActedNames names;  // of the copy the last actions were names of
  names.countDrops = request.kind != ActionKind::kTrash;

  // Before the first action: the trash of each copy's file system, and the
  // free space of each.
  std::map<std::uint64_t, velm::Result<std::shared_ptr<TrashCan>>> trashOf;
  std::map<std::uint64_t, std::pair<FolderId, std::optional<std::uint64_t>>> freeBefore;
  const bool measure = !request.dryRun && request.kind != ActionKind::kDelete;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    if (i < refused.size() && refused[i]) continue;
    const EntryIndex copy = plan[i].copy;
    const std::uint64_t device = Entries.Status(copy).identity.device;
    const bool needTrash = request.kind == ActionKind::kTrash && !trashOf.contains(device);
    const bool needFree = measure && !freeBefore.contains(device);
    if (!needTrash && !needFree) continue;
    velm::Result<FolderHandle> folder = folders_.Open(Entries.FolderOf(copy));
    if (!folder) continue;  // the action itself tells
    if (needTrash) {
      trashOf.emplace(
          device, platform_.TrashFor(**folder, std::string(Entries.Folder(copy)), !request.dryRun));
    }
    if (needFree) {
      auto free = platform_.FreeSpace(**folder);
      freeBefore.emplace(device,
                         std::pair(Entries.FolderOf(copy),
                                   free ? std::optional<std::uint64_t>(*free) : std::nullopt));
    }
  }
  // What a platform error means for the copy.
  // acrossDevices: the copy and the file it equals lie on two file systems.
  const auto outcomeOf = [&](const Error& e, bool acrossDevices = false) -> ActionResult {
    switch (e.kind) {
      case ErrorKind::kReplaced:
      case ErrorKind::kMissing:
        return {ActionOutcome::kChanged, "the copy changed since the comparison"};
      case ErrorKind::kUnsupported: {
        std::string why;
        if (request.kind == ActionKind::kTrash) {
          why = "no trash on its file system can be used";
        } else if (acrossDevices) {
          why = "the file it equals is on another file system";
        } else if (request.kind == ActionKind::kLink) {
          why = "its file system cannot make a hard link here";
        } else {
          why = "its file system cannot share data between the two";
        }
        if (e.code != 0 && !acrossDevices) why += " (" + platform_.ErrorText(e.code) + ")";
        return {ActionOutcome::kNotPossible, why};
      }
      default:
        return {ActionOutcome::kFailed, platform_.Reason(e)};
    }
  };
  for (std::size_t i = 0; i < plan.size(); ++i) {
    ActionResult& result = report.results[i];
    if (!host_.ResultStillWanted()) {
      // Whoever the result is for has gone: nothing further is changed, and
      // the check ends as at a stop, at the run's next poll.
      StopRequested = true;
      break;
    }
    if (i < refused.size() && refused[i]) {
      result = {ActionOutcome::kNotPossible, *refused[i]};
      ++report.notDone;
      continue;
    }
    const EntryIndex copy = plan[i].copy, kept = plan[i].kept;
    const FileStatus listed = Entries.Status(copy);
    if (i == 0 || !SameFile(Entries.Status(plan[i - 1].copy), listed)) {
      names.gone.clear();
    }
    const auto done = [&](ActionOutcome outcome, std::string reason = {}) {
      result = {outcome, std::move(reason)};
      if (outcome == ActionOutcome::kDone || outcome == ActionOutcome::kWouldDo) {
        ++report.done;
      } else {
        ++report.notDone;
      }
    };
    if (SameFile(listed, Entries.Status(kept))) {
      done(ActionOutcome::kNotPossible, "it is the file it would be kept for");
      continue;
    }

    // The kept file, as the comparison (and our own links since) left it.
    const FileStatus keptListed = Entries.Status(kept);
    auto keptIt = keptNow.find(keptListed.identity);
    const FileStatus keptExpected = keptIt != keptNow.end() ? keptIt->second : keptListed;
    velm::Result<FolderHandle> keptFolder = folders_.Open(Entries.FolderOf(kept));
    velm::Result<FileStatus> keptStatus =
        keptFolder ? platform_.StatAt(**keptFolder, std::string(Entries.Name(kept)))
                   : velm::Result<FileStatus>(keptFolder.error());
    if (!keptStatus && keptStatus.error().kind != ErrorKind::kMissing) {
      done(ActionOutcome::kFailed, "the file it equals, " + Entries.Path(kept) +
                                       ", could not be checked (" +
                                       platform_.Reason(keptStatus.error()) + ")");
    } else if (!keptStatus || *keptStatus != keptExpected) {
      done(ActionOutcome::kChanged,
           "the file it equals, " + Entries.Path(kept) + ", changed since the comparison");
    }
    if (result.outcome != ActionOutcome::kNotReached) {
      if (request.stopAtFailure) {
        report.stoppedAt = i;
        break;
      }
      continue;
    }

    // The copy's folder, and what its name may be now.
    velm::Result<FolderHandle> folder = folders_.Open(Entries.FolderOf(copy));
    if (!folder) {
      done(ActionOutcome::kFailed, platform_.Reason(folder.error()));
    } else {
      const std::string name(Entries.Name(copy));
      FileStatus expected = listed;
      bool gone = false;  // went with a name of the file acted on before it
      if (!names.gone.empty()) {
        if (auto now = platform_.StatAt(**folder, name)) {
          if (auto allowed = names.Expected(listed, *now)) expected = *allowed;
        } else if (request.kind == ActionKind::kDelete) {
          // A view of the file (an overlay of its folder) may go with the
          // file itself; a name of the very file never does.
          gone = now.error().kind == ErrorKind::kMissing &&
                 std::any_of(names.gone.begin(), names.gone.end(),
                             [&](const FileIdentity& r) { return r != listed.identity; });
        }
      }
      if (gone) {
        done(request.dryRun ? ActionOutcome::kWouldDo : ActionOutcome::kDone);
      } else if (request.kind == ActionKind::kTrash && !trashOf.at(listed.identity.device).ok() &&
                 !(request.dryRun &&
                   trashOf.at(listed.identity.device).error().kind == ErrorKind::kMissing)) {
        // A dry run that would make the trash first passes.
        const ActionResult r = outcomeOf(trashOf.at(listed.identity.device).error());
        done(r.outcome == ActionOutcome::kChanged ? ActionOutcome::kNotPossible : r.outcome,
             r.reason);
      } else if (request.dryRun) {
        auto now = platform_.StatAt(**folder, name);
        if (!now && now.error().kind != ErrorKind::kMissing) {
          done(ActionOutcome::kFailed, platform_.Reason(now.error()));
        } else if (!now || *now != expected) {
          done(ActionOutcome::kChanged, "the copy changed since the comparison");
        } else {
          done(ActionOutcome::kWouldDo);
        }
      } else {
        switch (request.kind) {
          case ActionKind::kDelete: {
            auto removed = platform_.RemoveFileAt(**folder, name, expected);
            if (removed) {
              done(ActionOutcome::kDone);
            } else if (removed.error().kind == ErrorKind::kReplaced) {
              done(ActionOutcome::kChanged, "the copy changed since the comparison");
            } else {
              done(ActionOutcome::kFailed, platform_.Reason(removed.error()));
            }
            break;
          }
          case ActionKind::kTrash: {
            auto moved = platform_.TrashAt(**folder, name, Entries.Path(copy), expected,
                                           **trashOf.at(listed.identity.device));
            if (moved) {
              done(ActionOutcome::kDone);
            } else {
              const ActionResult r = outcomeOf(moved.error());
              done(r.outcome, r.reason);
            }
            break;
          }
          case ActionKind::kLink: {
            auto linked = platform_.LinkOver(**folder, name, expected, **keptFolder,
                                             std::string(Entries.Name(kept)), keptExpected);
            if (linked) {
              keptNow[keptListed.identity] = *linked;
              done(ActionOutcome::kDone);
            } else {
              const ActionResult r =
                  outcomeOf(linked.error(), listed.identity.device != keptListed.identity.device);
              done(r.outcome, r.reason);
            }
            break;
          }
          case ActionKind::kReflink: {
            auto shared = platform_.ShareData(**folder, name, expected, **keptFolder,
                                              std::string(Entries.Name(kept)), keptExpected);
            if (shared) {
              done(ActionOutcome::kDone);
            } else {
              const ActionResult r =
                  outcomeOf(shared.error(), listed.identity.device != keptListed.identity.device);
              done(r.outcome, r.reason);
            }
            break;
          }
        }
      }
    }
    if (result.outcome == ActionOutcome::kDone || result.outcome == ActionOutcome::kWouldDo) {
      if (request.kind != ActionKind::kReflink) names.gone.push_back(listed.identity);
      continue;
    }
    if (result.outcome != ActionOutcome::kNotPossible && request.stopAtFailure) {
      report.stoppedAt = i;
      break;
    }
  }
  // What the file systems say was freed.
  if (measure && !freeBefore.empty()) {
    std::int64_t freed = 0;
    bool told = true;
    for (const auto& [device, before] : freeBefore) {
      velm::Result<FolderHandle> folder = folders_.Open(before.first);
      auto after =
          folder ? platform_.FreeSpace(**folder) : velm::Result<std::uint64_t>(folder.error());
      if (!before.second || !after) {
        told = false;
        break;
      }
      freed += static_cast<std::int64_t>(*after) - static_cast<std::int64_t>(*before.second);
    }
    if (told) report.freedBytes = freed;
  }
  return report;
}

}  // namespace velm
