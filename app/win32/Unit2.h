// TForm2: the settings dialog "各種設定" on the Win32 API, modal, opened from
// the main window's settings button. Its handlers' decisions are in
// SettingsDialogLogic; this class is the window, its controls and the view
// of them.
#pragma once

#include <memory>
#include <string>

#include "app/settings_dialog_logic.h"
#include "app/shell.h"
#include "app/win32/controls.h"
#include "app/win32/win32_api.h"
#include "app/win32/win32_shell.h"

namespace velm::app {

class TForm1;

// The controls' identifiers. None is IDOK or IDCANCEL: neither OK nor
// Cancel is the dialog's default or cancel button, so Enter and Escape
// close nothing.
enum TForm2Control : int {
  kGroupBox1 = 201,
  kEdit1,
  kButton1,
  kButton3,
  kGroupBox2,
  kEdit2,
  kButton2,
  kRadioGroup1,
  kRadioButton1,
  kRadioButton2,
  kBitBtn2Ok,
  kBitBtn1Cancel,
};

class TForm2 final : public SettingsDialogForm {
 public:
  static constexpr wchar_t kClassName[] = L"TForm2";

  // Created hidden, owned by the main window; works on the fields, the file
  // dialogs, the application and the settings store of the main window.
  explicit TForm2(TForm1& form1);
  ~TForm2() override;
  TForm2(const TForm2&) = delete;
  TForm2& operator=(const TForm2&) = delete;

  HWND Handle() const { return hwnd_; }

  // Runs FormShow, shows the dialog with the other windows of the program
  // disabled, and returns when it was closed.
  void ShowModal() override;

  // SettingsDialogView.
  bool RadioButton1Checked() const override;
  void SetRadioButton1Checked(bool checked) override;
  bool RadioButton2Checked() const override;
  void SetRadioButton2Checked(bool checked) override;
  void Close() override { closed_ = true; }

  // The controls, as the layout names them.
  HWND GroupBox1 = nullptr;
  HWND Edit1 = nullptr;
  HWND Button1 = nullptr;
  HWND Button3 = nullptr;
  HWND GroupBox2 = nullptr;
  HWND Edit2 = nullptr;
  HWND Button2 = nullptr;
  HWND RadioGroup1 = nullptr;
  HWND RadioButton1 = nullptr;
  HWND RadioButton2 = nullptr;
  HWND BitBtn2 = nullptr;
  HWND BitBtn1 = nullptr;

 private:
  template <typename T>
  friend LRESULT CALLBACK WindowProcOf(HWND, UINT, WPARAM, LPARAM);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void CreateControls();
  void ShowEdit1Text(const std::string& text) override;
  void ShowEdit2Text(const std::string& text) override;

  HWND hwnd_ = nullptr;
  HWND owner_;
  Win32Application& application_;
  bool closed_ = true;
  DialogFocus focus_;
  HFONT font_ = nullptr;  // the dialog's font; each control is given its own too
  std::unique_ptr<Glyph> okGlyph_, cancelGlyph_;
};

}  // namespace velm::app
