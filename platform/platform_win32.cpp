// Windows file system access, through the wide API so that every name is
// reached, also names the ANSI code page cannot hold.
//
// The listing gives the attribute word of each entry; the walk's rules on it:
// a folder is entered only when its word is exactly FILE_ATTRIBUTE_DIRECTORY
// (0x10: no read-only, hidden, system, archive, link or other bit), and a
// file with the hidden or the system bit is never a candidate. Other bits
// (read-only, archive, compressed and the like) leave a file a candidate; a
// file that is a reparse point (a symbolic link, a placeholder) is not one.
//
// A file's identity is its volume serial number and file index; a folder's
// listing tells each file's status (size, times, file index) but for its
// link count, which only an open file tells. Files are
// opened for comparison without sharing: the open fails while another
// program has the file open, and nobody can change it while it is read.
//
// Folders are held as handles that do not share deletion: while the program
// holds a folder, nobody can rename, move or replace it, and a folder keeps
// the folders above it held. The folder a walk starts at is opened by its
// path; everything below it is opened by its name relative to its open
// folder (NtCreateFile with a root directory, the system's own relative
// open), never by a path again, without following a reparse point: a
// folder or a file swapped for a junction or a link after the listing is
// refused, and a folder must be the one the listing saw. Names are taken
// exactly as listed (no trailing dot or space dropped, no device name).
//
// A copy is removed through a handle that was checked to be the compared
// file (identity, size, modification and change time) and that lets nobody
// write to it meanwhile; the removal is the same as DeleteFile's, so a
// read-only copy is not deleted.
//
// The other actions on a copy (LinkOver, TrashAt) hold it the same way
// while they check it, and a hard link is made and renamed by names
// relative to the open folders. The Recycle Bin is reached through the
// shell, by path: what remains of the moment between the check and its
// move is told at TrashAt. Sharing a file's data (ReFS block cloning) is
// not done: ShareData answers kUnsupported.
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/text_win32.h"

extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE FileHandle, HANDLE Event,
                                               PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                                               PIO_STATUS_BLOCK IoStatusBlock,
                                               PVOID FileInformation, ULONG Length,
                                               FILE_INFORMATION_CLASS FileInformationClass,
                                               BOOLEAN ReturnSingleEntry, PUNICODE_STRING FileName,
                                               BOOLEAN RestartScan);
extern "C" NTSTATUS NTAPI NtReadFile(HANDLE FileHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine,
                                     PVOID ApcContext, PIO_STATUS_BLOCK IoStatusBlock, PVOID Buffer,
                                     ULONG Length, PLARGE_INTEGER ByteOffset, PULONG Key);

namespace velm {
namespace {

using win32::Narrow;
using win32::Wide;

// 100 ns units from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kEpochOffset = 116444736000000000;

constexpr NTSTATUS kStatusNoMoreFiles = static_cast<NTSTATUS>(0x80000006);
constexpr NTSTATUS kStatusNoSuchFile = static_cast<NTSTATUS>(0xC000000F);
constexpr NTSTATUS kStatusFileIsADirectory = static_cast<NTSTATUS>(0xC00000BA);
constexpr NTSTATUS kStatusEndOfFile = static_cast<NTSTATUS>(0xC0000011);
constexpr NTSTATUS kStatusInvalidInfoClass = static_cast<NTSTATUS>(0xC0000003);
constexpr NTSTATUS kStatusInvalidParameter = static_cast<NTSTATUS>(0xC000000D);

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A held folder: listed, and the root of relative opens; not renamable.
constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD kFolderShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

std::int64_t NsOfTicks(std::int64_t ticks) {
  return (ticks - kEpochOffset) * 100;
}

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return FileIdentity{info.dwVolumeSerialNumber,
                      (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

void SetError(int* error, DWORD code) {
  if (error) *error = static_cast<int>(code);
}

Error SystemError(DWORD code) {
  return Error::System(static_cast<int>(code));
}

// The status of an open handle when it is a regular file on a disk, not a
// reparse point, with the volume serial number given: that of the open
// folder it was opened in by name, without following a reparse point, which
// is the volume it is on. Three queries of the file alone: the volume's own
// query (of GetFileInformationByHandle) is, under wine, a round trip to the
// mount manager's process that costs more than the file's open.
std::optional<FileStatus> StatusOn(HANDLE h, std::uint64_t volume) {
  if (::GetFileType(h) != FILE_TYPE_DISK) return std::nullopt;
  IO_STATUS_BLOCK io;
  FILE_BASIC_INFORMATION basic;
  FILE_STANDARD_INFORMATION standard;
  FILE_INTERNAL_INFORMATION internal;
  if (!NT_SUCCESS(::NtQueryInformationFile(h, &io, &basic, sizeof basic, FileBasicInformation)) ||
      (basic.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
      !NT_SUCCESS(
          ::NtQueryInformationFile(h, &io, &standard, sizeof standard, FileStandardInformation)) ||
      standard.Directory ||
      !NT_SUCCESS(
          ::NtQueryInformationFile(h, &io, &internal, sizeof internal, FileInternalInformation))) {
    return std::nullopt;
  }
  FileStatus s;
  s.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
  s.identity = FileIdentity{volume, static_cast<std::uint64_t>(internal.IndexNumber.QuadPart)};
  s.mtimeNs = NsOfTicks(basic.LastWriteTime.QuadPart);
  s.ctimeNs = NsOfTicks(basic.ChangeTime.QuadPart);
  s.links = std::min<ULONG>(standard.NumberOfLinks, kManyLinks);
  return s;
}

// The same with the volume the file itself names: a file named by a path,
// and the last check before a removal.
std::optional<FileStatus> StatusOf(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info)) return std::nullopt;
  return StatusOn(h, info.dwVolumeSerialNumber);
}

// The identity of an open handle when it is a folder (and, unless
// reparseAllowed, not a reparse point): kSystem when it cannot be asked or
// is no folder (ERROR_DIRECTORY), kReplaced for a reparse point.
Result<FileIdentity> FolderIdentityOf(HANDLE h, bool reparseAllowed = false) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info)) return SystemError(::GetLastError());
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return SystemError(ERROR_DIRECTORY);
  if (!reparseAllowed && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return Error::Replaced();
  }
  return IdentityOf(info);
}

class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  ~Handle() {
    if (valid()) ::CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle(Handle&& other) noexcept : h_(other.release()) {}
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }
  HANDLE release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE h_;
};

// Opens name within the open folder dir, exactly as named: one name, no
// path; an empty name opens dir again. Invalid (error set, and the
// system's status when there is one) on failure.
HANDLE OpenRelative(HANDLE dir, const std::wstring& name, ACCESS_MASK access, ULONG share,
                    ULONG options, DWORD* error, NTSTATUS* failure = nullptr) {
  if (name == L"." || name == L".." || name.find_first_of(L"\\/:") != std::wstring::npos ||
      name.size() > 32767) {
    *error = ERROR_INVALID_NAME;
    return INVALID_HANDLE_VALUE;
  }
  UNICODE_STRING us;
  us.Buffer = const_cast<PWSTR>(name.c_str());
  us.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  us.MaximumLength = us.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &us, OBJ_CASE_INSENSITIVE, dir, nullptr);
  IO_STATUS_BLOCK io;
  HANDLE h = INVALID_HANDLE_VALUE;
  NTSTATUS status = ::NtCreateFile(&h, access, &attributes, &io, nullptr, 0, share, FILE_OPEN,
                                   options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (!NT_SUCCESS(status)) {
    *error = ::RtlNtStatusToDosError(status);
    if (failure) *failure = status;
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

class Win32Folder final : public OpenFolder, public std::enable_shared_from_this<Win32Folder> {
 public:
  Win32Folder(HANDLE h, FileIdentity identity, std::shared_ptr<const Win32Folder> parent)
      : h_(h), identity_(identity), parent_(std::move(parent)) {}
  ~Win32Folder() override { ::CloseHandle(h_); }
  Win32Folder(const Win32Folder&) = delete;
  Win32Folder& operator=(const Win32Folder&) = delete;
  FileIdentity Identity() const override { return identity_; }
  HANDLE handle() const { return h_; }

 private:
  HANDLE h_;
  FileIdentity identity_;
  // Held as long as this one: the way down to it stays in place.
  std::shared_ptr<const Win32Folder> parent_;
};

const Win32Folder& Of(const OpenFolder& folder) {
  return static_cast<const Win32Folder&>(folder);
}

class Win32Reader final : public FileReader {
 public:
  // opened: the status taken right after the open, given by the first
  // Status call.
  Win32Reader(HANDLE h, std::uint64_t volume, const FileStatus& opened)
      : h_(h), volume_(volume), opened_(opened) {}
  ~Win32Reader() override { ::CloseHandle(h_); }
  Win32Reader(const Win32Reader&) = delete;
  Win32Reader& operator=(const Win32Reader&) = delete;

  Result<FileStatus> Status() override {
    if (opened_) return *std::exchange(opened_, std::nullopt);
    if (auto status = StatusOn(h_, volume_)) return *status;
    return Error::Missing();
  }

  Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::byte> buffer) override {
    // NtReadFile at an offset, on the handle opened for synchronous reads:
    // ReadFile with an OVERLAPPED would, under wine, also post the read's
    // completion to the server, one more round trip a read.
    std::size_t done = 0;
    while (done < buffer.size()) {
      LARGE_INTEGER at;
      at.QuadPart = static_cast<LONGLONG>(offset + done);
      const ULONG want = static_cast<ULONG>(std::min<std::size_t>(buffer.size() - done, 1u << 30));
      IO_STATUS_BLOCK io{};
      const NTSTATUS status = ::NtReadFile(h_, nullptr, nullptr, nullptr, &io, buffer.data() + done,
                                           want, &at, nullptr);
      if (status == kStatusEndOfFile) break;
      if (!NT_SUCCESS(status)) return SystemError(::RtlNtStatusToDosError(status));
      if (io.Information == 0) break;
      done += io.Information;
    }
    return done;
  }

 private:
  HANDLE h_;
  std::uint64_t volume_;  // the serial number of its folder's volume
  std::optional<FileStatus> opened_;
};

// Writes every byte; when it cannot, error is set.
bool WriteAll(HANDLE h, const std::string& bytes, int* error) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD wrote = 0;
    if (!::WriteFile(h, bytes.data() + done, want, &wrote, nullptr)) {
      SetError(error, ::GetLastError());
      return false;
    }
    if (wrote == 0) {
      SetError(error, ERROR_WRITE_FAULT);
      return false;
    }
    done += wrote;
  }
  return true;
}

// Writes every byte to a file and flushes it to the disk; when it cannot,
// error is set.
bool WriteAndFlush(HANDLE h, const std::string& bytes, int* error) {
  if (!WriteAll(h, bytes, error)) return false;
  if (::FlushFileBuffers(h)) return true;
  SetError(error, ::GetLastError());
  return false;
}

// Writes bytes over the file at path in place, as a new content, beside
// the programs that hold it open.
Result<void> WriteInPlace(const std::wstring& path, const std::string& bytes) {
  Handle h(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return Error::CannotCreate(static_cast<int>(::GetLastError()));
  int error = 0;
  if (!WriteAndFlush(h.get(), bytes, &error)) return Error::WriteFailed(error);
  return {};
}

// The new content of a file (or of none), in a file beside it.
class PendingMove final : public PendingWrite {
 public:
  PendingMove(std::wstring temp, std::wstring target, std::string bytes)
      : temp_(std::move(temp)), target_(std::move(target)), bytes_(std::move(bytes)) {}
  ~PendingMove() override {
    if (!temp_.empty()) ::DeleteFileW(temp_.c_str());
  }
  PendingMove(const PendingMove&) = delete;
  PendingMove& operator=(const PendingMove&) = delete;

  Result<void> Commit() override {
    if (temp_.empty()) return {};
    if (::MoveFileExW(temp_.c_str(), target_.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      temp_.clear();
      return {};
    }
    const DWORD refused = ::GetLastError();
    // A file another program holds open cannot be replaced by another, but
    // may still take a new content, as it always could.
    if (::GetFileAttributesW(target_.c_str()) == INVALID_FILE_ATTRIBUTES) {
      return Error::CannotCreate(static_cast<int>(refused));
    }
    return WriteInPlace(target_, bytes_);
  }

 private:
  std::wstring temp_, target_;
  std::string bytes_;
};

// A device or a pipe: already written.
class PendingNothing final : public PendingWrite {
 public:
  Result<void> Commit() override { return {}; }
};

// The new file PrepareReplace writes beside target: target, ".velm-", the
// process's number and a random number below 2^24, both in decimal.
constexpr std::wstring_view kLeftoverMark = L".velm-";
constexpr std::uint64_t kLeftoverRandomEnd = 1u << 24;

std::wstring NewFileBeside(const std::wstring& target, std::random_device& random) {
  std::wstring name = target;
  name.append(kLeftoverMark).append(std::to_wstring(::GetCurrentProcessId()));
  name.append(L"-").append(std::to_wstring(random() % kLeftoverRandomEnd));
  return name;
}

// A decimal number as std::to_wstring writes it (no sign, no leading
// zero), below end; nothing for anything else.
std::optional<std::uint64_t> Decimal(std::wstring_view digits, std::uint64_t end) {
  if (digits.empty() || (digits[0] == L'0' && digits.size() > 1)) return std::nullopt;
  std::uint64_t n = 0;
  for (wchar_t c : digits) {
    if (c < L'0' || c > L'9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - L'0');
    if (n >= end) return std::nullopt;
  }
  return n;
}

// The process that wrote name, when name is a new file of NewFileBeside
// for a file of the name base (its case aside, as the file system has
// it); nothing for any other name.
std::optional<DWORD> WriterOfNewFile(std::wstring_view name, std::wstring_view base) {
  if (name.size() <= base.size() + kLeftoverMark.size() ||
      ::CompareStringOrdinal(name.data(), static_cast<int>(base.size()), base.data(),
                             static_cast<int>(base.size()), TRUE) != CSTR_EQUAL ||
      name.substr(base.size(), kLeftoverMark.size()) != kLeftoverMark) {
    return std::nullopt;
  }
  name.remove_prefix(base.size() + kLeftoverMark.size());
  const std::size_t dash = name.find(L'-');
  if (dash == std::wstring_view::npos) return std::nullopt;
  auto pid = Decimal(name.substr(0, dash), std::uint64_t{1} << 32);
  if (!pid || *pid == 0 || !Decimal(name.substr(dash + 1), kLeftoverRandomEnd)) {
    return std::nullopt;
  }
  return static_cast<DWORD>(*pid);
}

// Whether no process of that number runs: none has it, or the one that
// has it has ended. One that cannot be looked at (another user's) runs.
bool ProcessGone(DWORD pid) {
  HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return ::GetLastError() == ERROR_INVALID_PARAMETER;
  const bool ended = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return ended;
}

// Removes the new files for target left by processes that are gone.
std::size_t RemoveLeftoversBeside(const std::wstring& target) {
  const std::size_t separator = target.find_last_of(L"\\/:");
  const std::wstring folder =
      separator == std::wstring::npos ? std::wstring() : target.substr(0, separator + 1);
  const std::wstring base = target.substr(separator == std::wstring::npos ? 0 : separator + 1);
  if (base.empty()) return 0;
  WIN32_FIND_DATAW found;
  HANDLE find = ::FindFirstFileExW((folder + base + std::wstring(kLeftoverMark) + L"*").c_str(),
                                   FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) return 0;
  std::size_t removed = 0;
  do {
    const auto pid = WriterOfNewFile(found.cFileName, base);
    if (!pid || (found.dwFileAttributes &
                 (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      continue;
    }
    if (ProcessGone(*pid) && ::DeleteFileW((folder + found.cFileName).c_str())) ++removed;
  } while (::FindNextFileW(find, &found));
  ::FindClose(find);
  return removed;
}

// The actions on a copy.

constexpr NTSTATUS kStatusObjectNameCollision = static_cast<NTSTATUS>(0xC0000035);
constexpr NTSTATUS kStatusNotSameDevice = static_cast<NTSTATUS>(0xC00000D4);
constexpr NTSTATUS kStatusNotSupported = static_cast<NTSTATUS>(0xC00000BB);
constexpr NTSTATUS kStatusInvalidDeviceRequest = static_cast<NTSTATUS>(0xC0000010);
constexpr NTSTATUS kStatusTooManyLinks = static_cast<NTSTATUS>(0xC0000265);
constexpr NTSTATUS kStatusDeletePending = static_cast<NTSTATUS>(0xC0000056);

// The statuses that say a file system cannot make a further name of a file
// here: another volume, no hard links (FAT), too many names.
bool LinkUnsupported(NTSTATUS status) {
  return status == kStatusNotSameDevice || status == kStatusNotSupported ||
         status == kStatusInvalidDeviceRequest || status == kStatusTooManyLinks;
}

// A new name in a folder, for a moment: mark, the process and a random
// number.
std::wstring MomentaryName(std::wstring_view mark) {
  std::random_device random;
  std::wstring name(mark);
  name.append(std::to_wstring(::GetCurrentProcessId()));
  name.append(L"-").append(std::to_wstring(random() % kLeftoverRandomEnd));
  return name;
}

// Opens the regular file name of dir with access (and the file's
// attributes) and share, not following a reparse point, when it still is
// the file of expected on its own volume. kReplaced when it is gone or
// another; kSystem when it cannot be opened so (ERROR_SHARING_VIOLATION:
// another program holds it in a way share does not allow).
Result<Handle> OpenChecked(HANDLE dir, const std::wstring& name, ACCESS_MASK access, ULONG share,
                           const FileStatus& expected) {
  DWORD code = 0;
  NTSTATUS failure = 0;
  Handle h(OpenRelative(dir, name, access | FILE_READ_ATTRIBUTES | SYNCHRONIZE, share,
                        FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, &code, &failure));
  if (!h.valid()) {
    const bool gone = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
                      failure == kStatusFileIsADirectory;
    return gone ? Error::Replaced() : SystemError(code);
  }
  auto now = StatusOf(h.get());
  if (!now || *now != expected) return Error::Replaced();
  return h;
}

// Gives the file of h the name name in the folder dir, relative to dir's
// handle: a further name (FileLinkInformation) or its name moved there
// (FileRenameInformation), over a file of that name only when replace.
// The system's status.
NTSTATUS NameIn(HANDLE h, HANDLE dir, const std::wstring& name, bool replace,
                FILE_INFORMATION_CLASS kind) {
  // Both classes take the same layout.
  static_assert(sizeof(FILE_LINK_INFORMATION) == sizeof(FILE_RENAME_INFORMATION));
  const std::size_t bytes = name.size() * sizeof(wchar_t);
  std::vector<LONGLONG> buffer(
      (std::max(offsetof(FILE_LINK_INFORMATION, FileName) + bytes, sizeof(FILE_LINK_INFORMATION)) +
       sizeof(LONGLONG) - 1) /
      sizeof(LONGLONG));
  auto* info = reinterpret_cast<FILE_LINK_INFORMATION*>(buffer.data());
  info->ReplaceIfExists = replace ? TRUE : FALSE;
  info->RootDirectory = dir;
  info->FileNameLength = static_cast<ULONG>(bytes);
  std::copy(name.begin(), name.end(), info->FileName);
  IO_STATUS_BLOCK io;
  return ::NtSetInformationFile(h, &io, info, static_cast<ULONG>(buffer.size() * sizeof(LONGLONG)),
                                kind);
}

// Removes the name h was opened by (with DELETE access) once h is closed;
// a name of a read-only file too, where the system allows that
// (FileDispositionInformationEx, Windows 10 1809 and later).
bool DropName(HANDLE h) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (::SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition)) {
    return true;
  }
  constexpr ULONG kDelete = 0x1, kIgnoreReadOnly = 0x10;
  constexpr auto kDispositionEx = static_cast<FILE_INFORMATION_CLASS>(64);
  ULONG flags = kDelete | kIgnoreReadOnly;
  IO_STATUS_BLOCK io;
  return NT_SUCCESS(::NtSetInformationFile(h, &io, &flags, sizeof flags, kDispositionEx));
}

// The path of an open handle as the system resolves it (a drive path,
// "\\?\" before it), empty when it cannot tell.
std::wstring FinalPathOf(HANDLE h) {
  std::wstring path(32768, L'\0');
  const DWORD n = ::GetFinalPathNameByHandleW(h, path.data(), static_cast<DWORD>(path.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  path.resize(n > 0 && n < path.size() ? n : 0);
  return path;
}

// Whether the path leads, as the shell resolves it, to a file of the
// identity file in a folder of the identity folder.
bool PathLeadsTo(const std::wstring& path, const FileIdentity& folder, const FileIdentity& file) {
  const std::size_t cut = path.find_last_of(L"\\/");
  if (cut == std::wstring::npos) return false;
  Handle byPath(::CreateFileW(path.substr(0, cut + 1).c_str(), FILE_READ_ATTRIBUTES, kShareAll,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!byPath.valid()) return false;
  auto folderIdentity = FolderIdentityOf(byPath.get(), true);
  if (!folderIdentity || *folderIdentity != folder) return false;
  Handle fileByPath(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
  auto status = fileByPath.valid() ? StatusOf(fileByPath.get()) : std::nullopt;
  return status && status->identity == file;
}

// The Recycle Bin of one volume, found usable.
class Win32Trash final : public TrashCan {
 public:
  explicit Win32Trash(std::uint64_t volume) : volume_(volume) {}
  std::uint64_t volume() const { return volume_; }

 private:
  std::uint64_t volume_;  // its serial number
};

// What SHFileOperationW answers, as a system code: its own DE_ values (and
// ERRORONDEST) are refusals of the file.
DWORD ShellCode(int answer, bool aborted) {
  if (answer == 0) return aborted ? ERROR_CANCELLED : ERROR_ACCESS_DENIED;
  const auto code = static_cast<DWORD>(answer);
  if ((code >= 0x71 && code <= 0x88) || code == 0xB7 || code >= 0x10000) return ERROR_ACCESS_DENIED;
  return code;
}

class Win32Platform final : public Platform {
 public:
  Result<FolderHandle> OpenRootFolder(const std::string& path) override {
    // The user's path: a junction or a link in it is followed, and the
    // folder it leads to may carry a reparse point of its own (a synced
    // folder's placeholder).
    Handle h(::CreateFileW(Wide(path).c_str(), kFolderAccess, kFolderShare, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid()) return SystemError(::GetLastError());
    auto identity = FolderIdentityOf(h.get(), true);
    if (!identity) return identity.error();
    return std::make_shared<Win32Folder>(h.release(), *identity, nullptr);
  }

  Result<FolderHandle> OpenSubfolder(const OpenFolder& parent, const std::string& name) override {
    DWORD code = 0;
    Handle h(OpenRelative(Of(parent).handle(), Wide(name), kFolderAccess, kFolderShare,
                          FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, &code));
    if (!h.valid()) return SystemError(code);
    auto identity = FolderIdentityOf(h.get());
    if (!identity) return identity.error();
    return std::make_shared<Win32Folder>(h.release(), *identity, Of(parent).shared_from_this());
  }

  Result<void> ListFolder(const OpenFolder& folder, std::vector<FolderEntry>& entries) override {
    // The listing runs on a handle of its own: the folder's serves the
    // files meanwhile.
    const HANDLE dir = Of(folder).handle();
    DWORD code = 0;
    Handle listing(OpenRelative(dir, L"", FILE_LIST_DIRECTORY | SYNCHRONIZE, kShareAll,
                                FILE_DIRECTORY_FILE, &code));
    if (!listing.valid()) return SystemError(code);
    // Each file's status comes with its entry (FileIdFullDirectoryInformation:
    // size, both times and file index, on the folder's volume), as StatAt
    // would give it but for the link count: the walk then opens no file
    // for its status. A file system that cannot list the file indexes is
    // listed without them, and its files are asked one by one.
    const std::uint64_t volume = folder.Identity().device;
    bool withIds = true;
    std::vector<LONGLONG> buffer(64 * 1024 / sizeof(LONGLONG));
    for (bool first = true;;) {
      IO_STATUS_BLOCK io;
      NTSTATUS status = ::NtQueryDirectoryFile(
          listing.get(), nullptr, nullptr, nullptr, &io, buffer.data(),
          static_cast<ULONG>(buffer.size() * sizeof(LONGLONG)),
          withIds ? FileIdFullDirectoryInformation : FileFullDirectoryInformation, FALSE, nullptr,
          first);
      if (first && withIds &&
          (status == kStatusInvalidInfoClass || status == kStatusNotSupported ||
           status == kStatusInvalidParameter)) {
        withIds = false;
        continue;
      }
      if (status == kStatusNoMoreFiles || (first && status == kStatusNoSuchFile)) return {};
      if (!NT_SUCCESS(status)) return SystemError(::RtlNtStatusToDosError(status));
      first = false;
      const char* at = reinterpret_cast<const char*>(buffer.data());
      for (;;) {
        // The entry of both classes alike up to its name's length.
        const auto* found = reinterpret_cast<const FILE_ID_FULL_DIR_INFORMATION*>(at);
        const WCHAR* nameAt =
            withIds ? found->FileName
                    : reinterpret_cast<const FILE_FULL_DIR_INFORMATION*>(at)->FileName;
        std::wstring_view name(nameAt, found->FileNameLength / sizeof(wchar_t));
        if (name != L"." && name != L"..") {
          FolderEntry e = EntryOf(Narrow(name), found->FileAttributes);
          if (e.kind == EntryKind::kFile && withIds && found->FileId.QuadPart != 0) {
            FileStatus s;
            s.size = static_cast<std::uint64_t>(found->EndOfFile.QuadPart);
            s.identity = FileIdentity{volume, static_cast<std::uint64_t>(found->FileId.QuadPart)};
            s.mtimeNs = NsOfTicks(found->LastWriteTime.QuadPart);
            s.ctimeNs = NsOfTicks(found->ChangeTime.QuadPart);
            s.links = kUnknownLinks;
            e.status = std::make_unique<FileStatus>(s);
          }
          if (e.kind != EntryKind::kFolder || TellFolder(dir, std::wstring(name), e)) {
            entries.push_back(std::move(e));
          }
        }
        if (found->NextEntryOffset == 0) break;
        at += found->NextEntryOffset;
      }
    }
  }

  Result<FileStatus> StatAt(const OpenFolder& folder, const std::string& name) override {
    DWORD code = 0;
    NTSTATUS failure = 0;
    Handle h(OpenRelative(Of(folder).handle(), Wide(name), FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                          kShareAll, FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, &code,
                          &failure));
    if (!h.valid()) {
      const bool gone = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
                        failure == kStatusFileIsADirectory;
      if (!gone) return SystemError(code);
      return Error::Missing(static_cast<int>(code));
    }
    if (auto status = StatusOn(h.get(), folder.Identity().device)) return *status;
    return Error::Missing();
  }

  Result<std::unique_ptr<FileReader>> OpenFileAt(const OpenFolder& folder,
                                                 const std::string& name) override {
    DWORD code = 0;
    Handle h(OpenRelative(Of(folder).handle(), Wide(name), FILE_GENERIC_READ, 0,
                          FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_SEQUENTIAL_ONLY,
                          &code));
    if (!h.valid()) return SystemError(code);
    const std::uint64_t volume = folder.Identity().device;
    const std::optional<FileStatus> opened = StatusOn(h.get(), volume);
    if (!opened) return Error::Replaced();
    return std::make_unique<Win32Reader>(h.release(), volume, *opened);
  }

  Result<void> RemoveFileAt(const OpenFolder& folder, const std::string& name,
                            const FileStatus& expected) override {
    // Nobody may write to the file from its check to its removal: a copy
    // another program has open for writing is not removed.
    // The file's own volume in its status, not its folder's: a file that is
    // not on its folder's volume is not the file that was compared.
    Result<Handle> opened = OpenChecked(Of(folder).handle(), Wide(name), DELETE,
                                        FILE_SHARE_READ | FILE_SHARE_DELETE, expected);
    if (!opened) return opened.error();
    Handle h = std::move(*opened);
    // What DeleteFile does, on this very file: a read-only file is refused.
    FILE_DISPOSITION_INFO disposition{TRUE};
    if (!::SetFileInformationByHandle(h.get(), FileDispositionInfo, &disposition,
                                      sizeof disposition)) {
      return SystemError(::GetLastError());
    }
    return {};  // removed once the handle is closed
  }

  Result<FileStatus> StatPath(const std::string& path) override {
    Handle h(::CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                           OPEN_EXISTING, 0, nullptr));
    if (!h.valid()) {
      const DWORD code = ::GetLastError();
      if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) return SystemError(code);
      return Error::Missing(static_cast<int>(code));
    }
    if (auto status = StatusOf(h.get())) return *status;
    return Error::Missing();
  }

  Result<std::unique_ptr<PendingWrite>> PrepareReplace(const std::string& path,
                                                       const std::string& bytes) override {
    int error = 0;
    auto cannotCreate = [](DWORD code) { return Error::CannotCreate(static_cast<int>(code)); };
    std::wstring target = Wide(path);
    // What the path names now, opened as a writer would open it: a folder,
    // a read-only file or a file another program keeps others from writing
    // cannot be opened so, and is not replaced.
    Handle existing(::CreateFileW(target.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                                  0, nullptr));
    if (!existing.valid() && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
      return cannotCreate(::GetLastError());
    }
    if (existing.valid()) {
      if (::GetFileType(existing.get()) != FILE_TYPE_DISK) {
        // A device or a pipe the user named: written now, in place.
        if (!WriteAll(existing.get(), bytes, &error)) return Error::WriteFailed(error);
        return std::make_unique<PendingNothing>();
      }
      BY_HANDLE_FILE_INFORMATION info;
      if (!::GetFileInformationByHandle(existing.get(), &info)) {
        return cannotCreate(::GetLastError());
      }
      // A read-only file is not replaced, whoever runs the program; nor is
      // a hidden or a system file created anew (CreateFile's rule).
      if (info.dwFileAttributes &
          (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) {
        return cannotCreate(ERROR_ACCESS_DENIED);
      }
      // Through a link, the file it leads to is replaced.
      std::wstring real(32768, L'\0');
      DWORD n = ::GetFinalPathNameByHandleW(existing.get(), real.data(),
                                            static_cast<DWORD>(real.size()), 0);
      if (n > 0 && n < real.size()) target.assign(real, 0, n);
    }
    std::wstring temp;
    HANDLE created = INVALID_HANDLE_VALUE;
    std::random_device random;
    for (int attempt = 0; attempt < 8 && created == INVALID_HANDLE_VALUE; ++attempt) {
      temp = NewFileBeside(target, random);
      created = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
      if (created == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (created == INVALID_HANDLE_VALUE) return cannotCreate(::GetLastError());
    bool ok = WriteAndFlush(created, bytes, &error);
    if (!::CloseHandle(created) && ok) {
      SetError(&error, ::GetLastError());
      ok = false;
    }
    if (!ok) {
      ::DeleteFileW(temp.c_str());
      return Error::WriteFailed(error);
    }
    return std::make_unique<PendingMove>(std::move(temp), std::move(target), bytes);
  }

  std::size_t RemoveLeftovers(const std::string& path) override {
    // Beside the path, and beside the file it leads to (where the new file
    // went when the file was there).
    const std::wstring wide = Wide(path);
    std::size_t removed = RemoveLeftoversBeside(wide);
    Handle existing(::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                  OPEN_EXISTING, 0, nullptr));
    if (existing.valid()) {
      std::wstring real(32768, L'\0');
      DWORD n = ::GetFinalPathNameByHandleW(existing.get(), real.data(),
                                            static_cast<DWORD>(real.size()), 0);
      if (n > 0 && n < real.size()) {
        real.resize(n);
        if (real != wide) removed += RemoveLeftoversBeside(real);
      }
    }
    return removed;
  }

  Result<std::string> ReadSmallFile(const std::string& path, std::size_t maxBytes) override {
    const std::wstring wide = Wide(path);
    WIN32_FILE_ATTRIBUTE_DATA data;
    const bool named = ::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data);
    if (!named) {
      DWORD code = ::GetLastError();
      if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
        return Error::Missing(static_cast<int>(code));
      }
      // A device name has no attributes: it is told by its open below.
    } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      return Error::Folder();
    }
    Handle h(::CreateFileW(wide.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!h.valid()) return SystemError(::GetLastError());
    // A device or a pipe is never read: it could hold the program up.
    if (::GetFileType(h.get()) != FILE_TYPE_DISK) return Error::NotAFile();
    LARGE_INTEGER size;
    if (!::GetFileSizeEx(h.get(), &size)) return SystemError(::GetLastError());
    if (static_cast<std::uint64_t>(size.QuadPart) > maxBytes) return Error::TooLarge();
    std::string bytes;
    char buf[65536];
    for (;;) {
      DWORD got = 0;
      if (!::ReadFile(h.get(), buf, sizeof buf, &got, nullptr)) {
        return SystemError(::GetLastError());
      }
      if (got == 0) break;
      if (bytes.size() + got > maxBytes) return Error::TooLarge();
      bytes.append(buf, got);
    }
    return bytes;
  }

  // Handles are not drawn from a small table as descriptors are; under
  // wine, though, each open one is a descriptor of the wine server, whose
  // limit its other processes share. Enough that the folders of a large
  // tree stay open for the matching, whose reads go from folder to folder
  // by size: every folder opened again costs its identity's volume query,
  // under wine a round trip to the mount manager's process.
  std::size_t OpenFileLimit() override { return 2048; }

  std::string ErrorText(int error) override {
    wchar_t* message = nullptr;
    DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<LPWSTR>(&message), 0, nullptr);
    std::wstring text(message != nullptr ? message : L"", n);
    if (message != nullptr) ::LocalFree(message);
    // One line, without the closing full stop, like the other reasons.
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                             text.back() == L'.' || text.back() == L'\u3002')) {
      text.pop_back();
    }
    if (text.empty()) return "system error " + std::to_string(static_cast<DWORD>(error));
    return Narrow(text);
  }

  Result<FileStatus> LinkOver(const OpenFolder& folder, const std::string& name,
                              const FileStatus& expected, const OpenFolder& keptFolder,
                              const std::string& keptName,
                              const FileStatus& keptExpected) override {
    const HANDLE dir = Of(folder).handle();
    // The kept file held for reading and the copy held whole: nobody writes
    // to either, and nobody renames or removes the copy, until the copy is
    // let go just before the rename.
    auto kept = OpenChecked(Of(keptFolder).handle(), Wide(keptName), FILE_READ_DATA,
                            FILE_SHARE_READ | FILE_SHARE_DELETE, keptExpected);
    if (!kept) return kept.error();
    const std::wstring wideName = Wide(name);
    auto copy = OpenChecked(dir, wideName, DELETE, FILE_SHARE_READ, expected);
    if (!copy) return copy.error();
    if (keptExpected.identity.device != expected.identity.device) {
      return Error::Unsupported(ERROR_NOT_SAME_DEVICE);
    }
    // A read-only copy is not replaced, as it is not deleted.
    FILE_BASIC_INFO basic;
    if (!::GetFileInformationByHandleEx(copy->get(), FileBasicInfo, &basic, sizeof basic)) {
      return SystemError(::GetLastError());
    }
    if (basic.FileAttributes & FILE_ATTRIBUTE_READONLY) return SystemError(ERROR_ACCESS_DENIED);

    // The link, made from the held kept file under a new name in the
    // copy's folder, and held at once to be renamed or removed.
    std::wstring temp;
    NTSTATUS status = kStatusObjectNameCollision;
    for (int attempt = 0; attempt < 8 && status == kStatusObjectNameCollision; ++attempt) {
      temp = MomentaryName(L".velm-link-");
      status = NameIn(kept->get(), dir, temp, false, FileLinkInformation);
    }
    if (!NT_SUCCESS(status)) {
      const DWORD code = ::RtlNtStatusToDosError(status);
      return LinkUnsupported(status) ? Error::Unsupported(static_cast<int>(code))
                                     : SystemError(code);
    }
    DWORD code = 0;
    Handle link(OpenRelative(dir, temp, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                             FILE_SHARE_READ | FILE_SHARE_DELETE,
                             FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, &code));
    if (!link.valid()) return SystemError(code);
    auto linked = StatusOf(link.get());
    if (!linked || linked->identity != keptExpected.identity) return Error::Replaced();

    // The copy once more (its times and attributes could still be set),
    // then let go: a file held open cannot be replaced. What remains is
    // the moment between that and the rename, in which a program that
    // opens the copy by its name and writes to it has its change replaced
    // (as on POSIX between the last check and rename).
    auto again = StatusOf(copy->get());
    if (!again || *again != expected) {
      DropName(link.get());
      return Error::Replaced();
    }
    ::CloseHandle(copy->release());
    status = NameIn(link.get(), dir, wideName, true, FileRenameInformation);
    if (!NT_SUCCESS(status)) {
      DropName(link.get());
      return SystemError(::RtlNtStatusToDosError(status));
    }
    ::CloseHandle(link.release());
    auto now = StatusOf(kept->get());
    if (!now) return SystemError(::GetLastError());
    return *now;
  }

  Result<std::shared_ptr<TrashCan>> TrashFor(const OpenFolder& folder, const std::string&,
                                             bool) override {
    // The volume of the folder, from its handle; only a fixed disk has a
    // Recycle Bin (a removable drive or a share deletes at once), and the
    // shell must tell of it.
    const std::wstring path = FinalPathOf(Of(folder).handle());
    if (path.empty()) return SystemError(::GetLastError());
    constexpr std::wstring_view kLong = L"\\\\?\\", kShare = L"\\\\?\\UNC\\";
    if (std::wstring_view(path).starts_with(kShare)) return Error::Unsupported();
    std::wstring plain = path.substr(std::wstring_view(path).starts_with(kLong) ? kLong.size() : 0);
    if (plain.empty() || plain.back() != L'\\') plain.push_back(L'\\');
    wchar_t root[MAX_PATH + 1];
    if (!::GetVolumePathNameW(plain.c_str(), root, MAX_PATH + 1)) {
      return SystemError(::GetLastError());
    }
    if (::GetDriveTypeW(root) != DRIVE_FIXED) return Error::Unsupported();
    SHQUERYRBINFO bin{};
    bin.cbSize = sizeof bin;
    if (FAILED(::SHQueryRecycleBinW(root, &bin))) return Error::Unsupported();
    return std::make_shared<Win32Trash>(folder.Identity().device);
  }

  // The shell moves the copy by its path, which is checked first to lead to
  // the copy's folder (the very folder held) and to the copy; the copy is
  // held meanwhile (nobody writes to it, renames or removes it) and let go
  // just before the move, which opens it by that path. What remains is
  // that moment: a program that writes to the copy in it has its change go
  // to the Recycle Bin with it (restorable from there), and a file put in
  // the copy's place in it is moved instead; afterwards the copy must have
  // left its name and still have the spare name below, else the move did
  // not take it. The shell does not tell where the file went: IFileOperation's
  // PostDeleteItem would, but wine implements none of its methods (each
  // answers E_NOTIMPL), and SHFileOperationW, which both have, deletes
  // outright what it cannot recycle (a file too large for the bin). So a
  // spare name of the copy, a hard link made from the checked handle, is
  // kept through the move: when the file kept a name beside the spare, it
  // went to the bin; when only the spare is left, the shell deleted it, and
  // the spare is renamed back to the copy's name (kUnsupported, nothing
  // lost). Where the file system has no hard links (FAT), no spare.
  Result<void> TrashAt(const OpenFolder& folder, const std::string& name, const std::string& path,
                       const FileStatus& expected, TrashCan& can) override {
    const auto& trash = static_cast<const Win32Trash&>(can);
    if (expected.identity.device != trash.volume()) return Error::Unsupported();
    const HANDLE dir = Of(folder).handle();
    const std::wstring wideName = Wide(name);
    auto copy = OpenChecked(dir, wideName, DELETE, FILE_SHARE_READ, expected);
    if (!copy) return copy.error();

    // The path leads to this folder and to this file. Its handles are let
    // go before the move: a name still held open when the shell deletes it
    // outright would stay until they close.
    if (!PathLeadsTo(Wide(path), folder.Identity(), expected.identity)) return Error::Replaced();

    // The spare name.
    std::wstring spare;
    NTSTATUS status = kStatusObjectNameCollision;
    for (int attempt = 0; attempt < 8 && status == kStatusObjectNameCollision; ++attempt) {
      spare = MomentaryName(L".velm-keep-");
      status = NameIn(copy->get(), dir, spare, false, FileLinkInformation);
    }
    if (!NT_SUCCESS(status) && !LinkUnsupported(status)) {
      return SystemError(::RtlNtStatusToDosError(status));
    }
    const bool spared = NT_SUCCESS(status);
    ::CloseHandle(copy->release());

    std::wstring from = Wide(path);
    from.push_back(L'\0');  // a list of one path, ended by two NULs
    SHFILEOPSTRUCTW operation{};
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.c_str();
    operation.fFlags =
        FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI | FOF_NOCONFIRMMKDIR;
    const int answer = ::SHFileOperationW(&operation);

    // The copy's name: left only when the shell did not move the file.
    DWORD code = 0;
    NTSTATUS failure = 0;
    Handle left(OpenRelative(dir, wideName, FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll,
                             FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, &code, &failure));
    // Deleted outright while another program holds it open: the name goes
    // when that program lets it go, the spare stays.
    if (failure == kStatusDeletePending && spared) return SystemError(code);
    auto leftStatus = left.valid() ? StatusOf(left.get()) : std::nullopt;
    Handle kept(spared ? OpenRelative(dir, spare, DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_DELETE,
                                      FILE_NON_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, &code)
                       : INVALID_HANDLE_VALUE);
    auto spareStatus = kept.valid() ? StatusOf(kept.get()) : std::nullopt;
    const bool ours = spareStatus && spareStatus->identity == expected.identity;
    if (leftStatus && leftStatus->identity == expected.identity) {
      if (ours) DropName(kept.get());
      return SystemError(ShellCode(answer, operation.fAnyOperationsAborted));
    }
    if (!spared) return {};
    if (!kept.valid()) return SystemError(code);
    if (!ours) return Error::Replaced();
    if (spareStatus->links > expected.links) {
      DropName(kept.get());
      return {};
    }
    // Deleted outright: back under its name.
    status = NameIn(kept.get(), dir, wideName, false, FileRenameInformation);
    if (!NT_SUCCESS(status)) return SystemError(::RtlNtStatusToDosError(status));
    return Error::Unsupported();
  }

  Result<std::uint64_t> FreeSpace(const OpenFolder& folder) override {
    IO_STATUS_BLOCK io;
    FILE_FS_SIZE_INFORMATION size;
    const NTSTATUS status = ::NtQueryVolumeInformationFile(Of(folder).handle(), &io, &size,
                                                           sizeof size, FileFsSizeInformation);
    if (!NT_SUCCESS(status)) return SystemError(::RtlNtStatusToDosError(status));
    return static_cast<std::uint64_t>(size.AvailableAllocationUnits.QuadPart) *
           size.SectorsPerAllocationUnit * size.BytesPerSector;
  }

 private:
  static FolderEntry EntryOf(std::string name, DWORD attributes) {
    FolderEntry e;
    e.name = std::move(name);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      e.kind = attributes == FILE_ATTRIBUTE_DIRECTORY ? EntryKind::kFolder : EntryKind::kOther;
    } else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      e.kind = EntryKind::kLink;
    } else {
      e.kind = EntryKind::kFile;
      e.hidden = (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
    }
    return e;
  }

  // Which folder the name is now: opening it later must find the same one.
  // False when it is gone.
  static bool TellFolder(HANDLE dir, const std::wstring& name, FolderEntry& e) {
    DWORD code = 0;
    Handle h(OpenRelative(dir, name, FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareAll,
                          FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, &code));
    if (!h.valid()) {
      // A folder that cannot be looked at is left to its own open, which
      // fails the same way and tells the walk.
      return code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND;
    }
    if (auto identity = FolderIdentityOf(h.get())) {
      e.identity = *identity;
    } else {
      e.kind = EntryKind::kOther;
    }
    return true;
  }
};

}  // namespace

Platform& SystemPlatform() {
  static Win32Platform platform;
  return platform;
}

void PrepareMemory(void*, std::size_t) {}

unsigned UsableProcessors() {
  DWORD_PTR process = 0, system = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
    unsigned n = 0;
    for (; process != 0; process &= process - 1) ++n;
    return n;
  }
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

}  // namespace velm
