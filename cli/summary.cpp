#include "cli/summary.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "cli/escape.h"
#include "engine/result_groups.h"

namespace velm::cli {

std::string Plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string HumanBytes(std::uint64_t n) {
  if (n < 1024) return Plural(n, "byte", "bytes");
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(n) / 1024;
  std::size_t unit = 0;
  // Past 1023.95 the next unit, so that "1024.0 KiB" is never shown.
  while (value >= 1023.95 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string SummaryLine(const CheckEngine& engine, bool deleteCopies) {
  // Names of one file are one copy's names; its bytes count once, and are
  // freed only when its last name went.
  const ResultTotals totals =
      CountResult(engine, static_cast<std::size_t>(std::max(0, engine.DeletedCount)));
  std::string line = "velm: " + Plural(ResultSetCount(engine), "set", "sets") +
                     " of equal files, " + Plural(totals.copies, "copy", "copies") + ", " +
                     HumanBytes(totals.copyBytes) + " in copies";
  if (deleteCopies) {
    line +=
        ", " + std::to_string(totals.deleted) + " deleted (" + HumanBytes(totals.freedBytes) + ")";
  }
  return line + "\n";
}

// Also with --quiet: the list lacks these. Always escaped: a line break is
// what some of them hold.
std::string PassedOverReport(const CheckEngine& engine) {
  std::string out;
  if (engine.LineBreakPathCount > 0) {
    const std::size_t n = engine.LineBreakPathCount;
    out += "velm: " + Plural(n, "path was", "paths were") + " passed over, as " +
           (n == 1 ? "it holds" : "they hold") + " a line break";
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
      if (i > 0) out += i + 1 == named && named == n ? " and " : ", ";
      out += Escaped(engine.UnlistedFolders[i]);
    }
    if (n > named) out += " and " + std::to_string(n - named) + " more";
    out += "\n";
  }
  return out;
}

}  // namespace velm::cli
