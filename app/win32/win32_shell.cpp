#include "app/win32/win32_shell.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "engine/messages.h"

namespace velm::app {
namespace {

constexpr wchar_t kFontFamily[] = L"ＭＳ Ｐゴシック";

// The longest name a file dialog gives back: a long path.
constexpr DWORD kNameCapacity = 32768;

bool Contains(const std::vector<HWND>& windows, HWND window) {
  return std::find(windows.begin(), windows.end(), window) != windows.end();
}

// Shows the file-open or the file-save dialog for dialog's Title and
// FileName; true with the chosen full name in FileName.
bool ExecuteFileDialog(Win32Application& application, FileDialog& dialog, bool save) {
  const std::wstring title = Wide(dialog.Title);
  std::wstring name = Wide(dialog.FileName);
  // Pads a short name and cuts a long one to the buffer's size; the zero put last keeps a cut name
  // terminated.
  name.resize(kNameCapacity, L'\0');
  name.back() = L'\0';
  OPENFILENAMEW request{};
  request.lStructSize = sizeof request;
  request.hwndOwner = application.Owner();
  request.lpstrFile = name.data();
  request.nMaxFile = kNameCapacity;
  request.lpstrTitle = title.c_str();
  // No filter, no default extension, no initial folder. The current folder
  // of the program stays as it was at the start.
  request.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_NOVALIDATE | OFN_NOCHANGEDIR;
  const BOOL chosen = save ? ::GetSaveFileNameW(&request) : ::GetOpenFileNameW(&request);
  // Cancelling and failing look the same to the caller, and FileName keeps its old value.
  if (!chosen) return false;
  // Reading through c_str stops at the first zero, which leaves the padding out.
  dialog.FileName = Narrow(name.c_str());
  return true;
}

// Enter pressed on a push button, plain or with a picture, that has the
// focus: sent on as the button's click, to its parent as a click's
// notification goes. Not with Shift, Ctrl or Alt held.
bool PressedByEnter(const MSG& message) {
  if (message.message != WM_KEYDOWN || message.wParam != VK_RETURN) return false;
  for (int key : {VK_SHIFT, VK_CONTROL, VK_MENU}) {
    if (::GetKeyState(key) < 0) return false;
  }
  HWND button = message.hwnd;
  wchar_t windowClass[16] = {};
  if (::GetClassNameW(button, windowClass, 16) == 0 || ::lstrcmpiW(windowClass, WC_BUTTONW) != 0) {
    return false;
  }
  const LONG type = ::GetWindowLongW(button, GWL_STYLE) & BS_TYPEMASK;
  if (type != BS_PUSHBUTTON && type != BS_DEFPUSHBUTTON && type != BS_OWNERDRAW) return false;
  if (!::IsWindowEnabled(button)) return false;
  ::SendMessageW(::GetParent(button), WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(button), BN_CLICKED),
                 reinterpret_cast<LPARAM>(button));
  return true;
}

}  // namespace

std::string TextOf(HWND window) {
  // The extra place is for the terminating zero: a text of 5 gets a buffer of 6, 5 are copied, and
  // the resize drops the sixth.
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  const int n = ::GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<std::size_t>(std::max(n, 0)));
  return Narrow(text);
}

void SetText(HWND window, const std::string& text) {
  ::SetWindowTextW(window, Wide(text).c_str());
}

// Each combination is created once and its handle shared by later callers, so none of them may
// delete it. A failed creation leaves null in the map and is tried again at the next call.
HFONT FormFont(int height, bool bold, bool italic) {
  static std::map<std::tuple<int, bool, bool>, HFONT> fonts;
  HFONT& font = fonts[{height, bold, italic}];
  if (font == nullptr) {
    // A negative height asks for the character height without internal leading; a positive one
    // would mean the whole cell.
    font = ::CreateFontW(-height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, italic, FALSE, FALSE,
                         SHIFTJIS_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                         DEFAULT_PITCH | FF_DONTCARE, kFontFamily);
  }
  return font;
}

Win32Application::Win32Application() {
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_STANDARD_CLASSES;
  ::InitCommonControlsEx(&controls);
}

HWND Win32Application::Owner() const {
  // The innermost modal window comes first, so a box opened from a dialog lies over that dialog
  // and not over the main window.
  if (!modal_.empty()) return modal_.back();
  if (main_ != nullptr && ::IsWindowVisible(main_)) return main_;
  return nullptr;
}

void Win32Application::Box(const std::string& text, const std::string& title, UINT icon) {
  HWND owner = Owner();
  // Without an owner every window of the thread is disabled while it shows.
  const UINT modality = owner != nullptr ? MB_APPLMODAL : MB_TASKMODAL;
  ::MessageBoxW(owner, Wide(text).c_str(), Wide(title).c_str(), MB_OK | icon | modality);
}

void Win32Application::MessageBox(const std::string& text, const std::string& title) {
  Box(text, title, 0);
}

void Win32Application::ErrorBox(const std::string& text) {
  Box(text, std::string(text::kProductName), MB_ICONERROR);
}

void Win32Application::Dispatch(MSG& message) {
  if (message.hwnd != nullptr) {
    HWND root = ::GetAncestor(message.hwnd, GA_ROOT);
    if (root != nullptr && Contains(dialogs_, root)) {
      if (PressedByEnter(message) || ::IsDialogMessageW(root, &message)) return;
    }
  }
  ::TranslateMessage(&message);
  ::DispatchMessageW(&message);
}

void Win32Application::ProcessMessages() {
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // Taking WM_QUIT off the queue hides it from the loops outside, so it is kept as the flag
      // they test. The remaining messages are still handled.
      endRequested_ = true;
      continue;
    }
    Dispatch(message);
  }
}

void Win32Application::EndEventLoop() {
  endRequested_ = true;
  // Wakes the loop that waits for a message; the message itself is nothing.
  ::PostThreadMessageW(::GetCurrentThreadId(), WM_NULL, 0, 0);
}

void Win32Application::Run(int show) {
  if (main_ != nullptr) {
    ::ShowWindow(main_, show);
    ::UpdateWindow(main_);
  }
  MSG message;
  // An end requested before the loop starts is honoured at once, without waiting for a message.
  while (!endRequested_) {
    const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    // Zero means WM_QUIT, -1 a failed call; either ends the program's loops.
    if (got == 0 || got == -1) {
      endRequested_ = true;
      break;
    }
    Dispatch(message);
  }
}

// closed is a reference because a handler run by Dispatch changes it, as TForm2::Close does; it is
// read again after each message. If the program's end is requested instead, this loop returns with
// closed still false and the loops around it stop in turn.
void Win32Application::RunModal(HWND window, const bool& closed) {
  modal_.push_back(window);
  MSG message;
  while (!closed && !endRequested_) {
    const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
    if (got == 0 || got == -1) {
      endRequested_ = true;
      break;
    }
    Dispatch(message);
  }
  modal_.pop_back();
}

void Win32Application::AddDialogWindow(HWND window) {
  // A window is listed once however often it is added.
  if (!Contains(dialogs_, window)) dialogs_.push_back(window);
}

void Win32Application::RemoveDialogWindow(HWND window) {
  dialogs_.erase(std::remove(dialogs_.begin(), dialogs_.end(), window), dialogs_.end());
}

bool Win32OpenDialog::Execute() {
  return ExecuteFileDialog(application_, *this, false);
}

bool Win32SaveDialog::Execute() {
  return ExecuteFileDialog(application_, *this, true);
}

}  // namespace velm::app
