// What the file system tells of a file: its identity and its status, as the
// platform's calls give them.
#pragma once

#include <compare>
#include <cstdint>

namespace velm {

// Which file a path named when it was listed: device and inode on POSIX.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

// Link counts from this one on are all told as this one.
inline constexpr std::uint32_t kManyLinks = 0xFFFF;
// The link count of a status that a folder's listing gave: not known until
// the file is opened.
inline constexpr std::uint32_t kUnknownLinks = 0;

// What the file system says of a regular file.
struct FileStatus {
  std::uint64_t size = 0;
  FileIdentity identity;
  std::int64_t mtimeNs = 0;  // modification time, nanoseconds since the epoch
  std::int64_t ctimeNs = 0;  // change time (of the data or the status), likewise
  std::uint32_t links = 1;   // the file's names (hard links), at most kManyLinks, or kUnknownLinks
  friend bool operator==(const FileStatus&, const FileStatus&) = default;
};

}  // namespace velm
