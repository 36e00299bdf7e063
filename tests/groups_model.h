// The sets of equal files as they follow from the step-by-step pass: each
// copy's chain of partners followed to the file that is no copy, the sets
// in the order of the result list. Judges ResultGroups after the real pass.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "engine/result_groups.h"
#include "tests/fakes.h"
#include "tests/literal_model.h"

namespace velm::testing {

// What the checked cases held, so that a generator can be seen to reach
// chains of copies and sets kept by a reference file.
struct GroupsSeen {
  int sets = 0, chains = 0, keptByReference = 0;
};

inline void ExpectGroupsAsTheModel(const CheckEngine& engine, const ModelOutcome& model,
                                   const std::vector<EntryIndex>& search, FakePlatform& files,
                                   GroupsSeen& seen) {
  const EntryTable& t = engine.Entries;
  std::map<EntryIndex, EntryIndex> partnerOf;
  std::map<EntryIndex, std::size_t> deleteIndex;
  for (std::size_t i = 0; i < model.deleteList.size(); ++i) {
    partnerOf[model.deleteList[i]] = model.partners[i];
    deleteIndex[model.deleteList[i]] = i;
  }
  // The result list: kept files and copies, each once, by size and path.
  std::vector<EntryIndex> listed = model.resultList;
  for (EntryIndex e : model.deleteList) {
    if (std::find(listed.begin(), listed.end(), e) == listed.end()) listed.push_back(e);
  }
  std::stable_sort(listed.begin(), listed.end(),
                   [&](EntryIndex a, EntryIndex b) { return CompareEntries(t, a, b) < 0; });

  // A name's file: the first listed name of the same file.
  auto fileOf = [&](EntryIndex e) {
    for (EntryIndex f : listed) {
      if (SameFile(t.Status(f), t.Status(e))) return f;
    }
    return e;
  };
  std::vector<EntryIndex> roots;
  // By root: the files in the order they stand, each with its names.
  std::map<EntryIndex, std::vector<std::pair<EntryIndex, std::vector<ResultMember>>>> kept, copies;
  for (EntryIndex e : listed) {
    EntryIndex r = fileOf(e);
    while (partnerOf.count(r) != 0) r = partnerOf[r];
    if (std::find(roots.begin(), roots.end(), r) == roots.end()) roots.push_back(r);
    ResultMember m;
    m.entry = e;
    m.copy = deleteIndex.count(e) != 0;
    if (m.copy) {
      m.deleteIndex = deleteIndex[e];
    } else {
      m.reference = std::find(search.begin(), search.end(), e) == search.end();
    }
    auto& files = (m.copy ? copies : kept)[r];
    const EntryIndex f = fileOf(e);
    auto at = std::find_if(files.begin(), files.end(), [&](const auto& p) { return p.first == f; });
    if (at == files.end()) at = files.insert(files.end(), {f, {}});
    at->second.push_back(m);
  }

  const std::vector<ResultSet> sets = ResultGroups(engine);
  ASSERT_EQ(sets.size(), roots.size());
  EXPECT_EQ(ResultSetCount(engine), roots.size());
  for (std::size_t s = 0; s < sets.size(); ++s) {
    SCOPED_TRACE(::testing::Message() << "set " << s << " of " << t.Path(roots[s]));
    std::vector<ResultMember> want;
    std::uint32_t number = 0;
    for (auto* part : {&kept[roots[s]], &copies[roots[s]]}) {
      for (auto& [file, names] : *part) {
        for (ResultMember m : names) {
          m.file = number;
          want.push_back(m);
        }
        ++number;
      }
    }
    ASSERT_EQ(sets[s].members.size(), want.size());
    EXPECT_EQ(sets[s].size, t.Size(roots[s]));
    for (std::size_t i = 0; i < want.size(); ++i) {
      const ResultMember& got = sets[s].members[i];
      EXPECT_EQ(t.Path(got.entry), t.Path(want[i].entry)) << i;
      EXPECT_EQ(got.copy, want[i].copy) << i;
      EXPECT_EQ(got.file, want[i].file) << i;
      EXPECT_EQ(got.reference, want[i].reference) << i;
      if (got.copy) {
        EXPECT_EQ(got.deleteIndex, want[i].deleteIndex) << i;
      }
    }
    // What a set is, whatever the chains: files of one content, one of
    // them kept (with all its names), and that one a reference file or
    // else the first listed.
    ASSERT_EQ(kept[roots[s]].size(), 1u);
    for (const ResultMember& m : sets[s].members) {
      EXPECT_EQ(files.At(t.Path(m.entry)).bytes, files.At(t.Path(roots[s])).bytes);
    }
    const ResultMember& head = sets[s].members.front();
    EXPECT_FALSE(head.copy);
    if (!head.reference) {
      for (const ResultMember& m : sets[s].members) {
        EXPECT_TRUE(CompareEntries(t, head.entry, m.entry) <= 0);
      }
    }
    ++seen.sets;
    seen.chains += sets[s].members.size() >= 3 ? 1 : 0;
    seen.keptByReference += head.reference ? 1 : 0;
  }
}

}  // namespace velm::testing
