// The engine's way to the file system. One implementation per platform
// (platform_posix.cpp, platform_win32.cpp), and fakes in the tests.
//
// A tree is reached through open folders: a walk opens its root by path
// once, and every folder below it through its parent, never following a
// link, so that a folder swapped for a link (or for another folder) after it
// was listed leads nowhere. Files of the tree are read, checked and removed
// by name within their open folder; no path of the tree is resolved again.
//
// Paths are byte strings; folder paths end with the separator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/file_status.h"
#include "platform/process_resources.h"
#include "platform/result.h"

namespace velm {

// The error code of a folder or file found replaced by another since it was
// listed (the system's own codes are positive).
inline constexpr int kErrorReplaced = -1;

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
  // Of a folder, where the listing tells it: the folder it named when
  // listed. Opening it later must find the same one.
  std::optional<FileIdentity> identity;
};

// A folder held open. What it names cannot change while it is held: a
// rename or a swap of its path does not move it.
class OpenFolder {
 public:
  virtual ~OpenFolder() = default;
  // The folder's identity, taken from the open folder itself.
  virtual FileIdentity Identity() const = 0;
};
// FolderHandle, a folder held open and shared: process_resources.h.

// A file open for reading. Not shared between threads.
class FileReader {
 public:
  virtual ~FileReader() = default;
  // The status of the open file.
  virtual std::optional<FileStatus> Status() = 0;
  // Reads up to buffer.size() bytes at offset; returns the count read (0 at
  // the end of the file), or nothing on a read error.
  virtual std::optional<std::size_t> ReadAt(std::uint64_t offset, std::span<std::byte> buffer) = 0;
  // As ReadAt when the bytes are in memory already. When some must first
  // come from the disk, returns false at once, the system asked to fetch
  // them meanwhile: a ReadAt later finds them sooner, and the files asked
  // for one after another are fetched side by side. By default a ReadAt.
  virtual bool ReadAtIfCached(std::uint64_t offset, std::span<std::byte> buffer,
                              std::optional<std::size_t>& read) {
    read = ReadAt(offset, buffer);
    return true;
  }
};

enum class WriteOutcome { kWritten, kCannotCreate, kWriteFailed };

// A whole new content for a file, written but not yet in place: the file
// (or the stream) already took every byte it can be given before anything
// depends on it. Dropped without Commit, it leaves the old file as it was.
class PendingWrite {
 public:
  virtual ~PendingWrite() = default;
  // Puts the new content in place of the old file; when it cannot, error
  // is set to the system's code.
  virtual WriteOutcome Commit(int* error = nullptr) = 0;
};

enum class RemoveOutcome {
  kRemoved,
  kChanged,  // the name no longer is the expected file: nothing removed
  kFailed,   // the system refused (the error code tells why)
};

// The trash a file system's files are moved to (TrashFor), held open.
class TrashCan {
 public:
  virtual ~TrashCan() = default;
};

enum class ReadOutcome { kRead, kMissing, kFolder, kNotAFile, kTooLarge, kCannotRead };

// The file system's calls. The process's resources beside its files (the
// open file limit, memory, the descriptor tables) are of the same object:
// ProcessResources, process_resources.h.
class Platform : public ProcessResources {
 public:
  virtual ~Platform() = default;

  // Opens the folder a walk starts at. The path is the user's: links in it
  // are followed. Null (error set) when it names no folder that can be opened.
  virtual FolderHandle OpenRootFolder(const std::string& path, int* error = nullptr) = 0;

  // Opens the subfolder name of parent, without following a link; null when
  // name is no longer a folder there or cannot be opened.
  virtual FolderHandle OpenSubfolder(const OpenFolder& parent, const std::string& name,
                                     int* error = nullptr) = 0;

  // Lists every entry of an open folder but "." and "..", in the order the
  // file system gives. False (error set) when the folder cannot be listed; a
  // listing that fails part-way keeps what it had and returns false.
  virtual bool ListFolder(const OpenFolder& folder, std::vector<FolderEntry>& entries,
                          int* error = nullptr) = 0;

  // The status of the regular file name in folder, not following a link;
  // nothing when it is missing or no regular file (error set to 0), or when
  // it cannot be looked at (error set to the system's code: no right to
  // search the folder, say).
  virtual std::optional<FileStatus> StatAt(const OpenFolder& folder, const std::string& name,
                                           int* error = nullptr) = 0;

  // Opens the regular file name in folder for reading, not following a
  // link; null (error set) when it cannot be opened. Safe to call from
  // several threads at once.
  virtual std::unique_ptr<FileReader> OpenFileAt(const OpenFolder& folder, const std::string& name,
                                                 int* error = nullptr) = 0;

  // Removes the file name of folder, only when it still is the file of
  // expected (identity, size, modification and change time), checked just
  // before the removal.
  virtual RemoveOutcome RemoveFileAt(const OpenFolder& folder, const std::string& name,
                                     const FileStatus& expected, int* error = nullptr) = 0;

  // The status of a file named by a path outside any walk (a mask file, a
  // result file), following links; nothing when it is no regular file.
  virtual std::optional<FileStatus> StatPath(const std::string& path) = 0;

  // Writes the whole new content of the file at path: a regular file (or
  // none) is written to a new file beside it, which Commit renames over it;
  // anything else the path names (a device, a pipe) is written in place at
  // once. Null with the outcome (and error set) when the destination cannot
  // take it. A file that is read-only for everybody is not replaced: it
  // cannot be created.
  virtual std::unique_ptr<PendingWrite> PrepareReplace(const std::string& path,
                                                       const std::string& bytes,
                                                       WriteOutcome& outcome,
                                                       int* error = nullptr) = 0;

  // Replaces the file at path whole with bytes (PrepareReplace, Commit).
  WriteOutcome ReplaceFile(const std::string& path, const std::string& bytes);

  // Removes the new files that PrepareReplace wrote beside path for a
  // process that ended before its Commit or its drop (killed, crashed):
  // only files named exactly as it names them for this path, and only of
  // a process that no longer exists. Returns how many it removed.
  virtual std::size_t RemoveLeftovers(const std::string& path) {
    (void)path;
    return 0;
  }

  // The whole content of a regular file named by path (links followed), of
  // at most maxBytes bytes. A pipe or a device of that name is not opened
  // for reading (kNotAFile), so it cannot hold the program up; nor is a
  // folder (kFolder).
  virtual ReadOutcome ReadSmallFile(const std::string& path, std::size_t maxBytes,
                                    std::string& bytes, int* error = nullptr) = 0;

  // The actions on a copy. Each checks, just before it changes anything,
  // that name of folder still is the file of expected and, where a kept
  // file is named, that keptName of keptFolder still is the file of
  // keptExpected (identity, size, modification and change time, link
  // count); otherwise kReplaced and nothing changed. kUnsupported when the
  // file system cannot do it here; kSystem with the system's code else.

  // Replaces name of folder by a hard link to keptName of keptFolder: the
  // link is made under a new name in folder and renamed over name only
  // after name is checked once more, so that name is never missing; a
  // failure on the way removes the new name again. Across file systems, or
  // where the file system has no hard links, kUnsupported. Gives the kept
  // file's status as the link left it.
  virtual Result<FileStatus> LinkOver(const OpenFolder& folder, const std::string& name,
                                      const FileStatus& expected, const OpenFolder& keptFolder,
                                      const std::string& keptName,
                                      const FileStatus& keptExpected) {
    (void)folder, (void)name, (void)expected, (void)keptFolder, (void)keptName,
        (void)keptExpected;
    return Error::Unsupported();
  }

  // Makes name of folder share the data of keptName of keptFolder through
  // the file system, which compares the bytes itself first (a difference is
  // kReplaced); name keeps its owner, mode and times. kUnsupported where
  // the file system cannot share data between them.
  virtual Result<void> ShareData(const OpenFolder& folder, const std::string& name,
                                 const FileStatus& expected, const OpenFolder& keptFolder,
                                 const std::string& keptName, const FileStatus& keptExpected) {
    (void)folder, (void)name, (void)expected, (void)keptFolder, (void)keptName,
        (void)keptExpected;
    return Error::Unsupported();
  }

  // The trash for the files of folder (whose path is folderPath), on its
  // own file system; with create, made where it is missing. kUnsupported
  // when that file system has no trash that can be used. The user's
  // Recycle Bin on Windows; on Linux the freedesktop.org trash: the home
  // trash when it is on the same file system, else $topdir/.Trash/$uid
  // (only when .Trash is a real folder with the sticky bit) or
  // $topdir/.Trash-$uid, made 0700. Called from the check's thread.
  virtual Result<std::shared_ptr<TrashCan>> TrashFor(const OpenFolder& folder,
                                                     const std::string& folderPath, bool create) {
    (void)folder, (void)folderPath, (void)create;
    return Error::Unsupported();
  }

  // Moves name of folder (whose full path is path) into trash, which
  // TrashFor gave for folder's file system: its record of where the file
  // was is written first, and removed again when the move fails; never a
  // copy to another file system.
  virtual Result<void> TrashAt(const OpenFolder& folder, const std::string& name,
                               const std::string& path, const FileStatus& expected,
                               TrashCan& trash) {
    (void)folder, (void)name, (void)path, (void)expected, (void)trash;
    return Error::Unsupported();
  }

  // The bytes that may still be written on the file system of folder.
  virtual Result<std::uint64_t> FreeSpace(const OpenFolder& folder) {
    (void)folder;
    return Error::Unsupported();
  }

  // The system's text for an error code the calls above set.
  virtual std::string ErrorText(int error) = 0;
};

// Forwards every call to another platform: a base for test platforms that
// change one call and keep the rest.
class PlatformWrapper : public Platform {
 public:
  explicit PlatformWrapper(Platform& target) : target_(target) {}
  Platform& target() { return target_; }

  FolderHandle OpenRootFolder(const std::string& path, int* error = nullptr) override {
    return target_.OpenRootFolder(path, error);
  }
  FolderHandle OpenSubfolder(const OpenFolder& parent, const std::string& name,
                             int* error = nullptr) override {
    return target_.OpenSubfolder(parent, name, error);
  }
  bool ListFolder(const OpenFolder& folder, std::vector<FolderEntry>& entries,
                  int* error = nullptr) override {
    return target_.ListFolder(folder, entries, error);
  }
  std::optional<FileStatus> StatAt(const OpenFolder& folder, const std::string& name,
                                   int* error = nullptr) override {
    return target_.StatAt(folder, name, error);
  }
  std::unique_ptr<FileReader> OpenFileAt(const OpenFolder& folder, const std::string& name,
                                         int* error = nullptr) override {
    return target_.OpenFileAt(folder, name, error);
  }
  RemoveOutcome RemoveFileAt(const OpenFolder& folder, const std::string& name,
                             const FileStatus& expected, int* error = nullptr) override {
    return target_.RemoveFileAt(folder, name, expected, error);
  }
  std::optional<FileStatus> StatPath(const std::string& path) override {
    return target_.StatPath(path);
  }
  std::unique_ptr<PendingWrite> PrepareReplace(const std::string& path, const std::string& bytes,
                                               WriteOutcome& outcome,
                                               int* error = nullptr) override {
    return target_.PrepareReplace(path, bytes, outcome, error);
  }
  std::size_t RemoveLeftovers(const std::string& path) override {
    return target_.RemoveLeftovers(path);
  }
  ReadOutcome ReadSmallFile(const std::string& path, std::size_t maxBytes, std::string& bytes,
                            int* error = nullptr) override {
    return target_.ReadSmallFile(path, maxBytes, bytes, error);
  }
  Result<FileStatus> LinkOver(const OpenFolder& folder, const std::string& name,
                              const FileStatus& expected, const OpenFolder& keptFolder,
                              const std::string& keptName,
                              const FileStatus& keptExpected) override {
    return target_.LinkOver(folder, name, expected, keptFolder, keptName, keptExpected);
  }
  Result<void> ShareData(const OpenFolder& folder, const std::string& name,
                         const FileStatus& expected, const OpenFolder& keptFolder,
                         const std::string& keptName, const FileStatus& keptExpected) override {
    return target_.ShareData(folder, name, expected, keptFolder, keptName, keptExpected);
  }
  Result<std::shared_ptr<TrashCan>> TrashFor(const OpenFolder& folder,
                                             const std::string& folderPath,
                                             bool create) override {
    return target_.TrashFor(folder, folderPath, create);
  }
  Result<void> TrashAt(const OpenFolder& folder, const std::string& name, const std::string& path,
                       const FileStatus& expected, TrashCan& trash) override {
    return target_.TrashAt(folder, name, path, expected, trash);
  }
  Result<std::uint64_t> FreeSpace(const OpenFolder& folder) override {
    return target_.FreeSpace(folder);
  }
  std::string ErrorText(int error) override { return target_.ErrorText(error); }
  std::size_t OpenFileLimit() override { return target_.OpenFileLimit(); }
  void ReturnFreeMemory() override { target_.ReturnFreeMemory(); }
  std::size_t HeldMemory() override { return target_.HeldMemory(); }
  std::optional<std::vector<FolderHandle>> OwnDescriptors(
      std::span<const OpenFolder* const> open) override {
    return target_.OwnDescriptors(open);
  }
  void CloseOwnDescriptors() override { target_.CloseOwnDescriptors(); }
  void LeaveOwnDescriptors() override { target_.LeaveOwnDescriptors(); }

 private:
  Platform& target_;
};

// The platform of the machine the program runs on.
Platform& SystemPlatform();

}  // namespace velm
