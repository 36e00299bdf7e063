#include "engine/tree_lister.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <tuple>

namespace velm::walk {
namespace {

// A listing of up to this many entries is kept for the lister's next folder.
constexpr std::size_t kKeptListing = 4096;

}  // namespace

std::pair<char*, std::shared_ptr<const void>> NameStore::Take(std::size_t bytes) {
  constexpr std::size_t kPiece = 256u << 10;
  if (bytes > kPiece / 4) {
    std::shared_ptr<char[]> own(new char[bytes]);
    char* at = own.get();
    return {at, std::move(own)};
  }
  if (!piece_ || kPiece - used_ < bytes) {
    piece_.reset(new char[kPiece]);  // left as it is: pages taken as filled
    used_ = 0;
  }
  char* at = piece_.get() + used_;
  used_ += bytes;
  return {at, piece_};
}

TreeLister::TreeLister(Platform& platform, std::string root, unsigned threads,
                       const FileFilter& filter, const Excluded& excluded,
                       std::size_t statWithListing)
    : platform_(platform),
      holdAtMost_(std::clamp<std::size_t>(platform.OpenFileLimit() / 8, 4, 4096)),
      holdStattedAtMost_(std::clamp<std::size_t>(platform.OpenFileLimit() / 4, 4, 16384)),
      filter_(filter),
      excluded_(excluded),
      statBudget_(threads > 0 ? statWithListing : 0),
      statParts_(threads > 0 && statWithListing > 0) {
  root_ = std::make_unique<Listing>();
  root_->path = std::move(root);
  ready_.push_back(root_.get());
  workers_.Start(
      threads, mutex_, [this] { Work(); },
      [this] {
        stop_ = true;
        done_.notify_all();
      },
      [this] { Stop(); });
}

void TreeLister::Await(Listing& node) {
  int expected = Listing::kWaiting;
  if (node.state.compare_exchange_strong(expected, Listing::kTaken)) {
    List(node, walkStores_);
    return;
  }
  std::unique_lock lock(mutex_);
  awaited_ = &node;
  done_.wait(lock, [&] { return node.state.load() == Listing::kDone || workers_.failed(); });
  awaited_ = nullptr;
  if (node.state.load() != Listing::kDone) workers_.RaiseFailure();
}

void TreeLister::List(Listing& node, Stores& stores) {
  std::vector<FolderEntry>& entries = stores.listing;
  FolderHandle handle;
  if (node.parent == nullptr) {
    handle = rootHandle_ = platform_.OpenRootFolder(node.path).value_or(nullptr);
  } else {
    if (FolderHandle parent = Acquire(*node.parent)) {
      handle = platform_.OpenSubfolder(*parent, node.name).value_or(nullptr);
      if (handle && node.identity && handle->Identity() != *node.identity) {
        handle.reset();  // another folder came in its place
      }
    }
    ReleaseParent(*node.parent);
  }
  node.opened = handle != nullptr;
  entries.clear();
  // A large folder's names, handed on in parts as it is read: kept in a
  // piece of their own that grows (a larger one taken, the names copied;
  // the parts being statted hold the piece they were handed with), each
  // part's files asked for their status by the listers that come free
  // (whatever their number: they are done before the folder's listing is,
  // and without them the file phase would start on all of them then).
  std::shared_ptr<char[]> grown;
  std::size_t grownRoom = 0, grownUsed = 0;
  bool inParts = false;
  auto takePart = [&](std::vector<FolderEntry>& part) {
    inParts = true;
    const std::size_t from = grownUsed;
    std::size_t bytes = 0, files = 0;
    for (const FolderEntry& e : part) {
      if (!e.hidden && e.kind == EntryKind::kFile) {
        bytes += e.name.size() + 1;
        ++files;
      }
    }
    if (grownRoom - grownUsed < bytes) {
      grownRoom = std::max({grownRoom * 2, grownUsed + bytes, std::size_t{64} << 10});
      std::shared_ptr<char[]> larger(new char[grownRoom]);
      if (grownUsed > 0) std::memcpy(larger.get(), grown.get(), grownUsed);
      grown = std::move(larger);
    }
    char* const at = grown.get();
    for (FolderEntry& e : part) {
      if (e.hidden) continue;
      if (e.kind == EntryKind::kFolder) {
        AddSubfolder(node, e);
      } else if (e.kind == EntryKind::kFile) {
        std::memcpy(at + grownUsed, e.name.data(), e.name.size());
        grownUsed += e.name.size();
        at[grownUsed++] = '\0';
        if (++node.fileCount % kStatPart == 0) node.partEnds.push_back(grownUsed);
      }
    }
    part.clear();
    if (files == 0 || !statParts_) return;
    FolderFiles& out = *node.foundParts.emplace_back(std::make_unique<FolderFiles>());
    out.found.reserve(files);
    std::lock_guard lock(mutex_);
    jobs_.push_back({&node, handle, grown, from, grownUsed, &out});
    ++node.partsLeft;
    if (idle_ > 0) more_.notify_one();
  };
  if (node.opened) {
    node.openedIdentity = handle->Identity();
    node.complete = platform_.ListFolderInParts(*handle, entries, kListPart, takePart).ok();
  }
  if (inParts) {
    // The rest as one more part; then the parts no lister took are statted
    // here, and the others awaited.
    takePart(entries);
    std::unique_lock lock(mutex_);
    for (;;) {
      auto own = std::find_if(jobs_.begin(), jobs_.end(),
                              [&](const StatJob& j) { return j.node == &node; });
      if (own != jobs_.end()) {
        StatJob job = std::move(*own);
        jobs_.erase(own);
        lock.unlock();
        RunJob(job);
        lock.lock();
        continue;
      }
      if (node.partsLeft == 0) break;
      partDone_.wait(lock);
    }
    if (workers_.failed()) workers_.RaiseFailure();
    node.files = NameBlob(grown.get(), grownUsed);
    node.filesHolder = std::move(grown);
    node.statted = statParts_ || node.fileCount == 0;
  }
  std::size_t nameBytes = 0, files = 0;
  // Whether the listing told every file's status (on Windows): the files
  // are then taken with those, none asked for its own.
  bool listedStatuses = node.opened && !inParts;
  for (const FolderEntry& e : entries) {
    if (!e.hidden && e.kind == EntryKind::kFile) {
      nameBytes += e.name.size() + 1;
      ++files;
      listedStatuses = listedStatuses && e.status != nullptr;
    }
  }
  char* nameAt = nullptr;
  if (nameBytes > 0) std::tie(nameAt, node.filesHolder) = stores.names.Take(nameBytes);
  if (listedStatuses && files > 0) node.found.found.reserve(files);
  std::size_t namesUsed = 0;
  for (FolderEntry& e : entries) {
    if (e.hidden) continue;
    if (e.kind == EntryKind::kFolder) {
      AddSubfolder(node, e);
    } else if (e.kind == EntryKind::kFile) {
      std::memcpy(nameAt + namesUsed, e.name.data(), e.name.size());
      if (listedStatuses) {
        AdmitFile(
            node.path, std::string_view(nameAt + namesUsed, e.name.size()), namesUsed, filter_,
            excluded_, [&] { return std::optional<FileStatus>(*e.status); }, node.found);
      }
      namesUsed += e.name.size();
      nameAt[namesUsed++] = '\0';
      if (++node.fileCount % kStatPart == 0) node.partEnds.push_back(namesUsed);
    }
  }
  // A large listing's room is let go; a smaller one's is kept (and
  // cleared) for the next folder.
  if (entries.capacity() > kKeptListing) std::vector<FolderEntry>().swap(entries);
  if (!inParts) node.files = NameBlob(nameAt, namesUsed);
  if (inParts) {
    // statted as its parts were
  } else if (node.fileCount == 0 || listedStatuses) {
    node.statted = true;  // nothing to ask for
  } else if (node.opened && TakeStatBudget(node.fileCount)) {
    static_assert(alignof(FoundFile) <= alignof(std::max_align_t));
    auto [room, holder] = stores.found.Take(node.fileCount * sizeof(FoundFile));
    struct Out {
      FoundFile* const at;
      std::size_t count;
      std::vector<std::string>& lineBreaks;
      void Found(const FoundFile& f) { std::construct_at(at + count++, f); }
      void LineBreak(std::string_view n) { lineBreaks.emplace_back(n); }
    } out{reinterpret_cast<FoundFile*>(room), 0, node.found.lineBreaks};
    StatFiles(platform_, handle.get(), node.path, node.files, 0, node.files.size(), filter_,
              excluded_, out);
    node.stattedFiles = std::span<const FoundFile>(out.at, out.count);
    node.stattedHolder = std::move(holder);
    node.statted = true;
  }
  node.unopened = node.subfolders.size();
  // Held, while few folders are, for the walk (which keeps it for the
  // file phase and the readers) and for the subfolders; else they open it
  // again through its parents. A folder whose files were statted here is
  // not opened in the file phase: it is held while more are, as many as
  // the walk keeps, so that the readers find it open.
  if (node.opened && node.parent != nullptr) {
    if (held_.fetch_add(1) < (node.statted ? holdStattedAtMost_ : holdAtMost_)) {
      std::lock_guard lock(node.mutex);
      node.handle = std::move(handle);
    } else {
      --held_;
    }
  }
  // The walk is woken only for the folder it waits for, and one idle
  // worker for each new listable folder.
  bool awaited = false;
  std::size_t more = 0;
  {
    std::lock_guard lock(mutex_);
    if (node.opened) {
      for (auto it = node.subfolders.rbegin(); it != node.subfolders.rend(); ++it) {
        ready_.push_back(it->get());
      }
      more = std::min(node.subfolders.size(), idle_);
    }
    node.state = Listing::kDone;
    awaited = awaited_ == &node;
  }
  if (awaited) done_.notify_all();
  for (std::size_t k = 0; k < more; ++k) more_.notify_one();
}

void TreeLister::AddSubfolder(Listing& node, FolderEntry& e) {
  if (HasLineBreak(e.name)) {
    node.lineBreakFolders.push_back(std::move(e.name));
    return;
  }
  // A folder that is one of its own parents (a bind mount of a folder
  // above it) would lead round for ever: it is walked once already.
  if (e.identity && IsAncestor(node, *e.identity)) return;
  auto child = std::make_unique<Listing>();
  child->parent = &node;
  child->path = node.path + e.name + kPathSeparator;
  child->name = std::move(e.name);
  child->identity = e.identity;
  node.subfolders.push_back(std::move(child));
}

void TreeLister::RunJob(StatJob& job) {
  auto done = [&] {
    {
      std::lock_guard lock(mutex_);
      --job.node->partsLeft;
    }
    partDone_.notify_all();
  };
  try {
    StatFiles(platform_, job.handle.get(), job.node->path, NameBlob(job.names.get(), job.to),
              job.from, job.to, filter_, excluded_, *job.out);
  } catch (...) {
    done();
    throw;
  }
  job.handle.reset();
  job.names.reset();
  done();
}

bool TreeLister::TakeStatBudget(std::size_t files) {
  std::size_t left = statBudget_.load(std::memory_order_relaxed);
  while (left >= files) {
    if (statBudget_.compare_exchange_weak(left, left - files, std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

bool TreeLister::IsAncestor(const Listing& node, const FileIdentity& identity) {
  for (const Listing* n = &node; n != nullptr; n = n->parent) {
    if (n->openedIdentity && *n->openedIdentity == identity) return true;
  }
  return false;
}

FolderHandle TreeLister::Acquire(Listing& node) {
  if (node.parent == nullptr) return rootHandle_;
  std::lock_guard lock(node.mutex);
  if (node.handle) return node.handle;
  FolderHandle parent = Acquire(*node.parent);
  if (!parent) return nullptr;
  FolderHandle again = platform_.OpenSubfolder(*parent, node.name).value_or(nullptr);
  if (!again || !node.openedIdentity || again->Identity() != *node.openedIdentity) return nullptr;
  return again;
}

void TreeLister::ReleaseParent(Listing& parent) {
  if (parent.unopened.fetch_sub(1) != 1) return;
  LetGo(parent);
}

void TreeLister::LetGo(Listing& node) {
  std::lock_guard lock(node.mutex);
  if (node.handle && node.taken && node.unopened == 0) {
    node.handle.reset();
    --held_;
  }
}

void TreeLister::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  more_.notify_all();
  workers_.Wait();
}

void TreeLister::Work() {
  // The listings of this worker's folders, one after the other: no
  // allocations for each, which would wait for a heap its neighbours use.
  Stores stores;
  for (;;) {
    Listing* node = nullptr;
    std::optional<StatJob> job;
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      more_.wait(lock, [&] { return stop_ || !ready_.empty() || !jobs_.empty(); });
      --idle_;
      if (stop_) return;
      if (ready_.empty()) {
        job.emplace(std::move(jobs_.front()));
        jobs_.pop_front();
      } else {
        node = ready_.back();
        ready_.pop_back();
      }
    }
    if (job) {
      RunJob(*job);
      continue;
    }
    int expected = Listing::kWaiting;
    if (node->state.compare_exchange_strong(expected, Listing::kTaken)) List(*node, stores);
  }
}

}  // namespace velm::walk
