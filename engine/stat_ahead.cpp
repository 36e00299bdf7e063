/*
 * Stats the files of many folders on several threads ahead of their use. The names are cut into
 * parts numbered through all folders; next_ hands the parts out in order, and part p is filled
 * into room p % kRing in round p / kRing. A room moves to its next round only after two releases,
 * one of them by the thread that filled it. A thread waiting for a part first helps to fill.
 */
#include "engine/stat_ahead.h"

#include <utility>

namespace velm::walk {

StatAhead::StatAhead(Platform& platform, FolderAccess& access,
                     const std::vector<std::string>& folders, const std::vector<FolderId>& ids,
                     const std::vector<Listing*>& nodes, FileFilter filter,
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
    // With ends 100 and 200 and 250 files, this adds 200 to 250; with 200 files it adds nothing.
    if (from < node.files.size() || from == 0) parts_.push_back({i, from, node.files.size()});
  }
  firstPart_[folders.size()] = parts_.size();
  // Started last, since Work reads parts_ and ring_ at once.
  workers_.Start(
      threads, mutex_, [this] { Work(); },
      [this] {
        stopped_.store(true);
        ready_cv_.notify_one();
        room_cv_.notify_all();
      },
      [this] { Stop(); });
}

void StatAhead::Stop() {
  {
    // Set under the mutex so that a worker about to sleep on room_cv_ cannot miss the wake-up.
    std::lock_guard lock(mutex_);
    stopped_.store(true);
  }
  room_cv_.notify_all();
  workers_.Wait();
}

void StatAhead::Release(Room& room, std::size_t round) {
  if (room.pending.fetch_sub(1) != 1) return;
  // Reset before round moves on: from then on another thread may fill and release the room.
  room.pending.store(2);
  room.round.store(round + 1);
  const std::size_t p = round * kRing + static_cast<std::size_t>(&room - ring_.get());
  if ((p + 1) % kWake == 0 && roomWaiters_.load() > 0) {
    std::lock_guard lock(mutex_);
    room_cv_.notify_all();
  }
}

void StatAhead::AwaitRoom(Room& room, std::size_t round) {
  while (room.round.load() != round) {
    std::unique_lock lock(mutex_);
    ready_cv_.wait_for(lock, kPatience,
                       [&] { return room.round.load() == round || workers_.failed(); });
    workers_.RaiseFailure();
  }
}

// May return false after one wait of kPatience, with the part still unfilled.
bool StatAhead::AwaitFill(Room& room, std::size_t p) {
  const std::size_t filled = p / kRing + 1;
  for (std::size_t q = next_.load(); room.filled.load() != filled && q < parts_.size() &&
                                     ring_[q % kRing].round.load() == q / kRing;
       q = next_.load()) {
    FillNext(q);
  }
  if (room.filled.load() == filled) return true;
  // Announced before filled is read again, while FillNext stores filled before it reads awaited_;
  // so one of the two sees the other.
  awaited_.store(p);
  if (room.filled.load() != filled) {
    std::unique_lock lock(mutex_);
    ready_cv_.wait_for(lock, kPatience,
                       [&] { return room.filled.load() == filled || workers_.failed(); });
    workers_.RaiseFailure();
  }
  awaited_.store(kNone);
  return room.filled.load() == filled;
}

void StatAhead::FillNext(std::size_t p) {
  Room& room = ring_[p % kRing];
  const std::size_t round = p / kRing;
  // The caller has seen the room in p's round. While next_ is still p, nobody has filled p, so the
  // room cannot have moved on; the loser of the exchange must not touch it.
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

void StatAhead::Work() {
  for (;;) {
    std::size_t p = next_.load();
    if (stopped_.load() || p >= parts_.size()) return;
    Room& room = ring_[p % kRing];
    const std::size_t round = p / kRing;
    if (room.round.load() != round) {
      std::unique_lock lock(mutex_);
      ++roomWaiters_;
      room_cv_.wait(
          lock, [&] { return stopped_.load() || next_.load() != p || room.round.load() == round; });
      --roomWaiters_;
      continue;
    }
    FillNext(p);
  }
}

}  // namespace velm::walk
