#include "engine/match_plan.h"

#include <algorithm>
#include <set>

namespace velm {
namespace {

// The deletions of the pass, class by class. Within a class, after each visit
// the members of SearchList above the visit position are one file; so
// does all of the class's SearchList part after a visit by an entry that is
// no longer (or never was) in it. Each member is deleted at most once and
// scanned at most twice.
struct ClassState {
  std::vector<std::uint32_t> members;     // search members, ascending position
  std::size_t unvisited = 0;              // members[0, unvisited) not yet visited
  std::vector<std::uint32_t> tail;        // live visited members, descending position
  std::optional<std::uint32_t> sameFile;  // every live member is this file
  bool unvisitedGone = false;             // every unvisited member was deleted
};

}  // namespace

GroupPlan PlanGroup(std::span<const GroupMember> members) {
  GroupPlan plan;
  const std::uint32_t k = static_cast<std::uint32_t>(members.size());
  std::vector<bool> deleted(k, false);

  // Only a class of two members or more can hold a copy: the state is
  // kept for those alone (most files of a group are in a class of their own).
  bool anyUnreadable = false;
  std::int32_t classCount = 0;
  for (const GroupMember& m : members) {
    if (m.later) continue;
    anyUnreadable = anyUnreadable || m.contentClass < 0;
    classCount = std::max(classCount, m.contentClass + 1);
  }
  std::vector<std::int32_t> slotOf(static_cast<std::size_t>(classCount), 0);
  for (const GroupMember& m : members) {
    if (!m.later && m.contentClass >= 0) ++slotOf[static_cast<std::size_t>(m.contentClass)];
  }
  std::int32_t slots = 0;
  for (auto& s : slotOf) s = s >= 2 ? slots++ : -1;
  std::vector<ClassState> classes(static_cast<std::size_t>(slots));
  for (std::uint32_t p = 0; p < k; ++p) {
    if (members[p].later || members[p].contentClass < 0) continue;
    std::int32_t slot = slotOf[static_cast<std::size_t>(members[p].contentClass)];
    if (slot >= 0 && members[p].search)
      classes[static_cast<std::size_t>(slot)].members.push_back(p);
  }
  for (auto& c : classes) c.unvisited = c.members.size();

  // For the error search: search members still in SearchList, unreadable ones included.
  std::set<std::uint32_t> live, liveUnreadable;
  if (anyUnreadable) {
    for (std::uint32_t p = 0; p < k; ++p) {
      if (members[p].later || !members[p].search) continue;
      live.insert(p);
      if (members[p].contentClass < 0) liveUnreadable.insert(p);
    }
  }

  auto remove = [&](std::uint32_t visitor, std::uint32_t copy) {
    deleted[copy] = true;
    plan.deletions.push_back({visitor, copy});
    if (anyUnreadable) live.erase(copy);
  };

  for (std::uint32_t p = k; p-- > 0;) {
    const GroupMember& v = members[p];
    if (v.later) continue;
    const bool inSearch = v.search && !deleted[p];

    if (anyUnreadable) {
      // The visit compares v with the live members after it (v still in
      // SearchList) or with all live members, skipping v's own file.
      auto compared = [&](std::uint32_t q) {
        return members[q].file != v.file && (!inSearch || q > p);
      };
      if (v.contentClass < 0) {
        for (auto it = inSearch ? live.upper_bound(p) : live.begin(); it != live.end(); ++it) {
          if (compared(*it)) {
            plan.errorVisit = p;
            plan.errorMember = p;
            return plan;
          }
        }
      } else {
        // Scans run from the end, so the highest unreadable member is met first.
        for (auto it = liveUnreadable.rbegin(); it != liveUnreadable.rend(); ++it) {
          if (inSearch && *it <= p) break;
          if (compared(*it)) {
            plan.errorVisit = p;
            plan.errorMember = *it;
            return plan;
          }
        }
      }
    }
    if (v.contentClass < 0) continue;
    const std::int32_t slot = slotOf[static_cast<std::size_t>(v.contentClass)];
    if (slot < 0) continue;  // alone in its class

    ClassState& c = classes[static_cast<std::size_t>(slot)];
    if (v.search) c.unvisited--;  // v was the highest unvisited member
    if (inSearch) {
      if (!c.tail.empty() && members[c.tail.front()].file != v.file) {
        for (std::uint32_t q : c.tail) remove(p, q);
        c.tail.clear();
      }
      c.tail.push_back(p);
    } else {
      if (c.sameFile && *c.sameFile == v.file) continue;
      if (!c.tail.empty() && members[c.tail.front()].file != v.file) {
        for (std::uint32_t q : c.tail) remove(p, q);
        c.tail.clear();
      }
      if (!c.unvisitedGone) {
        bool kept = false;
        for (std::size_t i = c.unvisited; i-- > 0;) {
          std::uint32_t q = c.members[i];
          if (deleted[q]) continue;
          if (members[q].file == v.file) {
            kept = true;
          } else {
            remove(p, q);
          }
        }
        if (!kept) c.unvisitedGone = true;
      }
      c.sameFile = v.file;
    }
  }
  return plan;
}

}  // namespace velm
