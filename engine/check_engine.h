// The check engine: one duplicate check from the folder choice to the
// completion message, over the work lists it owns.
//
// The engine runs on the thread of its host, which it calls for the caption,
// the polls, the dialogs and the messages. The settings fields are read by
// each step when it runs, so a change made at a poll applies to later steps.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/entry.h"
#include "engine/host.h"
#include "engine/platform.h"
#include "engine/work_list.h"

namespace velm {

class CheckEngine {
 public:
  CheckEngine(Platform& platform, Host& host);
  CheckEngine(const CheckEngine&) = delete;
  CheckEngine& operator=(const CheckEngine&) = delete;

  // The check run (the start button's handler). Errors raised by the
  // platform leave it as VelmError: nothing further is deleted, no result
  // is written and no completion message is shown.
  void RunCheck();

  // The phases, in the order the run calls them.
  void ScanSearchTree();
  void ScanReferenceTree();
  void MatchDuplicates();
  // False after a failed deletion, when the message was shown and the end of
  // the program requested.
  bool DeleteDuplicates();

  // Fields shared with the window and the settings.
  std::int32_t DeletedCount = 0;
  bool StopRequested = false;
  std::string SearchTarget;
  std::string ReferencePath;  // a folder ending in the separator, or the unset marker
  bool MaskMode = false;
  std::string ResultPath;

  // Worker threads that read files for the matching pass; 0 reads on the
  // check's own thread.
  unsigned Threads = 0;

  // Writes the result (plain paths, in order). By default the list text
  // form at ResultPath; a front end may send it elsewhere.
  std::function<void(const std::vector<std::string>& paths)> WriteResult;

  // The work lists.
  EntryTable Entries;
  EntryList SearchList{Entries};
  EntryList ReferenceList{Entries};
  EntryList DeleteList{Entries};
  EntryList ResultList{Entries};
  std::vector<std::string> FolderQueue;
  std::vector<std::string> MaskList;

  // For every DeleteList item, the entry it was found equal to (same index).
  std::vector<EntryIndex> DeletePartners;

 private:
  // A poll: events through, then the stop test. True when the step must end.
  bool Poll();
  void Walk(const std::string& root, EntryList& target, std::string_view folderPrefix,
            std::string_view filePrefix, bool isReference);

  Platform& platform_;
  Host& host_;
};

}  // namespace velm
