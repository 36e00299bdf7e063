// Screenshots of the Windows program as it runs under wine in a virtual
// desktop (wine explorer /desktop=...): the main window, the settings
// dialog and the file-open dialog of the folder choice, each with its
// frame, as BMP files (windows-main-window.bmp, windows-settings-dialog.bmp,
// windows-file-dialog.bmp). The program is started in the current folder,
// where the file-open dialog opens. Used by scripts/screenshots_win32.sh;
// not a test.
//
//   vellomat_win32_screenshots VELLOMAT_EXE OUTPUT_FOLDER
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/win32/Unit1.h"
#include "app/win32/Unit2.h"
#include "app/win32/win32_api.h"

namespace {

using namespace std::chrono_literals;

// Carries the wanted process and class into the EnumWindows callback and the match back out. It
// can live on the caller's stack because EnumWindows returns only after its last callback.
struct Search {
  DWORD pid;
  const wchar_t* windowClass;
  HWND found;
};

// Returning FALSE ends the enumeration, so the first match is kept. The process check keeps out
// windows of the same class that belong to other programs.
BOOL CALLBACK FindWindowOf(HWND window, LPARAM s) {
  auto& search = *reinterpret_cast<Search*>(s);
  DWORD pid = 0;
  ::GetWindowThreadProcessId(window, &pid);
  wchar_t name[64] = {};
  ::GetClassNameW(window, name, 64);
  if (pid == search.pid && ::IsWindowVisible(window) && std::wstring(name) == search.windowClass) {
    search.found = window;
    return FALSE;
  }
  return TRUE;
}

// A visible window of that class of the process, waited for.
HWND WaitForWindow(DWORD pid, const wchar_t* windowClass) {
  // 200 rounds with 50 ms pauses: about ten seconds before giving up with a null handle.
  for (int i = 0; i < 200; ++i) {
    Search search{pid, windowClass, nullptr};
    ::EnumWindows(FindWindowOf, reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) return search.found;
    std::this_thread::sleep_for(50ms);
  }
  return nullptr;
}

// A closed dialog may be destroyed or merely hidden, and both count. After about ten seconds the
// result is false, which the callers here ignore and carry on.
bool WaitUntilHidden(HWND window) {
  for (int i = 0; i < 200; ++i) {
    if (!::IsWindow(window) || !::IsWindowVisible(window)) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// The window with its frame, as the screen shows it, to a 24-bit BMP file.
bool Capture(HWND window, const std::wstring& file) {
  ::SetForegroundWindow(window);
  ::RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_FRAME | RDW_ALLCHILDREN);
  // The window belongs to another process and paints in its own time. The copy below takes pixels
  // from the screen, so without this pause it could catch a half-drawn window or one still
  // covered.
  std::this_thread::sleep_for(700ms);
  RECT place{};
  ::GetWindowRect(window, &place);
  const int width = place.right - place.left, height = place.bottom - place.top;
  HDC screen = ::GetDC(nullptr);
  HDC memory = ::CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = height;  // bottom-up, as a BMP file holds it
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  // GDI draws straight into the memory that bits points to. The bitmap owns that memory, so the
  // file has to be written before DeleteObject.
  HBITMAP bitmap = ::CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  // The former object is kept to be selected back later, since a bitmap must not be deleted while
  // it is selected into a device context.
  HGDIOBJ before = ::SelectObject(memory, bitmap);
  ::BitBlt(memory, 0, 0, width, height, screen, place.left, place.top, SRCCOPY);
  ::GdiFlush();
  // BMP rows are padded to a multiple of four bytes. A width of 101 needs 303 bytes: 303 + 3 =
  // 306, rounded down to 304.
  const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
  const DWORD size = stride * static_cast<DWORD>(height);
  BITMAPFILEHEADER header{};
  header.bfType = 0x4D42;  // "BM"
  // The pixels follow the two headers directly, at 14 + 40 = 54, as a 24-bit image needs no colour
  // table.
  header.bfOffBits = sizeof header + sizeof info.bmiHeader;
  header.bfSize = header.bfOffBits + size;
  bool ok = false;
  HANDLE out = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (out != INVALID_HANDLE_VALUE) {
    DWORD wrote = 0;
    // The order is the file's layout, and the first failed write skips the rest. If the file could
    // not be created, ok stays false.
    ok = ::WriteFile(out, &header, sizeof header, &wrote, nullptr) &&
         ::WriteFile(out, &info.bmiHeader, sizeof info.bmiHeader, &wrote, nullptr) &&
         ::WriteFile(out, bits, size, &wrote, nullptr);
    ::CloseHandle(out);
  }
  ::SelectObject(memory, before);
  ::DeleteObject(bitmap);
  ::DeleteDC(memory);
  ::ReleaseDC(nullptr, screen);
  return ok;
}

// Returns 1 so that a caller can either leave with it at once or store it as the status and go on.
int Fail(const char* why) {
  std::fprintf(stderr, "vellomat_win32_screenshots: %s\n", why);
  return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vellomat_win32_screenshots VELLOMAT_EXE OUTPUT_FOLDER\n");
    return 2;
  }
  const std::wstring exe = argv[1], out = std::wstring(argv[2]) + L"\\";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // CreateProcessW may write to its command line, so it gets a modifiable buffer. The quotes keep
  // a path with spaces together as one argument.
  std::wstring command = L"\"" + exe + L"\"";
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
    return Fail("cannot start the program");
  }
  const DWORD pid = process.dwProcessId;
  // From the first capture on, a failure is noted here and the run continues, so the other
  // pictures are still taken and the program is still closed.
  int status = 0;
  HWND main = WaitForWindow(pid, velm::app::TForm1::kClassName);
  if (main == nullptr) return Fail("no main window");
  if (!Capture(main, out + L"windows-main-window.bmp")) status = Fail("main window");

  ::PostMessageW(::GetDlgItem(main, velm::app::kBitBtn4), BM_CLICK, 0, 0);
  // The click was posted, not sent: a sent one would return only once the button's handler does,
  // which for a modal dialog is after it closes.
  if (HWND dialog = WaitForWindow(pid, velm::app::TForm2::kClassName)) {
    if (!Capture(dialog, out + L"windows-settings-dialog.bmp")) status = Fail("settings dialog");
    ::PostMessageW(dialog, WM_CLOSE, 0, 0);
    // The next click goes to the main window, so the dialog should be gone first.
    WaitUntilHidden(dialog);
  } else {
    status = Fail("no settings dialog");
  }

  ::PostMessageW(::GetDlgItem(main, velm::app::kBitBtn1), BM_CLICK, 0, 0);
  // #32770 is the system's class for standard dialog boxes, message boxes included, so whichever
  // visible one of this process is found first gets captured.
  if (HWND chooser = WaitForWindow(pid, L"#32770")) {
    if (!Capture(chooser, out + L"windows-file-dialog.bmp")) status = Fail("file dialog");
    ::PostMessageW(chooser, WM_COMMAND, IDCANCEL, 0);
    WaitUntilHidden(chooser);
  } else {
    status = Fail("no file dialog");
  }

  ::PostMessageW(main, WM_CLOSE, 0, 0);
  // The program has 20 seconds to end by itself before it is terminated, so no process stays
  // behind on this path.
  if (::WaitForSingleObject(process.hProcess, 20000) != WAIT_OBJECT_0) {
    ::TerminateProcess(process.hProcess, 1);
    status = Fail("the program did not end");
  }
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return status;
}
