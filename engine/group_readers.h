// The reading of the matching pass's size groups: one group read and its
// visits planned (SettleGroup), and the worker threads that do it ahead of
// the visits, in the order the visits need the groups (GroupReaders).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/workers.h"
#include "engine/content.h"
#include "engine/entry.h"
#include "engine/folder_access.h"
#include "engine/match_plan.h"
#include "platform/platform.h"

namespace velm {

// The entries of ReferenceList of one size, and whether the pass compares
// anything in them.
struct SizeGroup {
  std::uint32_t begin = 0, end = 0;  // positions in ReferenceList
  bool needsReading = false;
};

// After a file's last name, in SettledGroup's nextName.
constexpr std::uint32_t kNoName = 0xFFFFFFFFu;

struct SettledGroup {
  GroupPlan plan;  // by the places of the names in the group
  // Where a file has several names: for each place, the place of the same
  // file's next name (kNoName after its last). Empty when each file of the
  // group has one name.
  std::vector<std::uint32_t> nextName;
  // The places whose link count the walk did not know (a listing that told
  // the status, on Windows), each with the count its file's open told.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> toldLinks;
  std::string error;   // the message of the error the plan raises, if any
  std::string reason;  // and why
};

// Reads one group and plans its visits. The names of one file (SameFile)
// are one file: read once, never copies of each other, and seen by the
// plan once, at the place of its first name. A file with a name that only
// the reference walk found is a reference file, kept with all its names;
// a copy loses every name it has.
SettledGroup SettleGroup(Platform& platform, const EntryTable& entries,
                         const std::vector<EntryIndex>& reference,
                         const std::vector<bool>& inSearch, const SizeGroup& g,
                         ContentSettler& settler);

// Opens the table's files within their open folders (on POSIX `openat`
// relative to the folder's descriptor, on Windows `NtCreateFile` relative
// to the folder's handle): the check's folders, or on a worker of
// GroupReaders with a table of descriptors of its own, that worker's.
// Called from any thread.
class TableOpener final : public FileOpener {
 public:
  explicit TableOpener(FolderAccess& access) : access_(access) {}
  Result<std::unique_ptr<FileReader>> Open(const ContentFile& file) override;
  void Prefetch(const ContentFile& file) override;

 private:
  FolderAccess& access_;
};

// Worker threads that settle the groups of order (indices into groups, in
// the order of the visits) ahead of the visits, and hand them over to the
// check's thread in that order.
//
// What it owns: the order, the groups settled and not yet taken, its
// workers, and a settler for the groups the check's thread reads itself.
// The platform, the folders, the opener, the entry table, the lists and
// the groups are the caller's: they must outlive it, and it only reads
// them (the opener and the folders from every worker at once).
//
// Its threads: the constructor starts as many workers as threads says (no
// more than there are groups), each as a task on a kept thread
// (Workers). There a worker first takes a table of descriptors of its
// own where it can (FolderAccess's OwnCopy: on Linux
// `unshare(CLONE_FILES)`); with one, its thread ends with its task
// (EndThreadAfterTask), and the thread's end closes the table.
// A worker takes the groups of many files first (ContentSettler's
// kSharedFrom: long to read, they are begun first so that they do not end
// long after the rest), a few at a time, each read by all the workers (the
// records of each file of a group being settled take about a hundred
// bytes: a group of many files on every worker at once raised the
// process's peak by a fifth), then the others in order; before each group, and
// when none is left, it helps with the parts of the large groups other
// workers are reading (Run). A worker ends once no group is left to take
// and no worker is still reading one (that might yet share its parts), or
// once the readers are stopped: by a worker's failure, or by the
// destructor, which returns only after every worker has ended. When a
// thread cannot be started, the constructor stops the workers started and
// raises the failure.
//
// Who calls what: the constructor, Take and the destructor are called on
// the check's thread; Run only on a worker, by its settler.
class GroupReaders final : public PartRunner {
 public:
  GroupReaders(Platform& platform, FolderAccess& folders, FileOpener& opener,
               const EntryTable& entries, const std::vector<EntryIndex>& reference,
               const std::vector<bool>& inSearch, const std::vector<SizeGroup>& groups,
               std::vector<std::uint32_t> order, unsigned threads);
  ~GroupReaders() override;
  GroupReaders(const GroupReaders&) = delete;
  GroupReaders& operator=(const GroupReaders&) = delete;

  // The settled k-th group of the order, for k = 0, 1, 2, ... in turn,
  // each once; nothing if wait returned false first. While the group is
  // not settled, this thread settles the next group no worker has come to
  // when it is small (at most 64 files, 1 MiB in all), or else waits
  // until the 64 groups from k on (or all that are left) are settled, 50
  // ms at most at a time; wait is called every 50 ms meanwhile. A
  // worker's failure is raised here.
  std::optional<SettledGroup> Take(std::size_t k, const std::function<bool()>& wait);

  // The parts of a large group one worker's settler reads: this worker
  // runs parts, and so do the workers that come free meanwhile, which read
  // with their tables of descriptors and folders of their own (threads
  // started for the parts would have none). Returns once all have ended; a
  // part's failure is raised here after that.
  void Run(std::size_t parts, const std::function<void(std::size_t)>& part) override;

 private:
  // The parts of one large group's reading, open to every worker.
  struct Job {
    std::size_t parts = 0;
    const std::function<void(std::size_t)>* part = nullptr;
    std::size_t next = 0;     // the first part not taken
    std::size_t running = 0;  // parts taken and not yet done
    std::vector<std::exception_ptr> failures;
    std::condition_variable ended;
  };

  // The visits wait for a run of this many groups at a time.
  static constexpr std::size_t kRun = 64;

  // Groups whose files are read on several threads at once. The workers
  // take them before the others, whatever their place in the visits: each
  // is long to read, and started first it does not end long after the rest.
  static bool Shared(const SizeGroup& g) { return g.end - g.begin >= ContentSettler::kSharedFrom; }
  static std::vector<std::size_t> SharedFirst(const std::vector<SizeGroup>& groups,
                                              const std::vector<std::uint32_t>& order);
  // Groups the check's thread may read itself.
  bool Small(const SizeGroup& g) const;

  // Group i's slot is its worker's alone until done_[i] is set.
  void Store(std::size_t i, SettledGroup s);
  // Moves settled_ past the groups settled (mutex_ held).
  void Advance();
  void Stop();

  // Takes the next part of job (jobsMutex_ held); the job is closed to
  // others once its last part is taken.
  std::size_t TakePart(Job& job);
  // Runs part p of job (jobsMutex_ held by lock, let go meanwhile).
  void RunPart(Job& job, std::size_t p, std::unique_lock<std::mutex>& lock);
  // Takes a part of an open job, if there is one, and runs it.
  bool Help();
  // Takes the next shared group when fewer than sharedAtOnce_ are being
  // settled (its place in order_ in i); else runs a part of an open job, or
  // waits for one or for a shared group to end. False when every shared
  // group is taken.
  bool TakeShared(std::size_t& i, bool& taken);
  // A shared group is settled: another may be taken.
  void EndShared();
  // Nothing left to take: helps with the open jobs until no group is read
  // any more (a worker still reading may yet open one).
  void HelpToTheEnd();
  // A worker, from its start to its end.
  void Work();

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
  // The shared groups being settled; at most sharedAtOnce_ at a time.
  std::atomic<std::size_t> sharedSettling_{0};
  const std::size_t sharedAtOnce_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> cancel_{false};
  std::mutex mutex_;
  std::condition_variable ready_;
  std::vector<std::optional<SettledGroup>> results_;
  std::unique_ptr<std::atomic<bool>[]> done_;  // settled, taken or not
  std::atomic<bool> waiting_{false};           // the visits wait for want_
  std::size_t settled_ = 0;                    // the groups before it are all settled (mutex_ held)
  std::size_t want_ = 0;                       // the visits wait until this many are (mutex_ held)
  const std::size_t workerCount_;
  const std::size_t budget_;
  const std::size_t openFiles_;
  ContentSettler helper_;  // for the groups the check's thread reads
  std::mutex jobsMutex_;
  std::condition_variable jobsChanged_;
  std::vector<Job*> jobs_;                // open to helpers: parts left to take
  std::atomic<std::size_t> openJobs_{0};  // jobs_.size(), for a look without the lock
  std::atomic<std::size_t> reading_{0};   // workers reading a group
  Workers workers_;
};

}  // namespace velm
