#include "engine/result_groups.h"

#include <algorithm>
#include <limits>

namespace velm {

std::vector<ResultSet> ResultGroups(const CheckEngine& engine) {
  const EntryTable& entries = engine.Entries;
  constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  const std::vector<EntryIndex>& copies = engine.DeleteList.Items();

  // Each copy points at the entry it was found equal to; following the
  // pointers leads to the set's kept file. Halving the paths on the way
  // keeps long chains (a set of many equal files) short.
  std::vector<EntryIndex> up(entries.Count());
  for (EntryIndex e = 0; e < up.size(); ++e) up[e] = e;
  std::vector<std::uint32_t> deleteIndex(entries.Count(), kNone);
  for (std::size_t i = 0; i < copies.size(); ++i) {
    deleteIndex[copies[i]] = static_cast<std::uint32_t>(i);
    if (i < engine.DeletePartners.size()) up[copies[i]] = engine.DeletePartners[i];
  }
  auto root = [&](EntryIndex e) {
    while (up[e] != e) {
      up[e] = up[up[e]];
      e = up[e];
    }
    return e;
  };

  std::vector<bool> inSearch(entries.Count(), false);
  for (EntryIndex e : engine.SearchList.Items()) inSearch[e] = true;

  // The result list's order: every kept file and every copy once, by size
  // and then by path, as the result is written.
  EntryList listed(entries);
  listed.SetSorted(true);
  listed.AddAll(engine.ResultList);
  listed.AddAll(engine.DeleteList);

  std::vector<ResultSet> sets;
  std::vector<std::uint32_t> setOf(entries.Count(), kNone);  // by root
  std::vector<std::vector<ResultMember>> copiesOf;           // by set, kept ones apart
  for (EntryIndex e : listed.Items()) {
    const EntryIndex r = root(e);
    if (setOf[r] == kNone) {
      setOf[r] = static_cast<std::uint32_t>(sets.size());
      sets.push_back(ResultSet{entries.Size(r), {}});
      copiesOf.emplace_back();
    }
    ResultMember m;
    m.entry = e;
    m.copy = deleteIndex[e] != kNone;
    if (m.copy) {
      m.deleteIndex = deleteIndex[e];
      copiesOf[setOf[r]].push_back(m);
    } else {
      m.reference = !inSearch[e];
      sets[setOf[r]].members.push_back(m);
    }
  }
  for (std::size_t s = 0; s < sets.size(); ++s) {
    auto& members = sets[s].members;
    members.insert(members.end(), copiesOf[s].begin(), copiesOf[s].end());
  }
  return sets;
}

std::size_t ResultSetCount(const CheckEngine& engine) {
  std::vector<EntryIndex> copies = engine.DeleteList.Items();
  std::sort(copies.begin(), copies.end());
  std::size_t kept = 0;
  for (EntryIndex e : engine.ResultList.Items()) {
    if (!std::binary_search(copies.begin(), copies.end(), e)) ++kept;
  }
  return kept;
}

}  // namespace velm
