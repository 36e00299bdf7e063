// The layout of the two windows: where each control lies and how large it
// is, in client pixels of its parent (the window, or the group box a control
// lies in), the same in both toolkits. The texts are in form_texts.h.
#pragma once

namespace velm::layout {

// A control's place and size.
struct Bounds {
  int left, top, width, height;
};

// A control's place, for one sized to its content.
struct Place {
  int left, top;
};

// A window's client area.
struct Size {
  int width, height;
};

// The main window, TForm1: a small window of fixed size.
namespace form1 {
inline constexpr Size kClient{201, 229};
inline constexpr Bounds kBevel1{4, 4, 193, 81};       // the title panel's frame
inline constexpr Bounds kLabel1{8, 8, 137, 25};       // the product name
inline constexpr Bounds kLabel2{8, 36, 105, 17};      // the version
inline constexpr Place kLabel3{8, 64};                // the maker's notice, sized to its text
inline constexpr Bounds kImage1{156, 16, 32, 32};     // the icon
inline constexpr Bounds kBitBtn1{4, 128, 193, 29};    // start
inline constexpr Bounds kBitBtn2{4, 164, 97, 29};     // stop
inline constexpr Bounds kBitBtn3{104, 164, 93, 29};   // exit
inline constexpr Bounds kCheckBox1{4, 200, 185, 25};  // the delete option
inline constexpr Bounds kBitBtn4{4, 92, 193, 29};     // settings
}  // namespace form1

// The settings dialog, TForm2: a frame of fixed size.
namespace form2 {
inline constexpr Size kClient{432, 322};
// The reference folder's group, and in it its box and two buttons.
inline constexpr Bounds kGroupBox1{4, 8, 421, 105};
inline constexpr Bounds kEdit1{8, 28, 373, 20};
inline constexpr Bounds kButton1{388, 28, 27, 25};  // "..."
inline constexpr Bounds kButton3{316, 68, 97, 25};  // "戻す"
// The result file's group, and in it its box and its button.
inline constexpr Bounds kGroupBox2{4, 124, 421, 81};
inline constexpr Bounds kEdit2{8, 28, 373, 20};
inline constexpr Bounds kButton2{388, 28, 27, 25};  // "..."
// The mode's frame, and over it (in the dialog) the two mode buttons.
inline constexpr Bounds kRadioGroup1{4, 216, 421, 49};
inline constexpr Bounds kRadioButton1{16, 236, 113, 17};
inline constexpr Bounds kRadioButton2{164, 236, 113, 17};
inline constexpr Bounds kBitBtn2{160, 288, 129, 25};  // OK
inline constexpr Bounds kBitBtn1{296, 288, 129, 25};  // Cancel
}  // namespace form2

}  // namespace velm::layout
