// What vellomat_x11_test and the library it preloads into the program
// (hold_shim.cpp) share: a small file both map, through which the test
// holds the program's thread that opens a chosen folder or file, and lets
// it go again. The program is held where the test wants it, at a place of
// the check the test names, however fast the machine.
//
// A slot names one path (absolute, as the system resolves it). The test
// writes the path, then arms the slot; the first open of that path (by its
// folder's descriptor and its name, as the walk and the readers open) takes
// the slot, marks it held, and waits until the test marks it released.
// Every field is read and written with the compiler's atomic builtins.
#pragma once

namespace velm::x11 {

inline constexpr int kHoldSlots = 4;
inline constexpr int kHoldPathBytes = 1024;
// A held thread gives up after this long (the test has gone away).
inline constexpr int kHoldGiveUpSeconds = 600;

enum HoldState : int { kHoldIdle = 0, kHoldArmed = 1, kHoldHeld = 2, kHoldReleased = 3 };

struct HoldSlot {
  int state;
  char path[kHoldPathBytes];
};

struct HoldControl {
  int armed;  // slots armed; the opens look at nothing else while it is 0
  HoldSlot slots[kHoldSlots];
};

// The environment variable that names the file holding a HoldControl.
inline constexpr const char* kHoldControlVariable = "VELM_HOLD_CONTROL";

}  // namespace velm::x11
