// The sets of equal files of a check, as the matching pass found them: every
// copy in DeleteList joined to the entry it was found equal to
// (DeletePartners), so that no file is read again to tell which paths
// belong together.
//
// A set holds the files of one chain of matches: the kept file (the one
// that is no copy; in practice one a set) and its copies, each with every
// name it has in the checked trees (its hard links). A kept name that only
// the reference walk found, not the search walk, is a reference file.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/check_engine.h"

namespace velm {

struct ResultMember {
  EntryIndex entry = 0;
  bool copy = false;            // in DeleteList
  bool reference = false;       // kept, and found by the reference walk only
  std::size_t deleteIndex = 0;  // a copy's position in DeleteList (the order of the deletions)
  std::uint32_t file = 0;       // within the set, the same for the names of one file
};

struct ResultSet {
  std::uint64_t size = 0;
  // The kept file(s) first, then the copies; the files in the order of
  // their first names in the result list (size, then path), the names of
  // each file together, in that order. Files are numbered from 0 on in the
  // order they stand.
  std::vector<ResultMember> members;
};

// The sets of a matching pass, in the order in which their first member
// stands in the result list. Valid after MatchDuplicates (with the deletion
// on, before or after DeleteDuplicates), while the engine's lists hold what
// the check left in them; SearchList tells the reference files apart.
std::vector<ResultSet> ResultGroups(const CheckEngine& engine);

// How many sets ResultGroups gives, without building them: the kept files
// (every entry of ResultList that is no copy, its names counted once),
// counted at the same times.
std::size_t ResultSetCount(const CheckEngine& engine);

// What the copies of a result come to, the first deletedCount names of
// DeleteList deleted (the deletion goes in that order and stops at the
// first that fails).
struct ResultTotals {
  std::uint64_t copies = 0;       // names of copies
  std::uint64_t copyBytes = 0;    // the bytes of the copies, each file's once
  std::uint64_t deleted = 0;      // names deleted
  std::uint64_t freedBytes = 0;   // the bytes of the copies no name is left of
};
// A copy's bytes are freed when its last name goes: when every name of its
// link count was in the trees and is deleted (the deletion checks that
// count just before each name goes). A copy that keeps a name elsewhere
// frees nothing.
ResultTotals CountResult(const CheckEngine& engine, std::size_t deletedCount);

}  // namespace velm
