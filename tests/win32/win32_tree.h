// A folder tree on a real Windows disk for one test, under the temporary
// folder, removed afterwards. Paths are the program's UTF-8 texts; the tree
// reaches its files by "\\?\" paths, so that names a plain path would
// change (a trailing dot or space, a device name) are made as written.
#pragma once

#include <windows.h>
#undef MessageBox   // the hosts' MessageBox, not the Win32 macro
#undef ReplaceFile  // the platform's ReplaceFile, likewise

#include <stdexcept>
#include <string>

#include "platform/text_win32.h"

namespace velm::testing {

class Win32Tree {
 public:
  // Under the temporary folder, or under base (a folder ending in "\").
  explicit Win32Tree(const std::string& base = TempFolder()) {
    static int serial = 0;
    root_ = base + "velm-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
            std::to_string(++serial) + "\\";
    Folder("");
  }
  ~Win32Tree() { RemoveAll(Exact("")); }
  Win32Tree(const Win32Tree&) = delete;
  Win32Tree& operator=(const Win32Tree&) = delete;

  // The root, absolute, ending in "\".
  const std::string& root() const { return root_; }

  // The user's temporary folder, ending in "\".
  static std::string TempFolder() {
    wchar_t temp[MAX_PATH + 1];
    DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
    if (n == 0) throw std::runtime_error("GetTempPathW failed");
    return win32::Narrow(std::wstring(temp, n));
  }
  std::string operator/(const std::string& relative) const { return root_ + relative; }

  // The exact form of a path in the tree.
  std::wstring Exact(const std::string& relative) const {
    return L"\\\\?\\" + win32::Wide(root_ + relative);
  }

  void Folder(const std::string& relative) {
    std::wstring path = Exact(relative);
    if (!::CreateDirectoryW(path.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) {
      throw std::runtime_error("CreateDirectoryW failed: " + relative);
    }
  }

  // A file with these bytes; its folders must exist.
  void Put(const std::string& relative, const std::string& bytes) {
    HANDLE h = ::CreateFileW(Exact(relative).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + relative);
    DWORD wrote = 0;
    bool ok = ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr);
    ::CloseHandle(h);
    if (!ok || wrote != bytes.size()) throw std::runtime_error("cannot write " + relative);
  }

  // Writes bytes over the start of the existing file relative, in place
  // (the same file), and sets its modification time ten seconds after the
  // one it had: a file rewritten since it was listed.
  void RewriteLater(const std::string& relative, const std::string& bytes) {
    HANDLE h = ::CreateFileW(Exact(relative).c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + relative);
    FILETIME written;
    DWORD wrote = 0;
    bool ok = ::GetFileTime(h, nullptr, nullptr, &written) &&
              ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr) &&
              wrote == bytes.size();
    if (ok) {
      ULARGE_INTEGER later{{written.dwLowDateTime, written.dwHighDateTime}};
      later.QuadPart += 10 * 10000000ull;  // ten seconds on
      written = {later.LowPart, later.HighPart};
      ok = ::SetFileTime(h, nullptr, nullptr, &written);
    }
    ::CloseHandle(h);
    if (!ok) throw std::runtime_error("cannot rewrite " + relative);
  }

  // A further name, relative, of the file existing (a hard link); its
  // folders must exist.
  void HardLink(const std::string& existing, const std::string& relative) {
    if (!::CreateHardLinkW(Exact(relative).c_str(), Exact(existing).c_str(), nullptr)) {
      throw std::runtime_error("CreateHardLinkW failed: " + relative + " of " + existing);
    }
  }

  void SetAttributes(const std::string& relative, DWORD attributes) {
    if (!::SetFileAttributesW(Exact(relative).c_str(), attributes)) {
      throw std::runtime_error("SetFileAttributesW failed: " + relative);
    }
  }

  DWORD Attributes(const std::string& relative) const {
    return ::GetFileAttributesW(Exact(relative).c_str());
  }

  bool Exists(const std::string& relative) const {
    return Attributes(relative) != INVALID_FILE_ATTRIBUTES;
  }

  // The bytes of a file; empty when it cannot be read.
  std::string Read(const std::string& relative) const {
    HANDLE h = ::CreateFileW(Exact(relative).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    std::string out;
    char buf[4096];
    DWORD got = 0;
    while (::ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
    ::CloseHandle(h);
    return out;
  }

 private:
  static void RemoveAll(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW((folder + L"*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        std::wstring path = folder + name;
        ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
          // A junction goes, not what it leads to.
          ::RemoveDirectoryW(path.c_str());
          ::DeleteFileW(path.c_str());
        } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          RemoveAll(path + L"\\");
        } else {
          ::DeleteFileW(path.c_str());
        }
      } while (::FindNextFileW(search, &found));
      ::FindClose(search);
    }
    ::SetFileAttributesW(folder.c_str(), FILE_ATTRIBUTE_DIRECTORY);
    ::RemoveDirectoryW(folder.c_str());
  }

  std::string root_;
};

// True when the ANSI code page is Shift-JIS, the target system's.
inline bool AnsiIsShiftJis() {
  return ::GetACP() == 932;
}

}  // namespace velm::testing
