// The review of a check's sets before anything is done to them, free of any
// toolkit: the sets as the engine's exact comparison found them, which file
// of each is kept and which copies are to be acted on (the marking rules),
// the plan of an action as data, and what was done to each file.
//
// A set holds names; the names of one file (hard links) are one file,
// marked and acted on together. Of every set one file is kept: at first the
// engine's (the first in size-then-path order, or the reference file), and
// the user may choose another. Every other file starts marked; a reference
// file (outside the searched folder) is never marked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/review_texts.h"
#include "engine/check_engine.h"

namespace velm::app {

inline constexpr EntryIndex kNoEntry = std::numeric_limits<EntryIndex>::max();

enum class ReviewAction { kTrash, kDelete, kHardLink };

// What was done to a file, or why nothing was.
enum class FileOutcome {
  kNone,            // not acted on (yet)
  kTrashed,
  kDeleted,
  kLinked,          // its names now name the kept file
  kSkippedChanged,  // it, or the kept file, changed since the comparison: left as it is
  kFailed,          // the system refused: reason tells why
};

// One name of a file of a set.
struct ReviewName {
  std::string folder;  // ends with the separator
  std::string name;
  std::uint64_t size = 0;
  std::int64_t mtimeNs = 0;
  EntryIndex entry = kNoEntry;  // in the engine's table
  std::uint32_t file = 0;       // within the set: the same for the names of one file
  bool reference = false;       // found in the reference folder only
  FileOutcome outcome = FileOutcome::kNone;
  std::string reason;
  std::string Path() const { return folder + name; }
};

struct ReviewSet {
  std::uint64_t size = 0;
  std::vector<ReviewName> names;  // the kept file's names first, as the engine gave them
  std::uint32_t kept = 0;         // the file kept
  std::vector<bool> marked;       // by file: to be acted on
  std::uint32_t Files() const { return static_cast<std::uint32_t>(marked.size()); }
  // What the set's copies take: every file but the kept one.
  std::uint64_t Saving() const { return size * (Files() - 1); }
};

// A listed file that is in no set now.
struct ChangedFile {
  std::string path;
  bool gone = false;  // else: it is there but equals no other listed file now
};

enum class ReviewOrder { kSaving, kFolder, kName };

// What a set of files comes to.
struct ReviewTotals {
  std::size_t sets = 0;
  std::size_t files = 0;  // copies (or marked files), each file once
  std::size_t names = 0;
  std::uint64_t bytes = 0;
};

// One file to act on: its names and the kept file's first name.
struct PlannedFile {
  std::size_t set = 0;
  std::uint32_t file = 0;
  std::vector<EntryIndex> names;
  EntryIndex kept = kNoEntry;
  std::uint64_t size = 0;
};

struct ActionPlan {
  ReviewAction action = ReviewAction::kTrash;
  std::vector<PlannedFile> files;
  ReviewTotals totals;
};

// Does planned files, in order; a file's outcome is that of all its names.
struct StepResult {
  FileOutcome outcome = FileOutcome::kNone;
  std::string reason;
};
class ActionRunner {
 public:
  virtual ~ActionRunner() = default;
  // One result for each file, same index.
  virtual std::vector<StepResult> Run(ReviewAction action, std::span<const PlannedFile> files) = 0;
};

// The engine's actions (CheckEngine::ActOn) on the check the sets came
// from, with its checks just before each name; a file that changed since
// the comparison is skipped, and the next goes on.
class EngineActionRunner final : public ActionRunner {
 public:
  explicit EngineActionRunner(CheckEngine& engine) : engine_(engine) {}
  std::vector<StepResult> Run(ReviewAction action, std::span<const PlannedFile> files) override;

 private:
  CheckEngine& engine_;
};

class ReviewSets {
 public:
  ReviewSets() = default;
  // The sets of a finished matching pass (ResultGroups), largest saving
  // first. Valid while the engine keeps its table.
  static ReviewSets FromCheck(const CheckEngine& engine);

  void AddChanged(ChangedFile file) { changed_.push_back(std::move(file)); }
  const std::vector<ChangedFile>& changed() const { return changed_; }

  std::size_t Count() const { return sets_.size(); }
  const ReviewSet& Set(std::size_t i) const { return sets_[i]; }
  const std::vector<ReviewSet>& sets() const { return sets_; }

  // Puts the sets in that order: by what their copies take (then size,
  // then path); by the kept file's folder, then name; by its name, then
  // folder. Stable for ties.
  void Sort(ReviewOrder order);
  ReviewOrder order() const { return order_; }

  // The marking rules; each returns whether anything changed.
  // The file of that name becomes the kept one (unmarked); the one kept
  // until now is marked, unless it is a reference file.
  bool Keep(std::size_t set, std::size_t name);
  // A copy's mark on or off; not the kept file's, nor a reference file's.
  bool Toggle(std::size_t set, std::size_t name);
  // A copy marked; not the kept file, nor a reference file.
  bool Mark(std::size_t set, std::size_t name);
  bool Marked(std::size_t set, std::size_t name) const {
    return sets_[set].marked[sets_[set].names[name].file];
  }
  bool Kept(std::size_t set, std::size_t name) const {
    return sets_[set].names[name].file == sets_[set].kept;
  }

  // Every set's copies (all files but the kept ones).
  ReviewTotals Totals() const;
  // The marked files, not yet acted on, for the action: a plan that
  // changes nothing by itself.
  ActionPlan Plan(ReviewAction action) const;
  // Runs a plan, some files at a time, and records what was done to each
  // name. progress (may be empty) is told how many files are done after
  // each part.
  ReviewTotals Apply(const ActionPlan& plan, ActionRunner& runner,
                     const std::function<void(std::size_t done)>& progress = {});

 private:
  std::vector<ReviewSet> sets_;
  std::vector<ChangedFile> changed_;
  ReviewOrder order_ = ReviewOrder::kSaving;
};

// The sources a review opens on, as listed files for CheckListedFiles.
// A result file of the desktop program: one path a line (the list text form).
std::vector<ListedFile> ListedOfResultFile(std::string_view bytes);
// velm's JSON output (--format json): every kept file and every copy not
// deleted, reference files as such. Raises VelmError (kNotJson, with path)
// when bytes are no such document.
std::vector<ListedFile> ListedOfJson(std::string_view bytes, const std::string& path);

// The check over listed files (CheckEngine::CheckListedFiles) and its sets;
// every listed file in no set now is a changed file: gone (or no regular
// file, or its folder not to be opened), or equal to no other any more.
// After a stop, what the check had come to.
ReviewSets CheckListed(CheckEngine& engine, std::span<const ListedFile> files);

// A text with %1, %2, ... replaced by values in order.
std::string Fill(std::string_view text, std::initializer_list<std::string> values);
// A byte count for people: "1.4 MB", "532 KB", "812 バイト" (units of 1000;
// bytesText for a count below a thousand).
std::string ShownBytes(std::uint64_t bytes, std::string_view bytesText = text::review::kBytes);

// Where the report of a review goes: beside the result, with the result's
// name and ".review.json" in place of its extension.
std::string ReportPath(const std::string& resultPath);
// The report: the action, and every name of every set with what was done
// to it (JSON, UTF-8; paths that are no UTF-8 also in hexadecimal).
std::string ReportJson(const ReviewSets& sets, ReviewAction action, const std::string& program);

}  // namespace velm::app
