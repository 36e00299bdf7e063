#include "engine/group_readers.h"

#include <algorithm>
#include <chrono>

#include "engine/messages.h"

namespace velm {
namespace {

// What a reader's later blocks of a few large files may take at once.
constexpr std::size_t kLaterBlocks = 256u << 10;

// The folders of a reader thread with a table of descriptors of its own.
thread_local FolderAccess* tOwnFolders = nullptr;

}  // namespace

Result<std::unique_ptr<FileReader>> TableOpener::Open(const ContentFile& file) {
  return (tOwnFolders ? *tOwnFolders : access_).OpenFile(file.entry);
}

void TableOpener::Prefetch(const ContentFile& file) {
  (tOwnFolders ? *tOwnFolders : access_).PrefetchFile(file.entry);
}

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
  for (std::uint32_t i = 0; i < k; ++i) {
    if (entries.Links(reference[g.begin + i]) == kUnknownLinks) {
      out.toldLinks.emplace_back(i, verdicts[fileOf[i]].links);
    }
  }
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
      out.reason = platform.Reason(v.error);
    } else {
      out.error = std::string(text::kStreamReadError);
      out.reason = "read error in " + entries.Path(reference[g.begin + m]);
    }
  }
  return out;
}

GroupReaders::GroupReaders(Platform& platform, FolderAccess& folders, FileOpener& opener,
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
      sharedAtOnce_(std::max<std::size_t>(1, (std::min<std::size_t>(threads, order_.size()) + 3) / 4)),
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
  workers_.Start(
      workerCount_, mutex_, [this] { Work(); },
      [this] {
        cancel_ = true;
        ready_.notify_all();
      },
      [this] { Stop(); });
}

GroupReaders::~GroupReaders() {
  Stop();
}

std::optional<SettledGroup> GroupReaders::Take(std::size_t k, const std::function<bool()>& wait) {
  auto events = std::chrono::steady_clock::now();
  // A group settled is taken without the lock, which the workers then
  // take only while the visits wait.
  while (!done_[k].load()) {
    if (cancel_.load()) {
      std::lock_guard lock(mutex_);
      workers_.RaiseFailure();
    }
    // Rather than wait, this thread reads the next group no worker has
    // come to, when it is small enough that the host's events still go
    // through every few milliseconds.
    std::size_t i = next_.load();
    if (i < order_.size() && Small(groups_[order_[i]]) && next_.compare_exchange_strong(i, i + 1)) {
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
    workers_.RaiseFailure();
    want_ = std::min(k + kRun, order_.size());
    waiting_.store(true);
    Advance();
    if (done_[k].load()) {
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
  std::optional<SettledGroup> out = std::move(results_[k]);
  results_[k].reset();
  return out;
}

std::vector<std::size_t> GroupReaders::SharedFirst(const std::vector<SizeGroup>& groups,
                                                   const std::vector<std::uint32_t>& order) {
  std::vector<std::size_t> first;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (Shared(groups[order[i]])) first.push_back(i);
  }
  return first;
}

bool GroupReaders::Small(const SizeGroup& g) const {
  const std::uint64_t members = g.end - g.begin;
  return members <= 64 && members * entries_.Size(reference_[g.begin]) <= (1u << 20);
}

void GroupReaders::Store(std::size_t i, SettledGroup s) {
  results_[i] = std::move(s);
  done_[i].store(true);
  if (!waiting_.load()) return;
  std::lock_guard lock(mutex_);
  Advance();
  if (settled_ >= want_) ready_.notify_all();
}

void GroupReaders::Advance() {
  while (settled_ < order_.size() && done_[settled_].load()) ++settled_;
}

void GroupReaders::Stop() {
  cancel_ = true;
  {
    std::lock_guard lock(jobsMutex_);
    jobsChanged_.notify_all();
  }
  workers_.Wait();
}

std::size_t GroupReaders::TakePart(Job& job) {
  const std::size_t p = job.next++;
  ++job.running;
  if (job.next == job.parts) {
    std::erase(jobs_, &job);
    openJobs_.store(jobs_.size());
  }
  return p;
}

void GroupReaders::RunPart(Job& job, std::size_t p, std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  try {
    (*job.part)(p);
  } catch (...) {
    job.failures[p] = std::current_exception();
  }
  lock.lock();
  if (--job.running == 0 && job.next == job.parts) job.ended.notify_all();
}

void GroupReaders::Run(std::size_t parts, const std::function<void(std::size_t)>& part) {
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

bool GroupReaders::TakeShared(std::size_t& i, bool& taken) {
  taken = false;
  if (firstNext_.load() >= first_.size()) return false;
  std::size_t settling = sharedSettling_.load();
  while (settling < sharedAtOnce_) {
    if (sharedSettling_.compare_exchange_weak(settling, settling + 1)) {
      const std::size_t f = firstNext_.fetch_add(1);
      if (f >= first_.size()) {
        EndShared();
        return false;
      }
      i = first_[f];
      taken = true;
      return true;
    }
  }
  if (Help()) return true;
  std::unique_lock lock(jobsMutex_);
  jobsChanged_.wait_for(lock, std::chrono::milliseconds(1), [&] {
    return cancel_ || !jobs_.empty() || sharedSettling_.load() < sharedAtOnce_;
  });
  return true;
}

void GroupReaders::EndShared() {
  sharedSettling_.fetch_sub(1);
  std::lock_guard lock(jobsMutex_);
  jobsChanged_.notify_all();
}

bool GroupReaders::Help() {
  if (openJobs_.load() == 0) return false;  // asked before every group
  std::unique_lock lock(jobsMutex_);
  if (jobs_.empty()) return false;
  Job& job = *jobs_.front();
  RunPart(job, TakePart(job), lock);
  return true;
}

void GroupReaders::HelpToTheEnd() {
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

void GroupReaders::Work() {
  // A reader opens and closes a file for nearly every one it reads:
  // with a table of descriptors of its own (on Linux
  // `unshare(CLONE_FILES)`), those no longer wait on the other threads'
  // (a lock all of them share).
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
  // The later blocks of a few large files (kLaterBlocks): small enough
  // that they are compared right after they are read, while they are
  // still in the processor's own cache, rather than read again from
  // further away (bench/README.md, the eleventh round).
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
    bool shared = false;
    if (TakeShared(i, shared)) {
      if (!shared) continue;  // helped, or waited for a turn
      // Each read by all the workers that are not settling one (their
      // files opened in their own tables).
      settler.SetSplitThreads(static_cast<unsigned>(workerCount_));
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
    if (cancel_) {
      if (shared) EndShared();
      return;
    }
    struct Ending {
      GroupReaders& r;
      bool shared;
      ~Ending() {
        if (shared) r.EndShared();
      }
    } ending{*this, shared};
    SettledGroup s =
        SettleGroup(platform_, entries_, reference_, inSearch_, groups_[order_[i]], settler);
    Store(i, std::move(s));
  }
}

}  // namespace velm
