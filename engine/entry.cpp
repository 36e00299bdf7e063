#include "engine/entry.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

#include "engine/error.h"
#include "engine/messages.h"
#include "engine/path_rules.h"

namespace velm {

FolderId EntryTable::AddFolder(std::string_view folder) {
  if (folders_.empty() || folders_.back().path != folder || folders_.back().parent != kNoFolder ||
      folders_.back().identity) {
    folders_.push_back({std::string(folder), kNoFolder, std::nullopt});
  }
  return static_cast<FolderId>(folders_.size() - 1);
}

FolderId EntryTable::AddFolder(std::string_view folder, FolderId parent,
                               std::optional<FileIdentity> identity) {
  folders_.push_back({std::string(folder), parent, identity});
  return static_cast<FolderId>(folders_.size() - 1);
}

bool SameFile(const FileStatus& a, const FileStatus& b) {
  if (a.identity.inode != b.identity.inode) return false;
  if (a.identity.device == b.identity.device) return true;
  return a.size == b.size && a.mtimeNs == b.mtimeNs && a.ctimeNs == b.ctimeNs;
}

EntryIndex EntryTable::Add(FolderId folder, std::string_view name, const FileStatus& status) {
  CandidateEntry e;
  e.size = status.size;
  e.inode = status.identity.inode;
  // Files of one check lie on a few devices, met in runs.
  std::size_t d = devices_.size();
  if (d == 0 || devices_.back() != status.identity.device) {
    d = static_cast<std::size_t>(
        std::find(devices_.begin(), devices_.end(), status.identity.device) - devices_.begin());
    if (d == devices_.size()) devices_.push_back(status.identity.device);
  } else {
    d = devices_.size() - 1;
  }
  e.device = static_cast<std::uint32_t>(d);
  e.mtimeNs = status.mtimeNs;
  e.ctimeNs = status.ctimeNs;
  e.nameAt =
      static_cast<std::uint64_t>(names_.size()) | (static_cast<std::uint64_t>(name.size()) << 48);
  e.folder = folder;
  names_.append(name);
  entries_.push_back(e);
  return static_cast<EntryIndex>(entries_.size() - 1);
}

EntryIndex EntryTable::Add(std::string_view path, const FileStatus& status) {
  std::string_view folder = FolderPart(path);
  return Add(AddFolder(folder), path.substr(folder.size()), status);
}

void EntryTable::Reserve(std::size_t entries, std::size_t nameBytes) {
  entries_.reserve(entries_.size() + entries);
  names_.reserve(names_.size() + nameBytes);
}

std::array<std::span<std::byte>, 2> EntryTable::Room() {
  auto room = [](auto& held) {
    using Item = typename std::remove_reference_t<decltype(held)>::value_type;
    return std::span<std::byte>(
        reinterpret_cast<std::byte*>(held.data()) + held.size() * sizeof(Item),
        (held.capacity() - held.size()) * sizeof(Item));
  };
  return {room(entries_), room(names_)};
}

void EntryTable::Clear() {
  std::vector<CandidateEntry>().swap(entries_);
  std::vector<FolderRecord>().swap(folders_);
  devices_.clear();
  std::string().swap(names_);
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

std::string SizeKey(std::uint64_t size) {
  std::string s = std::to_string(size);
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
  std::uint64_t sa = table.Size(a), sb = table.Size(b);
  if (sa != sb) return sa < sb ? std::weak_ordering::less : std::weak_ordering::greater;
  return CompareSplitPaths(table.Folder(a), table.Name(a), table.Folder(b), table.Name(b));
}

bool IsImageTail(std::string_view tail) {
  static constexpr std::array<std::string_view, 12> kImageTails = {
      "bmp", "peg", "jpg", "jpe", "gif", "tif", "mag", "pic", ".pi", ".p2", ".q4", "png"};
  return std::find(kImageTails.begin(), kImageTails.end(), tail) != kImageTails.end();
}

}  // namespace velm
