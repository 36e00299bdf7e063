// The check engine: one duplicate check from the folder choice to the
// completion message, over the work lists it owns.
//
// The engine runs on the thread of its host, which it calls for the caption,
// the polls, the dialogs and the messages. The settings fields are read by
// each step when it runs, so a change made at a poll applies to later steps.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/actions.h"
#include "engine/entry.h"
#include "engine/file_limits.h"
#include "engine/folder_access.h"
#include "engine/host.h"
#include "engine/keep_rule.h"
#include "engine/work_list.h"
#include "platform/platform.h"

namespace velm {

// Where a check's result goes. Prepare runs only with the deletion on,
// before the first copy is deleted, with the very paths Write gets later:
// a destination that cannot take them raises there, so that nothing is
// deleted without its record. Write runs at the end of a completed check
// (resultPath as it is then); Discard when the check ends without a result.
// The paths are valid for the call only. A sink that writes the result
// from the engine's lists itself says so (TakesPaths false) and gets none.
class ResultSink {
 public:
  virtual ~ResultSink() = default;
  virtual bool TakesPaths() const { return true; }
  virtual void Prepare(const std::string& resultPath, std::span<const std::string_view> paths) = 0;
  virtual void Write(const std::string& resultPath, std::span<const std::string_view> paths) = 0;
  virtual void Discard() = 0;
};

// A result's paths, held in one buffer.
struct ResultPathList {
  std::unique_ptr<char[]> bytes;
  std::vector<std::string_view> paths;  // into bytes
};

// A result file's new content, written beside it before the deletions
// (Prepare) and put in place at the end (Commit): the prepared file when it
// was prepared for that path with those bytes, else written anew. Raises
// the errors of RaiseWriteFailure (work_list.h).
class PreparedFile {
 public:
  explicit PreparedFile(Platform& platform) : platform_(platform) {}
  void Prepare(const std::string& path, std::string bytes);
  void Commit(const std::string& path, const std::string& bytes);
  void Discard() { pending_.reset(); }

 private:
  Platform& platform_;
  std::unique_ptr<PendingWrite> pending_;
  std::string path_, bytes_;
};

// The list text form in a file, replaced whole (work_list.h); with
// nulEnded, every path followed by a NUL byte instead.
class ResultFile final : public ResultSink {
 public:
  explicit ResultFile(Platform& platform, bool nulEnded = false)
      : file_(platform), nulEnded_(nulEnded) {}
  void Prepare(const std::string& resultPath, std::span<const std::string_view> paths) override {
    file_.Prepare(resultPath, Bytes(paths));
  }
  void Write(const std::string& resultPath, std::span<const std::string_view> paths) override {
    file_.Commit(resultPath, Bytes(paths));
  }
  void Discard() override { file_.Discard(); }

 private:
  std::string Bytes(std::span<const std::string_view> paths) const;
  PreparedFile file_;
  bool nulEnded_;
};

// The roots of the search walks: first, then each of more, left out when
// it lies in another root (or is one given before it).
std::vector<std::string> SearchRoots(std::string_view first, const std::vector<std::string>& more);

// A file of a check over listed files (CheckListedFiles): its path, and
// whether it stands for a file of the reference tree (kept, never a copy).
struct ListedFile {
  std::string path;
  bool reference = false;
};

class CheckEngine {
 public:
  CheckEngine(Platform& platform, Host& host);
  CheckEngine(const CheckEngine&) = delete;
  CheckEngine& operator=(const CheckEngine&) = delete;

  // The check run (the start button's handler). Errors raised by the
  // platform leave it as VelmError: nothing further is deleted, no result
  // is written and no completion message is shown.
  void RunCheck();

  // The check over files named by their paths (those of an earlier
  // result) instead of a walk: each folder opened by its path once, and
  // every file that is still a regular file there taken as a candidate
  // with its status now; then the matching pass, as RunCheck has it, with
  // the listed reference files as reference-only entries. A path listed
  // twice counts once. Polls as the walk does; a stop ends it with the lists
  // as they stand. Returns, by their place in files, the files that were
  // not taken (gone, no regular file, their folder not to be opened).
  // Errors raised by the platform leave it as VelmError.
  std::vector<std::size_t> CheckListedFiles(std::span<const ListedFile> files);

  // With KeepFolders, a check that ends leaves the folders of its entry
  // table open (for acting on its result afterwards through Folders());
  // the next check, or CloseFolders, closes them.
  bool KeepFolders = false;
  FolderAccess& Folders() { return folders_; }
  void CloseFolders() { folders_.Clear(); }

  // The phases, in the order the run calls them.
  void ScanSearchTree();
  void ScanReferenceTree();
  void MatchDuplicates();
  // False after a failed deletion, when the message was shown and the end of
  // the program requested. Does Action to the copies (by default deletes
  // them) and keeps what it did in LastActions; DeletedCount is the number
  // of copies acted on.
  bool DeleteDuplicates();

  // Acts on copies a caller chose from this check's result (after the
  // matching pass, while the lists hold what it found), each with the kept
  // file it is to be left for: a copy must be of that file's set of equal
  // files, and no kept file may itself be among the copies (not possible,
  // never acted on). The checks and the actions are those of the check
  // run's (actions.h); the folders are the check's.
  ActionReport ActOn(const ActionRequest& request, std::span<const PlannedAction> plan);

  // Fields shared with the window and the settings.
  std::int32_t DeletedCount = 0;
  bool StopRequested = false;
  std::string SearchTarget;
  std::string ReferencePath;  // a folder ending in the separator, or the unset marker
  bool MaskMode = false;
  std::string ResultPath;

  // Beyond what the window offers (velm's options), each left as it is by
  // default: further folders searched with SearchTarget's (each ending in
  // the separator; one inside another, or given twice, is searched once),
  // the limits of what the walks admit, and which file of a set is kept.
  std::vector<std::string> MoreSearchFolders;
  FileLimits Limits;
  KeepRule Keep;

  // Worker threads that list, stat and read files beside the check's own
  // thread; 0 runs the whole check on its own thread alone (no thread is
  // started).
  unsigned Threads = 0;
  // With workers, the files of the first folders listed, up to this many,
  // are asked for their status right after their folder's listing (each
  // waits for the file phase with its status: 48 bytes a file), and those
  // of every folder of more than walk::kListPart entries, asked for part
  // by part while the rest of it is listed (unless this is 0). Files
  // whose status the listing itself tells (on Windows) are all taken so.
  std::size_t StatWithListing = std::size_t{1} << 18;

  // Where the result goes: by default the list text form at ResultPath
  // (ResultFile); a front end may send it elsewhere.
  std::unique_ptr<ResultSink> Result;

  // What the walks passed over, for a front end to tell: folders that could
  // not be listed (no right to, gone, replaced since they were seen), and
  // files (or folders) whose path holds a line break, which one path per
  // line cannot carry: never candidates, never listed, never deleted. The
  // counts are whole; the paths are the first kPassedOverKept of each.
  static constexpr std::size_t kPassedOverKept = 100;
  std::size_t UnlistedFolderCount = 0;
  std::vector<std::string> UnlistedFolders;
  std::size_t LineBreakPathCount = 0;
  std::vector<std::string> LineBreakPaths;

  // What the check run does to its copies when the delete option is on, and
  // whether only as a dry run (stopAtFailure is always on for it).
  ActionRequest Action;
  // What the last DeleteDuplicates or ActOn did, copy by copy.
  ActionReport LastActions;

  // Why the last deletion failed (the kept file or the copy changed since
  // the comparison, or the system's error text); for a front end's log line.
  std::string DeleteFailureReason;

  // The work lists.
  EntryTable Entries;
  EntryList SearchList{Entries};
  EntryList ReferenceList{Entries};
  EntryList DeleteList{Entries};
  EntryList ResultList{Entries};
  std::vector<std::string> FolderQueue;  // the folders of the last walk
  std::vector<std::string> MaskList;

  // For every DeleteList item, the entry it was found equal to (same index).
  std::vector<EntryIndex> DeletePartners;

 private:
  // Each entry's set of equal files in this check's result, as ActOn
  // finds it the first time (for a caller that acts a part at a time);
  // emptied with the check.
  std::vector<std::uint32_t> setOfEntry_;
  // A poll: events through, then the stop test. True when the step must end.
  bool Poll();
  void RunSteps();
  // Empties the lists, the table and what the walks passed over; closes
  // every folder.
  void ClearCheck();
  // The actions of plan in order; a refused one (set) is not possible, for
  // that reason, and never tried.
  ActionReport RunActions(const ActionRequest& request, std::span<const PlannedAction> plan,
                          std::span<const std::optional<std::string>> refused);
  // The result's entries as it will be written: every entry of ResultList
  // and DeleteList once, in the order of the sorted list; and their paths.
  std::vector<EntryIndex> ResultOrder() const;
  ResultPathList ResultPaths(const std::vector<EntryIndex>& order) const;
  // About what the result's lists and paths take, in bytes (rather more).
  std::size_t ResultMemoryEstimate() const;
  void Walk(const std::string& root, EntryList& target, std::string_view folderPrefix,
            std::string_view filePrefix, bool isReference);

  Platform& platform_;
  Host& host_;
  FolderAccess folders_;
};

}  // namespace velm
