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
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/file_status.h"
#include "platform/process_resources.h"
#include "platform/result.h"

namespace velm {

enum class EntryKind {
  kFile,    // a regular file
  kFolder,  // a folder the walk may enter (not a link to one)
  kLink,    // a symbolic link, never followed
  kOther,   // device, pipe, socket, a folder not to enter: a system entry
};

// An identity that a listing tells of few of its entries (its folders),
// held apart: an entry without one takes a pointer's room for it.
class HeldIdentity {
 public:
  HeldIdentity() = default;
  HeldIdentity& operator=(const FileIdentity& identity) {
    held_ = std::make_unique<FileIdentity>(identity);
    return *this;
  }
  explicit operator bool() const { return held_ != nullptr; }
  const FileIdentity& operator*() const { return *held_; }
  operator std::optional<FileIdentity>() const {
    return held_ ? std::optional<FileIdentity>(*held_) : std::nullopt;
  }

 private:
  std::unique_ptr<FileIdentity> held_;
};

struct FolderEntry {
  std::string name;
  EntryKind kind = EntryKind::kOther;
  // Never a candidate, and not entered when a folder (on POSIX: a name
  // starting with ".").
  bool hidden = false;
  // Of a folder, where the listing tells it: the folder it named when
  // listed. Opening it later must find the same one.
  HeldIdentity identity;
  // Of a regular file, where the listing tells it (on Windows): its status
  // as StatAt would have given it then, but for the link count, which only
  // an open file tells: kUnknownLinks, for the file's first open to tell.
  // Held apart, so that an entry without it (every POSIX entry) stays
  // small: a listing of a million names holds a million entries at once.
  std::unique_ptr<FileStatus> status;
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

// A file open for reading. Not shared between threads. Its calls are on the
// read path of every compared file: none of them allocates.
class FileReader {
 public:
  virtual ~FileReader() = default;
  // The status of the open file. kMissing: it no longer is a regular file;
  // kSystem: it cannot be asked (on POSIX, EBADF on a thread of another
  // descriptor table).
  virtual Result<FileStatus> Status() = 0;
  // Reads up to buffer.size() bytes at offset; returns the count read (0 at
  // the end of the file). kSystem on a read error; what the buffer holds
  // then is of no use.
  virtual Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::byte> buffer) = 0;
  // As ReadAt when the bytes are in memory already. When some must first
  // come from the disk, returns nothing at once, the system asked to fetch
  // them meanwhile: a ReadAt later finds them sooner, and the files asked
  // for one after another are fetched side by side. By default a ReadAt.
  virtual std::optional<Result<std::size_t>> ReadAtIfCached(std::uint64_t offset,
                                                            std::span<std::byte> buffer) {
    return ReadAt(offset, buffer);
  }
};

// A whole new content for a file, written but not yet in place: the file
// (or the stream) already took every byte it can be given before anything
// depends on it. Dropped without Commit, it leaves the old file as it was.
class PendingWrite {
 public:
  virtual ~PendingWrite() = default;
  // Puts the new content in place of the old file. kCannotCreate (code:
  // the system's) when it cannot, the old file left as it was; on Windows,
  // a file another program holds open takes the new content in place
  // instead, and kWriteFailed (code) when that fails part-way.
  virtual Result<void> Commit() = 0;
};

// The trash a file system's files are moved to (TrashFor), held open.
class TrashCan {
 public:
  virtual ~TrashCan() = default;
};

// The file system's calls. The process's resources beside its files (the
// open file limit, memory, the descriptor tables) are of the same object:
// ProcessResources, process_resources.h.
class Platform : public ProcessResources {
 public:
  virtual ~Platform() = default;

  // Opens the folder a walk starts at. The path is the user's: links in it
  // are followed. kSystem when it names no folder that can be opened
  // (ENOTDIR, ERROR_DIRECTORY: it names something else).
  virtual Result<FolderHandle> OpenRootFolder(const std::string& path) = 0;

  // Opens the subfolder name of parent, without following a link. kSystem
  // when name is no longer a folder there (on POSIX ENOENT, or ENOTDIR for
  // a link or a file) or cannot be opened; kReplaced on Windows when it is
  // a reparse point now (a junction, a link).
  virtual Result<FolderHandle> OpenSubfolder(const OpenFolder& parent, const std::string& name) = 0;

  // Lists every entry of an open folder but "." and "..", in the order the
  // file system gives, appended to entries. kSystem when the folder cannot
  // be listed: a listing that fails part-way keeps what it had, but one
  // refused the right to search the folder (EACCES, EPERM) keeps nothing.
  virtual Result<void> ListFolder(const OpenFolder& folder, std::vector<FolderEntry>& entries) = 0;

  // ListFolder, with a large listing handed on while it is still read:
  // entries is empty when called, and where the platform reads a folder
  // piece by piece (getdents64 on Linux) take is called each time entries
  // holds at least part of its entries, which take moves out (it leaves
  // entries empty); the rest stays in entries at the end, as ListFolder's
  // would. Nothing is handed before the folder is known to be searchable,
  // so one refused the right to search hands and keeps nothing; a listing
  // that fails later keeps what take was given. The walk's thread or a
  // lister's; take runs on the caller's thread. By default (and on
  // Windows, whose listing comes whole) ListFolder, nothing handed on.
  // PlatformWrapper does not forward it: a test platform that changes
  // ListFolder is asked for every listing.
  virtual Result<void> ListFolderInParts(
      const OpenFolder& folder, std::vector<FolderEntry>& entries, std::size_t part,
      const std::function<void(std::vector<FolderEntry>&)>& take) {
    (void)part;
    (void)take;
    return ListFolder(folder, entries);
  }

  // The status of the regular file name in folder, not following a link.
  // kMissing when it is missing or no regular file; kSystem when it cannot
  // be looked at (no right to search the folder, say).
  virtual Result<FileStatus> StatAt(const OpenFolder& folder, const std::string& name) = 0;

  // Opens the regular file name in folder for reading, not following a
  // link. kSystem when it cannot be opened (a link: ELOOP on POSIX);
  // kReplaced when what it opened is no regular file. Safe to call from
  // several threads at once.
  virtual Result<std::unique_ptr<FileReader>> OpenFileAt(const OpenFolder& folder,
                                                         const std::string& name) = 0;

  // Removes the file name of folder, only when it still is the file of
  // expected (identity, size, modification and change time), checked just
  // before the removal. kReplaced when the name is gone or no longer that
  // file: nothing removed; kSystem when the system refused.
  virtual Result<void> RemoveFileAt(const OpenFolder& folder, const std::string& name,
                                    const FileStatus& expected) = 0;

  // The status of a file named by a path outside any walk (a mask file, a
  // result file), following links. kMissing when it is no regular file or
  // gone; kSystem when it cannot be looked at.
  virtual Result<FileStatus> StatPath(const std::string& path) = 0;

  // Writes the whole new content of the file at path: a regular file (or
  // none) is written to a new file beside it, which Commit renames over it;
  // anything else the path names (a device, a pipe) is written in place at
  // once. kCannotCreate (code: the system's; EISDIR for a folder) when the
  // new file cannot be made, kWriteFailed (code) when its bytes could not
  // all be written: no new file is left behind. A file that is read-only
  // for everybody is not replaced: it cannot be created.
  virtual Result<std::unique_ptr<PendingWrite>> PrepareReplace(const std::string& path,
                                                               const std::string& bytes) = 0;

  // Replaces the file at path whole with bytes (PrepareReplace, Commit),
  // failing as they do.
  Result<void> ReplaceFile(const std::string& path, const std::string& bytes);

  // Removes the new files that PrepareReplace wrote beside path for a
  // process that ended before its Commit or its drop (killed, crashed):
  // only files named exactly as it names them for this path, and only of
  // a process that no longer exists. Returns how many it removed.
  virtual std::size_t RemoveLeftovers(const std::string& path) {
    (void)path;
    return 0;
  }

  // The whole content of a regular file named by path (links followed), of
  // at most maxBytes bytes. kMissing (code: the system's) when nothing has
  // that name; kFolder for a folder; kNotAFile for anything else but a
  // regular file (a pipe or a device is not opened for reading, so it
  // cannot hold the program up); kTooLarge; kSystem when it cannot be read
  // (a link that leads nowhere among them).
  virtual Result<std::string> ReadSmallFile(const std::string& path, std::size_t maxBytes) = 0;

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
                                      const std::string& keptName, const FileStatus& keptExpected) {
    (void)folder, (void)name, (void)expected, (void)keptFolder, (void)keptName, (void)keptExpected;
    return Error::Unsupported();
  }

  // Makes name of folder share the data of keptName of keptFolder through
  // the file system, which compares the bytes itself first (a difference is
  // kReplaced); name keeps its owner, mode and times. kUnsupported where
  // the file system cannot share data between them.
  virtual Result<void> ShareData(const OpenFolder& folder, const std::string& name,
                                 const FileStatus& expected, const OpenFolder& keptFolder,
                                 const std::string& keptName, const FileStatus& keptExpected) {
    (void)folder, (void)name, (void)expected, (void)keptFolder, (void)keptName, (void)keptExpected;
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

  // The system's text for an error code of the calls above.
  virtual std::string ErrorText(int error) = 0;

  // Why, in words, for an error of the calls above that tells a reason:
  // kReplaced says so, the rest are the system's text for their code.
  std::string Reason(const Error& error);
};

// Forwards every call to another platform: a base for test platforms that
// change one call and keep the rest.
class PlatformWrapper : public Platform {
 public:
  explicit PlatformWrapper(Platform& target) : target_(target) {}
  Platform& target() { return target_; }

  Result<FolderHandle> OpenRootFolder(const std::string& path) override {
    return target_.OpenRootFolder(path);
  }
  Result<FolderHandle> OpenSubfolder(const OpenFolder& parent, const std::string& name) override {
    return target_.OpenSubfolder(parent, name);
  }
  Result<void> ListFolder(const OpenFolder& folder, std::vector<FolderEntry>& entries) override {
    return target_.ListFolder(folder, entries);
  }
  Result<FileStatus> StatAt(const OpenFolder& folder, const std::string& name) override {
    return target_.StatAt(folder, name);
  }
  Result<std::unique_ptr<FileReader>> OpenFileAt(const OpenFolder& folder,
                                                 const std::string& name) override {
    return target_.OpenFileAt(folder, name);
  }
  Result<void> RemoveFileAt(const OpenFolder& folder, const std::string& name,
                            const FileStatus& expected) override {
    return target_.RemoveFileAt(folder, name, expected);
  }
  Result<FileStatus> StatPath(const std::string& path) override { return target_.StatPath(path); }
  Result<std::unique_ptr<PendingWrite>> PrepareReplace(const std::string& path,
                                                       const std::string& bytes) override {
    return target_.PrepareReplace(path, bytes);
  }
  std::size_t RemoveLeftovers(const std::string& path) override {
    return target_.RemoveLeftovers(path);
  }
  Result<std::string> ReadSmallFile(const std::string& path, std::size_t maxBytes) override {
    return target_.ReadSmallFile(path, maxBytes);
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
                                             const std::string& folderPath, bool create) override {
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
