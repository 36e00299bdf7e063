// A private X desktop for driving the real desktop program: an X server
// (Xvfb) with a window manager (openbox), both started here and ended with
// the object; the program's windows found as the window manager lists them;
// synthetic input through XTest; what the window system saw of a window's
// title through its property events; screenshots of windows.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velm::x11 {

using Clock = std::chrono::steady_clock;

// A child process started with its own environment and folder.
class Child {
 public:
  Child() = default;
  // Standard output and error go to logFile; passFd, when given, reaches
  // the child as its file descriptor 3.
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
        const std::string& folder, const std::string& logFile, int passFd = -1);
  Child(Child&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
  Child& operator=(Child&& other) noexcept;
  ~Child();

  pid_t pid() const { return pid_; }
  bool running();
  // Waits up to limit for the end; the exit status, or nothing (still running,
  // or ended by a signal).
  std::optional<int> Wait(std::chrono::milliseconds limit);
  // Ends it: SIGTERM, then SIGKILL when it has not ended after a while.
  void End();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The environment of this process, as a map.
std::map<std::string, std::string> Environment();

// True when the program can be found in PATH.
bool OnPath(const std::string& program);

// False, with a line saying which is missing ("SKIPPED: …", for the test
// program to end with 77), when one of tools cannot be found in PATH.
bool ToolsOnPath(std::initializer_list<const char*> tools);

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

class Desktop {
 public:
  // Starts Xvfb on a free display and openbox on it, with HOME in wmHome.
  // Throws std::runtime_error when either does not come up.
  explicit Desktop(const std::string& wmHome, const std::string& logFolder);
  ~Desktop();
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;

  const std::string& display() const { return displayName_; }
  Display* x() const { return x_; }

  // The managed windows (the window manager's client list).
  std::vector<Window> Clients();
  // A managed, viewable window of process pid with that title, waited for up
  // to limit.
  std::optional<Window> WaitForWindow(pid_t pid, const std::string& title,
                                      std::chrono::milliseconds limit);
  // Waits up to limit until window is no longer viewable (or gone).
  bool WaitUntilGone(Window window, std::chrono::milliseconds limit);
  // Waits up to limit until the keyboard focus is in window.
  bool WaitForFocus(Window window, std::chrono::milliseconds limit);
  bool Viewable(Window window);

  std::string Title(Window window);  // _NET_WM_NAME
  std::vector<std::string> Atoms(Window window, const char* property);
  std::vector<long> Cardinals(Window window, const char* property, const char* type);
  pid_t Pid(Window window);
  Geometry ClientGeometry(Window window);  // the window itself, on the screen
  Geometry FrameGeometry(Window window);   // with the window manager's frame

  // Input: a left click at a point of the window (its own coordinates);
  // a key by its keysym name; text typed key by key.
  void Click(Window window, int x, int y);
  void Key(const char* keysymName);
  // A key pressed while a modifier (by its keysym name: "Control_L") is held.
  void KeyWith(const char* modifierName, const char* keysymName);
  void Type(const std::string& text);

  // Asks the window manager to maximise window, as its maximise button would.
  void RequestMaximise(Window window);

  // Title changes of window: every PropertyNotify of _NET_WM_NAME from now on.
  void WatchTitle(Window window);
  // Handles the pending events for up to wait; counts title changes.
  void Pump(std::chrono::milliseconds wait);
  // Pumps until condition holds or limit passes; true when it held.
  bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);
  int titleChanges() const { return titleChanges_; }
  // The watched title as last read, and when it was read.
  const std::string& watchedTitle() const { return watchedTitle_; }
  Clock::time_point watchedTitleAt() const { return watchedTitleAt_; }

  // Saves the window with its frame as PNG. False when it cannot.
  bool Screenshot(Window window, const std::string& pngFile);

 private:
  ::Atom A(const char* name);

  Child server_, windowManager_;
  std::string displayName_;
  Display* x_ = nullptr;
  Window watched_ = 0;
  int titleChanges_ = 0;
  bool titleDirty_ = false;
  std::string watchedTitle_;
  Clock::time_point watchedTitleAt_{};
};

}  // namespace velm::x11
