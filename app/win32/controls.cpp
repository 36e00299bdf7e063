#include "app/win32/controls.h"

#include "app/win32/resource_ids.h"
#include "app/win32/win32_shell.h"

namespace velm::app {

HINSTANCE ProgramInstance() {
  return ::GetModuleHandleW(nullptr);
}

// LR_SHARED leaves the icon to the system, so callers must not destroy the handle.
HICON ProgramIcon(int size) {
  return static_cast<HICON>(::LoadImageW(ProgramInstance(), MAKEINTRESOURCEW(VELM_ICON), IMAGE_ICON,
                                         size, size, LR_SHARED));
}

HWND MakeControl(HWND parent, const wchar_t* windowClass, const std::string& text, DWORD style,
                 int id, const layout::Bounds& bounds, HFONT font, DWORD exStyle) {
  HWND control = ::CreateWindowExW(
      exStyle, windowClass, Wide(text).c_str(), WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | style,
      bounds.left, bounds.top, bounds.width, bounds.height, parent,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ProgramInstance(), nullptr);
  if (control != nullptr && font != nullptr) {
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  }
  return control;
}

RECT PlaceInParent(HWND child) {
  RECT place{};
  ::GetWindowRect(child, &place);
  ::MapWindowPoints(HWND_DESKTOP, ::GetParent(child), reinterpret_cast<POINT*>(&place), 2);
  return place;
}

// The adjusted rectangle starts left of and above zero, so the size is a difference: with 3-pixel
// side borders a client width of 432 gives -3 to 435, which is 438.
SIZE OuterSize(DWORD style, DWORD exStyle, int clientWidth, int clientHeight) {
  RECT outer{0, 0, clientWidth, clientHeight};
  ::AdjustWindowRectEx(&outer, style, FALSE, exStyle);
  return {outer.right - outer.left, outer.bottom - outer.top};
}

Glyph::Glyph(int resourceId) {
  auto strip = static_cast<HBITMAP>(::LoadImageW(ProgramInstance(), MAKEINTRESOURCEW(resourceId),
                                                 IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  // Without the bitmap images_ stays null and Draw paints nothing; the button still shows its
  // caption.
  if (strip == nullptr) return;
  HDC dc = ::CreateCompatibleDC(nullptr);
  HGDIOBJ before = ::SelectObject(dc, strip);
  // Row 15 is the bottom one of a strip 16 high. The strip is taken out of the DC before the image
  // list uses it, since a bitmap selected into a DC cannot be added.
  const COLORREF transparent = ::GetPixel(dc, 0, 15);
  ::SelectObject(dc, before);
  ::DeleteDC(dc);
  // The strip, 32 wide, is cut into two images: index 0 normal, index 1 grey, as Draw picks them.
  // The list keeps its own copy, so the strip can be deleted.
  images_ = ::ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, 2, 0);
  if (images_ != nullptr) ::ImageList_AddMasked(images_, strip, transparent);
  ::DeleteObject(strip);
}

Glyph::~Glyph() {
  if (images_ != nullptr) ::ImageList_Destroy(images_);
}

void Glyph::Draw(HDC dc, int x, int y, bool disabled) const {
  if (images_ != nullptr) ::ImageList_Draw(images_, disabled ? 1 : 0, dc, x, y, ILD_TRANSPARENT);
}

HWND MakeBitBtn(HWND parent, const std::string& caption, int id, const layout::Bounds& bounds,
                HFONT font) {
  return MakeControl(parent, WC_BUTTONW, caption, WS_TABSTOP | BS_OWNERDRAW, id, bounds, font);
}

void DrawBitBtn(const DRAWITEMSTRUCT& item, const Glyph& glyph) {
  HDC dc = item.hDC;
  RECT face = item.rcItem;
  const bool pushed = (item.itemState & ODS_SELECTED) != 0;
  const bool disabled = (item.itemState & ODS_DISABLED) != 0;
  ::DrawFrameControl(dc, &face, DFC_BUTTON, DFCS_BUTTONPUSH | (pushed ? DFCS_PUSHED : 0));

  const std::wstring caption = Wide(TextOf(item.hwndItem));
  auto font = reinterpret_cast<HFONT>(::SendMessageW(item.hwndItem, WM_GETFONT, 0, 0));
  HGDIOBJ before = ::SelectObject(dc, font != nullptr ? font : ::GetStockObject(DEFAULT_GUI_FONT));
  SIZE text{};
  ::GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &text);
  const int shift = pushed ? 1 : 0;
  // For a button 129 wide and a caption 40 wide, this is 16 + 4 + 40 = 60; the picture starts at
  // (129 - 60) / 2 = 34 and the caption at 54, each one more while pushed.
  const int width = 16 + (caption.empty() ? 0 : kGlyphSpacing + text.cx);
  const int left = item.rcItem.left + (item.rcItem.right - item.rcItem.left - width) / 2 + shift;
  const int middle = (item.rcItem.top + item.rcItem.bottom) / 2 + shift;
  glyph.Draw(dc, left, middle - 8, disabled);
  if (!caption.empty()) {
    ::SetBkMode(dc, TRANSPARENT);
    const int x = left + 16 + kGlyphSpacing, y = middle - text.cy / 2;
    // A light copy one pixel down and right beneath the shadow-coloured text makes the caption
    // look engraved.
    if (disabled) {
      ::SetTextColor(dc, ::GetSysColor(COLOR_BTNHIGHLIGHT));
      ::TextOutW(dc, x + 1, y + 1, caption.c_str(), static_cast<int>(caption.size()));
      ::SetTextColor(dc, ::GetSysColor(COLOR_BTNSHADOW));
    } else {
      ::SetTextColor(dc, RGB(0, 0, 0));
    }
    ::TextOutW(dc, x, y, caption.c_str(), static_cast<int>(caption.size()));
  }
  ::SelectObject(dc, before);
  if ((item.itemState & ODS_FOCUS) != 0) {
    RECT focus = item.rcItem;
    ::InflateRect(&focus, -4, -4);
    ::DrawFocusRect(dc, &focus);
  }
}

void RegisterWindowClass(const wchar_t* name, WNDPROC procedure) {
  WNDCLASSEXW known{};
  known.cbSize = sizeof known;
  // A later call with the same name changes nothing: the first procedure stays in force.
  if (::GetClassInfoExW(ProgramInstance(), name, &known)) return;
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = ProgramInstance();
  windowClass.hIcon = ProgramIcon(32);
  windowClass.hIconSm = ProgramIcon(::GetSystemMetrics(SM_CXSMICON));
  windowClass.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  // Win32 takes a system colour plus one in place of a brush handle.
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = name;
  ::RegisterClassExW(&windowClass);
}

// Deactivation only records the focus and returns false, so the caller still passes the message on
// to default handling.
bool DialogFocus::OnActivate(HWND window, WPARAM wParam) {
  if (LOWORD(wParam) == WA_INACTIVE) {
    HWND focus = ::GetFocus();
    if (focus != nullptr && ::IsChild(window, focus)) focused_ = focus;
    return false;
  }
  // The remembered control may have been destroyed since, or its handle reused by another window,
  // hence both checks before it gets the focus.
  HWND next = focused_ != nullptr && ::IsWindow(focused_) && ::IsChild(window, focused_)
                  ? focused_
                  : ::GetNextDlgTabItem(window, nullptr, FALSE);
  if (next == nullptr) return false;
  ::SetFocus(next);
  return true;
}

namespace {

LRESULT CALLBACK ForwardingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                DWORD_PTR) {
  switch (message) {
    case WM_COMMAND:
    case WM_DRAWITEM:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      // The parameters go on unchanged, so the dialog sees the control's own identifier and
      // handle. Its result goes back too: for the colour messages that is the brush to paint with.
      return ::SendMessageW(::GetParent(window), message, wParam, lParam);
    case WM_NCDESTROY:
      ::RemoveWindowSubclass(window, ForwardingProc, 0);
      break;
  }
  return ::DefSubclassProc(window, message, wParam, lParam);
}

}  // namespace

void ForwardChildNotifications(HWND groupBox) {
  ::SetWindowSubclass(groupBox, ForwardingProc, 0, 0);
}

}  // namespace velm::app
