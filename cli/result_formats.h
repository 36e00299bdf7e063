// velm's result in the forms other than the plain list: the sets of equal
// files one after another (groups), and a JSON document (json). Both are
// built from the sets of the matching pass (engine/result_groups.h).
//
// groups: every path of a set followed by a line end (LF), the kept file
// first, then its copies; after every set one more line end, so that sets
// stand apart by an empty line, as fdupes and jdupes print them. With -0,
// a NUL byte in place of every line end.
//
// json: one object (UTF-8, LF) with these members, in this order:
//   "format_version"  1; raised when a member changes its meaning
//   "program"         "velm VERSION"
//   "search"          the searched folder
//   "reference"       the reference folder, or null
//   "mode"            "normal" or "mask"
//   "delete"          whether the copies were to be deleted (--delete)
//   "action"          what was to be done to the copies: "delete", "trash",
//                     "link", "reflink", or null
//   "dry_run"         whether it was only shown (--dry-run)
//   "sets"            every set: {"size": bytes of each file,
//                       "kept": [{"path", "file", "reference": found only under the reference
//                       folder}], "copies": [{"path", "file", "deleted", "action", "reason"}]}
//                     "action" what was done to that name: "deleted", "trashed",
//                     "linked", "reflinked", "would_delete" (and the like, in a
//                     dry run), "skipped" (it or its kept file changed since
//                     the comparison), "failed", "not_possible" (another file
//                     system, no trash, no shared data), "none"; "reason"
//                     beside skipped, failed and not_possible
//                     every name of each file (its hard links), the names of
//                     one file one after another and with the same "file",
//                     a number within the set (0 for the kept file's)
//   "summary"         {"sets", "copies": the names of copies, "bytes_in_copies":
//                     each copy's bytes once, "deleted": the names deleted,
//                     "deleted_bytes": the bytes the deletions freed (nothing
//                     for a copy with a name left outside the checked trees),
//                     "acted": the names acted on (or that would be),
//                     "not_acted": those skipped, failed or not possible,
//                     "freed_bytes": the file systems' free space after the
//                     actions less before, or null}
//   "complete"        false when the check ended early after the document was begun
//                     (a deletion failed, or a stop came during the deletions)
// A path (or a folder) that is not valid UTF-8 stands with each byte that
// is no part of a UTF-8 character replaced by U+FFFD, and beside it, under
// the same name with "_hex" appended ("path_hex", "search_hex"), its exact
// bytes as lower-case hexadecimal digits, two a byte. DEL and the C1
// controls are written as \u escapes, like the other control characters, so
// that the document shows on a terminal as it is.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "engine/check_engine.h"
#include "engine/result_groups.h"

namespace velm::cli {

// What the JSON document says of the check itself.
struct CheckDescription {
  std::vector<std::string> searchDirs;  // "search" the first; all of them when more
  std::optional<std::string> reference;
  bool mask = false;
  bool deleteCopies = false;
  std::optional<ActionKind> action;  // what was to be done to the copies
  bool dryRun = false;
};

// The groups text; every path passed through shown (escaped for a
// terminal, the list text form for a file).
std::string GroupsText(const EntryTable& entries, const std::vector<ResultSet>& sets, bool nulEnded,
                       const std::function<std::string(std::string_view)>& shown);

// The JSON document, ending in a line end. outcomes: what the action did to
// each copy of DeleteList, by its position there (none past its end);
// totals for the same deletions (CountResult); freedBytes what the file
// systems said the actions freed, when they told.
std::string JsonDocument(const EntryTable& entries, const std::vector<ResultSet>& sets,
                         const CheckDescription& check, std::span<const ActionResult> outcomes,
                         const ResultTotals& totals, std::optional<std::int64_t> freedBytes,
                         bool complete);

// The length of the part of a JSON document that comes before its "sets":
// the same whatever the deletions do.
std::size_t JsonHeadLength(std::string_view document);

// The result as groups or json, to a file (replaced whole, as the list is)
// or to standard output. The sets are taken from the engine when the result
// is prepared or written.
//
// With the deletion on, Prepare runs before the first copy is deleted:
// - to a file: the whole new file is written beside the old one, as it will
//   be if every deletion succeeds (the only way the check reaches Write);
//   Write puts it in place (or writes it anew when it would differ);
// - groups to standard output: the whole text is written there, at once;
// - json to standard output: the document's head is written at once (a
//   closed or full output, or a pipe without a reader, fails there) and
//   room for the rest is reserved (ReserveOutput); the rest follows at
//   Write, or at Discard when the check ends early, with what was deleted
//   and "complete": false.
class FormattedResult final : public ResultSink {
 public:
  // resultFile: to a file (through platform) rather than standard output.
  // escaped: standard output is a terminal. beforeOutput runs before
  // anything is written to standard output (the progress line cleared).
  FormattedResult(const CheckEngine& engine, Platform& platform, Format format,
                  CheckDescription check, bool nulEnded, bool resultFile, bool escaped,
                  std::function<void()> beforeOutput);

  // The sets are taken from the engine: no paths are needed.
  bool TakesPaths() const override { return false; }
  void Prepare(const std::string& resultPath, std::span<const std::string_view> paths) override;
  void Write(const std::string& resultPath, std::span<const std::string_view> paths) override;
  void Discard() override;

 private:
  // The bytes of the result for the engine's state now; with allDone, as
  // it will stand once every copy is acted on.
  std::string Render(bool allDone, bool complete) const;
  void Output(std::string_view text, bool afterStop = false);

  const CheckEngine& engine_;
  Format format_;
  CheckDescription check_;
  bool nulEnded_;
  bool resultFile_;
  bool escaped_;
  std::function<void()> beforeOutput_;

  PreparedFile file_;
  bool sent_ = false;         // groups: the whole text is on standard output
  std::size_t headSent_ = 0;  // json: the head on standard output, the rest to come
};

}  // namespace velm::cli
