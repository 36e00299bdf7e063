#include "engine/result_groups.h"

#include <algorithm>
#include <limits>
#include <map>
#include <utility>

namespace velm {

std::vector<ResultSet> ResultGroups(const CheckEngine& engine) {
  const EntryTable& entries = engine.Entries;
  constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  const std::vector<EntryIndex>& copies = engine.DeleteList.Items();

  // The result list's order: every name of every kept file and every copy
  // once, by size and then by path, as the result is written. What follows
  // is kept by place in it, not by entry: it takes memory for the result,
  // not for every entry of the table.
  EntryList listed(entries);
  listed.SetSorted(true);
  listed.AddAll(engine.ResultList);
  listed.AddAll(engine.DeleteList);
  const std::vector<EntryIndex>& order = listed.Items();
  const std::size_t n = order.size();

  // An entry's place: in order, or, for an entry a copy was found equal to
  // that the result does not list, one after order's.
  std::vector<std::pair<EntryIndex, std::uint32_t>> placeOf(n);
  for (std::size_t i = 0; i < n; ++i) placeOf[i] = {order[i], static_cast<std::uint32_t>(i)};
  std::sort(placeOf.begin(), placeOf.end());
  std::vector<EntryIndex> beyond;  // the entries of the places from n on
  std::map<EntryIndex, std::uint32_t> beyondPlace;
  std::vector<std::uint32_t> up(n);  // by place
  for (std::uint32_t i = 0; i < n; ++i) up[i] = i;
  auto place = [&](EntryIndex e) {
    auto at = std::lower_bound(placeOf.begin(), placeOf.end(),
                               std::pair<EntryIndex, std::uint32_t>{e, 0});
    if (at != placeOf.end() && at->first == e) return at->second;
    auto [it, added] = beyondPlace.try_emplace(e, static_cast<std::uint32_t>(up.size()));
    if (added) {
      beyond.push_back(e);
      up.push_back(it->second);
    }
    return it->second;
  };
  auto entryAt = [&](std::uint32_t p) { return p < n ? order[p] : beyond[p - n]; };

  // Each copy points at the entry it was found equal to; following the
  // pointers leads to the set's kept file. Halving the paths on the way
  // keeps long chains (a set of many equal files) short.
  std::vector<std::uint32_t> deleteIndex(n, kNone);  // by place in order
  for (std::size_t i = 0; i < copies.size(); ++i) {
    const std::uint32_t p = place(copies[i]);
    if (p < n) deleteIndex[p] = static_cast<std::uint32_t>(i);
    if (i < engine.DeletePartners.size()) up[p] = place(engine.DeletePartners[i]);
  }
  auto root = [&](std::uint32_t p) {
    while (up[p] != p) {
      up[p] = up[up[p]];
      p = up[p];
    }
    return p;
  };

  std::vector<bool> inSearch(entries.Count(), false);
  for (EntryIndex e : engine.SearchList.Items()) inSearch[e] = true;

  // The names of one file: a kept file's later names lead to its first.
  const std::vector<std::uint32_t> first = FirstNames(entries, order);
  for (std::size_t i = 0; i < n; ++i) {
    if (first[i] != i && deleteIndex[i] == kNone) up[i] = first[i];
  }

  // Each set's files in the order they stand, kept ones first; each file's
  // names in the list's order.
  struct SetFiles {
    std::vector<std::vector<ResultMember>> kept, copies;
  };
  std::vector<ResultSet> sets;
  std::vector<SetFiles> files;
  std::vector<std::uint32_t> setOf(up.size(), kNone);  // by the root's place
  std::vector<std::uint32_t> fileAt(n, kNone);         // by the first name's place: the file's
  for (std::size_t i = 0; i < n; ++i) {
    const EntryIndex e = order[i];
    const std::uint32_t r = root(static_cast<std::uint32_t>(i));
    if (setOf[r] == kNone) {
      setOf[r] = static_cast<std::uint32_t>(sets.size());
      sets.push_back(ResultSet{entries.Size(entryAt(r)), {}});
      files.emplace_back();
    }
    ResultMember m;
    m.entry = e;
    m.copy = deleteIndex[i] != kNone;
    auto& part = m.copy ? files[setOf[r]].copies : files[setOf[r]].kept;
    if (m.copy) {
      m.deleteIndex = deleteIndex[i];
    } else {
      m.reference = !inSearch[e];
    }
    const std::uint32_t key = first[i];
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
