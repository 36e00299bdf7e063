#include "engine/check_engine.h"

#include "engine/messages.h"

namespace velm {

CheckEngine::CheckEngine(Platform& platform, Host& host)
    : ReferencePath(text::kUnsetMarker), platform_(platform), host_(host) {
  WriteResult = [this](const std::vector<std::string>& paths) {
    SaveListToFile(platform_, ResultPath, paths);
  };
}

bool CheckEngine::Poll() {
  host_.ProcessMessages();
  if (!StopRequested) return false;
  host_.SetCaption(std::string(text::kProductName));
  return true;
}

void CheckEngine::RunCheck() {
  DeletedCount = 0;
  SearchList.Clear();
  ReferenceList.Clear();
  FolderQueue.clear();
  ResultList.Clear();
  DeleteList.Clear();
  DeletePartners.clear();
  Entries.Clear();
  StopRequested = false;

  std::string fileName(text::kSearchDialogFileName);
  if (!host_.ExecuteOpenDialog(std::string(text::kSearchDialogTitle), fileName)) return;
  SearchTarget = fileName;
  host_.ProcessMessages();

  host_.SetCaption(std::string(text::kSearching));
  if (Poll()) return;
  ScanSearchTree();
  if (Poll()) return;
  ScanReferenceTree();
  if (Poll()) return;

  ResultList.SetSorted(true);
  MatchDuplicates();
  if (Poll()) return;

  if (host_.DeleteOptionChecked()) {
    host_.SetCaption(std::string(text::kDeleting));
    if (!DeleteDuplicates()) return;
  }
  for (EntryIndex e : DeleteList.Items()) ResultList.Add(e);
  ResultList.SetSorted(false);
  if (Poll()) return;

  std::vector<std::string> paths;
  paths.reserve(ResultList.Count());
  for (EntryIndex e : ResultList.Items()) paths.emplace_back(Entries.Path(e));
  WriteResult(paths);

  host_.SetCaption(std::string(text::kProductName));
  std::string message;
  if (host_.DeleteOptionChecked()) {
    message = std::string(text::kCompleted) + "\n" + std::to_string(DeletedCount) +
              std::string(text::kDeletedCountSuffix);
  } else {
    message = std::string(text::kCompleted);
  }
  host_.MessageBox(message, std::string(text::kCompletionTitle));
}

}  // namespace velm
