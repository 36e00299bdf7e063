// What the matching pass does within one size group, decided from the
// content classes of its members.
//
// The pass visits ReferenceList from the last entry to the first. Visiting
// entry v, it compares v with the same-size entries still in SearchList: if v
// is itself still there, with those after it; otherwise with all of them.
// Each entry found equal (same content, another file) leaves SearchList for
// DeleteList, matched by v. PlanGroup gives the same lists in O(k) per group
// from the content classes, without comparing files again.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/entry.h"

namespace velm {

struct GroupMember {
  bool search = false;  // also in SearchList (else reference-only)
  // A later name of a file an earlier member is: the pass passes it over,
  // seeing the file at its first name alone.
  bool later = false;
  std::uint32_t file = 0;          // members that are one file share the number
  std::int32_t contentClass = -1;  // equal classes: equal bytes; -1: unreadable
};

struct GroupDeletion {
  std::uint32_t visitor;  // position in the group of the entry matched against
  std::uint32_t copy;     // position in the group of the copy
};

struct GroupPlan {
  // In the order the pass finds them: by visit (last position first), and
  // within a visit from the last position down.
  std::vector<GroupDeletion> deletions;
  // The first visit whose comparisons reach an unreadable member, and that
  // member: the pass raises its error there.
  std::optional<std::uint32_t> errorVisit;
  std::uint32_t errorMember = 0;
};

// Members in list order. Members of one file must share a content class
// (or all be unreadable).
GroupPlan PlanGroup(std::span<const GroupMember> members);

}  // namespace velm
