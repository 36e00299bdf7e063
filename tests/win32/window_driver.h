// Driving the Windows program's real windows from inside the test process,
// as a user would: clicks posted to the event queue (BM_CLICK) so that a
// running check's polls take them, actions run inside the modal loops of the
// program's own windows, and the system's modal windows (message boxes,
// file dialogs) found with EnumThreadWindows and answered from a thread
// timer, which fires inside every modal loop. A watchdog ends the process
// when a test hangs.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/win32/win32_api.h"

namespace velm::testing {

// Runs f when the event queue is next handled (by whatever loop runs then).
void Post(std::function<void()> f);

// A click that waits in the event queue, as a real one would.
void PostClick(HWND button);

// Handles messages until condition holds or limit passes; true when it held.
bool PumpUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(10));

// Removes whatever waits in the event queue (a WM_QUIT included) unhandled.
void DrainQueue();

// A message box as the user sees it.
struct Box {
  std::string title;
  std::string text;
  HICON icon = nullptr;  // the icon it shows; none for a box without one
  HWND owner = nullptr;
};
Box ReadBox(HWND box);

// The system's modal windows (class "#32770": message boxes and file
// dialogs) as they appear, each answered by the next answer. A window that
// appears when no answer waits is recorded and cancelled, so that the test
// goes on and fails.
class ModalAnswers {
 public:
  using Answer = std::function<void(HWND window)>;

  ModalAnswers();
  ~ModalAnswers();
  ModalAnswers(const ModalAnswers&) = delete;
  ModalAnswers& operator=(const ModalAnswers&) = delete;

  void Add(Answer answer) { answers_.push_back(std::move(answer)); }
  // A box answered with OK after it was read into *shown; with enabled,
  // whether the box's owner took input while it was shown.
  void AddBox(Box* shown, bool* ownerEnabled = nullptr);
  bool AllUsed() const { return answers_.empty(); }
  const std::vector<std::string>& unexpected() const { return unexpected_; }

 private:
  static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD);
  void OnTick();

  UINT_PTR timer_ = 0;
  std::deque<Answer> answers_;
  std::vector<std::string> unexpected_;
  HWND answered_ = nullptr;
  bool inTick_ = false;
};

// The file-open or file-save dialog: its name field, and what the user
// does in it.
std::string DialogName(HWND dialog);
std::string DialogFolder(HWND dialog);
// Types text into the name field and presses the open (save) button.
void TypeNameAndConfirm(HWND dialog, const std::string& text);
// Opens a folder shown in the dialog's list, as a double click on it does.
// False when no item of that name is listed.
bool OpenListedFolder(HWND dialog, const std::string& name);
void CancelDialog(HWND dialog);

// Ends the process when the running test has not ended within its time.
void StartWatchdog(std::chrono::seconds perTest);

}  // namespace velm::testing
