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

  // The result list's order: every name of every kept file and every copy
  // once, by size and then by path, as the result is written.
  EntryList listed(entries);
  listed.SetSorted(true);
  listed.AddAll(engine.ResultList);
  listed.AddAll(engine.DeleteList);
  const std::vector<EntryIndex>& order = listed.Items();

  // The names of one file: a kept file's later names lead to its first.
  const std::vector<std::uint32_t> first = FirstNames(entries, order);
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (first[i] != i && deleteIndex[order[i]] == kNone) up[order[i]] = order[first[i]];
  }

  // Each set's files in the order they stand, kept ones first; each file's
  // names in the list's order.
  struct SetFiles {
    std::vector<std::vector<ResultMember>> kept, copies;
  };
  std::vector<ResultSet> sets;
  std::vector<SetFiles> files;
  std::vector<std::uint32_t> setOf(entries.Count(), kNone);   // by root
  std::vector<std::uint32_t> fileAt(entries.Count(), kNone);  // by first name: its place
  for (std::size_t i = 0; i < order.size(); ++i) {
    const EntryIndex e = order[i];
    const EntryIndex r = root(e);
    if (setOf[r] == kNone) {
      setOf[r] = static_cast<std::uint32_t>(sets.size());
      sets.push_back(ResultSet{entries.Size(r), {}});
      files.emplace_back();
    }
    ResultMember m;
    m.entry = e;
    m.copy = deleteIndex[e] != kNone;
    auto& part = m.copy ? files[setOf[r]].copies : files[setOf[r]].kept;
    if (m.copy) {
      m.deleteIndex = deleteIndex[e];
    } else {
      m.reference = !inSearch[e];
    }
    const EntryIndex key = order[first[i]];
    if (fileAt[key] == kNone) {
      fileAt[key] = static_cast<std::uint32_t>(part.size());
      part.emplace_back();
    }
    part[fileAt[key]].push_back(m);
  }
  for (std::size_t s = 0; s < sets.size(); ++s) {
    auto& members = sets[s].members;
    std::uint32_t number = 0;
    for (auto* part : {&files[s].kept, &files[s].copies}) {
      for (auto& names : *part) {
        for (ResultMember& m : names) {
          m.file = number;
          members.push_back(m);
        }
        ++number;
      }
    }
  }
  return sets;
}

std::size_t ResultSetCount(const CheckEngine& engine) {
  std::vector<EntryIndex> copies = engine.DeleteList.Items();
  std::sort(copies.begin(), copies.end());
  std::vector<EntryIndex> kept;
  for (EntryIndex e : engine.ResultList.Items()) {
    if (!std::binary_search(copies.begin(), copies.end(), e)) kept.push_back(e);
  }
  const std::vector<std::uint32_t> first = FirstNames(engine.Entries, kept);
  std::size_t files = 0;
  for (std::size_t i = 0; i < first.size(); ++i) files += first[i] == i ? 1 : 0;
  return files;
}

ResultTotals CountResult(const CheckEngine& engine, std::size_t deletedCount) {
  const EntryTable& entries = engine.Entries;
  const std::vector<EntryIndex>& copies = engine.DeleteList.Items();
  ResultTotals totals;
  totals.copies = copies.size();
  totals.deleted = std::min(deletedCount, copies.size());
  // The names of a copy stand one after another in DeleteList.
  for (std::size_t b = 0; b < copies.size();) {
    const FileStatus head = entries.Status(copies[b]);
    std::size_t e = b + 1;
    while (e < copies.size() && SameFile(entries.Status(copies[e]), head)) ++e;
    totals.copyBytes += head.size;
    // Freed when the names of one identity, all of its links, are all gone.
    bool freed = false;
    for (std::size_t i = b; i < e && !freed; ++i) {
      const FileStatus s = entries.Status(copies[i]);
      std::uint32_t names = 0;
      std::size_t last = 0;
      for (std::size_t j = b; j < e; ++j) {
        if (entries.Identity(copies[j]) != s.identity) continue;
        ++names;
        last = j;
      }
      freed = names >= s.links && last < deletedCount;
    }
    if (freed) totals.freedBytes += head.size;
    b = e;
  }
  return totals;
}

}  // namespace velm
