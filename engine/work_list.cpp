#include "engine/work_list.h"

#include <algorithm>
#include <array>
#include <exception>
#include <numeric>
#include <utility>

#include "base/run_parts.h"
#include "base/uncleared.h"
#include "engine/error.h"
#include "engine/messages.h"
#include "platform/platform.h"

namespace velm {
namespace {

// The runs of many additions are sorted on several threads, each with at
// least this many of them.
constexpr std::size_t kPerThread = 1u << 12;

// Sizes from a range of fewer than this many values are counted and each
// key put straight into its place.
constexpr std::uint64_t kPlacedSizes = std::uint64_t{1} << 16;

// How many entries ahead the sort of a run asks for the names it reads.
constexpr std::size_t kAhead = 8;

}  // namespace

void EntryList::Clear() {
  if (items_ && items_.use_count() == 1) {
    items_->clear();
  } else {
    items_.reset();
  }
  pending_.clear();
}

std::vector<EntryIndex>& EntryList::OwnItems() const {
  if (!items_) {
    items_ = std::make_shared<std::vector<EntryIndex>>();
  } else if (items_.use_count() > 1) {
    items_ = std::make_shared<std::vector<EntryIndex>>(*items_);
  }
  return *items_;
}

std::vector<EntryIndex> EntryList::TakeItems() const {
  std::vector<EntryIndex> taken;
  if (items_ && items_.use_count() == 1) {
    taken.swap(*items_);
  } else if (items_) {
    taken = *items_;
  }
  items_.reset();
  return taken;
}

std::size_t EntryList::Count() const {
  Settle();
  return ItemCount();
}

EntryIndex EntryList::operator[](std::size_t i) const {
  Settle();
  if (i >= ItemCount()) throw VelmError(std::string(text::kListIndexError));
  return (*items_)[i];
}

const std::vector<EntryIndex>& EntryList::Items() const {
  Settle();
  static const std::vector<EntryIndex> kNone;
  return items_ ? *items_ : kNone;
}

void EntryList::Add(EntryIndex entry) {
  if (sorted_) {
    pending_.push_back(entry);
  } else {
    OwnItems().push_back(entry);
  }
}

void EntryList::AddRun(EntryIndex first, std::size_t count) {
  std::vector<EntryIndex>& to = sorted_ ? pending_ : OwnItems();
  const std::size_t at = to.size();
  to.resize(at + count);
  std::iota(to.begin() + static_cast<std::ptrdiff_t>(at), to.end(), first);
}

void EntryList::AddAll(const EntryList& other) {
  const auto& items = other.Items();
  if (sorted_ && other.sorted_ && Count() == 0 && table_ == other.table_) {
    // Already in order, with no two equal: shared until either changes.
    items_ = other.items_;
    return;
  }
  for (EntryIndex e : items) Add(e);
}

void EntryList::Reserve(std::size_t additions) {
  std::vector<EntryIndex>& to = sorted_ ? pending_ : OwnItems();
  to.reserve(to.size() + additions);
}

void EntryList::Delete(std::size_t i) {
  Settle();
  if (i >= ItemCount()) throw VelmError(std::string(text::kListIndexError));
  std::vector<EntryIndex>& items = OwnItems();
  items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
}

void EntryList::SetSorted(bool sorted) {
  if (sorted == sorted_) return;
  Settle();
  sorted_ = sorted;
  if (sorted_) {
    // Sorting what is held: the same as adding every item anew.
    pending_ = TakeItems();
  }
}

void EntryList::Settle() const {
  if (pending_.empty()) return;
  const EntryTable& t = *table_;
  // Sorted by size first, on integers alone, into order (the additions,
  // each size's in the order they came); then each run of one size by path.
  // Within a run, the words of the paths just after the beginning the run
  // shares decide most comparisons without reading the paths again; the
  // place in order keeps the sort stable.
  const std::size_t parts =
      std::min<std::size_t>(std::max(sortThreads_, 1u), pending_.size() / kPerThread + 1);

  // The folders in path order: two paths whose folders neither begins with
  // the other (OrderPrefix) are in the order of their folders, so most
  // comparisons within a run come down to two numbers. A folder's rank is
  // its place in that order (folders of one path share it); the folders
  // that begin with it follow it at once, up to under[rank].
  // Where the order has no such rule, or the additions are few against the
  // folders (putting them all in order would cost more than the sort),
  // every folder has the one rank, no name has a word, and every
  // comparison reads the paths. With threads to share the work, the
  // folders are put in order while the additions are sorted by size.
  const std::size_t folderCount = t.FolderCount();
  const bool byFolders =
      kOrderFollowsFolders && pending_.size() >= std::max<std::size_t>(64, folderCount / 8);
  std::vector<std::uint32_t> rankOf(folderCount, 0);
  std::vector<std::uint32_t> under(1, 0);
  std::vector<std::string_view> rankPath;  // a folder path of each rank
  auto rankFolders = [&] {
    std::vector<FolderId> order(folderCount);
    for (FolderId f = 0; f < folderCount; ++f) order[f] = f;
    auto path = [&t](FolderId f) -> std::string_view { return t.FolderAt(f).path; };
    std::sort(order.begin(), order.end(),
              [&](FolderId a, FolderId b) { return ComparePaths(path(a), path(b)) < 0; });
    std::vector<FolderId> firstOfRank;
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i == 0 || path(order[i]) != path(order[i - 1])) firstOfRank.push_back(order[i]);
      rankOf[order[i]] = static_cast<std::uint32_t>(firstOfRank.size() - 1);
    }
    // The folders that begin with a folder are next to each other in the
    // order: a stack of the folders each beginning with the one below it.
    under.assign(firstOfRank.size(), 0);
    rankPath.resize(firstOfRank.size());
    for (std::size_t r = 0; r < firstOfRank.size(); ++r) rankPath[r] = path(firstOfRank[r]);
    std::vector<std::uint32_t> open;
    for (std::uint32_t r = 0; r < firstOfRank.size(); ++r) {
      while (!open.empty() && !OrderPrefix(path(firstOfRank[open.back()]), path(firstOfRank[r]))) {
        under[open.back()] = r - 1;
        open.pop_back();
      }
      open.push_back(r);
    }
    for (std::uint32_t r : open) under[r] = static_cast<std::uint32_t>(firstOfRank.size() - 1);
  };
  std::exception_ptr rankFailure;
  TaskGroup ranking;  // waited for before the ranks go
  bool ranked = !byFolders;
  if (!ranked && parts > 1) {
    try {
      ranking.Run([&] {
        try {
          rankFolders();
        } catch (...) {
          rankFailure = std::current_exception();
        }
      });
      ranked = true;
    } catch (...) {
      // No thread to spare: put in order here, after the sort by size.
    }
  }

  // By size. Few sizes for many entries: each addition is written straight
  // into its size's place, in parts on several threads (each counts its
  // share's sizes, then puts its share in the places its counts leave it),
  // which keeps the additions of one size in the order they came. Many
  // sizes: keys of size and entry in the order they came, sorted a byte of
  // the size at a time. Either way what is kept is the entries in that
  // order and where each run of one size of two or more lies.
  const std::size_t n = pending_.size();
  auto share = [n](std::size_t p, std::size_t of) {
    return std::pair<std::size_t, std::size_t>{n * p / of, n * (p + 1) / of};
  };
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges(parts);
  RunParts(parts, [&](std::size_t p) {
    auto [from, to] = share(p, parts);
    std::uint64_t low = ~std::uint64_t{0}, high = 0;
    for (std::size_t i = from; i < to; ++i) {
      const std::uint64_t size = t.Size(pending_[i]);
      low = std::min(low, size);
      high = std::max(high, size);
    }
    ranges[p] = {low, high};
  });
  std::uint64_t base = ~std::uint64_t{0}, top = 0;
  for (auto [low, high] : ranges) {
    base = std::min(base, low);
    top = std::max(top, high);
  }
  top -= base;  // the largest size less the smallest
  struct Run {
    std::uint32_t begin, end;  // in order
    std::uint32_t kept;        // the run's first kept entries, once sorted
  };
  std::vector<Run> runs;
  auto addRun = [&runs](std::size_t begin, std::size_t end) {
    if (end - begin > 1) {
      runs.push_back({static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end), 0});
    }
  };
  std::vector<EntryIndex> order;
  if (top < kPlacedSizes && (top + 1) * 4 <= n) {
    const std::size_t places = static_cast<std::size_t>(top) + 1;
    // The counts take at most a word for each addition.
    std::size_t counters = parts;
    while (counters > 1 && places * counters > n) --counters;
    // Each part's counts together (at[part * places + size]): the threads
    // write lines of their own (but where two parts' counts meet).
    std::vector<std::uint32_t> at(places * counters, 0);
    RunParts(counters, [&](std::size_t p) {
      auto [from, to] = share(p, counters);
      std::uint32_t* mine = at.data() + p * places;
      for (std::size_t i = from; i < to; ++i) ++mine[t.Size(pending_[i]) - base];
    });
    // A size's place follows the smaller sizes'; in it, the parts in order.
    std::uint32_t sum = 0;
    for (std::size_t b = 0; b < places; ++b) {
      for (std::size_t p = 0; p < counters; ++p) sum += std::exchange(at[p * places + b], sum);
    }
    order.resize(n);
    RunParts(counters, [&](std::size_t p) {
      auto [from, to] = share(p, counters);
      std::uint32_t* mine = at.data() + p * places;
      for (std::size_t i = from; i < to; ++i) {
        const EntryIndex e = pending_[i];
        order[mine[t.Size(e) - base]++] = e;
      }
    });
    std::vector<EntryIndex>().swap(pending_);
    // The last part's counts end where each size's place ends.
    const std::uint32_t* ends = at.data() + (counters - 1) * places;
    for (std::size_t b = 0; b < places; ++b) addRun(b == 0 ? 0 : ends[b - 1], ends[b]);
  } else {
    struct Key {
      std::uint64_t size;
      EntryIndex entry;
    };
    // Not cleared first: every key is written below, by the thread whose
    // share it is (which meets its pages fresh).
    std::vector<Key, Uncleared<Key>> keys(n);
    RunParts(parts, [&](std::size_t p) {
      auto [from, to] = share(p, parts);
      for (std::size_t i = from; i < to; ++i) keys[i] = {t.Size(pending_[i]), pending_[i]};
    });
    std::vector<EntryIndex>().swap(pending_);
    auto bySize = [](const Key& a, const Key& b) { return a.size < b.size; };
    if (!std::is_sorted(keys.begin(), keys.end(), bySize)) {
      // A byte of the size at a time, the lowest first. Each pass keeps the
      // order the one before left, so one size's entries stay in the order
      // they came; a byte all sizes share is passed over.
      std::vector<Key, Uncleared<Key>> moved(keys.size());
      for (unsigned shift = 0; shift < 64 && (top >> shift) != 0; shift += 8) {
        auto digit = [&](const Key& k) {
          return static_cast<std::size_t>(((k.size - base) >> shift) & 0xFF);
        };
        std::array<std::size_t, 256> at{};
        for (const Key& k : keys) ++at[digit(k)];
        if (at[digit(keys[0])] == keys.size()) continue;
        std::size_t sum = 0;
        for (std::size_t& a : at) sum += std::exchange(a, sum);
        for (const Key& k : keys) moved[at[digit(k)]++] = k;
        keys.swap(moved);
      }
    }
    order.resize(n);
    std::size_t begin = 0;
    for (std::size_t i = 0; i < n; ++i) {
      order[i] = keys[i].entry;
      if (i > 0 && keys[i].size != keys[i - 1].size) {
        addRun(begin, i);
        begin = i;
      }
    }
    addRun(begin, n);
  }
  if (!ranked) rankFolders();
  ranking.Wait();
  if (rankFailure) std::rethrow_exception(rankFailure);
  auto related = [&under](std::uint32_t a, std::uint32_t b) {
    return a < b ? b <= under[a] : a <= under[b];
  };
  // A run's sort keys: the folder's rank and the name's first 16 bytes, in
  // two words (names of one folder often share their first 8: "IMG_1234").
  struct RunKey {
    std::uint32_t rank;
    std::uint32_t position;  // in order
    std::uint64_t word, nextWord;
    EntryIndex entry;
  };
  auto byPath = [&](const RunKey& a, const RunKey& b) {
    if (a.rank != b.rank) {
      if (!related(a.rank, b.rank)) return a.rank < b.rank;
      // The file of the folder that begins the other's against what the
      // other's path holds past that folder: when its next 8 bytes are all
      // the folder's own, the folder path and a word of the name decide.
      const RunKey& outer = a.rank < b.rank ? a : b;
      const RunKey& inner = a.rank < b.rank ? b : a;
      const std::size_t from = rankPath[outer.rank].size();
      if (rankPath[inner.rank].size() >= from + 8) {
        const std::uint64_t word = SortWord(rankPath[inner.rank], from);
        if (word != outer.word) return (&outer == &a) == (outer.word < word);
      }
    } else if (a.word != b.word) {
      return a.word < b.word;
    } else if (a.nextWord != b.nextWord) {
      // One folder, and names equal in their first 8 bytes as the order
      // sees them: the next 8 decide where they differ.
      return a.nextWord < b.nextWord;
    }
    if (a.entry != b.entry) {
      auto c =
          CompareSplitPaths(t.Folder(a.entry), t.Name(a.entry), t.Folder(b.entry), t.Name(b.entry));
      if (c != 0) return c < 0;
    }
    return a.position < b.position;
  };
  // Sorts runs[from, to) each in its place in order, its kept entries first:
  // of equal additions (byte for byte, so of one size, one folder and the
  // same words) the first one stays.
  auto sortRuns = [&](std::size_t from, std::size_t to) {
    std::vector<RunKey> run;
    const std::size_t last = to > from ? runs[to - 1].end : 0;
    for (std::size_t r = from; r < to; ++r) {
      const std::size_t begin = runs[r].begin, end = runs[r].end;
      run.clear();
      for (std::size_t i = begin; i < end; ++i) {
        // The entries of a size lie all over the table: the ones a few
        // steps on, then their names, are asked for while this one is read.
        if (i + 2 * kAhead < last) t.PrefetchEntry(order[i + 2 * kAhead]);
        if (i + kAhead < last) t.PrefetchName(order[i + kAhead]);
        const EntryIndex e = order[i];
        const std::string_view name = t.Name(e);
        run.push_back({rankOf[t.FolderOf(e)], static_cast<std::uint32_t>(i),
                       byFolders ? SortWord(name, 0) : 0, byFolders ? SortWord(name, 8) : 0, e});
      }
      if (!std::is_sorted(run.begin(), run.end(), byPath)) {
        std::sort(run.begin(), run.end(), byPath);
      }
      std::size_t kept = 0;
      for (std::size_t j = 0; j < run.size(); ++j) {
        bool equal = j > 0 && run[j - 1].rank == run[j].rank && run[j - 1].word == run[j].word &&
                     run[j - 1].nextWord == run[j].nextWord &&
                     CompareEntries(t, run[j - 1].entry, run[j].entry) == 0;
        if (!equal) order[begin + kept++] = run[j].entry;
      }
      runs[r].kept = static_cast<std::uint32_t>(kept);
    }
  };
  // Many additions: the runs are shared among threads, each part about as
  // many entries.
  if (parts <= 1 || runs.size() <= 1) {
    sortRuns(0, runs.size());
  } else {
    std::vector<std::size_t> cuts{0};
    std::size_t inRuns = 0, total = 0;
    for (const Run& r : runs) total += r.end - r.begin;
    for (std::size_t r = 0; r < runs.size(); ++r) {
      inRuns += runs[r].end - runs[r].begin;
      if (inRuns * parts >= total * cuts.size() && cuts.size() < parts) cuts.push_back(r + 1);
    }
    if (cuts.back() != runs.size()) cuts.push_back(runs.size());
    RunParts(cuts.size() - 1, [&](std::size_t p) { sortRuns(cuts[p], cuts[p + 1]); });
  }
  // The entries dropped from the runs leave no gap.
  std::size_t kept = 0, at = 0;
  auto keep = [&](std::size_t from, std::size_t to) {
    if (kept != from)
      std::copy(order.begin() + static_cast<std::ptrdiff_t>(from),
                order.begin() + static_cast<std::ptrdiff_t>(to),
                order.begin() + static_cast<std::ptrdiff_t>(kept));
    kept += to - from;
  };
  for (const Run& r : runs) {
    keep(at, r.begin + r.kept);
    at = r.end;
  }
  keep(at, n);
  order.resize(kept);
  pending_.swap(order);
  if (ItemCount() == 0) {
    items_ = std::make_shared<std::vector<EntryIndex>>(std::move(pending_));
    pending_ = std::vector<EntryIndex>();
    return;
  }
  const std::vector<EntryIndex>& held = *items_;
  // Merge; an addition equal to an item already held is dropped.
  std::vector<EntryIndex> merged;
  merged.reserve(held.size() + pending_.size());
  std::size_t i = 0, j = 0;
  while (i < held.size() || j < pending_.size()) {
    if (j == pending_.size()) {
      merged.push_back(held[i++]);
    } else if (i == held.size()) {
      merged.push_back(pending_[j++]);
    } else {
      auto c = CompareEntries(t, held[i], pending_[j]);
      if (c < 0) {
        merged.push_back(held[i++]);
      } else if (c > 0) {
        merged.push_back(pending_[j++]);
      } else {
        merged.push_back(held[i++]);
        ++j;
      }
    }
  }
  // Another list that shares the items keeps them as they were.
  items_ = std::make_shared<std::vector<EntryIndex>>(std::move(merged));
  pending_.clear();
}

std::string JoinListText(const std::vector<std::string>& items) {
  std::size_t total = 0;
  for (const auto& item : items) total += item.size() + 2;
  std::string out;
  out.reserve(total);
  for (const auto& item : items) {
    out += item;
    out += "\r\n";
  }
  return out;
}

std::vector<std::string> SplitListText(std::string_view bytes) {
  if (auto nul = bytes.find('\0'); nul != std::string_view::npos) bytes = bytes.substr(0, nul);
  std::vector<std::string> lines;
  std::size_t p = 0;
  while (p < bytes.size()) {
    std::size_t start = p;
    while (p < bytes.size() && bytes[p] != '\r' && bytes[p] != '\n') ++p;
    lines.emplace_back(bytes.substr(start, p - start));
    if (p < bytes.size() && bytes[p] == '\r') ++p;
    if (p < bytes.size() && bytes[p] == '\n') ++p;
  }
  return lines;
}

namespace {

template <typename Items>
std::string ListBytes(const Items& items, std::string_view ending) {
  std::size_t total = 0;
  for (const auto& item : items) total += item.size() + ending.size();
  std::string out;
  out.reserve(total);
  for (const auto& item : items) {
    AppendListText(out, item);
    out += ending;
  }
  return out;
}

}  // namespace

std::string ListFileBytes(const std::vector<std::string>& items, std::string_view ending) {
  return ListBytes(items, ending);
}

std::string ListFileBytes(std::span<const std::string_view> items, std::string_view ending) {
  return ListBytes(items, ending);
}

void RaiseWriteFailure(const Error& error, const std::string& path, Platform& platform) {
  std::string reason = error.code != 0 ? platform.ErrorText(error.code) : std::string();
  if (error.kind == ErrorKind::kCannotCreate) {
    throw VelmError(text::Format(text::kCannotCreateFile, path), std::move(reason));
  }
  throw VelmError(std::string(text::kStreamWriteError),
                  reason.empty() ? path : path + ": " + reason);
}

void SaveListToFile(Platform& platform, const std::string& path,
                    const std::vector<std::string>& items) {
  SaveWholeFile(platform, path, ListFileBytes(items));
}

void SaveWholeFile(Platform& platform, const std::string& path, const std::string& bytes) {
  Result<std::unique_ptr<PendingWrite>> pending = platform.PrepareReplace(path, bytes);
  Result<void> written = pending ? (*pending)->Commit() : Result<void>(pending.error());
  if (!written) RaiseWriteFailure(written.error(), path, platform);
}

std::vector<std::string> LoadListFromFile(Platform& platform, const std::string& path,
                                          std::size_t maxBytes) {
  std::vector<std::string> lines = SplitListText(LoadWholeFile(platform, path, maxBytes));
  for (auto& line : lines) line = FromListText(line);
  return lines;
}

std::string LoadWholeFile(Platform& platform, const std::string& path, std::size_t maxBytes) {
  Result<std::string> bytes = platform.ReadSmallFile(path, maxBytes);
  if (!bytes) {
    std::string reason;
    switch (bytes.error().kind) {
      case ErrorKind::kFolder:
        reason = "a folder";
        break;
      case ErrorKind::kNotAFile:
        reason = "not a regular file";
        break;
      case ErrorKind::kTooLarge:
        reason = "larger than " + std::to_string(maxBytes >> 10) + " KiB";
        break;
      default:
        reason = platform.Reason(bytes.error());
        break;
    }
    throw VelmError(text::Format(text::kCannotOpenFile, path), reason);
  }
  return std::move(*bytes);
}

}  // namespace velm
