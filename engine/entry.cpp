/*
 * Keeps candidate files as fixed-size records in one array and answers questions about them by
 * index. A folder comes first: AddFolder gives it a record, a view of names and a holder under one
 * id, and an entry then finds its name by offset in that view. Entries come singly through Push,
 * or in bulk through AddUnwritten, WriteShared on several threads and then DropEmpty; both ways
 * end in Write, which packs the record or spills it into wide_. FirstNames groups the names of one
 * file, while CompareEntries and the text-key functions deal with order and size.
 */
#include "engine/entry.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "engine/error.h"
#include "engine/messages.h"
#include "platform/path_rules.h"

namespace velm {

// Looks at the last folder only, so adding A, B, A makes three records. A folder with a parent or
// an identity is not reused, as it is opened and checked differently from one given by its path
// alone.
FolderId EntryTable::AddFolder(std::string_view folder) {
  if (folders_.empty() || folders_.back().path != folder || folders_.back().parent != kNoFolder ||
      folders_.back().identity) {
    return AddFolder(folder, kNoFolder, std::nullopt);
  }
  return static_cast<FolderId>(folders_.size() - 1);
}

FolderId EntryTable::AddFolder(std::string_view folder, FolderId parent,
                               std::optional<FileIdentity> identity) {
  folders_.push_back({std::string(folder), parent, identity});
  // These grow in step with folders_, so that one FolderId indexes all three.
  names_.emplace_back();
  holders_.emplace_back();
  return static_cast<FolderId>(folders_.size() - 1);
}

bool SameFile(const FileStatus& a, const FileStatus& b) {
  if (a.identity.inode != b.identity.inode) return false;
  if (a.identity.device == b.identity.device) return true;
  return a.size == b.size && a.mtimeNs == b.mtimeNs && a.ctimeNs == b.ctimeNs;
}

std::uint32_t EntryTable::DeviceSlot(std::uint64_t device) {
  // Files of one check lie on a few devices, met in runs.
  if (!devices_.empty() && devices_.back() == device) {
    return static_cast<std::uint32_t>(devices_.size() - 1);
  }
  // A new device gets the next slot: with devices 7 and 9 listed, 7 gives slot 0 and 12 is
  // appended as slot 2. Slots never move before Clear, since entries store them in place of the
  // device number.
  auto d = static_cast<std::size_t>(std::find(devices_.begin(), devices_.end(), device) -
                                    devices_.begin());
  if (d == devices_.size()) devices_.push_back(device);
  return static_cast<std::uint32_t>(d);
}

void EntryTable::Write(CandidateEntry& e, FolderId folder, std::uint64_t nameOffset,
                       std::size_t nameLength, const FileStatus& status, std::uint32_t device) {
  // Checked before any field is set, so a refused name leaves the entry as it was.
  if (nameLength > CandidateEntry::kLongestName) {
    throw std::length_error("a name too long for the entry table");
  }
  e.inode = status.identity.inode;
  e.mtimeNs = status.mtimeNs;
  e.ctimeNs = status.ctimeNs;
  e.folder = folder;
  // Within the folder's names even when the record holds the offset.
  e.nameOffset = static_cast<std::uint32_t>(std::min<std::uint64_t>(nameOffset, 0xFFFFFFFFu));
  const std::uint64_t links = std::uint64_t{std::min(status.links, kManyLinks)}
                              << CandidateEntry::kLinksAt;
  // One value that does not fit makes the whole entry wide. Size 1000, slot 2, length 5 and one
  // link pack as 1000 | 2<<36 | 5<<40 | 1<<48; a name of 255 bytes goes wide, because that length
  // is the mark of a wide entry.
  if (status.size <= CandidateEntry::kSizeMask && device < CandidateEntry::kDevices &&
      nameLength < CandidateEntry::kWide && nameOffset <= 0xFFFFFFFFu) {
    e.packed = status.size | (std::uint64_t{device} << CandidateEntry::kDeviceAt) |
               (std::uint64_t{nameLength} << CandidateEntry::kLengthAt) | links;
    return;
  }
  // Rare: the writing threads take turns.
  static std::mutex wide;
  std::lock_guard lock(wide);
  // The index is the size before the push, so both must happen under the one lock. The link count
  // stays in the word, where Links and SetLinks find it for either kind of entry.
  e.packed =
      wide_.size() | (std::uint64_t{CandidateEntry::kWide} << CandidateEntry::kLengthAt) | links;
  wide_.push_back({status.size, nameOffset, static_cast<std::uint32_t>(nameLength), device});
}

void EntryTable::SetLinks(EntryIndex i, std::uint32_t links) {
  // Keeps the low 48 bits, so size, slot and length (or the wide index) survive. The count is
  // capped first, as it would otherwise lose its high bits in the shift.
  constexpr std::uint64_t kBelowLinks = (std::uint64_t{1} << CandidateEntry::kLinksAt) - 1;
  entries_[i].packed =
      (entries_[i].packed & kBelowLinks) |
      (static_cast<std::uint64_t>(std::min(links, kManyLinks)) << CandidateEntry::kLinksAt);
}

EntryIndex EntryTable::Push(FolderId folder, std::uint64_t nameOffset, std::size_t nameLength,
                            const FileStatus& status) {
  CandidateEntry e;
  Write(e, folder, nameOffset, nameLength, status, DeviceSlot(status.identity.device));
  entries_.push_back(e);
  nameBytes_ += nameLength;
  return static_cast<EntryIndex>(entries_.size() - 1);
}

void EntryTable::CheckSharedName(FolderId folder, std::uint32_t nameOffset,
                                 std::uint32_t nameLength) const {
  // Added in 64 bits: an offset of 0xFFFFFFFF and a length of 2 would wrap to 1 in 32 bits and
  // pass.
  if (std::uint64_t{nameOffset} + nameLength > names_[folder].size()) {
    throw std::logic_error("a name beyond its folder's names");
  }
}

EntryIndex EntryTable::AddUnwritten(std::size_t count) {
  const std::size_t first = entries_.size();
  // Growing may move the whole array, so this must be done before the threads start to write into
  // it.
  entries_.resize(first + count);
  return static_cast<EntryIndex>(first);
}

std::size_t EntryTable::WriteShared(EntryIndex i, FolderId folder, std::uint32_t nameOffset,
                                    std::uint32_t nameLength, const FileStatus& status,
                                    DeviceCache& cache) {
  CheckSharedName(folder, nameOffset, nameLength);
  // The cache spares the lock for a run of files on one device. A slot stays right once found,
  // because the list is only appended to until Clear.
  if (!cache.known || cache.device != status.identity.device) {
    // A device met anew by this thread: the list of them is shared.
    static std::mutex devices;
    std::lock_guard lock(devices);
    cache = {status.identity.device, DeviceSlot(status.identity.device), true};
  }
  Write(entries_[i], folder, nameOffset, nameLength, status, cache.slot);
  // The length is handed back, not added to nameBytes_ here, as that counter is shared by the
  // writing threads.
  return nameLength;
}

std::size_t EntryTable::DropEmpty(EntryIndex first) {
  std::size_t to = first;
  for (std::size_t from = first; from < entries_.size(); ++from) {
    if (entries_[from].folder == kNoFolder) continue;
    // Copies only the entry's record: a wide one keeps its index into wide_, which is not
    // compacted. Indices taken after the first empty entry no longer name the same file.
    if (to != from) entries_[to] = entries_[from];
    ++to;
  }
  entries_.resize(to);
  return to - first;
}

EntryIndex EntryTable::Add(FolderId folder, std::string_view name, const FileStatus& status) {
  NameHolder& holder = holders_[folder];
  // The first name added here copies whatever names the folder already has, so offsets in earlier
  // entries still hold.
  if (!holder.own) {
    // Names of its own: shared ones are not added to.
    holder.own = std::make_unique<std::string>(names_[folder]);
    // Let go only after the copy, since names_[folder] may still point into the shared names.
    holder.shared.reset();
  }
  const std::size_t offset = holder.own->size();
  holder.own->append(name);
  // Taken anew after each append, which may have moved the string's characters.
  names_[folder] = *holder.own;
  return Push(folder, offset, name.size(), status);
}

void EntryTable::ShareNames(FolderId folder, std::string_view names,
                            std::shared_ptr<const void> holder) {
  if (holders_[folder].shared || holders_[folder].own) {
    throw std::logic_error("a folder's names are shared once, before its entries");
  }
  names_[folder] = names;
  holders_[folder] = {std::move(holder), nullptr};
}

EntryIndex EntryTable::AddShared(FolderId folder, std::uint32_t nameOffset,
                                 std::uint32_t nameLength, const FileStatus& status) {
  CheckSharedName(folder, nameOffset, nameLength);
  return Push(folder, nameOffset, nameLength, status);
}

EntryIndex EntryTable::Add(std::string_view path, const FileStatus& status) {
  std::string_view folder = FolderPart(path);
  return Add(AddFolder(folder), path.substr(folder.size()), status);
}

void EntryTable::Reserve(std::size_t entries) {
  // The vector's reserve takes a total, so the present count is added.
  entries_.reserve(entries_.size() + entries);
}

std::span<std::byte> EntryTable::Room() {
  // Empty when size equals capacity; the span is void once the array grows past its capacity and
  // moves.
  return std::span<std::byte>(reinterpret_cast<std::byte*>(entries_.data() + entries_.size()),
                              (entries_.capacity() - entries_.size()) * sizeof(CandidateEntry));
}

void EntryTable::Clear() {
  // Swapping with an empty vector gives the memory back, which clear() alone would not.
  decltype(entries_)().swap(entries_);
  std::vector<FolderRecord>().swap(folders_);
  devices_.clear();
  std::vector<WideRecord>().swap(wide_);
  std::vector<std::string_view>().swap(names_);
  std::vector<NameHolder>().swap(holders_);
  nameBytes_ = 0;
}

std::string EntryTable::Path(EntryIndex i) const {
  const std::string_view folder = Folder(i), name = Name(i);
  std::string path;
  path.reserve(folder.size() + name.size());
  path.append(folder).append(name);
  return path;
}

std::string EntryTable::Text(EntryIndex i) const {
  std::string text = SizeKey(Size(i));
  text.append(Folder(i)).append(Name(i));
  return text;
}

std::vector<std::uint32_t> FirstNames(const EntryTable& table, std::span<const EntryIndex> entries) {
  const auto k = static_cast<std::uint32_t>(entries.size());
  std::vector<std::uint32_t> first(k);
  // Each position starts as the root of a group of its own; a link always points to a lower
  // position.
  for (std::uint32_t i = 0; i < k; ++i) first[i] = i;
  if (k < 2) return first;
  // The entries lie all over the table: each is read once, the ones a few
  // steps on asked for meanwhile, and sorted by the inode numbers read.
  constexpr std::uint32_t kAhead = 8;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> byInode(k);
  for (std::uint32_t i = 0; i < k; ++i) {
    if (i + kAhead < k) table.PrefetchEntry(entries[i + kAhead]);
    byInode[i] = {table.Identity(entries[i]).inode, i};
  }
  // Names of one file share an inode number; the pairs of those are
  // tried, as an overlay shows a file under a device of its own.
  std::sort(byInode.begin(), byInode.end());
  // Finds the group's root, halving the path on the way so that later searches are shorter.
  auto find = [&](std::uint32_t i) {
    while (first[i] != i) i = first[i] = first[first[i]];
    return i;
  };
  for (std::uint32_t a = 0; a < k;) {
    std::uint32_t b = a + 1;
    while (b < k && byInode[b].first == byInode[a].first) ++b;
    // Every pair is tried, since SameFile does not carry over from pair to pair: if 0 matches 2
    // and 1 matches 2 but 0 does not match 1, the links still give all three position 0.
    for (std::uint32_t x = a; x < b; ++x) {
      for (std::uint32_t y = x + 1; y < b; ++y) {
        const std::uint32_t ex = byInode[x].second, ey = byInode[y].second;
        if (!SameFile(table.Status(entries[ex]), table.Status(entries[ey]))) continue;
        const std::uint32_t rx = find(ex), ry = find(ey);
        // The lower root wins, which makes a group's root its first name.
        if (rx != ry) first[std::max(rx, ry)] = std::min(rx, ry);
      }
    }
    a = b;
  }
  for (std::uint32_t i = 0; i < k; ++i) first[i] = find(i);
  return first;
}

std::string SizeKey(std::uint64_t size) {
  std::string s = std::to_string(size);
  // Equal width makes keys sort as their sizes do, 1234 becoming "0000001234". Past ten digits
  // this ends: "10000000000" sorts before "9999999999" as text.
  if (s.size() < 10) s.insert(0, 10 - s.size(), '0');
  return s;
}

std::uint64_t EntrySize(std::string_view entryText) {
  // A key is ten characters; a size of more than ten digits widens it, and
  // a path never starts with a digit, so the key is every leading digit then.
  std::size_t end = std::min<std::size_t>(10, entryText.size());
  while (end < entryText.size() && end >= 10 && entryText[end] >= '0' && entryText[end] <= '9')
    ++end;
  std::string digits(entryText.substr(0, end));
  while (digits.size() > 1 && digits.front() == '0') digits.erase(0, 1);
  std::uint64_t value = 0;
  bool ok = !digits.empty();
  for (char c : digits) {
    // Stops before value * 10 + 9 could overflow. An empty text fails too, through ok.
    if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10) {
      ok = false;
      break;
    }
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (!ok) throw VelmError(text::Format(text::kNotAnInteger, digits));
  return value;
}

std::weak_ordering CompareEntries(const EntryTable& table, EntryIndex a, EntryIndex b) {
  // Compares the numbers, not the text keys, so sizes of more than ten digits are ordered rightly
  // as well.
  std::uint64_t sa = table.Size(a), sb = table.Size(b);
  if (sa != sb) return sa < sb ? std::weak_ordering::less : std::weak_ordering::greater;
  return CompareSplitPaths(table.Folder(a), table.Name(a), table.Folder(b), table.Name(b));
}

bool IsImageTail(std::string_view tail) {
  static constexpr std::array<std::string_view, 12> kImageTails = {
      "bmp", "peg", "jpg", "jpe", "gif", "tif", "mag", "pic", ".pi", ".p2", ".q4", "png"};
  // An exact match of the whole tail: "JPG" is not found, so the caller must pass it in lower
  // case.
  return std::find(kImageTails.begin(), kImageTails.end(), tail) != kImageTails.end();
}

}  // namespace velm
