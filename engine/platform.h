// The engine's way to the file system. One implementation per platform
// (platform_posix.cpp, later platform_win32.cpp), and fakes in the tests.
//
// Paths are byte strings; folder paths end with the separator. Nothing here
// follows a symbolic link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/entry.h"

namespace velm {

enum class EntryKind {
  kFile,    // a regular file
  kFolder,  // a folder the walk may enter (not a link to one)
  kLink,    // a symbolic link, never followed
  kOther,   // device, pipe, socket, a folder not to enter: a system entry
};

struct FolderEntry {
  std::string name;
  EntryKind kind = EntryKind::kOther;
  // Never a candidate, and not entered when a folder (on POSIX: a name
  // starting with ".").
  bool hidden = false;
};

// A file open for reading. Not shared between threads.
class FileReader {
 public:
  virtual ~FileReader() = default;
  // The status of the open file.
  virtual std::optional<FileStatus> Status() = 0;
  // Reads up to buffer.size() bytes at offset; returns the count read (0 at
  // the end of the file), or nothing on a read error.
  virtual std::optional<std::size_t> ReadAt(std::uint64_t offset, std::span<std::byte> buffer) = 0;
};

enum class WriteOutcome { kWritten, kCannotCreate, kWriteFailed };

class Platform {
 public:
  virtual ~Platform() = default;

  // Lists every entry of a folder but "." and "..", in the order the file
  // system gives. False, with no entries, when the folder cannot be listed;
  // a listing that fails part-way keeps what it had.
  virtual bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries) = 0;

  // The status of a regular file; nothing when the path names no regular
  // file (missing, a folder, a link, a device).
  virtual std::optional<FileStatus> StatFile(const std::string& path) = 0;

  // Opens a regular file for reading; null when it cannot be opened. Safe to
  // call from several threads at once.
  virtual std::unique_ptr<FileReader> OpenForReading(const std::string& path) = 0;

  // Removes exactly this path (the link itself, never what it points to).
  virtual bool RemoveFile(const std::string& path) = 0;

  // Replaces the file at path whole with bytes. Readers never see a
  // half-written file where the platform allows it.
  virtual WriteOutcome ReplaceFile(const std::string& path, const std::string& bytes) = 0;

  // The whole content of a file; nothing when it cannot be read.
  virtual std::optional<std::string> ReadWholeFile(const std::string& path) = 0;

  // How many files the process may hold open at once, all told.
  virtual std::size_t OpenFileLimit() { return 512; }
};

// The platform of the machine the program runs on.
Platform& SystemPlatform();

}  // namespace velm
