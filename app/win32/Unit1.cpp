#include "app/win32/Unit1.h"

#include "app/form_layout.h"
#include "app/form_texts.h"
#include "app/win32/resource_ids.h"
#include "engine/error.h"
#include "engine/messages.h"

namespace velm::app {
namespace {

// A small window of fixed size: a single border, the system menu with its
// close box and minimise; no maximise.
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;

// The window has this one timer. Setting it again under the same identifier replaces the running
// one.
constexpr UINT_PTR kCaptionTimer = 1;

constexpr COLORREF kRed = RGB(0xFF, 0x00, 0x00);
constexpr COLORREF kGreen = RGB(0x00, 0x80, 0x00);
constexpr COLORREF kBlack = RGB(0x00, 0x00, 0x00);

HWND MakeLabel(HWND parent, std::string_view text, int id, const layout::Bounds& bounds,
               HFONT font) {
  return MakeControl(parent, WC_STATICW, std::string(text), SS_LEFT | SS_NOPREFIX, id, bounds,
                     font);
}

// The size of a one-line text in a font, as a label sized to its text has it.
SIZE TextSize(const std::string& text, HFONT font) {
  const std::wstring wide = Wide(text);
  HDC dc = ::GetDC(nullptr);
  HGDIOBJ before = ::SelectObject(dc, font);
  SIZE size{};
  ::GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
  TEXTMETRICW metrics{};
  ::GetTextMetricsW(dc, &metrics);
  // The height is taken from the font, so it does not depend on the text.
  size.cy = metrics.tmHeight;
  ::SelectObject(dc, before);
  ::ReleaseDC(nullptr, dc);
  return size;
}

}  // namespace

TForm1::TForm1(TForm1Services& services)
    : MainWindowHost(services), application_(services.application) {
  // The guard comes first: a second copy of the program ends here, before
  // it has made any window or read any setting or the mask file.
  CheckMutex1.Loaded();

  RegisterWindowClass(kClassName, WindowProcOf<TForm1>);
  const SIZE outer =
      OuterSize(kStyle, 0, layout::form1::kClient.width, layout::form1::kClient.height);
  ::CreateWindowExW(0, kClassName, Wide(Caption()).c_str(), kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                    outer.cx, outer.cy, nullptr, nullptr, ProgramInstance(), this);
  if (hwnd_ == nullptr) throw VelmError(std::string(text::kCannotCreateWindow));
  CreateControls();
  application_.SetMainWindow(hwnd_);
  application_.AddDialogWindow(hwnd_);

  RunFormCreate();
}

TForm1::~TForm1() {
  application_.RemoveDialogWindow(hwnd_);
  if (application_.MainWindow() == hwnd_) application_.SetMainWindow(nullptr);
  if (hwnd_ != nullptr) ::DestroyWindow(hwnd_);
}

void TForm1::CreateControls() {
  namespace at = layout::form1;
  glyph1_ = std::make_unique<Glyph>(VELM_GLYPH_GREEN_TICK);
  glyph2_ = std::make_unique<Glyph>(VELM_GLYPH_PROHIBITION);
  glyph3_ = std::make_unique<Glyph>(VELM_GLYPH_EXIT_DOOR);
  glyph4_ = std::make_unique<Glyph>(VELM_GLYPH_COMPACT_DISC);
  HFONT buttonFont = FormFont(16, true);

  // The title panel: a lowered box frame (a one-pixel sunken edge), below
  // the labels and the icon that it frames.
  Bevel1 =
      MakeControl(hwnd_, WC_STATICW, "", SS_LEFT, kBevel1, at::kBevel1, nullptr, WS_EX_STATICEDGE);
  Label1 = MakeLabel(hwnd_, text::kProductName, kLabel1, at::kLabel1, FormFont(21, true, true));
  Label2 = MakeLabel(hwnd_, text::kVersion, kLabel2, at::kLabel2, FormFont(15, true, true));
  const std::string notice(text::kMakerNotice);
  const SIZE noticeSize = TextSize(notice, FormFont(12));
  Label3 =
      MakeLabel(hwnd_, notice, kLabel3,
                {at::kLabel3.left, at::kLabel3.top, noticeSize.cx, noticeSize.cy}, FormFont(12));
  Image1 = MakeControl(hwnd_, WC_STATICW, "", SS_ICON, kImage1, at::kImage1, nullptr);
  ::SendMessageW(Image1, STM_SETICON, reinterpret_cast<WPARAM>(ProgramIcon(32)), 0);
  ::SetWindowPos(Image1, nullptr, at::kImage1.left, at::kImage1.top, at::kImage1.width,
                 at::kImage1.height, SWP_NOZORDER | SWP_NOACTIVATE);

  BitBtn1 = MakeBitBtn(hwnd_, std::string(text::kStartButton), kBitBtn1, at::kBitBtn1, buttonFont);
  BitBtn2 = MakeBitBtn(hwnd_, std::string(text::kStopButton), kBitBtn2, at::kBitBtn2, buttonFont);
  BitBtn3 = MakeBitBtn(hwnd_, std::string(text::kExitButton), kBitBtn3, at::kBitBtn3, buttonFont);
  CheckBox1 =
      MakeControl(hwnd_, WC_BUTTONW, std::string(text::kDeleteOption), WS_TABSTOP | BS_AUTOCHECKBOX,
                  kCheckBox1, at::kCheckBox1, FormFont(12, true));
  BitBtn4 =
      MakeBitBtn(hwnd_, std::string(text::kSettingsButton), kBitBtn4, at::kBitBtn4, buttonFont);
  // The tab order is the order of creation; the frame lies below them all.
  ::SetWindowPos(Bevel1, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  font_ = FormFont(12);
  // Maximising and sizing are not offered.
  HMENU menu = ::GetSystemMenu(hwnd_, FALSE);
  ::DeleteMenu(menu, SC_MAXIMIZE, MF_BYCOMMAND);
  ::DeleteMenu(menu, SC_SIZE, MF_BYCOMMAND);
}

LRESULT TForm1::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED) {
        switch (LOWORD(wParam)) {
          case kBitBtn1:
            BitBtn1Click();
            return 0;
          case kBitBtn2:
            BitBtn2Click();
            return 0;
          case kBitBtn3:
            BitBtn3Click();
            return 0;
          case kBitBtn4:
            BitBtn4Click();
            return 0;
        }
      }
      return 0;
    case WM_DRAWITEM: {
      const auto& item = *reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      const Glyph* glyph = item.hwndItem == BitBtn1   ? glyph1_.get()
                           : item.hwndItem == BitBtn2 ? glyph2_.get()
                           : item.hwndItem == BitBtn3 ? glyph3_.get()
                           : item.hwndItem == BitBtn4 ? glyph4_.get()
                                                      : nullptr;
      if (glyph == nullptr) break;
      DrawBitBtn(item, *glyph);
      return TRUE;
    }
    case WM_CTLCOLORSTATIC: {
      auto dc = reinterpret_cast<HDC>(wParam);
      auto control = reinterpret_cast<HWND>(lParam);
      ::SetTextColor(dc, control == Label1 ? kRed : control == Label2 ? kGreen : kBlack);
      ::SetBkColor(dc, ::GetSysColor(COLOR_BTNFACE));
      ::SetBkMode(dc, TRANSPARENT);
      return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_CLOSE:  // the close box, Alt+F4, the system menu's close
      BitBtn3Click();
      return 0;
    case WM_TIMER:
      if (wParam == kCaptionTimer) {
        ::KillTimer(hwnd_, kCaptionTimer);  // one shot
        CaptionTimerFired();
        return 0;
      }
      break;
    case WM_ACTIVATE:
      if (focus_.OnActivate(hwnd_, wParam)) return 0;
      break;
    case WM_GETFONT:
      return reinterpret_cast<LRESULT>(font_);
  }
  return ::DefWindowProcW(hwnd_, message, wParam, lParam);
}

bool TForm1::CheckBox1Checked() const {
  return ::SendMessageW(CheckBox1, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void TForm1::ShowTitle(const std::string& title) {
  app::SetText(hwnd_, title);
}

void TForm1::ArmCaptionTimer(std::optional<std::chrono::milliseconds> wait) {
  if (wait) {
    ::SetTimer(hwnd_, kCaptionTimer, static_cast<UINT>(wait->count()), nullptr);
  } else {
    ::KillTimer(hwnd_, kCaptionTimer);
  }
}

}  // namespace velm::app
