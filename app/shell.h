// What the windows' handlers need of the toolkit, without naming one: the
// application object and the file dialogs. The Qt program provides them in
// app/qt/qt_shell.h, the Windows program in app/win32/win32_shell.h; a test
// provides its own to answer the dialogs.
#pragma once

#include <exception>
#include <string>

namespace velm::app {

// The application object.
class Application {
 public:
  virtual ~Application() = default;

  // A modal message box with that text and title, an OK button and no icon.
  // No window of the program takes input while it is shown.
  virtual void MessageBox(const std::string& text, const std::string& title) = 0;

  // A modal message box with the caption "Vellomat", an error icon and an OK
  // button, showing text as it is.
  virtual void ErrorBox(const std::string& text) = 0;

  // Handles every event pending now, running the handlers of clicked
  // controls inside this call; never waits for a new event.
  virtual void ProcessMessages() = 0;

  // Ends the event loop once control is back in it: the program then ends.
  virtual void EndEventLoop() = 0;
};

// A file dialog of the main window: `OpenDialog1` (the folder choice) or
// `SaveDialog1` (the result file). Title and FileName are set at each use.
class FileDialog {
 public:
  virtual ~FileDialog() = default;

  // Shows the modal dialog with Title, offering FileName. True with the
  // chosen name in FileName: a full name (folder and name), or for the
  // folder choice a folder too (main_window_logic.h); false, with FileName as
  // it was, when the user cancels. A name that does not exist is accepted.
  virtual bool Execute() = 0;

  std::string Title;
  std::string FileName;
};

// A window that can be shown modally.
class ModalForm {
 public:
  virtual ~ModalForm() = default;
  // Shows the window and returns when it was closed.
  virtual void ShowModal() = 0;
};

// The default exception display: the error's message followed by ".".
void ShowException(Application& application, const std::exception& error);

// Runs a handler; an error that leaves it is shown in the default exception
// display, so that no error ever travels through the toolkit's event loop.
template <typename Handler>
void RunHandler(Application& application, Handler&& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    ShowException(application, error);
  }
}

// The name that the folder choice returns for a chosen folder: the folder,
// the platform's separator ("/" on POSIX, "\" on Windows) unless the folder
// ends with it, then the offered name, as if a name inside it was picked.
// Its folder part (FolderPart) is the folder with its separator.
std::string NameInsideFolder(const std::string& folder, const std::string& offeredName);

}  // namespace velm::app
