// The files a walk admits, as the folder listers (tree_lister.h), the status
// workers (stat_ahead.h) and the walk itself (walk.cpp) hand them on: the
// filter and the exclusions they are taken under, and each admitted file's
// place among its folder's names with its status.
//
// Nothing here starts a thread or takes a lock. StatFiles may run on any
// thread, on several at once, as long as each has an Out of its own and the
// names, the filter and the exclusions are not changed meanwhile.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/entry.h"
#include "engine/file_limits.h"
#include "platform/path_rules.h"
#include "platform/platform.h"

namespace velm::walk {

// The visible regular files of one folder: names, each ended by a NUL.
using NameBlob = std::string_view;

// The names of blob[from, to), a range that starts and ends between names.
template <typename F>
void ForEachName(const NameBlob& blob, std::size_t from, std::size_t to, F f) {
  for (std::size_t p = from; p < to;) {
    std::size_t end = blob.find('\0', p);
    f(std::string_view(blob).substr(p, end - p));
    p = end + 1;
  }
}

// The file filter, as it stands when taken: the mode's test of a path's
// tail, then the limits (file_limits.h), whose patterns see the path below
// the walk's root (from rootLength on) and whose sizes the status.
struct FileFilter {
  bool maskMode = false;
  std::vector<std::string> masks;
  FileLimits limits;
  std::size_t rootLength = 0;
  bool Admits(std::string_view path) const {
    std::string tail = LowerTail(path);
    if (maskMode) {
      if (std::find(masks.begin(), masks.end(), tail) != masks.end()) return false;
    } else if (!IsImageTail(tail)) {
      return false;
    }
    return limits.exclude.empty() ||
           !limits.Excludes(path.substr(std::min(rootLength, path.size())));
  }
  bool AdmitsSize(std::uint64_t size) const { return limits.AdmitsSize(size); }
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

// What StatFiles hands out, kept: the found files, and the admitted names
// that a line cannot carry.
struct FolderFiles {
  std::vector<FoundFile> found;
  std::vector<std::string> lineBreaks;  // admitted names a line cannot carry

  void Found(const FoundFile& f) { found.push_back(f); }
  void LineBreak(std::string_view name) { lineBreaks.emplace_back(name); }
};

inline bool HasLineBreak(std::string_view s) {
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

// One name of folder's files (its path, ended by the separator), at offset
// in the folder's NameBlob, as StatFiles takes it: left out unless the
// filter admits it, handed to out.LineBreak when it holds a line break,
// else to out.Found with the status status() gives (none: it is gone or no
// longer a regular file, and left out) unless the filter does not admit its
// size or it is excluded.
template <typename Status, typename Out>
void AdmitFile(const std::string& folder, std::string_view n, std::size_t offset,
               const FileFilter& filter, const Excluded& excluded, Status status, Out& out) {
  // Kept for the thread's next folders: no allocation per folder, which on
  // a worker means a wait for a heap its neighbours use.
  thread_local std::string path;
  path.assign(folder).append(n);
  if (!filter.Admits(path)) return;
  if (HasLineBreak(n)) {
    out.LineBreak(n);
    return;
  }
  auto s = status();
  if (s && filter.AdmitsSize(s->size) && !excluded.Holds(path, *s)) {
    out.Found({static_cast<std::uint32_t>(offset), n.size(), *s});
  }
}

// The admitted files among names[from, to) of folder (its path, ended by
// the separator) with their status, asked of the open folder with
// Platform::StatAt (`fstatat` on POSIX; null handle: nothing can be asked),
// handed to out (as FolderFiles takes them); a file that is gone, no
// longer a regular file or of a size the filter does not admit is left out,
// an admitted name with a line break is handed to out.LineBreak without a
// status.
template <typename Out>
void StatFiles(Platform& platform, const OpenFolder* handle, const std::string& folder,
               const NameBlob& names, std::size_t from, std::size_t to, const FileFilter& filter,
               const Excluded& excluded, Out& out) {
  thread_local std::string name;
  ForEachName(names, from, to, [&](std::string_view n) {
    AdmitFile(folder, n, static_cast<std::size_t>(n.data() - names.data()), filter, excluded,
              [&]() -> Result<FileStatus> {
                if (handle == nullptr) return Error::Missing();
                name.assign(n);
                return platform.StatAt(*handle, name);
              },
              out);
  });
}

}  // namespace velm::walk
