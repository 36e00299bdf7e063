// The matching pass. The lists come out as the visit-by-visit pass gives
// them (see match_plan.h), but every size group's files are read at most
// once, block by block, and on worker threads ahead of the visits.
//
// The visits stay on the check's thread: one caption and one poll per
// visited entry, the stop seen at the start of a visit. While a visit waits
// for its group's classes, the host's events are let through every 50 ms, so
// that a stop is honoured even while a large group is being read.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>

#include "engine/check_engine.h"
#include "engine/content.h"
#include "engine/error.h"
#include "engine/kept_threads.h"
#include "engine/match_plan.h"
#include "engine/messages.h"
#include "engine/run_parts.h"

namespace velm {
namespace {

// What a reader's later blocks of a few large files may take at once.
constexpr std::size_t kLaterBlocks = 256u << 10;

struct SizeGroup {
  std::uint32_t begin = 0, end = 0;  // positions in ReferenceList
  bool needsReading = false;
};

struct SettledGroup {
  GroupPlan plan;  // by the places of the names in the group
  // Where a file has several names: for each place, the place of the same
  // file's next name (kNoName after its last). Empty when each file of the
  // group has one name.
  std::vector<std::uint32_t> nextName;
  std::string error;   // the message of the error the plan raises, if any
  std::string reason;  // and why
};

// The folders of a reader thread with a table of descriptors of its own.
thread_local FolderAccess* tOwnFolders = nullptr;

// Opens the table's files within their folders: the check's folders, or on
// a reader thread with descriptors of its own, that thread's.
class TableOpener final : public FileOpener {
 public:
  explicit TableOpener(FolderAccess& access) : access_(access) {}
  std::unique_ptr<FileReader> Open(const ContentFile& file, int* error) override {
    return (tOwnFolders ? *tOwnFolders : access_).OpenFile(file.entry, error);
  }

 private:
  FolderAccess& access_;
};

constexpr std::uint32_t kNoName = 0xFFFFFFFFu;

// Reads one group and plans its visits. The names of one file (SameFile)
// are one file: read once, never copies of each other, and seen by the
// plan once, at the place of its first name. A file with a name that only
// the reference walk found is a reference file, kept with all its names;
// a copy loses every name it has.
SettledGroup SettleGroup(Platform& platform, const EntryTable& entries,
                         const std::vector<EntryIndex>& reference,
                         const std::vector<bool>& inSearch, const SizeGroup& g,
                         ContentSettler& settler) {
  const std::uint32_t k = g.end - g.begin;
  const std::vector<std::uint32_t> first =
      FirstNames(entries, std::span<const EntryIndex>(reference).subspan(g.begin, k));
  std::vector<ContentFile> files;
  files.reserve(k);
  std::vector<std::uint32_t> fileOf(k);
  for (std::uint32_t i = 0; i < k; ++i) {
    const EntryIndex e = reference[g.begin + i];
    if (first[i] == i) {
      fileOf[i] = static_cast<std::uint32_t>(files.size());
      files.push_back({entries.Size(e), entries.Identity(e), e});
    } else {
      fileOf[i] = fileOf[first[i]];
    }
  }
  std::vector<ContentVerdict> verdicts = settler.Settle(files);

  std::vector<GroupMember> members(k);
  for (std::uint32_t i = 0; i < k; ++i) {
    const bool search = inSearch[reference[g.begin + i]];
    members[i] = {search, first[i] != i, fileOf[i], verdicts[fileOf[i]].contentClass};
    if (first[i] != i) members[first[i]].search = members[first[i]].search && search;
  }

  SettledGroup out;
  out.plan = PlanGroup(members);
  if (files.size() < k) {
    // Each copy's later names follow its first.
    out.nextName.assign(k, kNoName);
    std::vector<std::uint32_t> lastName(k);
    for (std::uint32_t i = 0; i < k; ++i) {
      if (first[i] != i) out.nextName[lastName[first[i]]] = i;
      lastName[first[i]] = i;
    }
    std::vector<GroupDeletion> deletions;
    for (const GroupDeletion& d : out.plan.deletions) {
      for (std::uint32_t q = d.copy; q != kNoName; q = out.nextName[q]) {
        deletions.push_back({d.visitor, q});
      }
    }
    out.plan.deletions = std::move(deletions);
  }
  if (out.plan.errorVisit) {
    const std::uint32_t m = out.plan.errorMember;
    const ContentVerdict& v = verdicts[fileOf[m]];
    if (v.failure == ReadFailure::kOpen) {
      out.error = text::Format(text::kCannotOpenFile, entries.Path(reference[g.begin + m]));
      out.reason = platform.ErrorText(v.error);
    } else {
      out.error = std::string(text::kStreamReadError);
      out.reason = "read error in " + entries.Path(reference[g.begin + m]);
    }
  }
  return out;
}

// Worker threads that settle the groups in the order the visits need them.
// A worker reading a large group shares its parts with the workers that
// come free meanwhile (PartRunner): they read with tables of descriptors
// and folders of their own, which threads started for the parts have not.
class GroupReaders final : public PartRunner {
 public:
  GroupReaders(Platform& platform, FolderAccess& folders, FileOpener& opener,
               const EntryTable& entries, const std::vector<EntryIndex>& reference,
               const std::vector<bool>& inSearch, const std::vector<SizeGroup>& groups,
               std::vector<std::uint32_t> order, unsigned threads)
      : platform_(platform),
        folders_(folders),
        opener_(opener),
        entries_(entries),
        reference_(reference),
        inSearch_(inSearch),
        groups_(groups),
        order_(std::move(order)),
        first_(SharedFirst(groups_, order_)),
        results_(order_.size()),
        done_(std::make_unique<std::atomic<bool>[]>(order_.size())),
        workerCount_(std::min<std::size_t>(threads, order_.size())),
        // The workers share one memory budget for their block buffers.
        budget_(std::clamp<std::size_t>((1u << 20) / std::max<std::size_t>(workerCount_, 1),
                                        64u << 10, 1u << 20)),
        // Files a worker keeps open at once: its share of what the process
        // may open, leaving room for the rest of the program.
        openFiles_(std::clamp<std::size_t>(
            platform.OpenFileLimit() / 2 / std::max<std::size_t>(workerCount_, 1), 1, 64)),
        helper_(opener_, cancel_, budget_, openFiles_) {
    try {
      for (std::size_t t = 0; t < workerCount_; ++t) workers_.Run([this] { Work(); });
    } catch (...) {
      Stop();
      throw;
    }
  }
  ~GroupReaders() override { Stop(); }
  GroupReaders(const GroupReaders&) = delete;
  GroupReaders& operator=(const GroupReaders&) = delete;

  // The settled k-th group of the order, once ready; nothing if wait
  // returned false first. wait is called every 50 ms while it is not ready.
  template <typename Wait>
  std::optional<SettledGroup> Take(std::size_t g, Wait wait) {
    auto events = std::chrono::steady_clock::now();
    // A group settled is taken without the lock, which the workers then
    // take only while the visits wait.
    while (!done_[g].load()) {
      if (cancel_.load()) {
        std::lock_guard lock(mutex_);
        if (failure_) std::rethrow_exception(failure_);
      }
      // Rather than wait, this thread reads the next group no worker has
      // come to, when it is small enough that the host's events still go
      // through every few milliseconds.
      std::size_t i = next_.load();
      if (i < order_.size() && Small(groups_[order_[i]]) &&
          next_.compare_exchange_strong(i, i + 1)) {
        Store(i,
              SettleGroup(platform_, entries_, reference_, inSearch_, groups_[order_[i]], helper_));
        const auto now = std::chrono::steady_clock::now();
        if (now - events >= std::chrono::milliseconds(50)) {
          events = now;
          if (!wait()) return std::nullopt;
        }
        continue;
      }
      // The visits are quicker than the reading: rather than being woken
      // for every group, the visits wait for a run of them. A worker that
      // settles a group after waiting_ is set sees it set; one that
      // settled it before is seen here.
      std::unique_lock lock(mutex_);
      if (failure_) std::rethrow_exception(failure_);
      want_ = std::min(g + kRun, order_.size());
      waiting_.store(true);
      Advance();
      if (done_[g].load()) {
        waiting_.store(false);
        continue;
      }
      const bool timedOut =
          ready_.wait_for(lock, std::chrono::milliseconds(50)) == std::cv_status::timeout;
      waiting_.store(false);
      if (timedOut) {
        lock.unlock();
        events = std::chrono::steady_clock::now();
        if (!wait()) return std::nullopt;
      }
    }
    std::optional<SettledGroup> out = std::move(results_[g]);
    results_[g].reset();
    return out;
  }

 private:
  // Groups whose files are read on several threads at once. The workers
  // take them before the others, whatever their place in the visits: each
  // is long to read, and started first it does not end long after the rest.
  static bool Shared(const SizeGroup& g) { return g.end - g.begin >= ContentSettler::kSharedFrom; }
  static std::vector<std::size_t> SharedFirst(const std::vector<SizeGroup>& groups,
                                              const std::vector<std::uint32_t>& order) {
    std::vector<std::size_t> first;
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (Shared(groups[order[i]])) first.push_back(i);
    }
    return first;
  }

  // Groups the check's thread may read itself.
  bool Small(const SizeGroup& g) const {
    const std::uint64_t members = g.end - g.begin;
    return members <= 64 && members * entries_.Size(reference_[g.begin]) <= (1u << 20);
  }

  // Group i's slot is its worker's alone until done_[i] is set.
  void Store(std::size_t i, SettledGroup s) {
    results_[i] = std::move(s);
    done_[i].store(true);
    if (!waiting_.load()) return;
    std::lock_guard lock(mutex_);
    Advance();
    if (settled_ >= want_) ready_.notify_all();
  }

  // Moves settled_ past the groups settled (mutex_ held).
  void Advance() {
    while (settled_ < order_.size() && done_[settled_].load()) ++settled_;
  }

  void Stop() {
    cancel_ = true;
    {
      std::lock_guard lock(jobsMutex_);
      jobsChanged_.notify_all();
    }
    workers_.Wait();
  }

  // The parts of one large group's reading, open to every worker.
  struct Job {
    std::size_t parts = 0;
    const std::function<void(std::size_t)>* part = nullptr;
    std::size_t next = 0;     // the first part not taken
    std::size_t running = 0;  // parts taken and not yet done
    std::vector<std::exception_ptr> failures;
    std::condition_variable ended;
  };

  // Takes the next part of job (jobsMutex_ held); the job is closed to
  // others once its last part is taken.
  std::size_t TakePart(Job& job) {
    const std::size_t p = job.next++;
    ++job.running;
    if (job.next == job.parts) {
      std::erase(jobs_, &job);
      openJobs_.store(jobs_.size());
    }
    return p;
  }

  // Runs part p of job (jobsMutex_ held by lock, let go meanwhile).
  void RunPart(Job& job, std::size_t p, std::unique_lock<std::mutex>& lock) {
    lock.unlock();
    try {
      (*job.part)(p);
    } catch (...) {
      job.failures[p] = std::current_exception();
    }
    lock.lock();
    if (--job.running == 0 && job.next == job.parts) job.ended.notify_all();
  }

 public:
  void Run(std::size_t parts, const std::function<void(std::size_t)>& part) override {
    Job job;
    job.parts = parts;
    job.part = &part;
    job.failures.resize(parts);
    std::unique_lock lock(jobsMutex_);
    jobs_.push_back(&job);
    openJobs_.store(jobs_.size());
    jobsChanged_.notify_all();
    while (job.next < job.parts) RunPart(job, TakePart(job), lock);
    job.ended.wait(lock, [&] { return job.running == 0; });
    lock.unlock();
    for (auto& f : job.failures) {
      if (f) std::rethrow_exception(f);
    }
  }

 private:
  // Takes a part of an open job, if there is one, and runs it.
  bool Help() {
    if (openJobs_.load() == 0) return false;  // asked before every group
    std::unique_lock lock(jobsMutex_);
    if (jobs_.empty()) return false;
    Job& job = *jobs_.front();
    RunPart(job, TakePart(job), lock);
    return true;
  }

  // Nothing left to take: helps with the open jobs until no group is read
  // any more (a worker still reading may yet open one).
  void HelpToTheEnd() {
    std::unique_lock lock(jobsMutex_);
    for (;;) {
      if (cancel_) return;
      if (!jobs_.empty()) {
        Job& job = *jobs_.front();
        RunPart(job, TakePart(job), lock);
        continue;
      }
      if (reading_ == 0) return;
      jobsChanged_.wait(lock);
    }
  }

  void Work() {
    try {
      // A reader opens and closes a file for nearly every one it reads:
      // with a table of descriptors of its own, those no longer wait on
      // the other threads' (a lock all of them share).
      std::unique_ptr<FolderAccess> own;
      if (OnKeptThread()) {
        try {
          own = folders_.OwnCopy();
        } catch (...) {
          EndThreadAfterTask();
          throw;
        }
        if (own) EndThreadAfterTask();
      }
      // At the end, this thread's table is left to the thread's end,
      // which closes its thousands of descriptors after the matching has
      // gone on, rather than before and a descriptor at a time.
      struct Mine {
        Mine(Platform& p, FolderAccess* f) : platform(p) { tOwnFolders = f; }
        ~Mine() {
          if (tOwnFolders) platform.LeaveOwnDescriptors();
          tOwnFolders = nullptr;
        }
        Platform& platform;
      } mine(platform_, own.get());
      // The later blocks of a few large files: up to 256 KiB a worker. The
      // blocks are compared right after they are read, while they are still
      // in the processor's own cache: with 1 MiB a worker (its whole cache
      // here) the comparison read them again from further away.
      ContentSettler settler(opener_, cancel_, budget_, openFiles_, kLaterBlocks,
                             static_cast<unsigned>(workerCount_));
      settler.SetPartRunner(this);
      // Counted among the workers that may still open a job from before it
      // takes a group until it is done with it, so that no worker ends
      // while a job may yet come. Counted before it takes the group: a
      // worker that finds no group left sees it counted. The last to end
      // wakes the workers waiting for that, under their lock.
      struct Reading {
        GroupReaders& r;
        bool counted = false;
        void Begin() {
          ++r.reading_;
          counted = true;
        }
        void End() {
          if (!counted) return;
          counted = false;
          if (--r.reading_ != 0) return;
          std::lock_guard lock(r.jobsMutex_);
          r.jobsChanged_.notify_all();
        }
        ~Reading() { End(); }
      } reading{*this};
      for (;;) {
        reading.End();
        if (Help()) continue;
        reading.Begin();
        std::size_t i = 0;
        if (std::size_t f = firstNext_.fetch_add(1); f < first_.size()) {
          i = first_[f];
          // Many shared groups left: each is read by its worker alone, the
          // workers side by side (the files of a thread's own table are
          // opened and closed the fastest). The last few are shared among
          // the workers that would be idle otherwise.
          settler.SetSplitThreads(static_cast<unsigned>(
              std::max<std::size_t>(1, workerCount_ / (first_.size() - f))));
        } else {
          settler.SetSplitThreads(static_cast<unsigned>(workerCount_));
          i = next_.fetch_add(1);
          if (i >= order_.size()) {
            reading.End();
            HelpToTheEnd();
            return;
          }
          if (Shared(groups_[order_[i]])) continue;  // taken first
        }
        if (cancel_) return;
        SettledGroup s =
            SettleGroup(platform_, entries_, reference_, inSearch_, groups_[order_[i]], settler);
        Store(i, std::move(s));
      }
    } catch (...) {
      std::lock_guard lock(mutex_);
      failure_ = std::current_exception();
      cancel_ = true;
      ready_.notify_all();
    }
  }

  Platform& platform_;
  FolderAccess& folders_;
  FileOpener& opener_;
  const EntryTable& entries_;
  const std::vector<EntryIndex>& reference_;
  const std::vector<bool>& inSearch_;
  const std::vector<SizeGroup>& groups_;
  const std::vector<std::uint32_t> order_;
  const std::vector<std::size_t> first_;  // the shared groups' places in order_
  std::atomic<std::size_t> firstNext_{0};
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> cancel_{false};
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::optional<SettledGroup>> results_;
  static constexpr std::size_t kRun = 64;
  std::unique_ptr<std::atomic<bool>[]> done_;  // settled, taken or not
  std::atomic<bool> waiting_{false};           // the visits wait for want_
  std::size_t settled_ = 0;                    // the groups before it are all settled (mutex_ held)
  std::size_t want_ = 0;                       // the visits wait until this many are (mutex_ held)
  std::exception_ptr failure_;
  const std::size_t workerCount_;
  const std::size_t budget_;
  const std::size_t openFiles_;
  ContentSettler helper_;  // for the groups the check's thread reads
  std::mutex jobsMutex_;
  std::condition_variable jobsChanged_;
  std::vector<Job*> jobs_;                // open to helpers: parts left to take
  std::atomic<std::size_t> openJobs_{0};  // jobs_.size(), for a look without the lock
  std::atomic<std::size_t> reading_{0};   // workers reading a group
  TaskGroup workers_;
};

}  // namespace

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
    readers.emplace(platform_, folders_, opener, Entries, reference, inSearch, groups, order, Threads);
  }
  auto letEventsThrough = [this] {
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
