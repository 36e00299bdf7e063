// The two folder walks: breadth-first over FolderQueue, every folder listed
// once; its subfolders are queued in the folder phase and its files taken in
// the file phase, from the same listing.
//
// Hidden and system entries (as the platform tells them) are never
// candidates, and hidden folders are not entered; a symbolic link is neither
// followed nor a candidate.
//
// With worker threads, the folders are listed (and their admitted files
// asked for their status) ahead of the walk, each through its parent's open
// folder, in whatever order the workers reach them; the walk itself still
// takes them in breadth-first order, one caption and one poll a folder, and
// lists a folder itself when no worker has come to it yet. A filter changed
// at a poll applies from the next folder of the file phase on.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "engine/check_engine.h"
#include "engine/kept_threads.h"
#include "engine/messages.h"
#include "engine/platform.h"
#include "engine/run_parts.h"

namespace velm {
namespace {

std::string Caption(std::string_view prefix, std::size_t n) {
  std::string c(prefix);
  c += std::to_string(n);
  c += ')';
  return c;
}

// The visible regular files of one folder: names, each ended by a NUL.
using NameBlob = std::string_view;

// Where the lister puts the folders' names: in large pieces, each folder's
// names together, that the entry table keeps for its entries' names (not
// copied, and not strewn among the rest of the listings, which are let go).
class NameStore {
 public:
  // Room for bytes, and what holds it.
  std::pair<char*, std::shared_ptr<const void>> Take(std::size_t bytes) {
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

 private:
  std::shared_ptr<char[]> piece_;
  std::size_t used_ = 0;
};

// The names of blob[from, to), a range that starts and ends between names.
template <typename F>
void ForEachName(const NameBlob& blob, std::size_t from, std::size_t to, F f) {
  for (std::size_t p = from; p < to;) {
    std::size_t end = blob.find('\0', p);
    f(std::string_view(blob).substr(p, end - p));
    p = end + 1;
  }
}

// The file filter, as it stands when taken.
struct FileFilter {
  bool maskMode = false;
  std::vector<std::string> masks;
  bool Admits(std::string_view path) const {
    std::string tail = LowerTail(path);
    if (maskMode) return std::find(masks.begin(), masks.end(), tail) == masks.end();
    return IsImageTail(tail);
  }
  friend bool operator==(const FileFilter&, const FileFilter&) = default;
};

// A file the walk admitted: where its name lies in the folder's NameBlob,
// and its status, in 48 bytes (a FileStatus's padding would take 8 more).
struct FoundFile {
  FoundFile(std::uint32_t offset, std::size_t length, const FileStatus& s)
      : nameOffset(offset),
        nameLength(static_cast<std::uint16_t>(length)),
        links(static_cast<std::uint16_t>(std::min(s.links, kManyLinks))),
        size(s.size),
        identity(s.identity),
        mtimeNs(s.mtimeNs),
        ctimeNs(s.ctimeNs) {}
  FileStatus Status() const { return {size, identity, mtimeNs, ctimeNs, links}; }
  std::uint32_t nameOffset;
  std::uint16_t nameLength;  // a name is at most CandidateEntry::kLongestName
  std::uint16_t links;
  std::uint64_t size;
  FileIdentity identity;
  std::int64_t mtimeNs, ctimeNs;
};
static_assert(kManyLinks <= 0xFFFF && CandidateEntry::kLongestName <= 0xFFFF);

struct FolderFiles {
  std::vector<FoundFile> found;
  std::vector<std::string> lineBreaks;  // admitted names a line cannot carry

  void Found(const FoundFile& f) { found.push_back(f); }
  void LineBreak(std::string_view name) { lineBreaks.emplace_back(name); }
};

bool HasLineBreak(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

// The files no walk takes: the result file, by path and by identity.
struct Excluded {
  std::string path;
  std::vector<FileStatus> files;
  bool Holds(std::string_view p, const FileStatus& status) const {
    if (p == path) return true;
    return std::any_of(files.begin(), files.end(),
                       [&](const FileStatus& f) { return SameFile(f, status); });
  }
};

// The admitted files of a folder with their status, asked of the open
// folder (null: nothing can be asked), handed to out (as FolderFiles takes
// them); a file that is gone or no longer a regular file is left out.
template <typename Out>
void StatFiles(Platform& platform, const OpenFolder* handle, const std::string& folder,
               const NameBlob& names, std::size_t from, std::size_t to, const FileFilter& filter,
               const Excluded& excluded, Out& out) {
  // Kept for the thread's next folders: no allocation per folder, which on
  // a worker means a wait for a heap its neighbours use.
  thread_local std::string path, name;
  ForEachName(names, from, to, [&](std::string_view n) {
    path.assign(folder).append(n);
    if (!filter.Admits(path)) return;
    if (HasLineBreak(n)) {
      out.LineBreak(n);
      return;
    }
    if (handle == nullptr) return;
    name.assign(n);
    auto status = platform.StatAt(*handle, name);
    if (status && !excluded.Holds(path, *status)) {
      out.Found({static_cast<std::uint32_t>(n.data() - names.data()), n.size(), *status});
    }
  });
}

// A folder's names are asked for their status in parts of at most this
// many, shared among the workers.
constexpr std::size_t kStatPart = 64;

// A listing of up to this many entries is kept for the lister's next folder.
constexpr std::size_t kKeptListing = 4096;

// One folder of the tree, listed once: by a worker ahead of the walk, or by
// the walk itself.
struct Listing {
  enum State { kWaiting, kTaken, kDone };

  // Known before it is listed.
  Listing* parent = nullptr;             // null for the root
  std::string name;                      // within the parent
  std::string path;                      // ends with the separator
  std::optional<FileIdentity> identity;  // what the parent's listing saw

  // The listing.
  std::atomic<int> state{kWaiting};
  bool opened = false;    // the folder could be opened and is the one listed
  bool complete = false;  // and listed to its end
  std::optional<FileIdentity> openedIdentity;
  NameBlob files;                           // in a piece of a NameStore,
  std::shared_ptr<const void> filesHolder;  // which this holds
  std::size_t fileCount = 0;                // names in files
  std::vector<std::size_t> partEnds;        // where each run of kStatPart names ends
  std::vector<std::unique_ptr<Listing>> subfolders;  // in listing order
  std::vector<std::string> lineBreakFolders;         // names, not entered
  // The admitted files with their status, asked for right after the
  // listing, through the folder just opened (under the filter the walk
  // started with), when statted is set.
  bool statted = false;
  FolderFiles found;

  // The open folder, held while subfolders wait to be opened through it
  // (and while few enough folders are held); the root's stays open.
  std::mutex mutex;
  FolderHandle handle;
  std::atomic<std::size_t> unopened{0};
  bool taken = false;  // the walk has come to it
};

// The admitted files of a listed folder (of its names in files[from, to)),
// asked for their status in the folder opened again (nothing when it no
// longer is the folder listed).
template <typename Out>
void StatFolder(Platform& platform, FolderAccess& access, FolderId id, const std::string& folder,
                const Listing& node, const FileFilter& filter, const Excluded& excluded, Out& out,
                std::size_t from = 0, std::size_t to = std::string::npos) {
  to = std::min(to, node.files.size());
  if (from >= to) return;
  FolderHandle handle = node.opened ? access.Open(id) : nullptr;
  StatFiles(platform, handle.get(), folder, node.files, from, to, filter, excluded, out);
}

// Lists folders of the tree on worker threads, depth first (so that few
// folders are held open at once), each through its parent's open folder.
class TreeLister {
 public:
  // With workers, the admitted files of the first folders listed (up to
  // statWithListing files in all) are asked for their status at once,
  // under filter, while their folder is open and its names are at hand.
  TreeLister(Platform& platform, std::string root, unsigned threads, const FileFilter& filter,
             const Excluded& excluded, std::size_t statWithListing)
      : platform_(platform),
        holdAtMost_(std::clamp<std::size_t>(platform.OpenFileLimit() / 8, 4, 4096)),
        holdStattedAtMost_(std::clamp<std::size_t>(platform.OpenFileLimit() / 4, 4, 16384)),
        filter_(filter),
        excluded_(excluded),
        statBudget_(threads > 0 ? statWithListing : 0) {
    root_ = std::make_unique<Listing>();
    root_->path = std::move(root);
    ready_.push_back(root_.get());
    try {
      for (unsigned t = 0; t < threads; ++t) workers_.Run([this] { Work(); });
    } catch (...) {
      Stop();
      throw;
    }
  }
  ~TreeLister() { Stop(); }
  TreeLister(const TreeLister&) = delete;
  TreeLister& operator=(const TreeLister&) = delete;

  Listing& root() { return *root_; }

  // The listing of node, once done: a worker's, or the walk's own when no
  // worker has taken it yet.
  void Await(Listing& node) {
    int expected = Listing::kWaiting;
    if (node.state.compare_exchange_strong(expected, Listing::kTaken)) {
      List(node, walkNames_, walkListing_);
      return;
    }
    std::unique_lock lock(mutex_);
    awaited_ = &node;
    done_.wait(lock, [&] { return node.state.load() == Listing::kDone || failure_; });
    awaited_ = nullptr;
    if (node.state.load() != Listing::kDone) std::rethrow_exception(failure_);
  }

  // Every folder is listed: the workers end (their threads are kept for
  // the work that follows).
  void Finish() { Stop(); }

  // The root, open for as long as the lister lives.
  const FolderHandle& rootHandle() const { return rootHandle_; }

  // The filter the files of a statted listing were taken under.
  const FileFilter& filter() const { return filter_; }

  // The walk has come to node (listed): its open folder, if still held, is
  // handed to keep (the walk's own store of open folders), and let go here
  // once no subfolder waits for it.
  template <typename Keep>
  void Take(Listing& node, Keep keep) {
    {
      std::lock_guard lock(node.mutex);
      node.taken = true;
      if (node.handle) keep(node.handle);
    }
    LetGo(node);
  }

  // Lists node on this thread (taken already), its names put in names;
  // entries is this thread's, kept from folder to folder.
  void List(Listing& node, NameStore& names, std::vector<FolderEntry>& entries) {
    FolderHandle handle;
    if (node.parent == nullptr) {
      handle = rootHandle_ = platform_.OpenRootFolder(node.path);
    } else {
      if (FolderHandle parent = Acquire(*node.parent)) {
        handle = platform_.OpenSubfolder(*parent, node.name);
        if (handle && node.identity && handle->Identity() != *node.identity) {
          handle.reset();  // another folder came in its place
        }
      }
      ReleaseParent(*node.parent);
    }
    node.opened = handle != nullptr;
    entries.clear();
    if (node.opened) {
      node.openedIdentity = handle->Identity();
      node.complete = platform_.ListFolder(*handle, entries);
    }
    std::size_t nameBytes = 0;
    for (const FolderEntry& e : entries) {
      if (!e.hidden && e.kind == EntryKind::kFile) nameBytes += e.name.size() + 1;
    }
    char* nameAt = nullptr;
    if (nameBytes > 0) std::tie(nameAt, node.filesHolder) = names.Take(nameBytes);
    std::size_t namesUsed = 0;
    for (FolderEntry& e : entries) {
      if (e.hidden) continue;
      if (e.kind == EntryKind::kFolder) {
        if (HasLineBreak(e.name)) {
          node.lineBreakFolders.push_back(std::move(e.name));
          continue;
        }
        // A folder that is one of its own parents (a bind mount of a folder
        // above it) would lead round for ever: it is walked once already.
        if (e.identity && IsAncestor(node, *e.identity)) continue;
        auto child = std::make_unique<Listing>();
        child->parent = &node;
        child->path = node.path + e.name + kPathSeparator;
        child->name = std::move(e.name);
        child->identity = e.identity;
        node.subfolders.push_back(std::move(child));
      } else if (e.kind == EntryKind::kFile) {
        std::memcpy(nameAt + namesUsed, e.name.data(), e.name.size());
        namesUsed += e.name.size();
        nameAt[namesUsed++] = '\0';
        if (++node.fileCount % kStatPart == 0) node.partEnds.push_back(namesUsed);
      }
    }
    // A large listing's room is let go; a smaller one's is kept (and
    // cleared) for the next folder.
    if (entries.capacity() > kKeptListing) std::vector<FolderEntry>().swap(entries);
    node.files = NameBlob(nameAt, namesUsed);
    if (node.fileCount == 0) {
      node.statted = true;  // nothing to ask for
    } else if (node.opened && TakeStatBudget(node.fileCount)) {
      node.found.found.reserve(node.fileCount);
      StatFiles(platform_, handle.get(), node.path, node.files, 0, node.files.size(), filter_,
                excluded_, node.found);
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

 private:
  bool TakeStatBudget(std::size_t files) {
    std::size_t left = statBudget_.load(std::memory_order_relaxed);
    while (left >= files) {
      if (statBudget_.compare_exchange_weak(left, left - files, std::memory_order_relaxed)) {
        return true;
      }
    }
    return false;
  }

  static bool IsAncestor(const Listing& node, const FileIdentity& identity) {
    for (const Listing* n = &node; n != nullptr; n = n->parent) {
      if (n->openedIdentity && *n->openedIdentity == identity) return true;
    }
    return false;
  }

  // The open folder of a listed node: the one held, or opened again
  // through its parents and found to be the folder that was listed.
  FolderHandle Acquire(Listing& node) {
    if (node.parent == nullptr) return rootHandle_;
    std::lock_guard lock(node.mutex);
    if (node.handle) return node.handle;
    FolderHandle parent = Acquire(*node.parent);
    if (!parent) return nullptr;
    FolderHandle again = platform_.OpenSubfolder(*parent, node.name);
    if (!again || !node.openedIdentity || again->Identity() != *node.openedIdentity) return nullptr;
    return again;
  }

  // A subfolder of parent was opened (or given up): once all are, and the
  // walk has taken the parent, the parent's folder is let go.
  void ReleaseParent(Listing& parent) {
    if (parent.unopened.fetch_sub(1) != 1) return;
    LetGo(parent);
  }

  void LetGo(Listing& node) {
    std::lock_guard lock(node.mutex);
    if (node.handle && node.taken && node.unopened == 0) {
      node.handle.reset();
      --held_;
    }
  }

  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    more_.notify_all();
    workers_.Wait();
  }

  void Work() {
    NameStore names;
    // The listings of this worker's folders, one after the other: no
    // allocations for each, which would wait for a heap its neighbours use.
    std::vector<FolderEntry> listing;
    try {
      for (;;) {
        Listing* node = nullptr;
        {
          std::unique_lock lock(mutex_);
          ++idle_;
          more_.wait(lock, [&] { return stop_ || !ready_.empty(); });
          --idle_;
          if (stop_) return;
          node = ready_.back();
          ready_.pop_back();
        }
        int expected = Listing::kWaiting;
        if (node->state.compare_exchange_strong(expected, Listing::kTaken))
          List(*node, names, listing);
      }
    } catch (...) {
      std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
      stop_ = true;
      done_.notify_all();
    }
  }

  Platform& platform_;
  const std::size_t holdAtMost_, holdStattedAtMost_;
  const FileFilter filter_;
  const Excluded& excluded_;
  std::atomic<std::size_t> statBudget_;  // files that may still be statted with their listing
  std::atomic<std::size_t> held_{0};     // folders held open for their subfolders
  FolderHandle rootHandle_;
  NameStore walkNames_;  // for the folders the walk lists itself
  std::vector<FolderEntry> walkListing_;
  std::unique_ptr<Listing> root_;
  std::mutex mutex_;
  std::condition_variable more_, done_;
  std::vector<Listing*> ready_;  // listable: their parents are open; the last first
  std::size_t idle_ = 0;         // workers waiting for a listable folder
  Listing* awaited_ = nullptr;   // the folder the walk waits for
  bool stop_ = false;
  std::exception_ptr failure_;
  TaskGroup workers_;
};

// Worker threads that ask the files of the folders ahead of the file phase
// for their status. A folder's names are cut in parts of at most kStatPart
// (so that one large folder does not hold the file phase up while one
// worker asks for all of it), taken in order, each part's results put in a
// room of a ring of kRing: a worker goes at most kRing parts ahead of the
// walk. Nothing is allocated per part, and the walk, the only reader,
// takes no lock unless it has to wait.
//
// A worker that has taken a part may lose its processor for a whole time
// slice (milliseconds) when the machine has more threads to run than
// processors. The walk does not wait that long for it: past kPatience it
// asks for the part's files itself (asking twice changes nothing) and goes
// on; the room is used again only once both are done with it.
class StatAhead {
 public:
  static constexpr std::size_t kRing = 512;
  static constexpr std::chrono::microseconds kPatience{250};
  // Workers waiting for a room go on once the walk has let this many go.
  static constexpr std::size_t kWake = 32;

  // The folders whose files were statted with their listing are left out
  // when skipStatted is set: Take hands nothing for them.
  StatAhead(Platform& platform, FolderAccess& access, const std::vector<std::string>& folders,
            const std::vector<FolderId>& ids, const std::vector<Listing*>& nodes, FileFilter filter,
            const Excluded& excluded, bool skipStatted, unsigned threads)
      : platform_(platform),
        access_(access),
        folders_(folders),
        ids_(ids),
        nodes_(nodes),
        filter_(std::move(filter)),
        excluded_(excluded),
        firstPart_(folders.size() + 1, 0),
        ring_(std::make_unique<Room[]>(kRing)) {
    // Each folder's names in parts, as its listing cut them (a folder
    // without names has one, empty).
    for (std::size_t i = 0; i < folders.size(); ++i) {
      firstPart_[i] = parts_.size();
      const Listing& node = *nodes[i];
      if (skipStatted && node.statted) continue;
      std::size_t from = 0;
      for (std::size_t end : node.partEnds) {
        parts_.push_back({i, from, end});
        from = end;
      }
      if (from < node.files.size() || from == 0) parts_.push_back({i, from, node.files.size()});
    }
    firstPart_[folders.size()] = parts_.size();
    try {
      for (unsigned t = 0; t < threads; ++t) workers_.Run([this] { Work(); });
    } catch (...) {
      Stop();
      throw;
    }
  }
  ~StatAhead() { Stop(); }
  StatAhead(const StatAhead&) = delete;
  StatAhead& operator=(const StatAhead&) = delete;

  const FileFilter& filter() const { return filter_; }

  // The files of folder i, handed to found (a FoundFile) and lineBreak (a
  // name), part by part; folders are taken in order. The parts no worker
  // has come to yet the walk asks for itself. False when a slow worker
  // may still read the folder's names: they are to be kept.
  template <typename Found, typename LineBreak>
  bool Take(std::size_t i, Found found, LineBreak lineBreak) {
    auto hand = [&](const auto& files, std::size_t count) {
      for (std::size_t k = 0; k < count; ++k) found(files.found[k]);
      for (const std::string& n : files.lineBreaks) lineBreak(n);
    };
    for (std::size_t p = firstPart_[i]; p < firstPart_[i + 1]; ++p) {
      Room& room = ring_[p % kRing];
      const std::size_t round = p / kRing;
      if (next_.load() == p) {
        AwaitRoom(room, round);
        FillNext(p);
      }
      if (!AwaitFill(room, p)) {
        // Its worker is slow: the walk asks for the part itself.
        own_.found.clear();
        own_.lineBreaks.clear();
        Stat(p, own_);
        hand(own_, own_.found.size());
        late_.push_back(p);
      } else {
        hand(room, room.count);
      }
      Release(room, round);
    }
    // The parts left to slow workers: done once their rooms moved on.
    std::erase_if(late_, [&](std::size_t q) { return ring_[q % kRing].round.load() > q / kRing; });
    return late_.empty() || late_.back() < firstPart_[i];
  }

 private:
  static constexpr std::size_t kNone = ~std::size_t{0};

  struct Part {
    std::size_t folder, from, to;
  };
  // The status of the files of one part at a time. Part p has room
  // p % kRing in round p / kRing; a round ends when the walk and whoever
  // filled the room (a worker, or the walk itself) are both done with it.
  struct Room {
    Room() {}  // the files' room left as it is: only what a part fills is touched
    std::atomic<std::size_t> round{0};    // the round that may use the room
    std::atomic<std::size_t> filled{0};   // the last round filled, plus one
    std::atomic<unsigned> pending{2};     // shares of the round not yet done
    std::size_t count = 0;
    union {
      FoundFile found[kStatPart];
    };
    std::vector<std::string> lineBreaks;

    void Found(const FoundFile& f) { std::construct_at(&found[count++], f); }
    void LineBreak(std::string_view name) { lineBreaks.emplace_back(name); }
  };

  void Stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_.store(true);
    }
    room_cv_.notify_all();
    workers_.Wait();
  }

  template <typename Out>
  void Stat(std::size_t p, Out& out) {
    const Part& part = parts_[p];
    StatFolder(platform_, access_, ids_[part.folder], folders_[part.folder], *nodes_[part.folder],
               filter_, excluded_, out, part.from, part.to);
  }

  // One share of round in room done (the filler's, or the walk's once it
  // has taken the files); the last opens the room for its next round.
  void Release(Room& room, std::size_t round) {
    if (room.pending.fetch_sub(1) != 1) return;
    room.pending.store(2);
    room.round.store(round + 1);
    const std::size_t p = round * kRing + static_cast<std::size_t>(&room - ring_.get());
    if ((p + 1) % kWake == 0 && roomWaiters_.load() > 0) {
      std::lock_guard lock(mutex_);
      room_cv_.notify_all();
    }
  }

  // Waits (rarely: a slow worker still holds it) until room is open for round.
  void AwaitRoom(Room& room, std::size_t round) {
    while (room.round.load() != round) {
      std::unique_lock lock(mutex_);
      ready_cv_.wait_for(lock, kPatience, [&] { return room.round.load() == round || failure_; });
      if (failure_) std::rethrow_exception(failure_);
    }
  }

  // Whether part p (taken by a worker) is filled within kPatience. Until
  // it is, the walk first takes the parts no one has taken yet, as a
  // worker would, rather than wait.
  bool AwaitFill(Room& room, std::size_t p) {
    const std::size_t filled = p / kRing + 1;
    for (std::size_t q = next_.load(); room.filled.load() != filled && q < parts_.size() &&
                                       ring_[q % kRing].round.load() == q / kRing;
         q = next_.load()) {
      FillNext(q);
    }
    if (room.filled.load() == filled) return true;
    awaited_.store(p);
    if (room.filled.load() != filled) {
      std::unique_lock lock(mutex_);
      ready_cv_.wait_for(lock, kPatience, [&] { return room.filled.load() == filled || failure_; });
      if (failure_) std::rethrow_exception(failure_);
    }
    awaited_.store(kNone);
    return room.filled.load() == filled;
  }

  // Takes part p, if no one has since, and fills its room (open for it).
  void FillNext(std::size_t p) {
    Room& room = ring_[p % kRing];
    const std::size_t round = p / kRing;
    if (std::size_t untaken = p; !next_.compare_exchange_strong(untaken, p + 1)) return;
    room.count = 0;
    room.lineBreaks.clear();
    Stat(p, room);
    room.filled.store(round + 1);
    if (awaited_.load() == p) {
      std::lock_guard lock(mutex_);
      ready_cv_.notify_one();
    }
    Release(room, round);
  }

  // Only the walk waits for results and only workers wait for rooms, each
  // on a condition of its own, so that a result wakes no worker.
  void Work() {
    try {
      for (;;) {
        std::size_t p = next_.load();
        if (stopped_.load() || p >= parts_.size()) return;
        Room& room = ring_[p % kRing];
        const std::size_t round = p / kRing;
        if (room.round.load() != round) {
          std::unique_lock lock(mutex_);
          ++roomWaiters_;
          room_cv_.wait(lock, [&] {
            return stopped_.load() || next_.load() != p || room.round.load() == round;
          });
          --roomWaiters_;
          continue;
        }
        FillNext(p);
      }
    } catch (...) {
      std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
      stopped_.store(true);
      ready_cv_.notify_one();
      room_cv_.notify_all();
    }
  }

  Platform& platform_;
  FolderAccess& access_;
  const std::vector<std::string>& folders_;
  const std::vector<FolderId>& ids_;
  const std::vector<Listing*>& nodes_;
  const FileFilter filter_;
  const Excluded& excluded_;
  std::vector<Part> parts_;
  std::vector<std::size_t> firstPart_;  // per folder, and the end of the last
  std::unique_ptr<Room[]> ring_;        // part p's results in room p % kRing
  FolderFiles own_;                     // a part the walk asks for itself
  std::vector<std::size_t> late_;       // parts a slow worker may still be on
  std::atomic<std::size_t> next_{0};    // the next part no one has taken
  std::atomic<std::size_t> awaited_{kNone};  // the part the walk waits for
  std::atomic<std::size_t> roomWaiters_{0};  // workers waiting for a room
  std::atomic<bool> stopped_{false};         // set under the lock, read without it too
  std::mutex mutex_;
  std::condition_variable ready_cv_, room_cv_;
  std::exception_ptr failure_;
  TaskGroup workers_;
};

// The search tree's files, for the reference walk: a reference file that
// is one of them (reached again through a link, a bind or an overlay
// mount) is not taken twice.
class FileSet {
 public:
  void Add(const FileStatus& s) {
    byIdentity_.push_back(s.identity);
    byTimes_.push_back({s.identity.inode, s.size, s.mtimeNs, s.ctimeNs});
  }
  void Seal() {
    std::sort(byIdentity_.begin(), byIdentity_.end());
    std::sort(byTimes_.begin(), byTimes_.end());
  }
  bool Holds(const FileStatus& s) const {
    return std::binary_search(byIdentity_.begin(), byIdentity_.end(), s.identity) ||
           std::binary_search(byTimes_.begin(), byTimes_.end(),
                              Times{s.identity.inode, s.size, s.mtimeNs, s.ctimeNs});
  }

 private:
  struct Times {
    std::uint64_t inode, size;
    std::int64_t mtime, ctime;
    friend auto operator<=>(const Times&, const Times&) = default;
  };
  std::vector<FileIdentity> byIdentity_;
  std::vector<Times> byTimes_;
};

}  // namespace

void CheckEngine::Walk(const std::string& root, EntryList& target, std::string_view folderPrefix,
                       std::string_view filePrefix, bool isReference) {
  FileSet searchFiles;
  if (isReference) {
    for (EntryIndex e : SearchList.Items()) searchFiles.Add(Entries.Status(e));
    searchFiles.Seal();
  }
  Excluded excluded;
  excluded.path = ResultPath;
  if (!ResultPath.empty()) {
    if (auto s = platform_.StatPath(ResultPath)) excluded.files.push_back(*s);
  }
  auto noteUnlisted = [&](const std::string& folder) {
    if (UnlistedFolders.size() < kPassedOverKept) UnlistedFolders.push_back(folder);
    ++UnlistedFolderCount;
  };
  auto noteLineBreak = [&](std::string path) {
    if (LineBreakPaths.size() < kPassedOverKept) LineBreakPaths.push_back(std::move(path));
    ++LineBreakPathCount;
  };

  // The listers start at once; a root whose path holds a line break is not
  // listed at all.
  const bool rootPassedOver = HasLineBreak(root);
  TreeLister lister(platform_, root, rootPassedOver ? 0 : Threads, FileFilter{MaskMode, MaskList},
                    excluded, StatWithListing);
  std::vector<Listing*> nodes;  // per queued folder
  std::vector<FolderId> ids;    // per queued folder: its record in Entries
  std::size_t fileCount = 0;

  FolderQueue.push_back(root);
  nodes.push_back(&lister.root());
  if (Poll()) return;
  for (std::size_t i = 0; i < FolderQueue.size(); ++i) {
    Listing& node = *nodes[i];
    if (i == 0 && rootPassedOver) {
      noteLineBreak(root);
      node.state = Listing::kDone;
    } else {
      lister.Await(node);
      if (!node.opened || !node.complete) noteUnlisted(FolderQueue[i]);
    }
    if (i == 0) {
      ids.push_back(Entries.AddFolder(root, kNoFolder, node.openedIdentity));
      // The root stays open for the check: it is never opened by its path again.
      folders_.Remember(ids[0], lister.rootHandle());
    } else {
      lister.Take(node, [&](const FolderHandle& h) { folders_.Remember(ids[i], h); });
    }
    for (const std::string& name : node.lineBreakFolders) {
      noteLineBreak(FolderQueue[i] + name + kPathSeparator);
    }
    for (auto& sub : node.subfolders) {
      ids.push_back(Entries.AddFolder(sub->path, ids[i], sub->identity));
      FolderQueue.push_back(sub->path);
      nodes.push_back(sub.get());
    }
    fileCount += node.fileCount;
    host_.SetCaption(Caption(folderPrefix, i + 1));
    if (Poll()) return;
  }
  if (Poll()) return;

  lister.Finish();
  Entries.Reserve(fileCount);
  target.Reserve(fileCount);
  if (Threads > 1 && fileCount > 0) {
    // The table's room for the files is taken from the system now, a
    // megabyte at a time on several threads: filled a file at a time, it
    // would stop the walk for every page it reached.
    constexpr std::size_t kPart = 1u << 20;
    std::vector<std::span<std::byte>> parts;
    const std::span<std::byte> room = Entries.Room();
    for (std::size_t at = 0; at < room.size(); at += kPart) {
      parts.push_back(room.subspan(at, std::min(kPart, room.size() - at)));
    }
    RunParts(
        parts.size(), [&](std::size_t p) { PrepareMemory(parts[p].data(), parts[p].size()); },
        Threads);
  }
  FileFilter filter{MaskMode, MaskList};
  // The files statted with their listing are taken as they are while the
  // filter is the one they were taken under; the workers ask for the rest.
  const bool skipStatted = filter == lister.filter();
  std::optional<StatAhead> ahead;
  if (Threads > 0 && FolderQueue.size() > 1 &&
      !(skipStatted && std::all_of(nodes.begin(), nodes.end(),
                                   [](const Listing* n) { return n->statted; }))) {
    ahead.emplace(platform_, folders_, FolderQueue, ids, nodes, filter, excluded, skipStatted,
                  Threads);
  }
  // The files of the search tree's folders statted with their listing are
  // added a run of folders at a time: once the captions come to a folder
  // that is not, or to the end. The run's entries are written on several
  // threads, each at its place (on the walk's thread alone, reading the
  // listers' records took longer than the captions).
  const bool batching = skipStatted && !isReference;
  std::size_t batchFrom = 0;            // the run's first folder
  std::vector<std::size_t> batchAt{0};  // its folders' first entries, from the run's
  auto addBatch = [&](std::size_t end) {
    const std::size_t count = batchAt.back();
    if (end == batchFrom) return;
    const EntryIndex base = Entries.AddUnwritten(count);
    // The folders in pieces of about kPerPiece files, taken by the threads
    // as they come free (a thread that loses its processor holds up one
    // piece only).
    constexpr std::size_t kPerPiece = 1u << 11;
    std::vector<std::size_t> pieces{0};  // the pieces' first folders, from the run's
    for (std::size_t b = 0, next = kPerPiece; b < end - batchFrom; ++b) {
      if (batchAt[b] >= next) {
        pieces.push_back(b);
        next = batchAt[b] + kPerPiece;
      }
    }
    pieces.push_back(end - batchFrom);
    std::vector<std::size_t> nameBytes(pieces.size() - 1, 0);
    RunParts(
        pieces.size() - 1,
        [&](std::size_t k) {
          EntryTable::DeviceCache device;
          std::size_t bytes = 0;
          for (std::size_t b = pieces[k]; b < pieces[k + 1]; ++b) {
            const std::size_t i = batchFrom + b;
            Listing& node = *nodes[i];
            Entries.ShareNames(ids[i], node.files, std::move(node.filesHolder));
            EntryIndex e = base + static_cast<EntryIndex>(batchAt[b]);
            for (const FoundFile& f : node.found.found) {
              bytes +=
                  Entries.WriteShared(e++, ids[i], f.nameOffset, f.nameLength, f.Status(), device);
            }
            std::vector<std::size_t>().swap(node.partEnds);
            node.found = FolderFiles();
          }
          nameBytes[k] = bytes;
        },
        Threads);
    for (std::size_t b : nameBytes) Entries.AddNameBytes(b);
    target.AddRun(base, count);
    batchFrom = end;
    batchAt.assign(1, 0);
  };
  for (std::size_t i = 0; i < FolderQueue.size(); ++i) {
    host_.SetCaption(Caption(filePrefix, i));
    if (Poll()) return addBatch(i);
    filter.maskMode = MaskMode;
    if (filter.masks != MaskList) filter.masks = MaskList;
    Listing& node = *nodes[i];
    if (batching && node.statted && filter == lister.filter()) {
      for (const std::string& n : node.found.lineBreaks) noteLineBreak(FolderQueue[i] + n);
      batchAt.push_back(batchAt.back() + node.found.found.size());
      continue;
    }
    addBatch(i);
    batchFrom = i + 1;
    // The entries' names stay where the listing put them.
    Entries.ShareNames(ids[i], node.files, node.filesHolder);
    auto found = [&](const FoundFile& f) {
      const FileStatus status = f.Status();
      if (isReference && searchFiles.Holds(status)) return;
      target.Add(Entries.AddShared(ids[i], f.nameOffset, f.nameLength, status));
    };
    auto lineBreak = [&](std::string_view n) { noteLineBreak(FolderQueue[i] + std::string(n)); };
    bool namesFree = true;  // no worker reads them any more
    if (skipStatted && node.statted && filter == lister.filter()) {
      for (const std::string& n : node.found.lineBreaks) lineBreak(n);
      for (const FoundFile& f : node.found.found) found(f);
    } else if (ahead && ahead->filter() == filter) {
      namesFree = ahead->Take(i, found, lineBreak);
    } else {
      if (ahead) namesFree = ahead->Take(i, [](const FoundFile&) {}, [](std::string_view) {});
      FolderFiles files;
      StatFolder(platform_, folders_, ids[i], FolderQueue[i], node, filter, excluded, files);
      for (const std::string& n : files.lineBreaks) lineBreak(n);
      for (const FoundFile& f : files.found) found(f);
    }
    if (namesFree) node.filesHolder.reset();
    std::vector<std::size_t>().swap(node.partEnds);
    node.found = FolderFiles();
  }
  addBatch(FolderQueue.size());
}

void CheckEngine::ScanSearchTree() {
  SearchList.Clear();
  FolderQueue.clear();
  SearchList.SetSorted(true);
  Walk(std::string(FolderPart(SearchTarget)), SearchList, text::kSearchFolderPrefix,
       text::kSearchFilePrefix, false);
  platform_.ReturnFreeMemory();  // the listings are gone
}

void CheckEngine::ScanReferenceTree() {
  ReferenceList.Clear();
  FolderQueue.clear();
  ReferenceList.SetSorted(true);
  if (SearchList.Count() == 0) return;
  ReferenceList.AddAll(SearchList);
  platform_.ReturnFreeMemory();  // what sorting the search list took
  if (ReferencePath == text::kUnsetMarker) return;
  Walk(std::string(FolderPart(ReferencePath)), ReferenceList, text::kReferenceFolderPrefix,
       text::kReferenceFilePrefix, true);
  platform_.ReturnFreeMemory();
}

}  // namespace velm
