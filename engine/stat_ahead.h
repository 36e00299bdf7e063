// The status workers of the reference walk's file phase: the admitted files
// of the folders ahead of it asked for their status (Platform::StatAt: `fstatat`
// on POSIX; `NtCreateFile` relative to the folder and three queries of the
// file on Windows, where the listing tells the statuses and this is needed
// only when the filter changed) on worker threads, each folder
// opened again through FolderAccess, while the walk takes the results
// folder by folder.
//
// A StatAhead owns its workers and a ring of kRing rooms for the results; it
// keeps references to the folders' paths, records and listings, the folder
// access and the exclusions, which must outlive it and not change while it
// lives (a listing's names may be let go once Take says so).
//
// Threads: the constructor starts the workers (kept threads, Workers);
// each ends once every part is taken, at the first failure of a platform
// call on any of them (kept, and raised by Take), or at the destructor,
// which ends them and waits for them.
//
// Who calls what: Take, from one thread only (the walk's), for the folders
// in increasing order, none with parts passed over (a folder whose files
// were statted with their listing, left out with skipStatted, has none);
// filter() from any thread. The walk waits in Take for a part a worker has
// taken, for at most kPatience, and then asks for its files itself; and,
// rarely, for a room a slow worker still fills. Workers wait only for a
// room the walk has let go.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/workers.h"
#include "engine/entry.h"
#include "engine/folder_access.h"
#include "engine/found_files.h"
#include "engine/tree_lister.h"
#include "platform/platform.h"

namespace velm::walk {

// The admitted files of a listed folder (of its names in files[from, to)),
// asked for their status (`fstatat`) in the folder opened again (nothing
// when it no longer is the folder listed).
template <typename Out>
void StatFolder(Platform& platform, FolderAccess& access, FolderId id, const std::string& folder,
                const Listing& node, const FileFilter& filter, const Excluded& excluded, Out& out,
                std::size_t from = 0, std::size_t to = std::string::npos) {
  to = std::min(to, node.files.size());
  if (from >= to) return;
  FolderHandle handle = node.opened ? access.Open(id).value_or(nullptr) : nullptr;
  StatFiles(platform, handle.get(), folder, node.files, from, to, filter, excluded, out);
}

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

  // Starts threads workers on the files of folders[i] (recorded as ids[i],
  // listed as nodes[i]) under filter. The folders whose files were statted
  // with their listing are left out when skipStatted is set: Take hands
  // nothing for them.
  StatAhead(Platform& platform, FolderAccess& access, const std::vector<std::string>& folders,
            const std::vector<FolderId>& ids, const std::vector<Listing*>& nodes, FileFilter filter,
            const Excluded& excluded, bool skipStatted, unsigned threads);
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
    std::atomic<std::size_t> round{0};   // the round that may use the room
    std::atomic<std::size_t> filled{0};  // the last round filled, plus one
    std::atomic<unsigned> pending{2};    // shares of the round not yet done
    std::size_t count = 0;
    union {
      FoundFile found[kStatPart];
    };
    std::vector<std::string> lineBreaks;

    void Found(const FoundFile& f) { std::construct_at(&found[count++], f); }
    void LineBreak(std::string_view name) { lineBreaks.emplace_back(name); }
  };

  void Stop();

  template <typename Out>
  void Stat(std::size_t p, Out& out) {
    const Part& part = parts_[p];
    StatFolder(platform_, access_, ids_[part.folder], folders_[part.folder], *nodes_[part.folder],
               filter_, excluded_, out, part.from, part.to);
  }

  // One share of round in room done (the filler's, or the walk's once it
  // has taken the files); the last opens the room for its next round.
  void Release(Room& room, std::size_t round);

  // Waits (rarely: a slow worker still holds it) until room is open for round.
  void AwaitRoom(Room& room, std::size_t round);

  // Whether part p (taken by a worker) is filled within kPatience. Until
  // it is, the walk first takes the parts no one has taken yet, as a
  // worker would, rather than wait.
  bool AwaitFill(Room& room, std::size_t p);

  // Takes part p, if no one has since, and fills its room (open for it).
  void FillNext(std::size_t p);

  // A worker's thread: fills the next part no one has taken, waiting for
  // its room when the walk has not let it go yet, until every part is
  // taken or Stop. Only the walk waits for results and only workers wait
  // for rooms, each on a condition of its own, so that a result wakes no
  // worker.
  void Work();

  Platform& platform_;
  FolderAccess& access_;
  const std::vector<std::string>& folders_;
  const std::vector<FolderId>& ids_;
  const std::vector<Listing*>& nodes_;
  const FileFilter filter_;
  const Excluded& excluded_;
  std::vector<Part> parts_;
  std::vector<std::size_t> firstPart_;       // per folder, and the end of the last
  std::unique_ptr<Room[]> ring_;             // part p's results in room p % kRing
  FolderFiles own_;                          // a part the walk asks for itself
  std::vector<std::size_t> late_;            // parts a slow worker may still be on
  std::atomic<std::size_t> next_{0};         // the next part no one has taken
  std::atomic<std::size_t> awaited_{kNone};  // the part the walk waits for
  std::atomic<std::size_t> roomWaiters_{0};  // workers waiting for a room
  std::atomic<bool> stopped_{false};         // set under the lock, read without it too
  std::mutex mutex_;
  std::condition_variable ready_cv_, room_cv_;
  Workers workers_;
};

}  // namespace velm::walk
