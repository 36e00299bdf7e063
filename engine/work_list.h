// Work lists of entries, and the list text file form.
//
// An EntryList is an ordered list of entry indices with a sorted flag. While
// the flag is on, an added entry takes its place in the entry order and an
// entry equal to one already held is not added (only byte-identical entries
// are equal). Additions to a sorted list are collected and sorted once, when
// the list is next read, which gives exactly the list that one-by-one sorted
// insertion gives, in O(n log n). A list that takes all of another sorted
// one into none of its own (AddAll) shares its items until either changes.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/entry.h"

namespace velm {

class Platform;
struct Error;

class EntryList {
 public:
  explicit EntryList(const EntryTable& table) : table_(&table) {}

  void Clear();
  std::size_t Count() const;
  // Raises the list index error when i is out of range.
  EntryIndex operator[](std::size_t i) const;
  void Add(EntryIndex entry);
  // Adds first, first + 1, ..., first + count - 1, in that order.
  void AddRun(EntryIndex first, std::size_t count);
  // Adds every item of other, first to last.
  void AddAll(const EntryList& other);
  // Room for this many more additions (a hint).
  void Reserve(std::size_t additions);
  // Removes item i; raises the list index error when i is out of range.
  void Delete(std::size_t i);
  // Switching on sorts the items held; switching off keeps their order.
  void SetSorted(bool sorted);
  bool Sorted() const { return sorted_; }
  // Threads that may share the sorting of many additions (0 or 1: none).
  void SetSortThreads(unsigned threads) { sortThreads_ = threads; }
  // The items in list order. A sorted list puts the additions not yet in
  // place into order first, so Items (and Count, operator[], AddAll of it)
  // changes the list's own members although const: like every other call,
  // it must not run while another thread uses the same list. The reference
  // stays valid until the list is next changed.
  const std::vector<EntryIndex>& Items() const;
  // Every entry held, in no particular order and without sorting the list
  // (a sorted list may hold an added entry equal to another still).
  template <typename F>
  void ForEachHeld(F f) const {
    if (items_) {
      for (EntryIndex e : *items_) f(e);
    }
    for (EntryIndex e : pending_) f(e);
  }

 private:
  void Settle() const;
  // The items, to be changed: copied first while another list shares them.
  std::vector<EntryIndex>& OwnItems() const;
  // The items, taken out of the list (which then holds none).
  std::vector<EntryIndex> TakeItems() const;
  std::size_t ItemCount() const { return items_ ? items_->size() : 0; }

  const EntryTable* table_;
  bool sorted_ = false;
  unsigned sortThreads_ = 0;
  // Null while there are none; shared with the lists that took them whole.
  mutable std::shared_ptr<std::vector<EntryIndex>> items_;
  mutable std::vector<EntryIndex> pending_;  // additions not yet in place
};

// The list text form, writing: every item followed by CR LF.
std::string JoinListText(const std::vector<std::string>& items);

// The list text form, reading: lines end at CR LF, a lone CR or a lone LF;
// a NUL byte ends the text; a last line without a break still counts.
std::vector<std::string> SplitListText(std::string_view bytes);

// The bytes of a list file: every item in the system's text form (ToListText),
// each followed by ending (CR LF: the list text form).
std::string ListFileBytes(const std::vector<std::string>& items, std::string_view ending = "\r\n");
std::string ListFileBytes(std::span<const std::string_view> items,
                          std::string_view ending = "\r\n");

// Raises the error of a write to path that did not succeed:
// "ﾌｧｲﾙ %s を作成できません" when the file cannot be created, else
// "ｽﾄﾘｰﾑへの書き込みｴﾗｰ"; its reason the system's text for error (of
// platform), after the path in the second case (the message names none).
[[noreturn]] void RaiseWriteFailure(const Error& error, const std::string& path,
                                    Platform& platform);

// Writes items to path in the list text form, replacing the file whole.
// Raises as RaiseWriteFailure does.
void SaveListToFile(Platform& platform, const std::string& path,
                    const std::vector<std::string>& items);

// Replaces the file at path whole with bytes (written beside it, then put
// in its place). Raises as RaiseWriteFailure does.
void SaveWholeFile(Platform& platform, const std::string& path, const std::string& bytes);

// The largest list file read (a mask file): 1 MiB.
inline constexpr std::size_t kMaxListFileBytes = 1u << 20;

// Reads the lines of a regular file (links followed) in the list text form.
// Raises "ﾌｧｲﾙ %s は開けません" (with path exactly as passed, and the reason)
// when it is missing, no regular file, larger than maxBytes or unreadable.
std::vector<std::string> LoadListFromFile(Platform& platform, const std::string& path,
                                          std::size_t maxBytes = kMaxListFileBytes);

// The bytes of such a file, as they are; raises as LoadListFromFile does.
std::string LoadWholeFile(Platform& platform, const std::string& path, std::size_t maxBytes);

}  // namespace velm
