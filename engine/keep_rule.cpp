#include "engine/keep_rule.h"

#include <algorithm>
#include <limits>
#include <tuple>

#include "engine/check_engine.h"
#include "engine/file_limits.h"
#include "engine/result_groups.h"

namespace velm {
namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// How much the rule wants a file kept: smaller first.
struct Want {
  std::size_t folder;  // the first preferred folder it has a name in
  std::int64_t time;   // the modification time, as the order counts it
  std::uint32_t file;  // its place in the set: the list's order
  friend auto operator<=>(const Want&, const Want&) = default;
};

// The file of set to keep, by its number (file 0 is the one kept now).
std::uint32_t Chosen(const CheckEngine& engine, const ResultSet& set) {
  const KeepRule& rule = engine.Keep;
  std::vector<Want> wants;
  for (const ResultMember& m : set.members) {
    if (m.file >= wants.size()) {
      std::int64_t time = engine.Entries.Status(m.entry).mtimeNs;
      if (rule.order == KeepOrder::kFirst) time = 0;
      if (rule.order == KeepOrder::kNewest) time = -(time + 1);  // no overflow at the least
      wants.push_back({rule.preferred.size(), time, m.file});
    }
    Want& w = wants[m.file];
    if (rule.preferred.empty()) continue;
    const std::string path = engine.Entries.Path(m.entry);
    for (std::size_t p = 0; p < w.folder; ++p) {
      if (FolderHolds(rule.preferred[p], path)) {
        w.folder = p;
        break;
      }
    }
  }
  return std::min_element(wants.begin(), wants.end())->file;
}

}  // namespace

void ApplyKeepRule(CheckEngine& engine) {
  if (engine.Keep.IsDefault() || engine.DeleteList.Count() == 0) return;
  const std::vector<ResultSet> sets = ResultGroups(engine);
  // The sets whose kept file changes: each entry's set, and per set its
  // new copies (in the set's order) and the file now kept's first name.
  struct Change {
    std::vector<EntryIndex> copies;
    EntryIndex kept = 0;
    bool written = false;
  };
  std::vector<Change> changes;
  std::vector<std::uint32_t> changeOf(engine.Entries.Count(), kNone);
  std::vector<EntryIndex> keptNow;  // the names of the files now kept
  for (const ResultSet& set : sets) {
    bool plain = true;  // one file no copy, and no reference file
    for (const ResultMember& m : set.members) {
      plain = plain && !m.reference && (m.copy || m.file == 0);
    }
    if (!plain) continue;
    const std::uint32_t keep = Chosen(engine, set);
    if (keep == 0) continue;
    Change c;
    bool first = true;
    for (const ResultMember& m : set.members) {
      changeOf[m.entry] = static_cast<std::uint32_t>(changes.size());
      if (m.file != keep) {
        c.copies.push_back(m.entry);
        continue;
      }
      keptNow.push_back(m.entry);
      if (first) c.kept = m.entry;
      first = false;
    }
    changes.push_back(std::move(c));
  }
  if (changes.empty() || engine.DeletePartners.size() != engine.DeleteList.Count()) return;

  // DeleteList again: a changed set's copies where its first copy stood.
  const std::vector<EntryIndex> copies = engine.DeleteList.Items();
  const std::vector<EntryIndex> partners = engine.DeletePartners;
  engine.DeleteList.Clear();
  engine.DeletePartners.clear();
  for (std::size_t i = 0; i < copies.size(); ++i) {
    const std::uint32_t c = changeOf[copies[i]];
    if (c == kNone) {
      engine.DeleteList.Add(copies[i]);
      engine.DeletePartners.push_back(partners[i]);
      continue;
    }
    Change& change = changes[c];
    if (change.written) continue;
    change.written = true;
    for (EntryIndex e : change.copies) {
      engine.DeleteList.Add(e);
      engine.DeletePartners.push_back(change.kept);
    }
  }
  // The names of the files now kept are listed as kept files are.
  for (EntryIndex e : keptNow) engine.ResultList.Add(e);
}

}  // namespace velm
