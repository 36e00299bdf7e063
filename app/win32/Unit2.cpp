#include "app/win32/Unit2.h"

#include "app/form_layout.h"
#include "app/form_texts.h"
#include "app/win32/Unit1.h"
#include "app/win32/resource_ids.h"
#include "engine/error.h"

namespace velm::app {
namespace {

// A frame of fixed size whose title bar has the system menu and the close
// box only: no minimise or maximise box. It paints beneath its children,
// since the group boxes leave their inside to it.
constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU;

HWND MakeGroup(HWND parent, std::string_view caption, int id, const layout::Bounds& bounds) {
  // Its controls lie in it: the dialog's keyboard reaches them through it,
  // and it passes on what they tell their parent.
  HWND group = MakeControl(parent, WC_BUTTONW, std::string(caption), BS_GROUPBOX, id, bounds,
                           FormFont(12, true), WS_EX_CONTROLPARENT);
  ForwardChildNotifications(group);
  return group;
}

HWND MakeButton(HWND parent, std::string_view caption, int id, const layout::Bounds& bounds) {
  return MakeControl(parent, WC_BUTTONW, std::string(caption), WS_TABSTOP | BS_PUSHBUTTON, id,
                     bounds, FormFont(12));
}

// A read-only box for a path; the user changes it only through the browse
// buttons.
HWND MakeEdit(HWND parent, int id, const layout::Bounds& bounds) {
  return MakeControl(parent, WC_EDITW, "", WS_TABSTOP | ES_AUTOHSCROLL | ES_READONLY, id, bounds,
                     FormFont(12), WS_EX_CLIENTEDGE);
}

HWND MakeRadio(HWND parent, std::string_view caption, int id, const layout::Bounds& bounds,
               DWORD group) {
  return MakeControl(parent, WC_BUTTONW, std::string(caption),
                     WS_TABSTOP | BS_AUTORADIOBUTTON | group, id, bounds, FormFont(12));
}

void SetChecked(HWND radio, bool checked) {
  ::SendMessageW(radio, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool IsChecked(HWND radio) {
  return ::SendMessageW(radio, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

}  // namespace

TForm2::TForm2(TForm1& form1)
    : SettingsDialogForm(form1.Engine, form1.OpenDialog1, form1.SaveDialog1, form1.application(),
                         form1.store()),
      owner_(form1.Handle()),
      application_(form1.application()) {
  RegisterWindowClass(kClassName, WindowProcOf<TForm2>);
  const SIZE outer =
      OuterSize(kStyle, 0, layout::form2::kClient.width, layout::form2::kClient.height);
  // At the centre of the screen.
  const int left = (::GetSystemMetrics(SM_CXSCREEN) - outer.cx) / 2;
  const int top = (::GetSystemMetrics(SM_CYSCREEN) - outer.cy) / 2;
  ::CreateWindowExW(0, kClassName, Wide(std::string(text::kSettingsCaption)).c_str(), kStyle, left,
                    top, outer.cx, outer.cy, owner_, nullptr, ProgramInstance(), this);
  if (hwnd_ == nullptr) throw VelmError(std::string(text::kCannotCreateWindow));
  CreateControls();
  application_.AddDialogWindow(hwnd_);
}

TForm2::~TForm2() {
  application_.RemoveDialogWindow(hwnd_);
  if (hwnd_ != nullptr) ::DestroyWindow(hwnd_);
}

void TForm2::CreateControls() {
  okGlyph_ = std::make_unique<Glyph>(VELM_GLYPH_RED_TICK);
  cancelGlyph_ = std::make_unique<Glyph>(VELM_GLYPH_RED_CANCEL);

  namespace at = layout::form2;
  GroupBox1 = MakeGroup(hwnd_, text::kReferenceGroup, kGroupBox1, at::kGroupBox1);
  Edit1 = MakeEdit(GroupBox1, kEdit1, at::kEdit1);
  Button1 = MakeButton(GroupBox1, text::kBrowse, kButton1, at::kButton1);
  Button3 = MakeButton(GroupBox1, text::kPutBack, kButton3, at::kButton3);

  GroupBox2 = MakeGroup(hwnd_, text::kResultGroup, kGroupBox2, at::kGroupBox2);
  Edit2 = MakeEdit(GroupBox2, kEdit2, at::kEdit2);
  Button2 = MakeButton(GroupBox2, text::kBrowse, kButton2, at::kButton2);

  // A frame with no items of its own: the mode buttons lie over it but
  // belong to the dialog, one set of two.
  RadioGroup1 = MakeControl(hwnd_, WC_BUTTONW, std::string(text::kModeGroup), BS_GROUPBOX,
                            kRadioGroup1, at::kRadioGroup1, FormFont(12, true));
  RadioButton1 = MakeRadio(hwnd_, text::kNormalMode, kRadioButton1, at::kRadioButton1, WS_GROUP);
  RadioButton2 = MakeRadio(hwnd_, text::kMaskMode, kRadioButton2, at::kRadioButton2, 0);

  BitBtn2 = MakeBitBtn(hwnd_, std::string(text::kOk), kBitBtn2Ok, at::kBitBtn2, FormFont(15, true));
  BitBtn1 = MakeBitBtn(hwnd_, std::string(text::kCancel), kBitBtn1Cancel, at::kBitBtn1,
                       FormFont(15, true));
  // The frame lies beneath the mode buttons that lie over it.
  ::SetWindowPos(RadioGroup1, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // The end of the mode buttons' set.
  ::SetWindowLongPtrW(BitBtn2, GWL_STYLE, ::GetWindowLongPtrW(BitBtn2, GWL_STYLE) | WS_GROUP);
  font_ = FormFont(12);
  // Only moving and closing are offered.
  HMENU menu = ::GetSystemMenu(hwnd_, FALSE);
  for (UINT command : {SC_RESTORE, SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE}) {
    ::DeleteMenu(menu, command, MF_BYCOMMAND);
  }
}

LRESULT TForm2::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED) {
        switch (LOWORD(wParam)) {
          case kButton1:
            Button1Click();
            return 0;
          case kButton2:
            Button2Click();
            return 0;
          case kButton3:
            Button3Click();
            return 0;
          case kBitBtn2Ok:
            BitBtn2Click();
            return 0;
          case kBitBtn1Cancel:
            BitBtn1Click();
            return 0;
        }
      }
      return 0;
    case WM_DRAWITEM: {
      const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      const Glyph* glyph = item.hwndItem == BitBtn2   ? okGlyph_.get()
                           : item.hwndItem == BitBtn1 ? cancelGlyph_.get()
                                                      : nullptr;
      if (glyph == nullptr) break;
      DrawBitBtn(item, *glyph);
      return TRUE;
    }
    case WM_CTLCOLORSTATIC: {
      // The read-only boxes keep the colours of a box that can be typed in.
      auto control = reinterpret_cast<HWND>(lParam);
      if (control != Edit1 && control != Edit2) break;
      auto dc = reinterpret_cast<HDC>(wParam);
      ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
      ::SetBkColor(dc, ::GetSysColor(COLOR_WINDOW));
      return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_WINDOW));
    }
    case WM_CLOSE:  // the close box: like Cancel
      BitBtn1Click();
      return 0;
    case WM_ACTIVATE:
      if (focus_.OnActivate(hwnd_, wParam)) return 0;
      break;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(font_);
  }
  return ::DefWindowProcW(hwnd_, message, wParam, lParam);
}

void TForm2::ShowModal() {
  closed_ = false;
  FormShow();
  // The program's other windows take no input while the dialog is shown.
  const bool ownerEnabled = owner_ != nullptr && ::IsWindowEnabled(owner_);
  if (ownerEnabled) ::EnableWindow(owner_, FALSE);
  ::ShowWindow(hwnd_, SW_SHOW);
  application_.RunModal(hwnd_, closed_);
  // The owner is enabled again before the dialog goes, so that it is the
  // window that becomes active.
  if (ownerEnabled) ::EnableWindow(owner_, TRUE);
  ::ShowWindow(hwnd_, SW_HIDE);
  closed_ = true;
}

void TForm2::ShowEdit1Text(const std::string& text) {
  SetText(Edit1, text);
}

void TForm2::ShowEdit2Text(const std::string& text) {
  SetText(Edit2, text);
}

bool TForm2::RadioButton1Checked() const {
  return IsChecked(RadioButton1);
}

void TForm2::SetRadioButton1Checked(bool checked) {
  SetChecked(RadioButton1, checked);
  if (checked) SetChecked(RadioButton2, false);
}

bool TForm2::RadioButton2Checked() const {
  return IsChecked(RadioButton2);
}

void TForm2::SetRadioButton2Checked(bool checked) {
  SetChecked(RadioButton2, checked);
  if (checked) SetChecked(RadioButton1, false);
}

}  // namespace velm::app
