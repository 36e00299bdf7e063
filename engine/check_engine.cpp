#include "engine/check_engine.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "base/kept_threads.h"
#include "base/run_parts.h"
#include "engine/error.h"
#include "engine/messages.h"
#include "platform/path_rules.h"

namespace velm {

std::string ResultFile::Bytes(std::span<const std::string_view> paths) const {
  return nulEnded_ ? ListFileBytes(paths, std::string_view("\0", 1)) : ListFileBytes(paths);
}

void PreparedFile::Prepare(const std::string& path, std::string bytes) {
  pending_.reset();
  Result<std::unique_ptr<PendingWrite>> prepared = platform_.PrepareReplace(path, bytes);
  if (!prepared) RaiseWriteFailure(prepared.error(), path, platform_);
  pending_ = std::move(*prepared);
  path_ = path;
  bytes_ = std::move(bytes);
}

void PreparedFile::Commit(const std::string& path, const std::string& bytes) {
  std::unique_ptr<PendingWrite> pending = std::move(pending_);
  if (!pending || path_ != path || bytes_ != bytes) {
    // Nothing prepared, another file named since, or another content.
    Result<std::unique_ptr<PendingWrite>> prepared = platform_.PrepareReplace(path, bytes);
    if (!prepared) RaiseWriteFailure(prepared.error(), path, platform_);
    pending = std::move(*prepared);
  }
  std::string().swap(bytes_);
  if (Result<void> committed = pending->Commit(); !committed) {
    RaiseWriteFailure(committed.error(), path, platform_);
  }
}

CheckEngine::CheckEngine(Platform& platform, Host& host)
    : ReferencePath(text::kUnsetMarker),
      Result(std::make_unique<ResultFile>(platform)),
      platform_(platform),
      host_(host),
      // Folders kept open between uses: a quarter of what the process may open.
      folders_(platform, Entries, std::clamp<std::size_t>(platform.OpenFileLimit() / 4, 4, 16384)) {
}

bool CheckEngine::Poll() {
  host_.ProcessMessages();
  if (!StopRequested) return false;
  host_.SetCaption(std::string(text::kProductName));
  return true;
}

std::vector<EntryIndex> CheckEngine::ResultOrder() const {
  // Every entry of ResultList and DeleteList is an entry of ReferenceList,
  // which holds no two equal entries and is in the very order the sorted
  // ResultList keeps: the result is ReferenceList's order, filtered.
  std::vector<bool> listed(Entries.Count(), false);
  ResultList.ForEachHeld([&](EntryIndex e) { listed[e] = true; });
  DeleteList.ForEachHeld([&](EntryIndex e) { listed[e] = true; });
  std::vector<EntryIndex> order;
  for (EntryIndex e : ReferenceList.Items()) {
    if (listed[e]) order.push_back(e);
  }
  return order;
}

std::size_t CheckEngine::ResultMemoryEstimate() const {
  // For each entry listed: its place in the order and in the result list,
  // its path and the path's view; for each entry, a mark. The paths are
  // taken as long as the table's on average, twice over.
  std::size_t listed = 0;
  ResultList.ForEachHeld([&](EntryIndex) { ++listed; });
  DeleteList.ForEachHeld([&](EntryIndex) { ++listed; });
  const std::size_t entries = std::max<std::size_t>(Entries.Count(), 1);
  std::size_t folderBytes = 0;
  for (FolderId f = 0; f < Entries.FolderCount(); ++f) {
    folderBytes += Entries.FolderAt(f).path.size();
  }
  const std::size_t path = 2 * (Entries.NameBytes() / entries +
                                folderBytes / std::max<std::size_t>(Entries.FolderCount(), 1));
  return listed * (2 * sizeof(EntryIndex) + sizeof(std::string_view) + path) + entries / 8;
}

ResultPathList CheckEngine::ResultPaths(const std::vector<EntryIndex>& order) const {
  // A long result's paths are put together on several threads (each path
  // is a few reads from all over the table), into one buffer: first the
  // length of each part's paths, then the paths at their places. A shorter
  // one takes this thread about a millisecond, less than waking others.
  constexpr std::size_t kPerPart = 2048, kSharedFrom = 16384;
  const std::size_t parts =
      order.size() < kSharedFrom
          ? 1
          : std::clamp<std::size_t>(order.size() / kPerPart, 1, std::max(Threads, 1u));
  auto from = [&](std::size_t p) { return order.size() * p / parts; };
  std::vector<std::size_t> at(parts + 1, 0);
  RunParts(parts, [&](std::size_t p) {
    std::size_t bytes = 0;
    for (std::size_t i = from(p); i < from(p + 1); ++i) {
      bytes += Entries.Folder(order[i]).size() + Entries.Name(order[i]).size();
    }
    at[p + 1] = bytes;
  });
  for (std::size_t p = 0; p < parts; ++p) at[p + 1] += at[p];
  ResultPathList list;
  list.bytes = std::make_unique_for_overwrite<char[]>(at[parts]);
  list.paths.resize(order.size());
  RunParts(parts, [&](std::size_t p) {
    char* out = list.bytes.get() + at[p];
    for (std::size_t i = from(p); i < from(p + 1); ++i) {
      const std::string_view folder = Entries.Folder(order[i]), name = Entries.Name(order[i]);
      std::copy(folder.begin(), folder.end(), out);
      std::copy(name.begin(), name.end(), out + folder.size());
      list.paths[i] = std::string_view(out, folder.size() + name.size());
      out += folder.size() + name.size();
    }
  });
  return list;
}

void CheckEngine::RunCheck() {
  // Whatever ends the check, no folder stays open and nothing prepared for
  // the result file is left behind.
  struct Cleanup {
    CheckEngine& engine;
    ~Cleanup() {
      if (engine.Result) engine.Result->Discard();
      if (!engine.KeepFolders) engine.folders_.Clear(std::max(engine.Threads, 1u));
    }
  } cleanup{*this};
  try {
    RunSteps();
  } catch (const std::bad_alloc&) {
    throw VelmError(std::string(text::kOutOfMemory));
  } catch (const std::system_error& e) {
    // Threads (and their locks) that the system cannot give.
    throw VelmError(std::string(text::kOutOfMemory), e.what());
  }
}

void CheckEngine::ClearCheck() {
  DeletedCount = 0;
  SearchList.Clear();
  ReferenceList.Clear();
  FolderQueue.clear();
  ResultList.Clear();
  DeleteList.Clear();
  DeletePartners.clear();
  folders_.Clear(std::max(Threads, 1u));
  Entries.Clear();
  UnlistedFolderCount = 0;
  UnlistedFolders.clear();
  LineBreakPathCount = 0;
  LineBreakPaths.clear();
  DeleteFailureReason.clear();
  LastActions = ActionReport{};
  setOfEntry_.clear();
  for (EntryList* list : {&SearchList, &ReferenceList, &ResultList}) list->SetSortThreads(Threads);
}

void CheckEngine::RunSteps() {
  ClearCheck();
  folders_.PinRoots(true);
  StopRequested = false;
  // What an earlier check that was killed left prepared beside the result
  // file goes now.
  if (!ResultPath.empty()) platform_.RemoveLeftovers(ResultPath);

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
  if (!StopRequested) ApplyKeepRule(*this);
  // What the readers took is given back only when the result's lists and
  // paths may take an eighth of what the process holds or more: they raise
  // it by no more than they take (less, as they take much of it from what
  // the readers let go), and giving memory back stops every processor the
  // threads ran on, for each range given.
  if (ResultMemoryEstimate() * 8 >= platform_.HeldMemory()) platform_.ReturnFreeMemory();
  if (Poll()) return;

  if (host_.DeleteOptionChecked()) {
    host_.SetCaption(std::string(text::kDeleting));
    // The record of what is deleted is written before the first deletion:
    // a result file that cannot be written ends the check here.
    ResultPathList paths;
    if (Result->TakesPaths()) paths = ResultPaths(ResultOrder());
    Result->Prepare(ResultPath, paths.paths);
    if (!DeleteDuplicates()) return;
  }
  // Every DeleteList entry added to the sorted ResultList (one already there
  // stays once), and the list made unsorted: its order as it stands.
  std::vector<EntryIndex> order = ResultOrder();
  ResultList.Clear();
  ResultList.SetSorted(false);
  for (EntryIndex e : order) ResultList.Add(e);
  if (Poll()) return;

  // No folder is needed any more: they are closed while the result is
  // written (with no thread to spare, when the check ends), and are all
  // closed before the host's events go through again.
  TaskGroup closing;
  if (Threads > 0 && !KeepFolders) {
    try {
      closing.Run([this] { folders_.Clear(Threads); });
    } catch (...) {
    }
  }
  {
    ResultPathList paths;
    if (Result->TakesPaths()) paths = ResultPaths(ResultList.Items());
    Result->Write(ResultPath, paths.paths);
  }
  closing.Wait();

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
