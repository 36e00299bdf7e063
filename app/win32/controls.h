// The pieces both Windows windows are made of: child controls placed in
// client pixels, the buttons with a picture (owner-drawn), the window
// object found from its HWND, and a dialog's keyboard focus.
#pragma once

#include <string>

#include "app/form_layout.h"
#include "app/win32/win32_api.h"

namespace velm::app {

// The program's module: its resources and its window classes.
HINSTANCE ProgramInstance();

// The program's icon, 32 x 32 (the resource VELM_ICON), or at another size.
HICON ProgramIcon(int size = 32);

// A child control of parent at the layout's bounds in client pixels, with
// text and font. Every control clips its siblings.
HWND MakeControl(HWND parent, const wchar_t* windowClass, const std::string& text, DWORD style,
                 int id, const layout::Bounds& bounds, HFONT font, DWORD exStyle = 0);

// The place of a child window in its parent's client area.
RECT PlaceInParent(HWND child);

// The outer size of a window of that style whose client area is
// clientWidth x clientHeight.
SIZE OuterSize(DWORD style, DWORD exStyle, int clientWidth, int clientHeight);

// A button's picture: a strip of 32 x 16 in 16 colours holding the image for
// the normal state and, beside it, a grey one for the disabled state. The
// colour of the strip's lower-left pixel is transparent.
class Glyph {
 public:
  explicit Glyph(int resourceId);
  ~Glyph();
  Glyph(const Glyph&) = delete;
  Glyph& operator=(const Glyph&) = delete;

  // Draws the normal or the grey image with its top-left corner at x, y.
  void Draw(HDC dc, int x, int y, bool disabled) const;

 private:
  HIMAGELIST images_ = nullptr;
};

// A push button with a picture left of its caption (`TBitBtn`), drawn by
// its parent on WM_DRAWITEM: the picture and the caption centred together,
// 4 pixels apart, the caption in black (grey when disabled), shifted by a
// pixel while pushed, a focus frame when it has the focus.
HWND MakeBitBtn(HWND parent, const std::string& caption, int id, const layout::Bounds& bounds,
                HFONT font);
void DrawBitBtn(const DRAWITEMSTRUCT& item, const Glyph& glyph);

// The gap between a button's picture and its caption.
inline constexpr int kGlyphSpacing = 4;

// The object of a window made with CreateWindowExW(..., object) as its
// creation parameter: kept with the window from WM_NCCREATE on, until
// WM_NCDESTROY. T has `HWND hwnd_` and `LRESULT Handle(UINT, WPARAM, LPARAM)`.
template <typename T>
LRESULT CALLBACK WindowProcOf(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* object = static_cast<T*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    object->hwnd_ = window;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(object));
  }
  auto* object = reinterpret_cast<T*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  if (object == nullptr) return ::DefWindowProcW(window, message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    object->hwnd_ = nullptr;
    return ::DefWindowProcW(window, message, wParam, lParam);
  }
  return object->Handle(message, wParam, lParam);
}

// Registers a window class of the program (once) with the program's icon,
// the arrow cursor and the colour of buttons as its background.
void RegisterWindowClass(const wchar_t* name, WNDPROC procedure);

// A dialog's keyboard focus in a plain window: the control that had the
// focus is remembered when the window is deactivated and gets it back
// when the window is activated again; at first, the first control in the
// tab order gets it.
class DialogFocus {
 public:
  // For WM_ACTIVATE; true when it was handled.
  bool OnActivate(HWND window, WPARAM wParam);

 private:
  HWND focused_ = nullptr;
};

// Makes the group box forward what its children tell their parent
// (WM_COMMAND, WM_DRAWITEM, WM_CTLCOLOR*) to the group box's own parent, so
// that controls placed in a group box are handled by the dialog.
void ForwardChildNotifications(HWND groupBox);

}  // namespace velm::app
