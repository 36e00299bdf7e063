// The matching pass. The lists come out as the visit-by-visit pass gives
// them (see match_plan.h), but every size group's files are read at most
// once, block by block, and on worker threads ahead of the visits
// (group_readers.h).
//
// The visits stay on the check's thread: one caption and one poll per
// visited entry, the stop seen at the start of a visit. While a visit waits
// for its group's classes, the host's events are let through every 50 ms, so
// that a stop is honoured even while a large group is being read.
#include <algorithm>
#include <charconv>
#include <functional>
#include <optional>

#include "base/run_parts.h"
#include "engine/check_engine.h"
#include "engine/content.h"
#include "engine/error.h"
#include "engine/group_readers.h"
#include "engine/messages.h"

namespace velm {

void CheckEngine::MatchDuplicates() {
  if (ReferenceList.Count() == 0 || SearchList.Count() == 0) return;
  const std::vector<EntryIndex>& reference = ReferenceList.Items();
  const std::uint32_t count = static_cast<std::uint32_t>(reference.size());

  std::vector<bool> inSearch(Entries.Count(), false);
  for (EntryIndex e : SearchList.Items()) inSearch[e] = true;

  // Size groups, and which of them the pass compares anything in: those with
  // a search entry and another file to compare it with. Many entries (each
  // a few reads from all over the table) are shared among threads, cut
  // between sizes.
  auto groupsIn = [&](std::size_t from, std::size_t to) {
    std::vector<SizeGroup> out;
    for (auto b = static_cast<std::uint32_t>(from); b < to;) {
      const std::uint64_t size = Entries.Size(reference[b]);
      std::uint32_t e = b + 1;
      while (e < to && Entries.Size(reference[e]) == size) ++e;
      SizeGroup g{b, e, false};
      if (e - b > 1) {
        const FileStatus first = Entries.Status(reference[b]);
        bool search = false, twoFiles = false;
        for (std::uint32_t p = b; p < e && !(search && twoFiles); ++p) {
          search = search || inSearch[reference[p]];
          twoFiles = twoFiles || !SameFile(Entries.Status(reference[p]), first);
        }
        g.needsReading = search && twoFiles;
      }
      out.push_back(g);
      b = e;
    }
    return out;
  };
  constexpr std::uint32_t kPerPart = 1u << 14;
  const std::size_t parts = std::clamp<std::size_t>(count / kPerPart, 1, std::max(Threads, 1u));
  const std::vector<std::size_t> cuts = CutsBetweenRuns(count, parts, [&](std::size_t i) {
    return Entries.Size(reference[i]) == Entries.Size(reference[i - 1]);
  });
  std::vector<std::vector<SizeGroup>> partGroups(parts);
  RunParts(parts, [&](std::size_t p) { partGroups[p] = groupsIn(cuts[p], cuts[p + 1]); });
  std::vector<SizeGroup> groups = std::move(partGroups[0]);
  for (std::size_t p = 1; p < parts; ++p) {
    groups.insert(groups.end(), partGroups[p].begin(), partGroups[p].end());
  }
  std::vector<std::vector<SizeGroup>>().swap(partGroups);
  std::vector<std::uint32_t> order;  // groups to read, in the order of the visits
  for (std::size_t g = groups.size(); g-- > 0;) {
    if (groups[g].needsReading) order.push_back(static_cast<std::uint32_t>(g));
  }

  std::atomic<bool> neverCancel{false};
  TableOpener opener(folders_);
  ContentSettler inlineSettler(opener, neverCancel);
  std::optional<GroupReaders> readers;
  if (Threads > 0 && !order.empty()) {
    readers.emplace(platform_, folders_, opener, Entries, reference, inSearch, groups, order,
                    Threads);
  }
  const std::function<bool()> letEventsThrough = [this] {
    host_.ProcessMessages();
    return !StopRequested;
  };

  std::string total = "/";
  total += std::to_string(count);
  total += text::kChecking;
  std::string caption;   // kept from visit to visit: no allocation for each
  std::size_t task = 0;  // position in order of the next group to read
  for (std::size_t gi = groups.size(); gi-- > 0;) {
    const SizeGroup& g = groups[gi];
    SettledGroup settled;
    if (g.needsReading) {
      if (readers) {
        // A stop while waiting is seen by the poll of the visit below.
        if (auto s = readers->Take(task++, letEventsThrough)) {
          settled = std::move(*s);
        }
      } else {
        settled = SettleGroup(platform_, Entries, reference, inSearch, g, inlineSettler);
      }
    }
    // What the files' opens told of their link counts, for the checks
    // before the actions (the group's readers are done with its entries).
    for (const auto& [place, links] : settled.toldLinks) {
      Entries.SetLinks(reference[g.begin + place], links);
    }
    std::size_t d = 0;
    const auto& deletions = settled.plan.deletions;
    for (std::uint32_t n = g.end; n-- > g.begin;) {
      char digits[16];
      const auto written = std::to_chars(digits, digits + sizeof digits, count - 1 - n);
      caption.assign(digits, written.ptr).append(total);
      host_.SetCaption(caption);
      if (Poll()) return;
      const std::uint32_t local = n - g.begin;
      if (settled.plan.errorVisit && *settled.plan.errorVisit == local) {
        throw VelmError(settled.error, settled.reason);
      }
      bool matched = false;
      for (; d < deletions.size() && deletions[d].visitor == local; ++d) {
        DeleteList.Add(reference[g.begin + deletions[d].copy]);
        DeletePartners.push_back(reference[n]);
        matched = true;
      }
      if (matched) {
        // The kept file keeps every name, and every name is listed.
        for (std::uint32_t q = local; q != kNoName;
             q = settled.nextName.empty() ? kNoName : settled.nextName[q]) {
          ResultList.Add(reference[g.begin + q]);
        }
      }
    }
  }
}

}  // namespace velm
