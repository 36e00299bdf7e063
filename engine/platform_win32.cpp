// Windows file system access, through the wide API so that every name is
// reached, also names the ANSI code page cannot hold.
//
// The listing gives the attribute word of each entry; the walk's rules on it:
// a folder is entered only when its word is exactly FILE_ATTRIBUTE_DIRECTORY
// (0x10: no read-only, hidden, system, archive, link or other bit), and a
// file with the hidden or the system bit is never a candidate. Other bits
// (read-only, archive, compressed and the like) leave a file a candidate.
//
// A file's identity is its volume serial number and file index. Files are
// opened for comparison without sharing: the open fails while another
// program has the file open, and nobody can change it while it is read.
#include <windows.h>

#include "engine/platform.h"
#include "engine/text_win32.h"

namespace velm {
namespace {

using win32::Narrow;
using win32::Wide;

// 100 ns units from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kEpochOffset = 116444736000000000;

FileStatus ToStatus(const BY_HANDLE_FILE_INFORMATION& info) {
  FileStatus s;
  s.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  s.identity.device = info.dwVolumeSerialNumber;
  s.identity.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  const std::int64_t ticks = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
      info.ftLastWriteTime.dwLowDateTime);
  s.mtimeNs = (ticks - kEpochOffset) * 100;
  return s;
}

// The status of an open handle when it is a regular file on a disk.
std::optional<FileStatus> StatusOf(HANDLE h) {
  if (::GetFileType(h) != FILE_TYPE_DISK) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info)) return std::nullopt;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return std::nullopt;
  return ToStatus(info);
}

class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (valid()) ::CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

class Win32Reader final : public FileReader {
 public:
  explicit Win32Reader(HANDLE h) : h_(h) {}
  ~Win32Reader() override { ::CloseHandle(h_); }
  Win32Reader(const Win32Reader&) = delete;
  Win32Reader& operator=(const Win32Reader&) = delete;

  std::optional<FileStatus> Status() override { return StatusOf(h_); }

  std::optional<std::size_t> ReadAt(std::uint64_t offset, std::span<std::byte> buffer) override {
    std::size_t done = 0;
    while (done < buffer.size()) {
      OVERLAPPED at{};
      const std::uint64_t position = offset + done;
      at.Offset = static_cast<DWORD>(position);
      at.OffsetHigh = static_cast<DWORD>(position >> 32);
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size() - done, 1u << 30));
      DWORD got = 0;
      if (!::ReadFile(h_, buffer.data() + done, want, &got, &at)) {
        if (::GetLastError() == ERROR_HANDLE_EOF) break;
        return std::nullopt;
      }
      if (got == 0) break;
      done += got;
    }
    return done;
  }

 private:
  HANDLE h_;
};

bool WriteAll(HANDLE h, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD wrote = 0;
    if (!::WriteFile(h, bytes.data() + done, want, &wrote, nullptr) || wrote == 0) return false;
    done += wrote;
  }
  return true;
}

class Win32Platform final : public Platform {
 public:
  bool ListFolder(const std::string& folder, std::vector<FolderEntry>& entries) override {
    std::wstring pattern = Wide(folder);
    pattern += L'*';
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found,
                                       FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
      const wchar_t* name = found.cFileName;
      if (name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'))) {
        continue;
      }
      entries.push_back(EntryOf(Narrow(name), found.dwFileAttributes));
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return true;
  }

  std::optional<FileStatus> StatFile(const std::string& path) override {
    Handle h(::CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr));
    if (!h.valid()) return std::nullopt;
    return StatusOf(h.get());
  }

  std::unique_ptr<FileReader> OpenForReading(const std::string& path) override {
    HANDLE h = ::CreateFileW(Wide(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return nullptr;
    if (!StatusOf(h)) {
      ::CloseHandle(h);
      return nullptr;
    }
    return std::make_unique<Win32Reader>(h);
  }

  bool RemoveFile(const std::string& path) override {
    return ::DeleteFileW(Wide(path).c_str()) != 0;
  }

  WriteOutcome ReplaceFile(const std::string& path, const std::string& bytes) override {
    // Created anew (an existing file is truncated), held without sharing
    // while it is written, so no reader sees it half written.
    Handle h(::CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.valid()) return WriteOutcome::kCannotCreate;
    return WriteAll(h.get(), bytes) ? WriteOutcome::kWritten : WriteOutcome::kWriteFailed;
  }

  std::optional<std::string> ReadWholeFile(const std::string& path) override {
    Handle h(::CreateFileW(Wide(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!h.valid()) return std::nullopt;
    std::string out;
    char buf[65536];
    for (;;) {
      DWORD got = 0;
      if (!::ReadFile(h.get(), buf, sizeof buf, &got, nullptr)) return std::nullopt;
      if (got == 0) break;
      out.append(buf, got);
    }
    return out;
  }

 private:
  static FolderEntry EntryOf(std::string name, DWORD attributes) {
    FolderEntry e;
    e.name = std::move(name);
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      e.kind = attributes == FILE_ATTRIBUTE_DIRECTORY ? EntryKind::kFolder : EntryKind::kOther;
    } else {
      e.kind = EntryKind::kFile;
      e.hidden = (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
    }
    return e;
  }
};

}  // namespace

Platform& SystemPlatform() {
  static Win32Platform platform;
  return platform;
}

}  // namespace velm
