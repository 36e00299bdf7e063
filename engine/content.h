// Content classes of files of one recorded size, decided by their bytes.
//
// Files are read in blocks, never whole, and only as far as needed: a file
// leaves as soon as no other file shares its bytes so far (most same-size
// files differ in their first block; the last block of a large file is
// compared right after its first). A hash of each block only sorts files
// into buckets; two files are put in one class only after all their bytes
// were compared. A file whose size or identity is no longer the recorded one
// is in a class of its own: it equals no other file.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/entry.h"
#include "platform/result.h"

namespace velm {

class FileReader;

struct ContentFile {
  std::uint64_t size = 0;  // as recorded when listed
  FileIdentity identity;   // as recorded when listed
  EntryIndex entry = 0;    // which file, for the opener
};

// How the settler opens a file: the check opens it within its folder (on
// POSIX `openat` relative to the folder's descriptor).
class FileOpener {
 public:
  virtual ~FileOpener() = default;
  // Fails as Platform::OpenFileAt does (kReplaced: what it opened is not
  // the file listed). Called from several threads.
  virtual Result<std::unique_ptr<FileReader>> Open(const ContentFile& file) = 0;
  // Hints that file is opened soon (what its open reads is fetched
  // meanwhile); by default nothing.
  virtual void Prefetch(const ContentFile& /*file*/) {}
};

// Who runs the parts of a large group's reading that may go side by side:
// by default threads of their own (RunParts). Run calls part(p) once for
// each p < parts, on this thread and on any others it has, and returns
// once all have ended; a part's failure is raised here after that.
class PartRunner {
 public:
  virtual ~PartRunner() = default;
  virtual void Run(std::size_t parts, const std::function<void(std::size_t)>& part) = 0;
};

enum class ReadFailure : std::uint8_t { kNone, kOpen, kRead };

struct ContentVerdict {
  std::int32_t contentClass = -1;  // equal classes: equal bytes; -1: failure
  ReadFailure failure = ReadFailure::kNone;
  Error error;  // why the file could not be opened (of kOpen)
  // The link count the file's first open told (kUnknownLinks: it was
  // never opened as the file recorded).
  std::uint32_t links = kUnknownLinks;
};

class ContentSettler {
 public:
  // Groups (and classes) of at least this many files are read on several
  // threads, block by block, when the settler may share its work.
  static constexpr std::size_t kSharedFrom = 256;

  // memoryBudget: the first blocks of a group's files are held together
  // only within it, and the later blocks stay within it too (at least 4 KiB
  // a file); blockBudget, when larger, is what the later blocks of a few
  // files may take at once (fewer, larger reads of large files).
  // maxOpenFiles: groups of up to that many files are kept open while they
  // are read; larger ones are opened block by block, one file at a time.
  // splitThreads: a group with much left to read in several classes shares
  // them among up to that many threads (the opener must allow it).
  // cancel is polled between blocks; once set, Settle returns early with
  // meaningless verdicts.
  ContentSettler(FileOpener& opener, const std::atomic<bool>& cancel,
                 std::size_t memoryBudget = 1u << 20, std::size_t maxOpenFiles = 64,
                 std::size_t blockBudget = 0, unsigned splitThreads = 0);

  // One verdict per file; the files must be of distinct identities.
  std::vector<ContentVerdict> Settle(std::span<const ContentFile> files);

  // The threads the next groups may be shared among (splitThreads above).
  void SetSplitThreads(unsigned threads) { splitThreads_ = threads; }
  // What runs those shares (null: threads of their own).
  void SetPartRunner(PartRunner* runner) { runner_ = runner; }

 private:
  struct Work;
  std::vector<ContentVerdict> SettleAll(std::span<const ContentFile> files);
  // Where a pass of Lockstep starts, and what it may take.
  struct Pass {
    std::uint64_t offset = 0;  // the classes' bytes before it are equal
    // False: the last block is read first (for files large enough to have
    // it read before the rest); true once it was.
    bool tailRead = false;
    std::vector<std::byte>& buffers;  // the blocks read, grown as needed
    bool maySplit = false;   // the classes, and a class's members, may be read on several threads
    std::size_t budget = 0;  // what the blocks may take at once
    // Unless the group's files are all kept open, a class of at most this
    // many files is read on its own, to its end, with its files kept open
    // meanwhile.
    std::size_t keepAtMost = 0;
  };
  // Reads the classes on from pass.offset, block by block, and splits them
  // by their bytes until each is settled.
  void Lockstep(Work& w, std::vector<std::vector<std::uint32_t>> classes, Pass pass);
  // Lockstep from offset on for the classes of a whole group after its first
  // blocks: split as it may be, under the settler's own budget and limit.
  void LockstepFrom(Work& w, std::vector<std::vector<std::uint32_t>> classes, std::uint64_t offset);

  // How many threads read a group's (or a class's) members, this one
  // included; each(member, thread) for every member, on them.
  unsigned MemberThreads(std::size_t members) const;
  template <typename F>
  bool ForEachMember(std::size_t count, unsigned threads, F each);
  // read(member, thread, mayWait) for every member, as ForEachMember; in two
  // passes, the second for the members whose read returned false (their
  // block not yet in memory, left for later), read then with mayWait false.
  template <typename F>
  bool ReadMembers(std::size_t count, unsigned threads, bool twoPasses, F read);
  // part(0) .. part(parts - 1), side by side (the runner's, or RunParts).
  template <typename F>
  void RunShares(std::size_t parts, F part);

  // Grows to at most the budget and is kept from call to call.
  std::span<std::byte> Buffer(std::size_t bytes);

  FileOpener& opener_;
  const std::atomic<bool>& cancel_;
  // Grown as needed and kept from call to call (filled with zeros when
  // grown: a read into pages not yet touched takes its page faults in the
  // middle of the copy, which costs the read more).
  std::vector<std::byte> buffer_;
  std::size_t memoryBudget_;
  std::size_t blockBudget_;
  std::size_t maxOpenFiles_;
  unsigned splitThreads_;
  PartRunner* runner_ = nullptr;
};

}  // namespace velm
