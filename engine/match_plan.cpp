#include "engine/match_plan.h"

#include <algorithm>
#include <set>
#include <unordered_map>

namespace velm {
namespace {

// The deletions of the pass, class by class. Within a class, after each visit
// the members of SearchList above the visit position share one identity; so
// does all of the class's SearchList part after a visit by an entry that is
// no longer (or never was) in it. Each member is deleted at most once and
// scanned at most twice.
struct ClassState {
  std::vector<std::uint32_t> members;  // search members, ascending position
  std::size_t unvisited = 0;           // members[0, unvisited) not yet visited
  std::vector<std::uint32_t> tail;     // live visited members, descending position
  std::optional<FileIdentity> sameIdentity;  // every live member has it
  bool unvisitedGone = false;          // every unvisited member was deleted
};

}  // namespace

GroupPlan PlanGroup(std::span<const GroupMember> members) {
  GroupPlan plan;
  const std::uint32_t k = static_cast<std::uint32_t>(members.size());
  std::vector<bool> deleted(k, false);

  std::unordered_map<std::int32_t, ClassState> classes;
  bool anyUnreadable = false;
  for (std::uint32_t p = 0; p < k; ++p) {
    if (members[p].contentClass < 0) {
      anyUnreadable = true;
      continue;
    }
    ClassState& c = classes[members[p].contentClass];
    if (members[p].search) c.members.push_back(p);
  }
  for (auto& [id, c] : classes) c.unvisited = c.members.size();

  // For the error search: search members still in SearchList, unreadable ones included.
  std::set<std::uint32_t> live, liveUnreadable;
  if (anyUnreadable) {
    for (std::uint32_t p = 0; p < k; ++p) {
      if (!members[p].search) continue;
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
    const bool inSearch = v.search && !deleted[p];

    if (anyUnreadable) {
      // The visit compares v with the live members after it (v still in
      // SearchList) or with all live members, skipping v's own file.
      auto compared = [&](std::uint32_t q) {
        return members[q].identity != v.identity && (!inSearch || q > p);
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

    ClassState& c = classes[v.contentClass];
    if (v.search) c.unvisited--;  // v was the highest unvisited member
    if (inSearch) {
      if (!c.tail.empty() && members[c.tail.front()].identity != v.identity) {
        for (std::uint32_t q : c.tail) remove(p, q);
        c.tail.clear();
      }
      c.tail.push_back(p);
    } else {
      if (c.sameIdentity && *c.sameIdentity == v.identity) continue;
      if (!c.tail.empty() && members[c.tail.front()].identity != v.identity) {
        for (std::uint32_t q : c.tail) remove(p, q);
        c.tail.clear();
      }
      if (!c.unvisitedGone) {
        bool kept = false;
        for (std::size_t i = c.unvisited; i-- > 0;) {
          std::uint32_t q = c.members[i];
          if (deleted[q]) continue;
          if (members[q].identity == v.identity) {
            kept = true;
          } else {
            remove(p, q);
          }
        }
        if (!kept) c.unvisitedGone = true;
      }
      c.sameIdentity = v.identity;
    }
  }
  return plan;
}

}  // namespace velm
