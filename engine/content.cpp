#include "engine/content.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>

#include "base/run_parts.h"
#include "engine/block_hash.h"
#include "platform/platform.h"

namespace velm {

namespace {

constexpr std::size_t kPrefix = 4096;
constexpr std::size_t kMaxBlock = 1u << 20;
// Classes of at most this many files are split by their bytes alone: a
// hash of every block would cost more than the comparisons it saves.
constexpr std::size_t kHashFrom = 8;
// What each thread sharing a class may read at once, at least.
constexpr std::size_t kSplitBlockBudget = 256u << 10;
// Classes with at least this much left to read are shared among threads.
constexpr std::uint64_t kSplitBytes = 32u << 20;
// Files of at least this size have their last block compared right after
// the first: copies that differ only at their end (a download cut short in
// a file made full size beforehand, a tag written over in place) are told
// apart without reading all that lies between. For a true copy the last
// block read on its own is one more request (on a cold disk, one more seek),
// worth it only where much lies between.
constexpr std::uint64_t kTailFirstFrom = 512u << 10;
// The first blocks of files this small are held together whatever the
// group's size: each takes no more than what the group's records of a file
// take already, and a file of a group too large for its first blocks to be
// held is read twice, and opened twice, when its hash is another's.
constexpr std::size_t kAlwaysHeld = 64;
// A thread keeps the room of a partition of at most this many members for
// its next one.
constexpr std::size_t kKeptMembers = 4096;

// Slots by hash, and by slot within one hash: the order a stable sort by
// hash gives, without the buffer it takes every time.
auto ByHashThenSlot(const std::vector<std::uint64_t>& hashes) {
  return [&hashes](std::uint32_t a, std::uint32_t b) {
    return hashes[a] != hashes[b] ? hashes[a] < hashes[b] : a < b;
  };
}

// Splits members into groups of equal blocks: by hash first, then by the
// bytes against each group's first member. The members equal to no other
// are put in alone; the groups of two or more are returned, each in the
// members' order.
std::vector<std::vector<std::uint32_t>> Partition(
    const std::vector<std::uint32_t>& members, const std::vector<std::uint64_t>& hashes,
    const std::vector<std::span<const std::byte>>& blocks, std::vector<std::uint32_t>& alone) {
  // Kept for the thread's next groups: a group is partitioned block by
  // block, most of its members alone.
  thread_local std::vector<std::uint32_t> order, groupOf, firsts, sizes, at;
  const auto n = static_cast<std::uint32_t>(members.size());
  order.resize(n);
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), ByHashThenSlot(hashes));
  groupOf.resize(n);
  firsts.clear();
  sizes.clear();
  for (std::uint32_t i = 0; i < n;) {
    std::uint32_t j = i;
    while (j < n && hashes[order[j]] == hashes[order[i]]) ++j;
    const std::size_t first = firsts.size();
    for (std::uint32_t k = i; k < j; ++k) {
      const std::uint32_t slot = order[k];
      const auto& mine = blocks[slot];
      std::size_t g = first;
      for (; g < firsts.size(); ++g) {
        const auto& rep = blocks[firsts[g]];
        if (rep.size() == mine.size() &&
            (rep.empty() || std::memcmp(rep.data(), mine.data(), rep.size()) == 0)) {
          break;
        }
      }
      if (g == firsts.size()) {
        firsts.push_back(slot);
        sizes.push_back(0);
      }
      groupOf[slot] = static_cast<std::uint32_t>(g);
      ++sizes[g];
    }
    i = j;
  }
  // In the members' order: the groups in the order of their first members.
  constexpr std::uint32_t kNone = ~std::uint32_t{0};
  at.assign(firsts.size(), kNone);
  std::vector<std::vector<std::uint32_t>> groups;
  for (std::uint32_t slot = 0; slot < n; ++slot) {
    const std::uint32_t g = groupOf[slot];
    if (sizes[g] == 1) {
      alone.push_back(members[slot]);
      continue;
    }
    if (at[g] == kNone) {
      at[g] = static_cast<std::uint32_t>(groups.size());
      groups.emplace_back().reserve(sizes[g]);
    }
    groups[at[g]].push_back(members[slot]);
  }
  // Kept only while small: a group of many files' records go with it.
  if (n > kKeptMembers) {
    for (auto* v : {&order, &groupOf, &firsts, &sizes, &at}) std::vector<std::uint32_t>().swap(*v);
  }
  return groups;
}

// The groups of equal blocks among the members read (read[j] set), as
// Partition gives them: member j is memberOf(j), its block the len bytes
// at blocks + j * len, its hash hashOf[j]. The members read that equal no
// other are put in alone.
template <typename MemberOf>
std::vector<std::vector<std::uint32_t>> PartitionRead(std::size_t count, MemberOf memberOf,
                                                      const std::vector<std::uint8_t>& read,
                                                      const std::vector<std::uint64_t>& hashOf,
                                                      const std::byte* blocks, std::size_t len,
                                                      std::vector<std::uint32_t>& alone) {
  std::vector<std::uint32_t> members;
  std::vector<std::uint64_t> hashes;
  std::vector<std::span<const std::byte>> spans;
  members.reserve(count);
  hashes.reserve(count);
  spans.reserve(count);
  for (std::uint32_t j = 0; j < count; ++j) {
    if (!read[j]) continue;
    members.push_back(memberOf(j));
    hashes.push_back(hashOf[j]);
    spans.push_back(std::span<const std::byte>(blocks + j * len, len));
  }
  return Partition(members, hashes, spans, alone);
}

enum class Opened { kOk, kChanged, kFailed };

// Opens f within its folder (on POSIX `openat`, then `fstat` of what it
// opened) and compares the status with the recorded one; links takes the
// link count the open told.
Opened OpenChecked(FileOpener& opener, const ContentFile& f, std::unique_ptr<FileReader>& reader,
                   Error& error, std::uint32_t& links) {
  Result<std::unique_ptr<FileReader>> opened = opener.Open(f);
  if (!opened) {
    error = opened.error();
    return error.kind == ErrorKind::kReplaced ? Opened::kChanged : Opened::kFailed;
  }
  reader = std::move(*opened);
  auto st = reader->Status();
  if (!st || st->size != f.size || st->identity != f.identity) {
    reader.reset();
    return Opened::kChanged;
  }
  links = st->links;
  return Opened::kOk;
}

// Reads a block; when it is not in memory and may be read later, asks for
// it instead and returns false (on Linux `preadv2` with `RWF_NOWAIT`, which
// returns at once and has the system fetch the block meanwhile).
std::optional<Result<std::size_t>> ReadOrAsk(FileReader& reader, std::uint64_t offset,
                                             std::span<std::byte> slot, bool mayWait) {
  if (mayWait) return reader.ReadAtIfCached(offset, slot);
  return reader.ReadAt(offset, slot);
}

}  // namespace

struct ContentSettler::Work {
  std::span<const ContentFile> files;
  std::vector<ContentVerdict> verdicts;
  std::vector<std::unique_ptr<FileReader>> readers;
  bool keepOpen = false;
  // Where the last block starts when it is compared before the rest, else
  // the size: the blocks in between end there.
  std::uint64_t tailFrom = 0;
  // Classes may be settled on several threads at once, each touching the
  // verdicts and readers of its own members only.
  std::atomic<std::int32_t> nextClass{0};

  void Unique(std::uint32_t m) {
    verdicts[m].contentClass = nextClass++;
    readers[m].reset();
  }
  void Fail(std::uint32_t m, ReadFailure f, Error error = {}) {
    verdicts[m].contentClass = -1;
    verdicts[m].failure = f;
    verdicts[m].error = error;
    readers[m].reset();
  }

  enum class Block { kRead, kLater, kSettled };
  // Reads member m's block at offset into slot, all of it (else a read
  // failure), the file opened first when it is not open (OpenChecked).
  // kLater: the block is not in memory and was asked for instead (mayWait).
  // kSettled: m's verdict is set, the file could not be opened or read, or
  // it is no longer the file listed. The file is closed after the read
  // unless keepOpen.
  Block ReadBlock(FileOpener& opener, std::uint32_t m, std::uint64_t offset,
                  std::span<std::byte> slot, bool mayWait, bool keepOpen) {
    auto& reader = readers[m];
    if (!reader) {
      Error error;
      std::uint32_t links = kUnknownLinks;
      const Opened opened = OpenChecked(opener, files[m], reader, error, links);
      // The first open's count: one that a later open finds changed moved
      // the file's change time, which the checks before an action compare.
      if (verdicts[m].links == kUnknownLinks) verdicts[m].links = links;
      switch (opened) {
        case Opened::kFailed:
          Fail(m, ReadFailure::kOpen, error);
          return Block::kSettled;
        case Opened::kChanged:
          Unique(m);
          return Block::kSettled;
        case Opened::kOk:
          break;
      }
    }
    const std::optional<Result<std::size_t>> n = ReadOrAsk(*reader, offset, slot, mayWait);
    if (!n) return Block::kLater;
    if (!keepOpen) reader.reset();
    if (!*n || **n != slot.size()) {
      Fail(m, ReadFailure::kRead);
      return Block::kSettled;
    }
    return Block::kRead;
  }
};

std::span<std::byte> ContentSettler::Buffer(std::size_t bytes) {
  if (buffer_.size() < bytes) buffer_.resize(bytes);
  return std::span<std::byte>(buffer_.data(), bytes);
}

ContentSettler::ContentSettler(FileOpener& opener, const std::atomic<bool>& cancel,
                               std::size_t memoryBudget, std::size_t maxOpenFiles,
                               std::size_t blockBudget, unsigned splitThreads)
    : opener_(opener),
      cancel_(cancel),
      memoryBudget_(memoryBudget),
      blockBudget_(std::max(memoryBudget, blockBudget)),
      maxOpenFiles_(maxOpenFiles),
      splitThreads_(splitThreads) {}

unsigned ContentSettler::MemberThreads(std::size_t members) const {
  if (splitThreads_ <= 1 || members < kSharedFrom) return 1;
  return static_cast<unsigned>(std::min<std::size_t>(splitThreads_, members / (kSharedFrom / 4)));
}

template <typename F>
void ContentSettler::RunShares(std::size_t parts, F part) {
  if (runner_ != nullptr && parts > 1) {
    runner_->Run(parts, std::function<void(std::size_t)>(std::ref(part)));
  } else {
    RunParts(parts, part);
  }
}

template <typename F>
bool ContentSettler::ForEachMember(std::size_t count, unsigned threads, F each) {
  // Members handed out in small runs; false once the settling is cancelled.
  constexpr std::uint32_t kRun = 16;
  std::atomic<std::uint32_t> next{0};
  auto work = [&](unsigned thread) {
    for (;;) {
      if (cancel_.load(std::memory_order_relaxed)) return;
      std::uint32_t from = next.fetch_add(kRun);
      if (from >= count) return;
      std::uint32_t to = std::min<std::uint32_t>(from + kRun, static_cast<std::uint32_t>(count));
      for (std::uint32_t m = from; m < to; ++m) each(m, thread);
    }
  };
  RunShares(threads, [&](std::size_t t) { work(static_cast<unsigned>(t)); });
  return !cancel_.load(std::memory_order_relaxed);
}

template <typename F>
bool ContentSettler::ReadMembers(std::size_t count, unsigned threads, bool twoPasses, F read) {
  // In two passes, the blocks in memory are read first and the others asked
  // for (ReadOrAsk), then read: a cold disk then fetches the members side by
  // side rather than one after another.
  std::vector<std::uint8_t> later(twoPasses ? count : 0, 0);
  if (!ForEachMember(count, threads, [&](std::uint32_t m, unsigned thread) {
        if (!read(m, thread, twoPasses)) later[m] = 1;
      })) {
    return false;
  }
  std::vector<std::uint32_t> left;
  for (std::uint32_t m = 0; m < later.size(); ++m) {
    if (later[m]) left.push_back(m);
  }
  if (left.empty()) return true;
  return ForEachMember(left.size(), threads,
                       [&](std::uint32_t i, unsigned thread) { read(left[i], thread, false); });
}

std::vector<ContentVerdict> ContentSettler::Settle(std::span<const ContentFile> files) {
  std::vector<ContentVerdict> verdicts = SettleAll(files);
  // The first blocks of a group of many small files, held together, may
  // take more than the budget: that room goes with the group.
  if (buffer_.size() > blockBudget_) std::vector<std::byte>().swap(buffer_);
  return verdicts;
}

std::vector<ContentVerdict> ContentSettler::SettleAll(std::span<const ContentFile> files) {
  Work w;
  w.files = files;
  w.verdicts.resize(files.size());
  w.readers.resize(files.size());
  w.keepOpen = files.size() <= maxOpenFiles_;
  if (files.empty()) return w.verdicts;
  const std::uint64_t size = files[0].size;
  const std::size_t prefixLen = static_cast<std::size_t>(std::min<std::uint64_t>(size, kPrefix));
  w.tailFrom = size >= kTailFirstFrom ? size - kPrefix : size;
  const bool keepPrefix = prefixLen <= kAlwaysHeld ||
                          files.size() * std::max<std::size_t>(prefixLen, 1) <= memoryBudget_;

  std::span<std::byte> prefixes = Buffer(keepPrefix ? files.size() * prefixLen : prefixLen);
  // The first block of every file: on several threads for a large group
  // (each file its own slot, or each thread its own slot when the first
  // blocks are not kept), gathered in member order afterwards.
  std::vector<std::uint8_t> read(files.size(), 0);
  std::vector<std::uint64_t> hashOf(files.size(), 0);
  std::vector<std::vector<std::byte>> scratch;
  // A few first blocks are told apart by their bytes alone (Partition).
  const bool hashFirst = !keepPrefix || files.size() >= kHashFrom;
  // False when the block is left for later (mayWait: the file stays open).
  auto readFirst = [&](std::uint32_t m, unsigned thread, bool mayWait) {
    std::span<std::byte> slot =
        keepPrefix    ? std::span<std::byte>(prefixes.data() + m * prefixLen, prefixLen)
        : thread == 0 ? prefixes
                      : std::span<std::byte>(scratch[thread].data(), prefixLen);
    const Work::Block got = w.ReadBlock(opener_, m, 0, slot, mayWait, w.keepOpen);
    if (got == Work::Block::kLater) return false;
    if (got == Work::Block::kRead) {
      read[m] = 1;
      if (hashFirst) hashOf[m] = BlockHash(slot);
    }
    return true;
  };
  const unsigned threads = MemberThreads(files.size());
  // What the first files' opens read (their names, their folders) lies all
  // over memory: asked for at once, it comes side by side.
  constexpr std::size_t kPrefetched = 64;
  for (std::size_t m = 0; m < std::min(files.size(), kPrefetched); ++m) opener_.Prefetch(files[m]);
  if (!keepPrefix) scratch.assign(threads, std::vector<std::byte>(prefixLen));
  if (!ReadMembers(files.size(), threads, w.keepOpen, readFirst)) return w.verdicts;
  if (!keepPrefix) {
    // Too many files to hold their first blocks: bucket by hash only, and
    // let the block-by-block pass compare every byte from the start. The
    // files read, by hash (and within one hash in member order).
    std::vector<std::uint32_t> order;
    for (std::uint32_t m = 0; m < files.size(); ++m) {
      if (read[m]) order.push_back(m);
    }
    std::vector<std::uint8_t>().swap(read);
    std::sort(order.begin(), order.end(), ByHashThenSlot(hashOf));
    // The buckets go through the pass together, so that many of them can
    // be shared among threads.
    std::vector<std::vector<std::uint32_t>> buckets;
    for (std::size_t i = 0; i < order.size();) {
      std::size_t j = i + 1;
      while (j < order.size() && hashOf[order[j]] == hashOf[order[i]]) ++j;
      if (j - i == 1) {
        w.Unique(order[i]);
      } else {
        buckets.emplace_back(order.begin() + static_cast<std::ptrdiff_t>(i),
                             order.begin() + static_cast<std::ptrdiff_t>(j));
      }
      i = j;
    }
    std::vector<std::uint32_t>().swap(order);
    std::vector<std::uint64_t>().swap(hashOf);
    if (!cancel_.load(std::memory_order_relaxed)) {
      LockstepFrom(w, std::move(buckets), 0);
    }
    return w.verdicts;
  }

  std::vector<std::vector<std::uint32_t>> rest;  // classes with bytes left to compare
  std::vector<std::uint32_t> alone;
  for (auto& group : PartitionRead(
           files.size(), [](std::uint32_t m) { return m; }, read, hashOf, prefixes.data(),
           prefixLen, alone)) {
    if (prefixLen == size) {
      std::int32_t c = w.nextClass++;
      for (auto m : group) {
        w.verdicts[m].contentClass = c;
        w.readers[m].reset();
      }
    } else {
      rest.push_back(std::move(group));
    }
  }
  for (auto m : alone) w.Unique(m);
  if (!cancel_.load(std::memory_order_relaxed)) {
    LockstepFrom(w, std::move(rest), prefixLen);
  }
  return w.verdicts;
}

void ContentSettler::LockstepFrom(Work& w, std::vector<std::vector<std::uint32_t>> classes,
                                  std::uint64_t offset) {
  Lockstep(w, std::move(classes),
           {.offset = offset,
            .tailRead = false,
            .buffers = buffer_,
            .maySplit = true,
            .budget = blockBudget_,
            .keepAtMost = maxOpenFiles_});
}

void ContentSettler::Lockstep(Work& w, std::vector<std::vector<std::uint32_t>> classes, Pass pass) {
  const bool keepOpen = w.keepOpen || (classes.size() == 1 && classes[0].size() <= pass.keepAtMost);
  if (classes.empty()) return;
  const std::uint64_t size = w.files[classes.front().front()].size;
  if (w.tailFrom >= size) pass.tailRead = true;
  while ((pass.offset < w.tailFrom || !pass.tailRead) && !classes.empty()) {
    // Much left to read in several classes (a group of many large files
    // with a few copies among them): the classes are shared among threads,
    // each reading its own.
    if (pass.maySplit && splitThreads_ > 1 && classes.size() > 1) {
      std::uint64_t left = 0;
      for (const auto& c : classes) left += c.size() * (size - pass.offset);
      if (left >= kSplitBytes) {
        const std::size_t parts = std::min<std::size_t>(splitThreads_, classes.size());
        // Each thread takes the next class as it gets free, the largest
        // first: the classes' sizes vary, and a fixed share would leave
        // threads idle while one of them still reads.
        std::stable_sort(classes.begin(), classes.end(),
                         [](const auto& a, const auto& b) { return a.size() > b.size(); });
        std::atomic<std::size_t> nextClass{0};
        // The threads share the blocks' budget, each keeping blocks large
        // enough to be read at speed; each but this one with a buffer of
        // its own. They share the files this one may keep open, too.
        const std::size_t share = std::max<std::size_t>(pass.budget / parts, kSplitBlockBudget);
        std::vector<std::vector<std::byte>> owns(parts);
        RunShares(parts, [&](std::size_t p) {
          for (;;) {
            if (cancel_.load(std::memory_order_relaxed)) return;
            const std::size_t c = nextClass.fetch_add(1);
            if (c >= classes.size()) return;
            std::vector<std::vector<std::uint32_t>> one;
            one.push_back(std::move(classes[c]));
            Lockstep(w, std::move(one),
                     {.offset = pass.offset,
                      .tailRead = pass.tailRead,
                      .buffers = p == 0 ? pass.buffers : owns[p],
                      .maySplit = false,
                      .budget = share,
                      .keepAtMost = pass.keepAtMost / parts});
          }
        });
        return;
      }
    }
    if (!keepOpen && pass.keepAtMost >= 2) {
      // The classes whose files may all be kept open are read one at a
      // time to their end, each file opened once rather than for every
      // block; the larger ones go on block by block.
      std::vector<std::vector<std::uint32_t>> large;
      for (auto& c : classes) {
        if (c.size() > pass.keepAtMost) {
          large.push_back(std::move(c));
          continue;
        }
        std::vector<std::vector<std::uint32_t>> one;
        one.push_back(std::move(c));
        Pass single = pass;
        single.maySplit = false;
        Lockstep(w, std::move(one), single);
        if (cancel_.load(std::memory_order_relaxed)) return;
      }
      classes = std::move(large);
      if (classes.empty()) return;
    }
    std::size_t active = 0;
    for (const auto& c : classes) active = std::max(active, c.size());
    std::size_t block = std::clamp<std::size_t>(pass.budget / active, kPrefix, kMaxBlock);
    block -= block % kPrefix;
    // The last block first, then the blocks from offset on up to it.
    const std::uint64_t from = pass.tailRead ? pass.offset : w.tailFrom;
    const std::size_t len = static_cast<std::size_t>(
        pass.tailRead ? std::min<std::uint64_t>(block, w.tailFrom - pass.offset)
                      : size - w.tailFrom);
    std::vector<std::vector<std::uint32_t>> next;
    for (auto& members : classes) {
      if (pass.buffers.size() < members.size() * len) pass.buffers.resize(members.size() * len);
      std::byte* buffer = pass.buffers.data();
      const bool hashBlocks = members.size() >= kHashFrom;
      std::vector<std::uint8_t> read(members.size(), 0);
      std::vector<std::uint64_t> hashOf(members.size(), 0);
      auto readBlock = [&](std::uint32_t j, unsigned, bool mayWait) {
        std::span<std::byte> slot(buffer + j * len, len);
        const Work::Block got = w.ReadBlock(opener_, members[j], from, slot, mayWait, keepOpen);
        if (got == Work::Block::kLater) return false;
        if (got == Work::Block::kRead) {
          read[j] = 1;
          if (hashBlocks) hashOf[j] = BlockHash(slot);
        }
        return true;
      };
      if (!ReadMembers(members.size(), pass.maySplit ? MemberThreads(members.size()) : 1, keepOpen,
                       readBlock)) {
        return;
      }
      std::vector<std::uint32_t> alone;
      for (auto& group : PartitionRead(
               members.size(), [&](std::uint32_t j) { return members[j]; }, read, hashOf, buffer,
               len, alone)) {
        next.push_back(std::move(group));
      }
      for (auto m : alone) w.Unique(m);
    }
    classes = std::move(next);
    if (pass.tailRead) {
      pass.offset += len;
    } else {
      pass.tailRead = true;
    }
  }
  for (const auto& c : classes) {
    std::int32_t id = w.nextClass++;
    for (auto m : c) {
      w.verdicts[m].contentClass = id;
      w.readers[m].reset();
    }
  }
}

}  // namespace velm
