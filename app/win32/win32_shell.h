// The shell operations of app/shell.h on the Win32 API: the application
// object with its event loop and modal loops, the message boxes, and the
// two file dialogs of the main window.
//
// Everything here runs on the one thread of the windows.
#pragma once

#include <string>
#include <vector>

#include "app/shell.h"
#include "app/win32/win32_api.h"
#include "platform/text_win32.h"

namespace velm::app {

class Win32Application final : public Application {
 public:
  // Loads the common controls (the button pictures' image lists).
  Win32Application();
  Win32Application(const Win32Application&) = delete;
  Win32Application& operator=(const Win32Application&) = delete;

  // MessageBoxW with an OK button, no icon, owned by Owner(): the owner
  // takes no input while the box is shown, and before the main window is
  // shown no window of the thread does.
  void MessageBox(const std::string& text, const std::string& title) override;
  // The same with the caption "Vellomat" and the error icon.
  void ErrorBox(const std::string& text) override;
  // Handles every message waiting now (PeekMessageW; the keyboard of the
  // windows that act as dialogs through IsDialogMessageW, the others
  // through TranslateMessage and DispatchMessageW), then returns. A WM_QUIT
  // taken here counts as a request to end the program. In a window that
  // acts as a dialog, Enter on a push button that has the focus (one with a
  // picture too) presses it, as a class library's button takes it; the
  // dialog keys would send it to the default button, which the windows have
  // none of.
  void ProcessMessages() override;
  // Ends every loop of the application once control is back in it: Run and
  // RunModal return when the handler that asked has returned.
  void EndEventLoop() override;

  // The main window: the owner of the boxes and file dialogs once it is
  // visible. Set by the main window as it is made.
  void SetMainWindow(HWND window) { main_ = window; }
  HWND MainWindow() const { return main_; }

  // Shows the main window with the shell's show command and handles
  // messages until the end of the program is requested; then returns.
  void Run(int show);

  // The modal loop of window: handles messages until closed is true or the
  // end of the program is requested. While it runs, window owns the boxes
  // and the file dialogs. The caller disables the other windows and shows
  // window before, and undoes that after.
  void RunModal(HWND window, const bool& closed);

  // Windows whose keyboard acts as a dialog's: Tab and the arrow keys move
  // between their controls (IsDialogMessageW).
  void AddDialogWindow(HWND window);
  void RemoveDialogWindow(HWND window);

  // The window that owns a box or a file dialog shown now: the innermost
  // modal window, else the main window when it is visible, else none.
  HWND Owner() const;

  bool EndRequested() const { return endRequested_; }

 private:
  void Dispatch(MSG& message);
  void Box(const std::string& text, const std::string& title, UINT icon);

  HWND main_ = nullptr;
  std::vector<HWND> dialogs_;
  std::vector<HWND> modal_;
  bool endRequested_ = false;
};

// `OpenDialog1`: the file-open dialog (GetOpenFileNameW) with Title,
// offering FileName, options hide-read-only and no-validate, no filter, no
// default extension and no initial folder. The user opens the wanted folder
// and confirms the offered name; Execute returns the full name, whose folder
// part the program uses. A folder's path typed into the name field is
// opened by Windows; wine gives it back as the name, which the main window's
// FolderChoiceDialog takes as the folder chosen.
class Win32OpenDialog final : public FileDialog {
 public:
  explicit Win32OpenDialog(Win32Application& application) : application_(application) {}
  bool Execute() override;

 private:
  Win32Application& application_;
};

// `SaveDialog1`: the file-save dialog (GetSaveFileNameW) with the same
// settings; an existing file is taken without a question.
class Win32SaveDialog final : public FileDialog {
 public:
  explicit Win32SaveDialog(Win32Application& application) : application_(application) {}
  bool Execute() override;

 private:
  Win32Application& application_;
};

// The font of the windows: "ＭＳ Ｐゴシック" in the Shift-JIS character set,
// with that character height in pixels. Each kind is made once and kept
// for the life of the process.
HFONT FormFont(int height, bool bold = false, bool italic = false);

// A program text (UTF-8) as the wide API takes it, and back.
using win32::Narrow;
using win32::Wide;

// The text of a window (its caption, or a control's text), and a new one.
std::string TextOf(HWND window);
void SetText(HWND window, const std::string& text);

}  // namespace velm::app
