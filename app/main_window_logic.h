// What the main window's handlers decide, apart from the widgets they read
// and write, so that every window built on the engine shares it.
//
// Everything runs on the thread of the user interface. A check runs inside
// the start button's handler; the other handlers can run inside the check,
// at its polls, when their clicks are taken there.
#pragma once

#include "app/shell.h"
#include "engine/check_engine.h"

namespace velm::app {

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
