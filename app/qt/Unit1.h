// TForm1: the main window. It owns the check engine and is its host; it
// holds the settings fields (in the engine) that the settings dialog changes
// and the two file dialogs that the check and the dialog use. What its
// handlers decide is in MainWindowLogic; this class is the Qt widgets.
#pragma once

#include <QTimer>
#include <QWidget>
#include <string>

#include "app/caption_display.h"
#include "app/form_texts.h"
#include "app/main_window_logic.h"
#include "app/mutexcheck.h"
#include "app/shell.h"
#include "engine/check_engine.h"
#include "engine/host.h"
#include "engine/platform.h"
#include "settings/settings.h"
#include "settings/store.h"

class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;

namespace velm::app {

// What the window works with. The program passes the system's own; a test
// passes its own to answer the dialogs and keep the user's settings alone.
struct TForm1Services {
  Platform& platform;
  Application& application;
  FileDialog& openDialog;               // the folder choice of OpenDialog1
  FileDialog& saveDialog;               // SaveDialog1
  SettingsStore& store;                 // the settings store, with no key open
  std::string defaultResultPath;        // ResultPath before the store is read
  std::string maskFile{kMaskFileName};  // read at start-up, relative to the current folder
  std::string mutexId{text::kMutexId};  // MutexID of CheckMutex1
  unsigned threads = 0;  // reader threads of the comparison; 0: one per hardware thread
};

class TForm1 final : public QWidget, public Host {
  Q_OBJECT

 public:
  // Builds the window from its layout, then acts the guard (a second copy of
  // the program ends here), then runs FormCreate. Leaves the window hidden.
  explicit TForm1(TForm1Services& services);
  ~TForm1() override;

  // The settings dialog that BitBtn4 opens.
  void AttachSettingsDialog(ModalForm* dialog) { logic_.SetSettingsDialog(dialog); }

  // The creation handler: loads the settings and the mask list. An error is
  // shown in the default exception display and the window goes on with
  // what was loaded.
  void FormCreate();

  // The handlers of the buttons.
  void BitBtn1Click();  // "チェックを開始"
  void BitBtn2Click();  // "中止"
  void BitBtn3Click();  // "終了"
  void BitBtn4Click();  // "各種の設定"

  // Host.
  void SetCaption(const std::string& text) override;
  void ProcessMessages() override;
  bool ExecuteOpenDialog(const std::string& title, std::string& fileName) override;
  bool DeleteOptionChecked() override;
  void MessageBox(const std::string& text, const std::string& title) override;
  void Terminate() override;

  // The window's caption as the program last set it: the idle caption or
  // the progress of a check. The title that the window system shows follows
  // it through CaptionThrottle: at most about 20 changes a second, the
  // latest caption always shown in the end.
  const std::string& Caption() const { return caption_; }

  const MainWindowLogic& logic() const { return logic_; }
  Application& application() { return services_.application; }
  SettingsStore& store() { return services_.store; }

  // The controls, as the layout names them.
  QPushButton* BitBtn1 = nullptr;
  QPushButton* BitBtn2 = nullptr;
  QPushButton* BitBtn3 = nullptr;
  QCheckBox* CheckBox1 = nullptr;
  QFrame* Bevel1 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;
  FolderChoiceDialog OpenDialog1;  // on services.openDialog
  FileDialog& SaveDialog1;
  QLabel* Image1 = nullptr;
  QPushButton* BitBtn4 = nullptr;
  TCheckMutex CheckMutex1;

  // The engine, with the fields that the check and the settings share:
  // DeletedCount, StopRequested, MaskMode, SearchTarget, ReferencePath,
  // ResultPath.
  CheckEngine Engine;

 Q_SIGNALS:
  // Every caption, as it is set.
  void captionSet(const QString& text);

 protected:
  // The close box, Alt+F4 and the system menu's close: like the exit button.
  void closeEvent(QCloseEvent* event) override;

 private:
  TForm1Services& services_;
  MainWindowLogic logic_;
  std::string caption_;
  QTimer captionTimer_;
  CaptionDisplay title_;
};

}  // namespace velm::app
