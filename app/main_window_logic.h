// What the main window's handlers decide, apart from the widgets they read
// and write, so that every window built on the engine shares it.
//
// Everything runs on the thread of the user interface. A check runs inside
// the start button's handler; the other handlers can run inside the check,
// at its polls, when their clicks are taken there.
#pragma once

#include "app/shell.h"
#include "engine/check_engine.h"
#include "platform/platform.h"

namespace velm::app {

// `OpenDialog1` as the handlers use it, for the folder to check and the
// reference folder: the toolkit's dialog, and one rule over what it gives
// back. A name that is an existing folder is that folder chosen, as if the
// user had opened it and confirmed the offered name in it: the name inside
// it (NameInsideFolder). The file-open dialog of Windows opens a folder whose
// path is typed into its name field, wine's gives the path back as a file's
// name; the Qt chooser gives the chosen folder. Any other name (the offered
// one in the folder opened, a file picked, a name that is not there) is the
// chosen name as it is: its folder part is the folder.
class FolderChoiceDialog final : public FileDialog {
 public:
  // dialog: the toolkit's folder choice; platform: where the name is looked up.
  FolderChoiceDialog(FileDialog& dialog, Platform& platform)
      : dialog_(dialog), platform_(platform) {}

  bool Execute() override;

 private:
  FileDialog& dialog_;
  Platform& platform_;
};

class MainWindowLogic {
 public:
  MainWindowLogic(CheckEngine& engine, Application& application);
  MainWindowLogic(const MainWindowLogic&) = delete;
  MainWindowLogic& operator=(const MainWindowLogic&) = delete;

  // The settings dialog that the settings button opens; none opens nothing.
  void SetSettingsDialog(ModalForm* dialog) { settingsDialog_ = dialog; }

  // The start button: runs one check. An error that leaves the check is
  // shown in the default exception display. A click taken at a poll of a
  // running check is ignored: the running check goes on undisturbed. When the
  // end of the program was requested during the check, the event loop is
  // ended once the check has returned.
  void BitBtn1Click();

  // The stop button: sets StopRequested; nothing else.
  void BitBtn2Click();

  // The exit button; the window's close box and every other close request
  // of the window come here too.
  void BitBtn3Click() { Terminate(); }

  // The settings button: shows the settings dialog modally.
  void BitBtn4Click();

  // Requests the end of the program. While idle the event loop ends at once;
  // during a check the request is remembered and the check goes on to its
  // end or to a stop (its completion message included), then the loop ends.
  void Terminate();

  bool CheckRunning() const { return checkRunning_; }
  bool TerminateRequested() const { return terminateRequested_; }

 private:
  CheckEngine& engine_;
  Application& application_;
  ModalForm* settingsDialog_ = nullptr;
  bool checkRunning_ = false;
  bool terminateRequested_ = false;
};

}  // namespace velm::app
