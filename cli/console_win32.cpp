// velm on Windows: the wide command line, Ctrl+C and Ctrl+Break through
// SetConsoleCtrlHandler, the console written in UTF-16 (every name shows)
// and a redirected output in the ANSI code page, and drive or share paths.
#include <windows.h>

#include <atomic>

#include "cli/console.h"
#include "cli/escape.h"
#include "cli/options.h"
#include "platform/platform.h"
#include "platform/text_win32.h"

namespace velm::cli {
namespace {

using win32::Narrow;
using win32::Wide;

// Atomic because the system calls the control handler on a thread of its own while the program's
// threads read the value through StopStatus.
std::atomic<int> gStopStatus{0};

// TRUE ends the handling here, so the default handler, which would end the process, isn't reached.
// FALSE passes the other events (closing the console, logging off, shutting down) on to it.
BOOL WINAPI OnControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  gStopStatus = 130;
  return TRUE;
}

bool IsConsole(HANDLE h) {
  DWORD mode = 0;
  // GetConsoleMode fails on a file or a pipe, and that failure is what tells a redirected stream
  // from a console.
  return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode);
}

// The error of the last write to standard output that failed.
DWORD gOutputError = 0;

bool WriteTo(DWORD which, std::string_view text, bool ansi);

bool Write(DWORD which, std::string_view text, bool ansi = true) {
  const bool ok = WriteTo(which, text, ansi);
  if (!ok && which == STD_OUTPUT_HANDLE) gOutputError = ::GetLastError();
  return ok;
}

// A failure leaves the thread's last error at why.
bool WriteTo(DWORD which, std::string_view text, bool ansi) {
  HANDLE h = ::GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (IsConsole(h)) {
    std::wstring wide = Wide(text);
    DWORD done = 0;
    return ::WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &done, nullptr) != 0;
  }
  std::string bytes = ansi ? win32::AnsiOfText(text) : std::string(text);
  std::size_t at = 0;
  while (at < bytes.size()) {
    DWORD done = 0;
    if (!::WriteFile(h, bytes.data() + at, static_cast<DWORD>(bytes.size() - at), &done, nullptr)) {
      return false;
    }
    if (done == 0) {
      ::SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    at += done;
  }
  return true;
}

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// The root of an absolute path ("C:\" or "\\server\share\") and its length
// in path; 0 when path has none.
std::size_t RootLength(const std::string& path) {
  // For "\\srv\data\x" the separators are found at 5 and 10, so the root is the first 11
  // characters. A share with nothing after it is all root. "D:name" and "\name" give 0, which
  // AbsoluteFolder relies on to complete them from the current folder.
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    std::size_t server = path.find_first_of("\\/", 2);
    if (server == std::string::npos) return path.size();
    std::size_t share = path.find_first_of("\\/", server + 1);
    return share == std::string::npos ? path.size() : share + 1;
  }
  if (path.size() >= 3 && path[1] == ':' && IsSeparator(path[2])) return 3;
  return 0;
}

std::string Root(const std::string& path, std::size_t length) {
  std::string root = path.substr(0, length);
  for (char& c : root) {
    if (c == '/') c = '\\';
  }
  // The root may come out one character longer than length: "//srv/data" (10) becomes
  // "\\srv\data\" (11). So length is an offset into the path only, not into the result.
  if (!root.empty() && root.back() != '\\') root += '\\';
  return root;
}

}  // namespace

void PrepareProcess() {}

std::vector<std::string> Arguments(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return args;
  // Index 0 is the program's name.
  for (int i = 1; i < count; ++i) args.push_back(Narrow(wide[i]));
  ::LocalFree(wide);
  return args;
}

std::string CurrentFolder() {
  DWORD n = ::GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return {};
  std::wstring folder(n, L'\0');
  n = ::GetCurrentDirectoryW(n, folder.data());
  // The first call counts the closing NUL, the second doesn't. A result that isn't smaller than
  // the buffer means the folder's name grew between the two calls, and the buffer then holds no
  // usable name.
  if (n == 0 || n >= folder.size()) return {};
  folder.resize(n);
  return Narrow(folder);
}

bool IsFolder(const std::string& path, std::string* reason) {
  DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
  DWORD error = ERROR_DIRECTORY;
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    error = ::GetLastError();
  } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    return true;
  }
  if (reason) *reason = velm::SystemPlatform().ErrorText(static_cast<int>(error));
  return false;
}

bool ErrorIsTerminal() {
  return IsConsole(::GetStdHandle(STD_ERROR_HANDLE));
}

bool OutputIsTerminal() {
  return IsConsole(::GetStdHandle(STD_OUTPUT_HANDLE));
}

void WriteError(std::string_view text) {
  Write(STD_ERROR_HANDLE, text);
}

bool WriteOutput(std::string_view text) {
  return Write(STD_OUTPUT_HANDLE, text);
}

// The second argument has no effect, as Write doesn't look at the stop status.
bool WriteOutputUtf8(std::string_view text, bool) {
  return Write(STD_OUTPUT_HANDLE, text, false);
}

std::string OutputFailure() {
  return gOutputError == 0 ? std::string()
                           : velm::SystemPlatform().ErrorText(static_cast<int>(gOutputError));
}

bool OutputReaderLeft() {
  return gOutputError == ERROR_BROKEN_PIPE || gOutputError == ERROR_NO_DATA;
}

bool OutputReaderGone() {
  // Nothing written to a pipe still tells whether its reader is there.
  HANDLE h = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE || ::GetFileType(h) != FILE_TYPE_PIPE) return false;
  DWORD done = 0;
  if (::WriteFile(h, "", 0, &done, nullptr)) return false;
  const DWORD error = ::GetLastError();
  if (error != ERROR_BROKEN_PIPE && error != ERROR_NO_DATA) return false;
  gOutputError = error;
  return true;
}

bool ReserveOutput(std::size_t) {
  return true;
}

void ShowProgressLine(std::string_view text) {
  // The console's own cursor: back to the line's start, the text, blanks
  // over what was longer before, and back again.
  static std::size_t shown = 0;
  std::wstring wide = Wide(Escaped(text));
  std::wstring line = L"\r" + wide;
  // After 10 characters, a text of 4 gets 6 blanks; the text is then written again so that the
  // cursor stops right behind it. An empty text leaves only blanks, with the cursor at the start.
  if (shown > wide.size()) line.append(shown - wide.size(), L' ');
  line += L"\r";
  line += wide;
  shown = wide.size();
  HANDLE h = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD done = 0;
  ::WriteConsoleW(h, line.data(), static_cast<DWORD>(line.size()), &done, nullptr);
}

void InstallStopHandler() {
  ::SetConsoleCtrlHandler(OnControl, TRUE);
}

int StopStatus() {
  return gStopStatus;
}

std::string AbsoluteFolder(const std::string& path, const std::string& cwd) {
  std::string full;
  std::size_t rootLength = RootLength(path);
  if (rootLength > 0) {
    full = path;
  } else if (path.size() >= 2 && path[1] == ':') {
    // "D:name": relative to the current folder when it is on that drive.
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    const bool sameDrive = cwd.size() >= 2 && cwd[1] == ':' && upper(cwd[0]) == upper(path[0]);
    full = sameDrive ? cwd + "\\" + path.substr(2) : path.substr(0, 2) + "\\" + path.substr(2);
    rootLength = sameDrive ? RootLength(cwd) : 3;
  } else if (!path.empty() && IsSeparator(path[0])) {
    // "\name": on the current folder's drive or share.
    rootLength = RootLength(cwd);
    full = cwd.substr(0, rootLength) + path;
  } else {
    rootLength = RootLength(cwd);
    full = cwd + "\\" + path;
  }
  std::string out = Root(full, rootLength);
  AppendResolvedSegments(out, full, rootLength, "\\/", '\\');
  return out;
}

}  // namespace velm::cli
