// What the main window, TForm1, is apart from its widgets, the same in both
// toolkits: the check engine's host (the caption, the polls, the folder
// choice, the delete option, the completion message, the end of the
// program), the owner of the engine and its settings fields, of the file
// dialogs the check and the settings dialog use, and of the guard; and its
// handlers, whose decisions are in MainWindowLogic. A toolkit's TForm1
// derives from it and adds the window and its controls.
#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "app/caption_display.h"
#include "app/form_texts.h"
#include "app/main_window_logic.h"
#include "app/mutexcheck.h"
#include "app/shell.h"
#include "engine/check_engine.h"
#include "engine/host.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "settings/store.h"

namespace velm::app {

// What the window works with (TForm1Services of each toolkit, with its
// application object). The program passes the system's own; a test passes
// its own to answer the dialogs and keep the user's settings alone.
template <typename ApplicationType>
struct MainWindowServices {
  Platform& platform;
  ApplicationType& application;
  FileDialog& openDialog;               // the folder choice of OpenDialog1
  FileDialog& saveDialog;               // SaveDialog1
  SettingsStore& store;                 // the settings store, with no key open
  std::string defaultResultPath;        // ResultPath before the store is read
  std::string maskFile{kMaskFileName};  // read at start-up, relative to the current folder
  std::string mutexId{text::kMutexId};  // MutexID of CheckMutex1
  unsigned threads = 0;  // reader threads of the comparison; 0: one per hardware thread
};

class MainWindowHost : public Host {
 public:
  // Sets the engine's threads and the guard's name; the window acts the
  // guard (CheckMutex1.Loaded) and runs RunFormCreate when its toolkit's
  // order has them. The services outlive the window.
  template <typename ApplicationType>
  explicit MainWindowHost(MainWindowServices<ApplicationType>& services)
      : MainWindowHost(services.platform, services.application, services.openDialog,
                       services.saveDialog, services.store, services.defaultResultPath,
                       services.maskFile, services.mutexId, services.threads) {}
  MainWindowHost(const MainWindowHost&) = delete;
  MainWindowHost& operator=(const MainWindowHost&) = delete;

  // The settings dialog that BitBtn4 opens.
  void AttachSettingsDialog(ModalForm* dialog) { logic_.SetSettingsDialog(dialog); }

  // The creation handler: loads the settings and the mask list.
  void FormCreate();

  // The handlers of the buttons.
  void BitBtn1Click() { logic_.BitBtn1Click(); }  // "チェックを開始"
  void BitBtn2Click() { logic_.BitBtn2Click(); }  // "中止"
  // "終了"; the close box, Alt+F4 and the system menu's close too.
  void BitBtn3Click() { logic_.BitBtn3Click(); }
  // "各種の設定"
  void BitBtn4Click() {
    RunHandler(application_, [this] { logic_.BitBtn4Click(); });
  }

  // Host.
  void SetCaption(const std::string& text) final;
  void ProcessMessages() final { application_.ProcessMessages(); }
  bool ExecuteOpenDialog(const std::string& title, std::string& fileName) final;
  // The delete option as its check box shows it at this moment.
  bool DeleteOptionChecked() final { return CheckBox1Checked(); }
  void MessageBox(const std::string& text, const std::string& title) final {
    application_.MessageBox(text, title);
  }
  void Terminate() final { logic_.Terminate(); }

  // The window's caption as the program last set it: the idle caption or
  // the progress of a check. The title that the window system shows follows
  // it through CaptionThrottle: at most about 20 changes a second, the
  // latest caption always shown in the end.
  const std::string& Caption() const { return caption_; }

  const MainWindowLogic& logic() const { return logic_; }
  Application& application() { return application_; }
  SettingsStore& store() { return store_; }

  FolderChoiceDialog OpenDialog1;  // on services.openDialog
  FileDialog& SaveDialog1;
  TCheckMutex CheckMutex1;

  // The engine, with the fields that the check and the settings share:
  // DeletedCount, StopRequested, MaskMode, SearchTarget, ReferencePath,
  // ResultPath.
  CheckEngine Engine;

 protected:
  // The creation handler, an error shown in the default exception display:
  // the window goes on with what was loaded.
  void RunFormCreate() {
    RunHandler(application_, [this] { FormCreate(); });
  }
  // The window's one-shot caption timer fired.
  void CaptionTimerFired() { title_.OnTimer(); }

  // The toolkit's part.
  // Whether the delete option's check box is checked now.
  virtual bool CheckBox1Checked() const = 0;
  // Gives the title to the window system.
  virtual void ShowTitle(const std::string& title) = 0;
  // Starts the one-shot caption timer to fire after wait, or stops it.
  virtual void ArmCaptionTimer(std::optional<std::chrono::milliseconds> wait) = 0;
  // Told every caption as it is set, before its title is shown.
  virtual void CaptionSetNow(const std::string& /*text*/) {}

 private:
  MainWindowHost(Platform& platform, Application& application, FileDialog& openDialog,
                 FileDialog& saveDialog, SettingsStore& store, const std::string& defaultResultPath,
                 const std::string& maskFile, const std::string& mutexId, unsigned threads);

  Platform& platform_;
  Application& application_;
  SettingsStore& store_;
  const std::string& defaultResultPath_;
  const std::string& maskFile_;
  MainWindowLogic logic_;
  std::string caption_;
  CaptionDisplay title_;
};

// The program's run, the same in both toolkits: the main window on the
// system's platform and the user's settings store (it acts the guard, then
// loads the settings), its settings dialog, and run() (the event loop)
// until the program is asked to end. An error that escapes the start-up is
// shown in the default exception display.
template <typename Form1, typename Form2, typename Services, typename ApplicationType, typename Run>
void RunProgram(ApplicationType& application, FileDialog& openDialog, FileDialog& saveDialog,
                Run run) {
  try {
    std::unique_ptr<SettingsStore> store = CreateUserStore();
    Services services{SystemPlatform(), application, openDialog,
                      saveDialog,       *store,      DefaultResultPath()};
    Form1 form1(services);
    Form2 form2(form1);
    form1.AttachSettingsDialog(&form2);
    run(form1);
  } catch (const std::exception& error) {
    ShowException(application, error);
  }
}

}  // namespace velm::app
