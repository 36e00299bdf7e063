// Test doubles of the window system as app/shell.h sees it: the application
// object, the file dialogs, a modal window; and the two windows' shared code
// (MainWindowHost, SettingsDialogForm) on them, without any toolkit.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/main_window_host.h"
#include "app/settings_dialog_logic.h"
#include "app/shell.h"
#include "platform/path_rules.h"
#include "platform/platform.h"

namespace velm::testing {

// The application object: records every box and the end of the event loop,
// in order. The event queue holds actions (clicks waiting in it): each
// ProcessMessages runs those queued before it, in order.
class FakeApplication final : public app::Application {
 public:
  std::vector<std::string> events;  // "message [TITLE] TEXT", "error TEXT", "end"
  std::deque<std::function<void()>> queue;
  int polls = 0;  // ProcessMessages calls

  void Post(std::function<void()> action) { queue.push_back(std::move(action)); }

  void MessageBox(const std::string& text, const std::string& title) override {
    events.push_back("message [" + title + "] " + text);
  }
  void ErrorBox(const std::string& text) override { events.push_back("error " + text); }
  void ProcessMessages() override {
    ++polls;
    std::deque<std::function<void()>> now;
    now.swap(queue);
    for (auto& action : now) action();
  }
  void EndEventLoop() override { events.push_back("end"); }
};

// A file dialog answered from a script: each Execute takes the next answer
// (nothing means the user cancels) and records the title and the name it
// was shown with.
class ScriptedDialog final : public app::FileDialog {
 public:
  enum Gives {
    kNames,    // each answer as it is: a name picked or typed in a file dialog
    kFolders,  // each answer a folder, given back ending in "/" as the Qt chooser does
  };
  explicit ScriptedDialog(Gives gives = kNames) : gives(gives) {}
  Gives gives;
  std::deque<std::optional<std::string>> answers;
  std::vector<std::pair<std::string, std::string>> shown;  // title, name offered

  bool Execute() override {
    shown.emplace_back(Title, FileName);
    if (answers.empty()) return false;
    std::optional<std::string> answer = answers.front();
    answers.pop_front();
    if (!answer) return false;
    FileName = gives == kFolders && !answer->ends_with('/') ? *answer + "/" : *answer;
    return true;
  }
};

// A platform whose folders are the ones named here, for the folder choice's
// look-up (ReadSmallFile tells a folder), and whose files in a folder named
// here cannot be created; everything else goes to target.
class FolderPlatform final : public PlatformWrapper {
 public:
  using PlatformWrapper::PlatformWrapper;
  std::set<std::string> folders;             // without the separator at the end
  std::set<std::string> uncreatableFolders;  // the same

  Result<std::string> ReadSmallFile(const std::string& path, std::size_t maxBytes) override {
    if (folders.count(WithoutSeparator(path)) != 0) return Error::Folder();
    return target().ReadSmallFile(path, maxBytes);
  }
  Result<std::unique_ptr<PendingWrite>> PrepareReplace(const std::string& path,
                                                       const std::string& bytes) override {
    if (uncreatableFolders.count(WithoutSeparator(std::string(FolderPart(path)))) != 0) {
      return Error::CannotCreate();
    }
    return target().PrepareReplace(path, bytes);
  }

 private:
  static std::string WithoutSeparator(std::string path) {
    if (path.size() > 1 && path.back() == kPathSeparator) path.pop_back();
    return path;
  }
};

// The main window's shared code with a check box held as a flag and the
// title as a list of the titles given to the window system.
class FakeMainWindow final : public app::MainWindowHost {
 public:
  using MainWindowHost::MainWindowHost;

  bool checkBox1 = false;                             // the delete option
  std::vector<std::string> captions;                  // every caption, as it is set
  std::function<void(const std::string&)> atCaption;  // runs as each caption is set
  mutable int deleteOptionReads = 0;                  // how often the check box was read

  void Create() { RunFormCreate(); }

 protected:
  bool CheckBox1Checked() const override {
    ++deleteOptionReads;
    return checkBox1;
  }
  void ShowTitle(const std::string&) override {}
  void ArmCaptionTimer(std::optional<std::chrono::milliseconds>) override {}
  void CaptionSetNow(const std::string& text) override {
    captions.push_back(text);
    if (atCaption) atCaption(text);
  }
};

// The settings dialog's shared code with its mode buttons held as flags.
// ShowModal shows it (FormShow), runs the script as the user's actions while
// it is shown, and records whether the script left it open.
class FakeSettingsDialog final : public app::SettingsDialogForm {
 public:
  using SettingsDialogForm::SettingsDialogForm;

  std::function<void(FakeSettingsDialog&)> script;
  bool shown = false;
  int shows = 0;
  bool leftOpen = false;  // a script ended with the dialog still shown
  bool radio1 = false, radio2 = false;

  void ShowModal() override {
    ++shows;
    shown = true;
    FormShow();
    if (script) script(*this);
    leftOpen = shown;
    shown = false;
  }
  bool RadioButton1Checked() const override { return radio1; }
  void SetRadioButton1Checked(bool checked) override {
    radio1 = checked;
    if (checked) radio2 = false;
  }
  bool RadioButton2Checked() const override { return radio2; }
  void SetRadioButton2Checked(bool checked) override {
    radio2 = checked;
    if (checked) radio1 = false;
  }
  void Close() override { shown = false; }

 protected:
  void ShowEdit1Text(const std::string&) override {}
  void ShowEdit2Text(const std::string&) override {}
};

}  // namespace velm::testing
