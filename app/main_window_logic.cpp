/*
 * Runs a check inside the start button's handler and puts off the end of the event loop until that
 * check has returned. Two flags, checkRunning_ and terminateRequested_, carry this between
 * handlers.
 */
#include "app/main_window_logic.h"

namespace velm::app {

MainWindowLogic::MainWindowLogic(CheckEngine& engine, Application& application)
    : engine_(engine), application_(application) {}

void MainWindowLogic::BitBtn1Click() {
  if (checkRunning_) return;
  {
    // Clears the flag even when an exception leaves the block, so a later click can start a check.
    struct Running {
      bool& flag;
      ~Running() { flag = false; }
    } running{checkRunning_ = true};
    RunHandler(application_, [this] { engine_.RunCheck(); });
  }
  if (terminateRequested_) application_.EndEventLoop();
}

void MainWindowLogic::BitBtn2Click() {
  engine_.StopRequested = true;
}

void MainWindowLogic::BitBtn4Click() {
  if (settingsDialog_ != nullptr) settingsDialog_->ShowModal();
}

void MainWindowLogic::Terminate() {
  terminateRequested_ = true;
  if (!checkRunning_) application_.EndEventLoop();
}

}  // namespace velm::app
