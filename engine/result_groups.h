// The sets of equal files of a check, as the matching pass found them: every
// copy in DeleteList joined to the entry it was found equal to
// (DeletePartners), so that no file is read again to tell which paths
// belong together.
//
// A set holds the files of one chain of matches: the kept file (the one
// that is no copy; in practice one a set) and its copies. A kept file that
// only the reference walk found, not the search walk, is a reference file.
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
};

struct ResultSet {
  std::uint64_t size = 0;
  // The kept file(s) first, then the copies; each part in the order of the
  // result list (size, then path).
  std::vector<ResultMember> members;
};

// The sets of a matching pass, in the order in which their first member
// stands in the result list. Valid after MatchDuplicates (with the deletion
// on, before or after DeleteDuplicates), while the engine's lists hold what
// the check left in them; SearchList tells the reference files apart.
std::vector<ResultSet> ResultGroups(const CheckEngine& engine);

// How many sets ResultGroups gives, without building them: the kept files
// (every entry of ResultList that is no copy), counted at the same times.
std::size_t ResultSetCount(const CheckEngine& engine);

}  // namespace velm
