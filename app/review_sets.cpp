/*
 * Turns what the engine found into sets a user can review, and carries marks from there to an
 * action and a report. Sets come from a finished check, directly or after files listed in a text
 * or JSON result are compared again. Within a set, a number stands for one file, and several names
 * may share it; the mark belongs to the file, the outcome to each name. Plan freezes the marked
 * files into a list, Apply hands that list to a runner in parts and writes the outcomes back, and
 * ReportJson writes the state the sets then have.
 */
#include "app/review_sets.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <nlohmann/json.hpp>

#include "app/review_texts.h"
#include "engine/error.h"
#include "engine/result_groups.h"
#include "engine/work_list.h"
#include "platform/path_rules.h"

namespace velm::app {
namespace {

using Json = nlohmann::ordered_json;

// Toggle and Mark change a mark only when this holds: the name is not of the kept file, is no
// reference, and has no outcome yet. Once an action has been tried on a name, its mark is frozen.
bool Actionable(const ReviewSet& set, const ReviewName& n) {
  return n.file != set.kept && !n.reference && n.outcome == FileOutcome::kNone;
}

// Whether any name of file is a reference file.
bool ReferenceFile(const ReviewSet& set, std::uint32_t file) {
  // One reference name is enough for the whole file: if file 1 has a plain name and a reference
  // name, the answer is true for file 1.
  return std::any_of(set.names.begin(), set.names.end(),
                     [&](const ReviewName& n) { return n.file == file && n.reference; });
}

// The first name of the kept file in member order, standing for the whole set in sorting and in
// the plan. The set must have at least one name, since the fallback takes the front.
const ReviewName& KeptName(const ReviewSet& set) {
  for (const ReviewName& n : set.names) {
    if (n.file == set.kept) return n;
  }
  return set.names.front();
}

// The reverse of Hex: "c3a9" gives the two bytes C3 and A9. Upper and lower case digits are both
// read, and one pair with another character makes the whole result empty.
std::string FromHex(std::string_view hex) {
  std::string out;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // Written as i + 1 < size, not i < size - 1, because the unsigned subtraction would wrap round
  // for an empty text.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return {};
    out += static_cast<char>(hi * 16 + lo);
  }
  return out;
}

std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    // The cast matters where char is signed: a byte such as E9 would otherwise be a negative index
    // into kDigits.
    out += kDigits[static_cast<unsigned char>(c) & 15];
  }
  return out;
}

// Uses the JSON library as the judge: dump in its default strict mode throws on a string that is
// not valid UTF-8.
bool IsUtf8(const std::string& text) {
  try {
    (void)Json(text).dump();
    return true;
  } catch (const Json::exception&) {
    return false;
  }
}

// These words are written to the report as "outcome", so changing one changes the file format. The
// return after the switch serves only a value outside the enumerators.
const char* OutcomeName(FileOutcome outcome) {
  switch (outcome) {
    case FileOutcome::kNone: return "none";
    case FileOutcome::kTrashed: return "trashed";
    case FileOutcome::kDeleted: return "deleted";
    case FileOutcome::kLinked: return "linked";
    case FileOutcome::kSkippedChanged: return "skipped_changed";
    case FileOutcome::kFailed: return "failed";
  }
  return "none";
}

const char* ActionName(ReviewAction action) {
  switch (action) {
    case ReviewAction::kTrash: return "trash";
    case ReviewAction::kDelete: return "delete";
    case ReviewAction::kHardLink: return "hard_link";
  }
  return "trash";
}

}  // namespace

// Copies folder, name, size and time out of the engine's table, but keeps the entry index too,
// because the action later addresses files by it. The sets therefore belong to this check's
// entries.
ReviewSets ReviewSets::FromCheck(const CheckEngine& engine) {
  ReviewSets out;
  const EntryTable& table = engine.Entries;
  for (const ResultSet& found : ResultGroups(engine)) {
    ReviewSet set;
    set.size = found.size;
    std::uint32_t files = 0;
    for (const ResultMember& m : found.members) {
      ReviewName n;
      n.folder = std::string(table.Folder(m.entry));
      n.name = std::string(table.Name(m.entry));
      n.size = table.Size(m.entry);
      n.mtimeNs = table.Status(m.entry).mtimeNs;
      n.entry = m.entry;
      n.file = m.file;
      n.reference = m.reference;
      // Several names may share a file number, so the number of files is the highest number plus
      // one: members 0, 1, 1, 2 make 3 files, not 4.
      files = std::max(files, m.file + 1);
      set.names.push_back(std::move(n));
    }
    set.kept = 0;
    // File 0 starts as the kept one and the rest start marked, except files with a reference name.
    // With files 0, 1, 2 and a reference name on 2, the marks are false, true, false.
    set.marked.assign(files, true);
    for (std::uint32_t f = 0; f < files; ++f) {
      if (f == set.kept || ReferenceFile(set, f)) set.marked[f] = false;
    }
    out.sets_.push_back(std::move(set));
  }
  out.Sort(ReviewOrder::kSaving);
  return out;
}

// Reorders sets_ itself, so a set index taken earlier, also one inside an ActionPlan, may point to
// another set afterwards. Make a new plan after sorting.
void ReviewSets::Sort(ReviewOrder order) {
  order_ = order;
  auto byPath = [](const ReviewSet& a, const ReviewSet& b) {
    const ReviewName &x = KeptName(a), &y = KeptName(b);
    return std::tie(x.folder, x.name) < std::tie(y.folder, y.name);
  };
  switch (order) {
    case ReviewOrder::kSaving:
      std::stable_sort(sets_.begin(), sets_.end(), [&](const ReviewSet& a, const ReviewSet& b) {
        // Largest saving first, then larger files, then the kept name's path, so that sets with
        // equal numbers still come in a predictable order.
        if (a.Saving() != b.Saving()) return a.Saving() > b.Saving();
        if (a.size != b.size) return a.size > b.size;
        return byPath(a, b);
      });
      break;
    case ReviewOrder::kFolder:
      std::stable_sort(sets_.begin(), sets_.end(), byPath);
      break;
    case ReviewOrder::kName:
      std::stable_sort(sets_.begin(), sets_.end(), [](const ReviewSet& a, const ReviewSet& b) {
        const ReviewName &x = KeptName(a), &y = KeptName(b);
        return std::tie(x.name, x.folder) < std::tie(y.name, y.folder);
      });
      break;
  }
}

// Makes the file of this name the kept one. The file kept before becomes marked unless it has a
// reference name; marks of the other files stay as they are. Going from file 0 to file 2 clears
// mark 2 and sets mark 0. The sets are not sorted again, so indexes stay valid. False means
// nothing changed.
bool ReviewSets::Keep(std::size_t s, std::size_t name) {
  ReviewSet& set = sets_[s];
  const ReviewName& n = set.names[name];
  if (n.file == set.kept || n.outcome != FileOutcome::kNone) return false;
  const std::uint32_t before = set.kept;
  set.kept = n.file;
  set.marked[n.file] = false;
  set.marked[before] = !ReferenceFile(set, before);
  return true;
}

// The mark is held by file, so toggling one name changes it for the other names of the same file
// as well.
bool ReviewSets::Toggle(std::size_t s, std::size_t name) {
  ReviewSet& set = sets_[s];
  const ReviewName& n = set.names[name];
  if (!Actionable(set, n)) return false;
  set.marked[n.file] = !set.marked[n.file];
  return true;
}

// Sets a mark and never clears one; false also when it was set already, so a caller can tell
// whether anything changed.
bool ReviewSets::Mark(std::size_t s, std::size_t name) {
  ReviewSet& set = sets_[s];
  const ReviewName& n = set.names[name];
  if (!Actionable(set, n) || set.marked[n.file]) return false;
  set.marked[n.file] = true;
  return true;
}

// Counts every file but the kept one, whether marked or not and whatever its outcome; the totals
// for the marked files alone are in the plan.
ReviewTotals ReviewSets::Totals() const {
  ReviewTotals t;
  t.sets = sets_.size();
  for (const ReviewSet& set : sets_) {
    t.files += set.Files() - 1;
    t.bytes += set.Saving();
    for (const ReviewName& n : set.names) t.names += n.file != set.kept;
  }
  return t;
}

// Lists the marked files with all their names, set by set, and totals them. Nothing is changed
// here; the plan holds set indexes and entry indexes, not copies of the sets.
ActionPlan ReviewSets::Plan(ReviewAction action) const {
  ActionPlan plan;
  plan.action = action;
  std::vector<bool> setCounted(sets_.size(), false);
  for (std::size_t s = 0; s < sets_.size(); ++s) {
    const ReviewSet& set = sets_[s];
    const EntryIndex kept = KeptName(set).entry;
    for (std::uint32_t f = 0; f < set.Files(); ++f) {
      if (!set.marked[f] || f == set.kept) continue;
      PlannedFile file;
      file.set = s;
      file.file = f;
      file.kept = kept;
      file.size = set.size;
      bool open = true;
      for (const ReviewName& n : set.names) {
        if (n.file != f) continue;
        // A single reference name or a name with an outcome keeps the whole file out of the plan,
        // even if its mark is set. A second run therefore does not take up files already handled
        // or failed.
        if (n.reference || n.outcome != FileOutcome::kNone) open = false;
        file.names.push_back(n.entry);
      }
      if (!open || file.names.empty()) continue;
      plan.totals.files += 1;
      plan.totals.names += file.names.size();
      // The size counts once for each file, however many names it has: a marked file of 100 bytes
      // with two names adds 1 file, 2 names and 100 bytes.
      plan.totals.bytes += set.size;
      if (!setCounted[s]) {
        setCounted[s] = true;
        ++plan.totals.sets;
      }
      plan.files.push_back(std::move(file));
    }
  }
  return plan;
}

// Runs the plan and records what happened to each name. The plan must come from these sets in
// their present order, because file.set indexes sets_. The totals returned cover only files
// trashed, deleted or linked.
ReviewTotals ReviewSets::Apply(const ActionPlan& plan, ActionRunner& runner,
                               const std::function<void(std::size_t)>& progress) {
  constexpr std::size_t kPart = 256;
  ReviewTotals done;
  const std::span<const PlannedFile> files(plan.files);
  // Parts of at most 256 files let progress be told between runs: for 600 files it is called with
  // 256, 512 and 600. An empty plan calls neither the runner nor progress.
  for (std::size_t from = 0; from < files.size(); from += kPart) {
    const auto part = files.subspan(from, std::min(kPart, files.size() - from));
    const std::vector<StepResult> results = runner.Run(plan.action, part);
    for (std::size_t i = 0; i < part.size(); ++i) {
      const PlannedFile& file = part[i];
      // A runner may return fewer results than files; those left over get a default StepResult
      // instead of a read past the end.
      const StepResult result = i < results.size() ? results[i] : StepResult{};
      for (ReviewName& n : sets_[file.set].names) {
        if (n.file != file.file) continue;
        n.outcome = result.outcome;
        n.reason = result.reason;
      }
      if (result.outcome == FileOutcome::kTrashed || result.outcome == FileOutcome::kDeleted ||
          result.outcome == FileOutcome::kLinked) {
        done.files += 1;
        done.names += file.names.size();
        done.bytes += file.size;
      }
    }
    if (progress) progress(from + part.size());
  }
  return done;
}

// The engine acts on names, the review on files, so each file is spread into one action for each
// name, paired with the kept entry, and the results are gathered again by position.
std::vector<StepResult> EngineActionRunner::Run(ReviewAction action,
                                                std::span<const PlannedFile> files) {
  ActionRequest request;
  request.kind = action == ReviewAction::kTrash    ? ActionKind::kTrash
                 : action == ReviewAction::kDelete ? ActionKind::kDelete
                                                   : ActionKind::kLink;
  request.stopAtFailure = false;
  std::vector<PlannedAction> plan;
  for (const PlannedFile& f : files) {
    for (EntryIndex name : f.names) plan.push_back({name, f.kept});
  }
  const ActionReport report = engine_.ActOn(request, plan);
  const FileOutcome doneOutcome = action == ReviewAction::kTrash    ? FileOutcome::kTrashed
                                  : action == ReviewAction::kDelete ? FileOutcome::kDeleted
                                                                    : FileOutcome::kLinked;
  std::vector<StepResult> out;
  std::size_t at = 0;
  for (const PlannedFile& f : files) {
    // The file's outcome: done when every name was; else the first name's
    // that was not.
    StepResult result{doneOutcome, {}};
    // The index at runs on across files while k starts anew: with files of two and one names,
    // results 0 and 1 belong to the first and 2 to the second. This relies on the report having
    // one result for each planned action, in plan order.
    for (std::size_t k = 0; k < f.names.size(); ++k, ++at) {
      const ActionResult& r = report.results[at];
      // Skips once a name has gone wrong, so the first trouble gives the outcome and the reason;
      // the loop still advances at for the remaining names.
      if (result.outcome != doneOutcome || r.outcome == ActionOutcome::kDone) continue;
      result.outcome = r.outcome == ActionOutcome::kChanged ? FileOutcome::kSkippedChanged
                                                            : FileOutcome::kFailed;
      result.reason = r.reason.empty() && r.outcome == ActionOutcome::kNotReached
                          ? std::string("not reached")
                          : r.reason;
    }
    out.push_back(std::move(result));
  }
  return out;
}

// Compares the listed files afresh and reports those that ended up in no set as changed, in the
// order of the list.
ReviewSets CheckListed(CheckEngine& engine, std::span<const ListedFile> files) {
  const std::vector<std::size_t> notTaken = engine.CheckListedFiles(files);
  ReviewSets sets = ReviewSets::FromCheck(engine);
  // After a stop the sets may be incomplete, and files not reached would wrongly appear as
  // changed.
  if (engine.StopRequested) return sets;
  std::set<std::string> inSets;
  for (const ReviewSet& set : sets.sets()) {
    for (const ReviewName& n : set.names) inSets.insert(n.Path());
  }
  std::set<std::size_t> gone(notTaken.begin(), notTaken.end());
  std::set<std::string_view> told;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::string& path = files[i].path;
    // A path listed twice is told once, and its first place in the list decides whether it counts
    // as gone. The views in told point into files, which outlives them.
    if (inSets.count(path) != 0 || !told.insert(path).second) continue;
    sets.AddChanged({path, gone.count(i) != 0});
  }
  return sets;
}

// Empty lines are passed over and the grouping is not kept, since the files are compared again
// anyway. No name from such a list is a reference.
std::vector<ListedFile> ListedOfResultFile(std::string_view bytes) {
  std::vector<ListedFile> out;
  for (std::string& line : SplitListText(bytes)) {
    if (line.empty()) continue;
    out.push_back({FromListText(line), false});
  }
  return out;
}

// Reads the "kept" and "copies" members of each set into one flat list. A set lacking either array
// simply adds nothing for it, while a document or member of the wrong shape throws a VelmError
// with the path in its message.
std::vector<ListedFile> ListedOfJson(std::string_view bytes, const std::string& path) {
  const std::string message = Fill(text::review::kNotJson, {path});
  Json doc;
  try {
    doc = Json::parse(bytes.begin(), bytes.end());
  } catch (const Json::exception& e) {
    throw VelmError(message, e.what());
  }
  if (!doc.is_object() || !doc.contains("sets") || !doc["sets"].is_array()) {
    throw VelmError(message, "no \"sets\"");
  }
  auto pathOf = [&](const Json& member) {
    if (!member.is_object()) throw VelmError(message, "a member that is no object");
    // The hex form goes first because "path" cannot hold bytes that are not UTF-8; a path read
    // from there might name no file on the disk.
    if (auto hex = member.find("path_hex"); hex != member.end() && hex->is_string()) {
      return FromHex(hex->get<std::string>());
    }
    auto p = member.find("path");
    if (p == member.end() || !p->is_string()) throw VelmError(message, "a member without a path");
    return p->get<std::string>();
  };
  std::vector<ListedFile> out;
  for (const Json& set : doc["sets"]) {
    if (!set.is_object()) throw VelmError(message, "a set that is no object");
    if (auto kept = set.find("kept"); kept != set.end() && kept->is_array()) {
      for (const Json& m : *kept) {
        // value() throws on anything but an object, so is_object is asked first and pathOf gets to
        // raise the proper error.
        const bool reference = m.is_object() && m.value("reference", false);
        out.push_back({pathOf(m), reference});
      }
    }
    if (auto copies = set.find("copies"); copies != set.end() && copies->is_array()) {
      for (const Json& m : *copies) {
        if (m.is_object() && m.value("deleted", false)) continue;  // gone by velm's own hand
        out.push_back({pathOf(m), false});
      }
    }
  }
  return out;
}

// Replaces %1 to %9 by the values in order. A placeholder without a value stays as written: "%1 of
// %2" with only "3" gives "3 of %2". Inserted text is not scanned again, so a path containing "%2"
// comes through unchanged.
std::string Fill(std::string_view text, std::initializer_list<std::string> values) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
      const std::size_t k = static_cast<std::size_t>(text[i + 1] - '1');
      if (k < values.size()) {
        out += *(values.begin() + k);
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Steps are of 1000, not 1024, with one decimal below 10: 1500 gives "1.5 KB" and 25000000 gives
// "25 MB". Below 1000 the caller's text is used, so that it can be translated.
std::string ShownBytes(std::uint64_t bytes, std::string_view bytesText) {
  if (bytes < 1000) return Fill(bytesText, {std::to_string(bytes)});
  static const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB"};
  double value = static_cast<double>(bytes) / 1000;
  int unit = 0;
  // The limit of 4 is the last index of kUnits; larger values stay in PB.
  while (value >= 1000 && unit < 4) {
    value /= 1000;
    ++unit;
  }
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, value < 10 ? "%.1f %s" : "%.0f %s", value, kUnits[unit]);
  return buffer;
}

std::string ReportPath(const std::string& resultPath) {
  const std::string_view folder = FolderPart(resultPath);
  std::string name = resultPath.substr(folder.size());
  const std::size_t dot = name.rfind('.');
  // Only the last extension goes, so scan.v2.txt becomes scan.v2.review.json. The test for dot > 0
  // keeps a name whose only dot is its first character from becoming empty.
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return std::string(folder) + name + ".review.json";
}

// Builds the report from the sets as they stand, so it belongs after Apply, when the outcomes are
// filled in. The summary counts names, not files: a linked file with two names adds 2.
std::string ReportJson(const ReviewSets& sets, ReviewAction action, const std::string& program) {
  auto put = [](Json& object, const char* key, const std::string& text) {
    object[key] = text;  // bytes that are no UTF-8 are written as U+FFFD
    // The added _hex key keeps the exact bytes that the replacement characters lose; ListedOfJson
    // reads "path_hex" in the same form.
    if (!IsUtf8(text)) object[std::string(key) + "_hex"] = Hex(text);
  };
  Json doc = Json::object();
  doc["format_version"] = 1;
  doc["program"] = program;
  doc["action"] = ActionName(action);
  Json list = Json::array();
  std::size_t acted = 0, skipped = 0, failed = 0;
  for (const ReviewSet& set : sets.sets()) {
    Json files = Json::array();
    for (const ReviewName& n : set.names) {
      Json f = Json::object();
      put(f, "path", n.Path());
      f["file"] = n.file;
      f["kept"] = n.file == set.kept;
      f["reference"] = n.reference;
      f["marked"] = static_cast<bool>(set.marked[n.file]);
      f["outcome"] = OutcomeName(n.outcome);
      if (!n.reason.empty()) put(f, "reason", n.reason);
      acted += n.outcome == FileOutcome::kTrashed || n.outcome == FileOutcome::kDeleted ||
               n.outcome == FileOutcome::kLinked;
      skipped += n.outcome == FileOutcome::kSkippedChanged;
      failed += n.outcome == FileOutcome::kFailed;
      files.push_back(std::move(f));
    }
    Json s = Json::object();
    s["size"] = set.size;
    s["files"] = std::move(files);
    list.push_back(std::move(s));
  }
  doc["sets"] = std::move(list);
  Json changed = Json::array();
  for (const ChangedFile& c : sets.changed()) {
    Json f = Json::object();
    put(f, "path", c.path);
    f["gone"] = c.gone;
    changed.push_back(std::move(f));
  }
  doc["changed"] = std::move(changed);
  doc["summary"] = {{"names_acted_on", acted}, {"names_skipped_changed", skipped},
                    {"names_failed", failed}};
  // The replace handler is needed here: with the default one, a single path that is not UTF-8
  // would make dump throw and no report would result.
  return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace velm::app
