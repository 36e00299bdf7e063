// TForm1: the main window on the Win32 API. It owns the check engine and is
// its host; it holds the settings fields (in the engine) that the settings
// dialog changes and the two file dialogs that the check and the dialog
// use. What its handlers decide is in MainWindowLogic; this class is the
// window, its controls and its messages.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "app/caption_display.h"
#include "app/form_texts.h"
#include "app/main_window_logic.h"
#include "app/mutexcheck.h"
#include "app/shell.h"
#include "app/win32/controls.h"
#include "app/win32/win32_api.h"
#include "app/win32/win32_shell.h"
#include "engine/check_engine.h"
#include "engine/host.h"
#include "engine/platform.h"
#include "settings/settings.h"
#include "settings/store.h"

namespace velm::app {

// What the window works with. The program passes the system's own; a test
// passes its own store and names to keep the user's settings alone.
struct TForm1Services {
  Platform& platform;
  Win32Application& application;
  FileDialog& openDialog;               // the folder choice of OpenDialog1
  FileDialog& saveDialog;               // SaveDialog1
  SettingsStore& store;                 // the settings store, with no key open
  std::string defaultResultPath;        // ResultPath before the store is read
  std::string maskFile{kMaskFileName};  // read at start-up, relative to the current folder
  std::string mutexId{text::kMutexId};  // MutexID of CheckMutex1
  unsigned threads = 0;  // reader threads of the comparison; 0: one per hardware thread
};

// The controls' identifiers.
enum TForm1Control : int {
  kBitBtn1 = 101,
  kBitBtn2,
  kBitBtn3,
  kCheckBox1,
  kBitBtn4,
  kBevel1,
  kLabel1,
  kLabel2,
  kLabel3,
  kImage1,
};

class TForm1 final : public Host {
 public:
  // The window class.
  static constexpr wchar_t kClassName[] = L"TForm1";

  // Acts the guard (a second copy of the program ends here, before any
  // window exists or any setting is read), builds the window from its
  // layout, then runs FormCreate. Leaves the window hidden; it becomes the
  // application's main window.
  explicit TForm1(TForm1Services& services);
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  HWND Handle() const { return hwnd_; }

  // The settings dialog that BitBtn4 opens.
  void AttachSettingsDialog(ModalForm* dialog) { logic_.SetSettingsDialog(dialog); }

  // The creation handler: loads the settings and the mask list. An error is
  // shown in the default exception display and the window goes on with
  // what was loaded.
  void FormCreate();

  // The handlers of the buttons.
  void BitBtn1Click();  // "チェックを開始"
  void BitBtn2Click();  // "中止"
  void BitBtn3Click();  // "終了"; the close box, Alt+F4 and the system menu's close too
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
  // Told every caption as it is set (a test's view of the progress).
  std::function<void(const std::string&)> CaptionSet;

  const MainWindowLogic& logic() const { return logic_; }
  Win32Application& application() { return services_.application; }
  SettingsStore& store() { return services_.store; }

  // The controls, as the layout names them.
  HWND BitBtn1 = nullptr;
  HWND BitBtn2 = nullptr;
  HWND BitBtn3 = nullptr;
  HWND CheckBox1 = nullptr;
  HWND Bevel1 = nullptr;
  HWND Label1 = nullptr;
  HWND Label2 = nullptr;
  HWND Label3 = nullptr;
  FolderChoiceDialog OpenDialog1;  // on services.openDialog
  FileDialog& SaveDialog1;
  HWND Image1 = nullptr;
  HWND BitBtn4 = nullptr;
  TCheckMutex CheckMutex1;

  // The engine, with the fields that the check and the settings share:
  // DeletedCount, StopRequested, MaskMode, SearchTarget, ReferencePath,
  // ResultPath.
  CheckEngine Engine;

 private:
  template <typename T>
  friend LRESULT CALLBACK WindowProcOf(HWND, UINT, WPARAM, LPARAM);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void CreateControls();

  HWND hwnd_ = nullptr;
  TForm1Services& services_;
  MainWindowLogic logic_;
  std::string caption_;
  CaptionDisplay title_;
  DialogFocus focus_;
  HFONT font_ = nullptr;  // the window's font; each control is given its own too
  std::unique_ptr<Glyph> glyph1_, glyph2_, glyph3_, glyph4_;  // made after the guard
};

}  // namespace velm::app
