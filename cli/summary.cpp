/*
 * Builds the closing texts as strings and leaves the writing to the caller; the engine is only
 * read. The two forms of SummaryLine share one base: the form that takes the options either hands
 * over to the other or extends its line with counts from engine.LastActions. ActionLines walks
 * that same report copy by copy, so its lines and the closing counts come from one source. Each
 * text is made of whole lines with their line ends, or is empty, so the caller can write them one
 * after another.
 */
#include "cli/summary.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "cli/escape.h"
#include "engine/result_groups.h"

namespace velm::cli {

// Zero takes the word for many: "0 copies".
std::string Plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string HumanBytes(std::uint64_t n) {
  if (n < 1024) return Plural(n, "byte", "bytes");
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  // The first division is done here, so unit 0 is KiB: 1536 bytes give 1.5 and "1.5 KiB".
  double value = static_cast<double>(n) / 1024;
  std::size_t unit = 0;
  // Past 1023.95 the next unit, so that "1024.0 KiB" is never shown.
  while (value >= 1023.95 && unit + 1 < std::size(kUnits)) {
    // 1048570 bytes are 1023.99 KiB, so one more division makes them "1.0 MiB". At EiB the loop
    // ends whatever the value, which keeps the index inside kUnits.
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

// A negative DeletedCount counts as 0; cast to std::size_t as it is, it would become a huge
// number.
std::string SummaryLine(const CheckEngine& engine, bool deleteCopies) {
  // Names of one file are one copy's names; its bytes count once, and are
  // freed only when its last name went.
  const ResultTotals totals =
      CountResult(engine, static_cast<std::size_t>(std::max(0, engine.DeletedCount)));
  std::string line = "velm: " + Plural(ResultSetCount(engine), "set", "sets") +
                     " of equal files, " + Plural(totals.copies, "copy", "copies") + ", " +
                     HumanBytes(totals.copyBytes) + " in copies";
  if (deleteCopies && !engine.Action.dryRun) {
    line +=
        ", " + std::to_string(totals.deleted) + " deleted (" + HumanBytes(totals.freedBytes) + ")";
  }
  return line + "\n";
}

std::string SummaryLine(const CheckEngine& engine, const Options& options) {
  if (!options.action || (*options.action == ActionKind::kDelete && !options.dryRun)) {
    return SummaryLine(engine, options.action.has_value());
  }
  // Asked for without the deleted part, as the action's own counts follow; the line end comes off
  // so that they join the same line.
  std::string line = SummaryLine(engine, false);
  line.pop_back();
  const ActionReport& report = engine.LastActions;
  // Indexed by the value of ActionKind: the words must stand in the order of its enumerators, and
  // a new kind needs its word here.
  static const char* const kDone[] = {"deleted", "trashed", "linked", "reflinked"};
  const char* done = kDone[static_cast<int>(*options.action)];
  if (options.dryRun) {
    line += ", " + std::to_string(report.done) + " would be " + done;
  } else {
    line += ", " + std::to_string(report.done) + " " + done;
    // What the file systems' free space says: others may free or take
    // space meanwhile, and a file system may free it later.
    if (report.freedBytes) {
      // The change in free space is signed, so it is cast only once known not to be negative. With
      // no measurement the line says nothing of space.
      line +=
          *report.freedBytes >= 0
              ? " (about " + HumanBytes(static_cast<std::uint64_t>(*report.freedBytes)) + " freed)"
              : " (nothing freed)";
    }
  }
  if (report.notDone > 0) line += ", " + std::to_string(report.notDone) + " not";
  return line + "\n";
}

std::string ActionLines(const CheckEngine& engine, const Options& options, bool escaped) {
  std::string out;
  if (!options.action) return out;
  const auto shown = [&](std::string_view text) {
    return escaped ? Escaped(text) : std::string(text);
  };
  const ActionKind kind = *options.action;
  // Each copy acted on, for people; a plain deletion tells its count only.
  const bool eachDone = !options.quiet && options.format != Format::kJson &&
                        (kind != ActionKind::kDelete || options.dryRun);
  const auto& copies = engine.DeleteList.Items();
  const auto& results = engine.LastActions.results;
  // One index serves three lists: copy i of DeleteList, its result and its planned action, which
  // names the kept file.
  for (std::size_t i = 0; i < results.size() && i < copies.size(); ++i) {
    const ActionResult& r = results[i];
    const std::string copy = shown(engine.Entries.Path(copies[i]));
    const std::string kept = shown(engine.Entries.Path(engine.LastActions.actions[i].kept));
    const bool withKept = kind == ActionKind::kLink || kind == ActionKind::kReflink;
    std::string word(ActionWord(kind, r.outcome));
    // ActionWord's words join with underscores: "would_trash" is shown as "would trash".
    for (char& c : word) c = c == '_' ? ' ' : c;
    if (r.outcome == ActionOutcome::kDone || r.outcome == ActionOutcome::kWouldDo) {
      if (!eachDone) continue;
      out += "velm: " + word + " " + copy;
      if (withKept) out += (kind == ActionKind::kLink ? " to " : " with ") + kept;
      out += "\n";
    } else if (r.outcome == ActionOutcome::kNotPossible) {
      // The word for kDone is asked for, since kNotPossible has one word for all kinds: this gives
      // "not linked: ...". Changed and failed copies get no line from here.
      out += "velm: not " + std::string(ActionWord(kind, ActionOutcome::kDone)) + ": " + copy +
             " (" + shown(r.reason) + ")\n";
    }
  }
  return out;
}

// Also with --quiet: the list lacks these. Always escaped: a line break is
// what some of them hold.
std::string PassedOverReport(const CheckEngine& engine) {
  std::string out;
  if (engine.LineBreakPathCount > 0) {
    const std::size_t n = engine.LineBreakPathCount;
    out += "velm: " + Plural(n, "path was", "paths were") + " passed over, as " +
           (n == 1 ? "it holds" : "they hold") + " a line break";
    // The count may exceed the paths held, so the text says how many of them follow.
    if (n > engine.LineBreakPaths.size()) {
      out += "; the first " + std::to_string(engine.LineBreakPaths.size());
    }
    out += ":\n";
    for (const auto& p : engine.LineBreakPaths) out += "  " + Escaped(p) + "\n";
  }
  if (engine.UnlistedFolderCount > 0) {
    constexpr std::size_t kNamed = 3;
    const std::size_t n = engine.UnlistedFolderCount;
    const std::size_t named = std::min({kNamed, n, engine.UnlistedFolders.size()});
    out += "velm: " + Plural(n, "folder", "folders") + " could not be listed: ";
    for (std::size_t i = 0; i < named; ++i) {
      // Three folders read "a, b and c"; of five, three are named with commas only, as the tail
      // brings the "and": "a, b, c and 2 more".
      if (i > 0) out += i + 1 == named && named == n ? " and " : ", ";
      out += Escaped(engine.UnlistedFolders[i]);
    }
    if (n > named) out += " and " + std::to_string(n - named) + " more";
    out += "\n";
  }
  return out;
}

}  // namespace velm::cli
