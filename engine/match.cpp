// The matching pass. The lists come out as the visit-by-visit pass gives
// them (see match_plan.h), but every size group's files are read at most
// once, block by block, and on worker threads ahead of the visits.
//
// The visits stay on the check's thread: one caption and one poll per
// visited entry, the stop seen at the start of a visit. While a visit waits
// for its group's classes, the host's events are let through every 50 ms, so
// that a stop is honoured even while a large group is being read.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/check_engine.h"
#include "engine/content.h"
#include "engine/error.h"
#include "engine/match_plan.h"
#include "engine/messages.h"

namespace velm {
namespace {

struct SizeGroup {
  std::uint32_t begin = 0, end = 0;  // positions in ReferenceList
  bool needsReading = false;
};

struct SettledGroup {
  GroupPlan plan;
  std::string error;  // the message of the error the plan raises, if any
};

// Reads one group and plans its visits.
SettledGroup SettleGroup(const EntryTable& entries, const std::vector<EntryIndex>& reference,
                         const std::vector<bool>& inSearch, const SizeGroup& g,
                         ContentSettler& settler) {
  const std::uint32_t k = g.end - g.begin;
  // One file per identity: entries of one identity are one file, read once.
  std::vector<std::uint32_t> byIdentity(k);
  for (std::uint32_t i = 0; i < k; ++i) byIdentity[i] = i;
  auto idOf = [&](std::uint32_t i) { return entries[reference[g.begin + i]].identity; };
  std::stable_sort(byIdentity.begin(), byIdentity.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return idOf(a) < idOf(b); });
  std::vector<ContentFile> files;
  std::vector<std::uint32_t> fileOf(k);
  for (std::uint32_t i = 0; i < k; ++i) {
    std::uint32_t m = byIdentity[i];
    if (i == 0 || idOf(m) != idOf(byIdentity[i - 1])) {
      EntryIndex e = reference[g.begin + m];
      files.push_back({entries.Path(e), entries.Size(e), entries[e].identity});
    }
    fileOf[m] = static_cast<std::uint32_t>(files.size() - 1);
  }
  std::vector<ContentVerdict> verdicts = settler.Settle(files);

  std::vector<GroupMember> members(k);
  for (std::uint32_t i = 0; i < k; ++i) {
    EntryIndex e = reference[g.begin + i];
    members[i].search = inSearch[e];
    members[i].identity = entries[e].identity;
    members[i].contentClass = verdicts[fileOf[i]].contentClass;
  }
  SettledGroup out;
  out.plan = PlanGroup(members);
  if (out.plan.errorVisit) {
    std::uint32_t m = out.plan.errorMember;
    if (verdicts[fileOf[m]].failure == ReadFailure::kOpen) {
      out.error = text::Format(text::kCannotOpenFile, entries.Path(reference[g.begin + m]));
    } else {
      out.error = std::string(text::kStreamReadError);
    }
  }
  return out;
}

// Worker threads that settle the groups in the order the visits need them.
class GroupReaders {
 public:
  GroupReaders(Platform& platform, const EntryTable& entries,
               const std::vector<EntryIndex>& reference, const std::vector<bool>& inSearch,
               const std::vector<SizeGroup>& groups, std::vector<std::uint32_t> order,
               unsigned threads)
      : platform_(platform),
        entries_(entries),
        reference_(reference),
        inSearch_(inSearch),
        groups_(groups),
        order_(std::move(order)),
        results_(order_.size()),
        workerCount_(std::min<std::size_t>(threads, order_.size())),
        // The workers share one memory budget for their block buffers.
        budget_(std::clamp<std::size_t>((1u << 20) / std::max<std::size_t>(workerCount_, 1),
                                        64u << 10, 1u << 20)),
        // Files a worker keeps open at once: its share of what the process
        // may open, leaving room for the rest of the program.
        openFiles_(std::clamp<std::size_t>(
            platform.OpenFileLimit() / 2 / std::max<std::size_t>(workerCount_, 1), 1, 64)) {
    for (std::size_t t = 0; t < workerCount_; ++t) workers_.emplace_back([this] { Work(); });
  }
  ~GroupReaders() {
    cancel_ = true;
    for (auto& w : workers_) w.join();
  }
  GroupReaders(const GroupReaders&) = delete;
  GroupReaders& operator=(const GroupReaders&) = delete;

  // The settled k-th group of the order, once ready; nothing if wait
  // returned false first. wait is called every 50 ms while it is not ready.
  template <typename Wait>
  std::optional<SettledGroup> Take(std::size_t g, Wait wait) {
    std::unique_lock lock(mutex_);
    while (!results_[g]) {
      if (failure_) std::rethrow_exception(failure_);
      if (ready_.wait_for(lock, std::chrono::milliseconds(50)) == std::cv_status::timeout) {
        lock.unlock();
        bool goOn = wait();
        lock.lock();
        if (!goOn) return std::nullopt;
      }
    }
    std::optional<SettledGroup> out = std::move(results_[g]);
    results_[g].reset();
    return out;
  }

 private:
  void Work() {
    ContentSettler settler(platform_, cancel_, budget_, openFiles_);
    try {
      for (;;) {
        std::size_t i = next_.fetch_add(1);
        if (i >= order_.size() || cancel_) return;
        SettledGroup s = SettleGroup(entries_, reference_, inSearch_, groups_[order_[i]], settler);
        std::lock_guard lock(mutex_);
        results_[i] = std::move(s);
        ready_.notify_all();
      }
    } catch (...) {
      std::lock_guard lock(mutex_);
      failure_ = std::current_exception();
      cancel_ = true;
      ready_.notify_all();
    }
  }

  Platform& platform_;
  const EntryTable& entries_;
  const std::vector<EntryIndex>& reference_;
  const std::vector<bool>& inSearch_;
  const std::vector<SizeGroup>& groups_;
  const std::vector<std::uint32_t> order_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> cancel_{false};
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::optional<SettledGroup>> results_;
  std::exception_ptr failure_;
  const std::size_t workerCount_;
  const std::size_t budget_;
  const std::size_t openFiles_;
  std::vector<std::thread> workers_;
};

}  // namespace

void CheckEngine::MatchDuplicates() {
  if (ReferenceList.Count() == 0 || SearchList.Count() == 0) return;
  const std::vector<EntryIndex>& reference = ReferenceList.Items();
  const std::uint32_t count = static_cast<std::uint32_t>(reference.size());

  std::vector<bool> inSearch(Entries.Count(), false);
  for (EntryIndex e : SearchList.Items()) inSearch[e] = true;

  // Size groups, and which of them the pass compares anything in: those with
  // a search entry and another file to compare it with.
  std::vector<SizeGroup> groups;
  std::vector<std::uint32_t> order;  // groups to read, in the order of the visits
  for (std::uint32_t b = 0; b < count;) {
    std::uint32_t e = b + 1;
    while (e < count && Entries.Size(reference[e]) == Entries.Size(reference[b])) ++e;
    SizeGroup g{b, e, false};
    std::uint32_t searchCount = 0;
    bool twoFiles = false;
    for (std::uint32_t p = b; p < e; ++p) {
      searchCount += inSearch[reference[p]] ? 1 : 0;
      if (Entries[reference[p]].identity != Entries[reference[b]].identity) twoFiles = true;
    }
    g.needsReading = searchCount >= 1 && twoFiles;
    groups.push_back(g);
    b = e;
  }
  for (std::size_t g = groups.size(); g-- > 0;) {
    if (groups[g].needsReading) order.push_back(static_cast<std::uint32_t>(g));
  }

  std::atomic<bool> neverCancel{false};
  ContentSettler inlineSettler(platform_, neverCancel);
  std::optional<GroupReaders> readers;
  if (Threads > 0 && !order.empty()) {
    readers.emplace(platform_, Entries, reference, inSearch, groups, order, Threads);
  }
  auto letEventsThrough = [this] {
    host_.ProcessMessages();
    return !StopRequested;
  };

  std::string total = "/";
  total += std::to_string(count);
  total += text::kChecking;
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
        settled = SettleGroup(Entries, reference, inSearch, g, inlineSettler);
      }
    }
    std::size_t d = 0;
    const auto& deletions = settled.plan.deletions;
    for (std::uint32_t n = g.end; n-- > g.begin;) {
      host_.SetCaption(std::to_string(count - 1 - n) + total);
      if (Poll()) return;
      const std::uint32_t local = n - g.begin;
      if (settled.plan.errorVisit && *settled.plan.errorVisit == local) {
        throw VelmError(settled.error);
      }
      bool matched = false;
      for (; d < deletions.size() && deletions[d].visitor == local; ++d) {
        DeleteList.Add(reference[g.begin + deletions[d].copy]);
        DeletePartners.push_back(reference[n]);
        matched = true;
      }
      if (matched) ResultList.Add(reference[n]);
    }
  }
}

}  // namespace velm
