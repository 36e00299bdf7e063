/*
 * Drives windows from within their own thread: work is queued as messages or run from a thread
 * timer, so it also gets its turn inside modal loops. Posted functions travel as heap pointers to
 * a hidden runner window, which calls and frees them. Each timer tick looks for an open system
 * dialog and hands it to the next queued answer, which can use the dialog helpers here to read,
 * fill in or cancel it. Apart from this, a detached watchdog thread compares the clock with a
 * shared deadline that each test start moves forward.
 */
#include "tests/win32/window_driver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include "app/win32/win32_shell.h"

namespace velm::testing {
namespace {

constexpr UINT kRun = WM_APP + 1;
// The name field of the file dialogs: a combo box or an edit box.
constexpr int kNameCombo = 0x47c;  // cmb13
constexpr int kNameEdit = 0x480;   // edt1

LRESULT CALLBACK RunnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kRun) {
    // The message owns the function, so it must be freed here once it has run. DrainQueue frees
    // those that never get here.
    auto* f = reinterpret_cast<std::function<void()>*>(lParam);
    (*f)();
    delete f;
    return 0;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

HWND Runner() {
  // Created once, on the thread that first calls Post. Windows delivers a window's messages to its
  // creating thread, so that thread must be the one that pumps.
  static HWND runner = [] {
    WNDCLASSW runnerClass{};
    runnerClass.lpfnWndProc = RunnerProc;
    runnerClass.hInstance = ::GetModuleHandleW(nullptr);
    runnerClass.lpszClassName = L"VelmTestRunner";
    ::RegisterClassW(&runnerClass);
    return ::CreateWindowExW(0, L"VelmTestRunner", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             ::GetModuleHandleW(nullptr), nullptr);
  }();
  return runner;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[64] = {};
  ::GetClassNameW(window, name, 64);
  return name;
}

// The answers of the running test.
ModalAnswers*& CurrentAnswers() {
  static ModalAnswers* answers = nullptr;
  return answers;
}

// The first visible system dialog that takes input (a message box or a file
// dialog), for EnumThreadWindows.
BOOL CALLBACK FindSystemDialog(HWND window, LPARAM found) {
  // A dialog that has a modal box of its own open is disabled, so the search passes over it and
  // finds the box on top.
  if (::IsWindowVisible(window) && ::IsWindowEnabled(window) && ClassOf(window) == L"#32770") {
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
  }
  return TRUE;
}

HWND NameField(HWND dialog) {
  for (int id : {kNameCombo, kNameEdit}) {
    HWND field = ::GetDlgItem(dialog, id);
    // GetDlgItem also returns hidden controls, so visibility decides which of the two fields the
    // dialog really uses.
    if (field != nullptr && ::IsWindowVisible(field)) return field;
  }
  return nullptr;
}

}  // namespace

void Post(std::function<void()> f) {
  ::PostMessageW(Runner(), kRun, 0, reinterpret_cast<LPARAM>(new std::function<void()>(f)));
}

void PostClick(HWND button) {
  ::PostMessageW(button, BM_CLICK, 0, 0);
}

bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the time, so one that already holds gives true even with a zero
  // limit. A handler that runs its own modal loop can hold this one past the limit.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      // A quit message left by the code under test is dropped, so that it does not end the wait.
      if (message.message == WM_QUIT) continue;
      ::TranslateMessage(&message);
      ::DispatchMessageW(&message);
    }
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
  return true;
}

void DrainQueue() {
  MSG message;
  while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    // The function is freed without being called; otherwise it would leak, as the message held its
    // only pointer.
    if (message.message == kRun) delete reinterpret_cast<std::function<void()>*>(message.lParam);
  }
}

Box ReadBox(HWND box) {
  Box read;
  read.title = app::TextOf(box);
  read.owner = ::GetWindow(box, GW_OWNER);
  for (HWND child = ::GetWindow(box, GW_CHILD); child != nullptr;
       child = ::GetWindow(child, GW_HWNDNEXT)) {
    if (ClassOf(child) != L"Static" || !::IsWindowVisible(child)) continue;
    // The type is a number in the low style bits, so the other bits must be masked off before
    // comparing. If several text controls have text, the last one is kept.
    if ((::GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
      read.icon = reinterpret_cast<HICON>(::SendMessageW(child, STM_GETICON, 0, 0));
    } else if (std::string text = app::TextOf(child); !text.empty()) {
      read.text = text;
    }
  }
  return read;
}

ModalAnswers::ModalAnswers() {
  // One object at a time: a second would take over the ticks, and the end of either clears the
  // pointer.
  CurrentAnswers() = this;
  timer_ = ::SetTimer(nullptr, 0, 10, Tick);
}

ModalAnswers::~ModalAnswers() {
  ::KillTimer(nullptr, timer_);
  // KillTimer leaves a tick already in the queue, so Tick must be able to find null here.
  CurrentAnswers() = nullptr;
}

void ModalAnswers::AddBox(Box* shown, bool* ownerEnabled) {
  // Only the pointers are captured: both targets must outlive the answer, which runs on a later
  // tick.
  Add([shown, ownerEnabled](HWND box) {
    *shown = ReadBox(box);
    if (ownerEnabled != nullptr) {
      *ownerEnabled = shown->owner != nullptr && ::IsWindowEnabled(shown->owner);
    }
    ::PostMessageW(box, WM_COMMAND, IDOK, 0);
  });
}

void CALLBACK ModalAnswers::Tick(HWND, UINT, UINT_PTR, DWORD) {
  if (ModalAnswers* answers = CurrentAnswers()) answers->OnTick();
}

void ModalAnswers::OnTick() {
  // An answer may run a message loop in which the timer fires again; such a tick must not start a
  // second answer.
  if (inTick_) return;
  inTick_ = true;
  HWND found = nullptr;
  ::EnumThreadWindows(::GetCurrentThreadId(), FindSystemDialog, reinterpret_cast<LPARAM>(&found));
  // The closing command is often only posted, so the dialog can still be there on the next tick.
  // Without this test it would use up a second answer.
  if (found != nullptr && !(found == answered_ && ::IsWindow(answered_))) {
    answered_ = found;
    if (answers_.empty()) {
      Box box = ReadBox(found);
      unexpected_.push_back("[" + box.title + "] " + box.text);
      ::PostMessageW(found, WM_COMMAND, IDCANCEL, 0);
    } else {
      // Taken off the queue before it runs, so the answer may itself call Add.
      Answer answer = std::move(answers_.front());
      answers_.pop_front();
      answer(found);
    }
  }
  inTick_ = false;
}

std::string DialogName(HWND dialog) {
  HWND field = NameField(dialog);
  return field != nullptr ? app::TextOf(field) : "(no name field)";
}

std::string DialogFolder(HWND dialog) {
  // Zeroed, so a dialog that does not fill it gives an empty string.
  wchar_t folder[MAX_PATH * 4] = {};
  ::SendMessageW(dialog, CDM_GETFOLDERPATH, MAX_PATH * 4, reinterpret_cast<LPARAM>(folder));
  return app::Narrow(folder);
}

void TypeNameAndConfirm(HWND dialog, const std::string& text) {
  HWND field = NameField(dialog);
  // On failure this returns from this function only; the caller goes on and the dialog stays open.
  ASSERT_NE(field, nullptr) << "the dialog has no name field";
  app::SetText(field, text);
  ::SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(::GetDlgItem(dialog, IDOK)));
}

bool OpenListedFolder(HWND dialog, const std::string& name) {
  HWND view = ::FindWindowExW(dialog, nullptr, L"SHELLDLL_DefView", nullptr);
  HWND list = view != nullptr ? ::FindWindowExW(view, nullptr, WC_LISTVIEWW, nullptr) : nullptr;
  if (list == nullptr) return false;
  const std::wstring wide = app::Wide(name);
  LVFINDINFOW find{};
  find.flags = LVFI_STRING;
  find.psz = wide.c_str();
  // A start of -1 searches from the first item; the result is -1 when nothing matches.
  const int item = static_cast<int>(::SendMessageW(list, LVM_FINDITEMW, static_cast<WPARAM>(-1),
                                                   reinterpret_cast<LPARAM>(&find)));
  if (item < 0) return false;
  LVITEMW state{};
  state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  state.state = LVIS_SELECTED | LVIS_FOCUSED;
  ::SendMessageW(list, LVM_SETITEMSTATE, item, reinterpret_cast<LPARAM>(&state));
  RECT place{};
  // The message reads from left which part of the item to measure, then overwrites it with the
  // rectangle.
  place.left = LVIR_LABEL;
  ::SendMessageW(list, LVM_GETITEMRECT, item, reinterpret_cast<LPARAM>(&place));
  // The middle of the label: left 10 and right 50 give x = 30.
  const LPARAM point = MAKELPARAM((place.left + place.right) / 2, (place.top + place.bottom) / 2);
  ::SendMessageW(list, WM_LBUTTONDBLCLK, MK_LBUTTON, point);
  ::SendMessageW(list, WM_LBUTTONUP, 0, point);
  return true;
}

void CancelDialog(HWND dialog) {
  ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                 reinterpret_cast<LPARAM>(::GetDlgItem(dialog, IDCANCEL)));
}

namespace {

// In steady_clock ticks; atomic because the test thread writes it while the watchdog reads it.
std::atomic<long long> gDeadline{0};
std::mutex gNameMutex;
std::string gTestName;

class WatchdogListener final : public ::testing::EmptyTestEventListener {
 public:
  explicit WatchdogListener(std::chrono::seconds perTest) : perTest_(perTest) {}
  void OnTestStart(const ::testing::TestInfo& test) override {
    {
      std::lock_guard lock(gNameMutex);
      gTestName = std::string(test.test_suite_name()) + "." + test.name();
    }
    gDeadline = (std::chrono::steady_clock::now() + perTest_).time_since_epoch().count();
  }

 private:
  std::chrono::seconds perTest_;
};

}  // namespace

void StartWatchdog(std::chrono::seconds perTest) {
  ::testing::UnitTest::GetInstance()->listeners().Append(new WatchdogListener(perTest));
  // Must be set before the thread starts: with the initial 0 the watchdog would fire at its first
  // look.
  gDeadline = (std::chrono::steady_clock::now() + perTest).time_since_epoch().count();
  std::thread([] {
    for (;;) {
      // The deadline is looked at five times a second, so a hung test can overrun by about 200 ms.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (std::chrono::steady_clock::now().time_since_epoch().count() > gDeadline) {
        std::lock_guard lock(gNameMutex);
        std::fprintf(stderr, "\nwatchdog: %s did not end in time; the test program ends here\n",
                     gTestName.c_str());
        // TerminateProcess skips the usual exit work, so the message is flushed first.
        std::fflush(stderr);
        ::TerminateProcess(::GetCurrentProcess(), 3);
      }
    }
  }).detach();
}

}  // namespace velm::testing
