// TForm1: the main window on the Win32 API. It owns the check engine and is
// its host; it holds the settings fields (in the engine) that the settings
// dialog changes and the two file dialogs that the check and the dialog
// use. All that is MainWindowHost, the same on every toolkit; this class is
// the window, its controls and its messages.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/main_window_host.h"
#include "app/shell.h"
#include "app/win32/controls.h"
#include "app/win32/win32_api.h"
#include "app/win32/win32_shell.h"

namespace velm::app {

// What the window works with: the main window's services with the Windows
// program's application object.
using TForm1Services = MainWindowServices<Win32Application>;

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

class TForm1 final : public MainWindowHost {
 public:
  // The window class.
  static constexpr wchar_t kClassName[] = L"TForm1";

  // Acts the guard (a second copy of the program ends here, before any
  // window exists or any setting is read), builds the window from its
  // layout, then runs FormCreate. Leaves the window hidden; it becomes the
  // application's main window.
  explicit TForm1(TForm1Services& services);
  ~TForm1() override;

  HWND Handle() const { return hwnd_; }

  // Told every caption as it is set (a test's view of the progress).
  std::function<void(const std::string&)> CaptionSet;

  Win32Application& application() { return application_; }

  // The controls, as the layout names them.
  HWND BitBtn1 = nullptr;
  HWND BitBtn2 = nullptr;
  HWND BitBtn3 = nullptr;
  HWND CheckBox1 = nullptr;
  HWND Bevel1 = nullptr;
  HWND Label1 = nullptr;
  HWND Label2 = nullptr;
  HWND Label3 = nullptr;
  HWND Image1 = nullptr;
  HWND BitBtn4 = nullptr;

 protected:
  bool CheckBox1Checked() const override;
  void ShowTitle(const std::string& title) override;
  void ArmCaptionTimer(std::optional<std::chrono::milliseconds> wait) override;
  void CaptionSetNow(const std::string& text) override {
    if (CaptionSet) CaptionSet(text);
  }

 private:
  template <typename T>
  friend LRESULT CALLBACK WindowProcOf(HWND, UINT, WPARAM, LPARAM);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void CreateControls();

  HWND hwnd_ = nullptr;
  Win32Application& application_;
  DialogFocus focus_;
  HFONT font_ = nullptr;  // the window's font; each control is given its own too
  std::unique_ptr<Glyph> glyph1_, glyph2_, glyph3_, glyph4_;  // made after the guard
};

}  // namespace velm::app
