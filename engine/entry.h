// Candidate entries: one per candidate file, held in an entry table that the
// work lists index into. The text form of an entry is its SizeKey (the size
// in decimal, zero-filled to ten characters) followed at once by its path.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/uncleared.h"
#include "platform/file_status.h"
#include "platform/path_rules.h"

namespace velm {

// True when two statuses name one file: the same device and inode; or, as an
// overlay mount shows a file of its lower folder under a device of its own,
// the same inode number with the same size and the same modification and
// change times to the nanosecond. Such a pair is one file seen twice, never
// a copy of itself.
bool SameFile(const FileStatus& a, const FileStatus& b);


using EntryIndex = std::uint32_t;

using FolderId = std::uint32_t;
inline constexpr FolderId kNoFolder = 0xFFFFFFFFu;

// A folder of the table. A folder that a walk entered records its parent
// and the identity it was listed with, so that it can be opened again
// through its parent and found to be the same folder; a folder with no
// parent (a walk's root, or a folder given by its path) is opened by path.
struct FolderRecord {
  std::string path;  // ends with the separator
  FolderId parent = kNoFolder;
  std::optional<FileIdentity> identity;
  // The folder's own name within its parent's path.
  std::string_view Name(const FolderRecord& parentRecord) const {
    std::string_view p(path);
    return p.substr(parentRecord.path.size(), p.size() - parentRecord.path.size() - 1);
  }
};

// One candidate file as the walk found it. Its folder and name live in the
// table: each folder path once, and the names of a folder's files together,
// so that an entry costs little more than its name.
// Its fields have no defaults: the table grows without clearing the new
// entries, each of which is written whole before it is read.
//
// Most entries hold all they need in 40 bytes: the identity and the times
// whole; in one word the size (low 36 bits: 64 GiB), the device's slot in
// the table's list (the next 4), the name's length (the next 8) and the link
// count (high 16, at most kManyLinks); the folder and the name's offset in
// its folder's names. An entry whose size, device slot, name length or name
// offset does not fit is wide: its length reads kWide, and the low 40 bits
// of the word index a record in the table that holds those values whole.
// The word is plain, not bit-fields: a bit-field store reads the word first,
// and a first read of fresh memory maps the shared zero page, which the
// write after it must then replace (flushing every processor's view of the
// page).
struct CandidateEntry {
  std::uint64_t inode;
  std::int64_t mtimeNs;
  std::int64_t ctimeNs;
  std::uint64_t packed;
  FolderId folder;
  std::uint32_t nameOffset;
  static constexpr int kDeviceAt = 36, kLengthAt = 40, kLinksAt = 48;
  static constexpr std::uint64_t kSizeMask = (std::uint64_t{1} << kDeviceAt) - 1;
  static constexpr std::uint64_t kWideMask = (std::uint64_t{1} << kLengthAt) - 1;
  static constexpr std::uint32_t kDevices = 0xF;  // slots below it fit
  static constexpr std::size_t kWide = 0xFF;      // lengths below it fit
  static constexpr std::size_t kLongestName = 0xFFF;
  std::size_t LengthField() const { return static_cast<std::size_t>((packed >> kLengthAt) & 0xFF); }
  bool Wide() const { return LengthField() == kWide; }
  std::uint32_t Links() const { return static_cast<std::uint32_t>(packed >> kLinksAt); }
};
static_assert(sizeof(CandidateEntry) == 40);

// Owns every entry of a check; indices stay valid until Clear.
class EntryTable {
 public:
  // A folder given by its path (ending in the separator), opened by path;
  // adding the last one again reuses it.
  FolderId AddFolder(std::string_view folder);
  // A folder entered by a walk: below parent (kNoFolder for the root of the
  // walk), with the identity it was listed with.
  FolderId AddFolder(std::string_view folder, FolderId parent,
                     std::optional<FileIdentity> identity);
  std::size_t FolderCount() const { return folders_.size(); }
  const FolderRecord& FolderAt(FolderId f) const { return folders_[f]; }
  EntryIndex Add(FolderId folder, std::string_view name, const FileStatus& status);
  // Splits path at its folder part (FolderPart).
  EntryIndex Add(std::string_view path, const FileStatus& status);
  // The names of folder's files from now on: names, kept as they are by
  // holder (a walk's listing of the folder, so that the names are not
  // copied); the folder must have no entries yet. Its entries are then
  // added by where their names lie in it.
  void ShareNames(FolderId folder, std::string_view names, std::shared_ptr<const void> holder);
  EntryIndex AddShared(FolderId folder, std::uint32_t nameOffset, std::uint32_t nameLength,
                       const FileStatus& status);
  // Many entries at once, written on several threads: AddUnwritten puts
  // count entries after the last and returns the first's index; each of
  // them is then written once, by WriteShared, before the table is read.
  EntryIndex AddUnwritten(std::size_t count);
  // The device slot a writing thread last looked up.
  struct DeviceCache {
    std::uint64_t device = 0;
    std::uint32_t slot = 0;
    bool known = false;
  };
  // Writes entry i as AddShared would have added it; threads may write
  // distinct entries at once, each with a cache of its own. Returns the
  // name's length, which AddNameBytes then counts.
  std::size_t WriteShared(EntryIndex i, FolderId folder, std::uint32_t nameOffset,
                          std::uint32_t nameLength, const FileStatus& status, DeviceCache& cache);
  void AddNameBytes(std::size_t bytes) { nameBytes_ += bytes; }
  // Entry i, added unwritten, is left empty: DropEmpty takes it out.
  void WriteEmpty(EntryIndex i) { entries_[i].folder = kNoFolder; }
  // Takes the empty entries out of those from first on (every one of them
  // written or left empty), the others moved down in their order; returns
  // how many are left from first on. The walk's thread only.
  std::size_t DropEmpty(EntryIndex first);
  // Room for this many more entries (a hint).
  void Reserve(std::size_t entries);
  // The memory reserved for entries and not yet used: where the next ones go.
  std::span<std::byte> Room();
  void Clear();
  std::size_t Count() const { return entries_.size(); }
  // All the entries' names, in bytes.
  std::size_t NameBytes() const { return nameBytes_; }
  FileIdentity Identity(EntryIndex i) const {
    const CandidateEntry& e = entries_[i];
    const std::uint32_t slot =
        e.Wide() ? WideOf(e).device
                 : static_cast<std::uint32_t>((e.packed >> CandidateEntry::kDeviceAt) &
                                              CandidateEntry::kDevices);
    return {devices_[slot], e.inode};
  }
  std::string_view Folder(EntryIndex i) const { return folders_[entries_[i].folder].path; }
  FolderId FolderOf(EntryIndex i) const { return entries_[i].folder; }
  std::string_view Name(EntryIndex i) const {
    const CandidateEntry& e = entries_[i];
    if (e.Wide()) {
      return names_[e.folder].substr(static_cast<std::size_t>(WideOf(e).nameOffset),
                                     WideOf(e).nameLength);
    }
    return names_[e.folder].substr(e.nameOffset, e.LengthField());
  }
  std::string Path(EntryIndex i) const;
  std::uint64_t Size(EntryIndex i) const {
    const CandidateEntry& e = entries_[i];
    return e.Wide() ? WideOf(e).size : e.packed & CandidateEntry::kSizeMask;
  }
  // Hints that entry i (all of its fields), or its name, is read soon.
  void PrefetchEntry(EntryIndex i) const {
    const char* at = reinterpret_cast<const char*>(&entries_[i]);
    __builtin_prefetch(at);
    __builtin_prefetch(at + sizeof(CandidateEntry) - 1);
  }
  void PrefetchName(EntryIndex i) const {
    __builtin_prefetch(names_[entries_[i].folder].data() + entries_[i].nameOffset);
  }
  FileStatus Status(EntryIndex i) const {
    return {Size(i), Identity(i), entries_[i].mtimeNs, entries_[i].ctimeNs, entries_[i].Links()};
  }
  // The link count entry i was listed with (kUnknownLinks when its
  // folder's listing gave its status), and the one its file's open told.
  std::uint32_t Links(EntryIndex i) const { return entries_[i].Links(); }
  void SetLinks(EntryIndex i, std::uint32_t links);
  // The text form: SizeKey followed by the path.
  std::string Text(EntryIndex i) const;

 private:
  std::uint32_t DeviceSlot(std::uint64_t device);
  EntryIndex Push(FolderId folder, std::uint64_t nameOffset, std::size_t nameLength,
                  const FileStatus& status);
  void Write(CandidateEntry& e, FolderId folder, std::uint64_t nameOffset, std::size_t nameLength,
             const FileStatus& status, std::uint32_t device);
  // Raises a logic error for a name that does not lie within its folder's
  // shared names.
  void CheckSharedName(FolderId folder, std::uint32_t nameOffset, std::uint32_t nameLength) const;

  // What a wide entry does not hold itself.
  struct WideRecord {
    std::uint64_t size;
    std::uint64_t nameOffset;
    std::uint32_t nameLength;
    std::uint32_t device;
  };
  const WideRecord& WideOf(const CandidateEntry& e) const {
    return wide_[static_cast<std::size_t>(e.packed & CandidateEntry::kWideMask)];
  }

  std::vector<CandidateEntry, Uncleared<CandidateEntry>> entries_;
  // Added to by the threads that write entries at once, under a lock; read
  // once the entries are written.
  std::vector<WideRecord> wide_;
  std::vector<FolderRecord> folders_;
  std::vector<std::uint64_t> devices_;  // the few devices the entries are on
  // Per folder: its files' names, and what holds them (shared names are
  // not added to).
  std::vector<std::string_view> names_;
  struct NameHolder {
    std::shared_ptr<const void> shared;
    std::unique_ptr<std::string> own;  // on the heap: its views stay where they are
  };
  std::vector<NameHolder> holders_;
  std::size_t nameBytes_ = 0;
};

// For each of entries, the position of the first of them that is the same
// file (SameFile, joined through any chain of pairs): the names of one file
// share the position of its first name.
std::vector<std::uint32_t> FirstNames(const EntryTable& table, std::span<const EntryIndex> entries);

// The size in decimal, "0" prepended while shorter than ten characters; never cut.
std::string SizeKey(std::uint64_t size);

// Reads the size back out of an entry text's first ten characters.
// Raises "'%s' は整数ではありません" for a key that is no number.
std::uint64_t EntrySize(std::string_view entryText);

// Order of entries: size, then path (ComparePaths).
std::weak_ordering CompareEntries(const EntryTable& table, EntryIndex a, EntryIndex b);

// LowerTail (path_rules.h) gives the tail that IsImageTail and the masks test.

// True for the twelve tails that normal mode admits.
bool IsImageTail(std::string_view tail);

}  // namespace velm
