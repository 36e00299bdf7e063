#include "app/main_window_logic.h"

#include <string>

namespace velm::app {

bool FolderChoiceDialog::Execute() {
  dialog_.Title = Title;
  dialog_.FileName = FileName;
  if (!dialog_.Execute()) return false;
  // The platform tells a folder without opening it, links followed: one
  // that cannot be opened is the folder chosen all the same (the check then
  // says it cannot open it) rather than a name in the folder above it.
  Result<std::string> unread = platform_.ReadSmallFile(dialog_.FileName, 0);
  if (!unread && unread.error().kind == ErrorKind::kFolder) {
    FileName = NameInsideFolder(dialog_.FileName, FileName);
  } else {
    FileName = dialog_.FileName;
  }
  return true;
}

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
