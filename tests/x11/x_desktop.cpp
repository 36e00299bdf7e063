/*
 * Runs child processes and uses them to bring up an X server and a window manager, then inspects
 * and drives windows over one Xlib connection. Desktop's constructor works in strict order:
 * server, display number, connection, window manager; the destructor undoes it in reverse. Window
 * queries are fresh round trips to the server, so the waiting methods simply repeat them through
 * PumpUntil. That in turn calls Pump, which drains the event queue and keeps the watched title's
 * count, text and time current. Input goes in as XTest events and is synced before the call
 * returns.
 */
#include "tests/x11/x_desktop.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "tests/x11/png_file.h"

extern char** environ;

namespace velm::x11 {
namespace {

using namespace std::chrono_literals;

// Xlib's default handler ends the process on a protocol error such as BadWindow. With this one, a
// query on a vanished window reports failure through its return value, which callers here test.
int IgnoreErrors(Display*, XErrorEvent*) {
  return 0;  // windows come and go while they are looked at
}

}  // namespace

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const std::string& folder, const std::string& logFile, int passFd) {
  // envText owns the strings envp points into, so it must be complete before any pointer is taken:
  // growing the vector could move them.
  std::vector<std::string> envText;
  for (const auto& [name, value] : env) envText.push_back(name + "=" + value);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : envText) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // Close-on-exec applies to this descriptor only; the copies dup2 makes on 1 and 2 stay open in
  // the started program. O_APPEND adds to an existing log instead of overwriting it.
  int log = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::setpgid(0, 0);
    int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    if (log >= 0) {
      ::dup2(log, 1);
      ::dup2(log, 2);
    }
    // dup2 gives a copy without close-on-exec, but dup2(3, 3) changes nothing. A descriptor that
    // is already 3 therefore needs its flag cleared by hand, or exec would close it.
    if (passFd == 3) {
      ::fcntl(3, F_SETFD, 0);
    } else if (passFd >= 0) {
      ::dup2(passFd, 3);
    }
    // After fork the child must leave through _exit, so that it doesn't run the parent's exit
    // handlers or flush its buffers a second time. Wait reports these failures as 126 (folder) and
    // 127 (program not started).
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(126);
    ::execvpe(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  if (log >= 0) ::close(log);
}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    // The process held so far is ended first; overwriting pid_ would leave it running with nobody
    // to reap it.
    End();
    pid_ = other.pid_;
    status_ = other.status_;
    other.pid_ = -1;
  }
  return *this;
}

Child::~Child() {
  End();
}

bool Child::running() {
  // Once status_ is set the process has been reaped and its pid may be reused, so it must not be
  // waited for or signalled again.
  if (pid_ < 0 || status_) return false;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == 0) return true;
  // Signals are stored as 128 plus their number: SIGKILL, 9, becomes 137. Wait relies on this to
  // tell them from exit codes.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return false;
}

std::optional<int> Child::Wait(std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  // The process is checked before the clock, so a limit of zero still notices one that has already
  // ended.
  while (running()) {
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
  if (!status_ || *status_ >= 128) return std::nullopt;
  return status_;
}

void Child::End() {
  if (pid_ < 0) return;
  // running() also reaps, so a process that ended by itself gets no signal here. Calling End twice
  // is harmless because pid_ becomes -1.
  if (running()) {
    ::kill(pid_, SIGTERM);
    auto deadline = Clock::now() + 3s;
    while (running() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    if (running()) {
      ::kill(pid_, SIGKILL);
      int status;
      ::waitpid(pid_, &status, 0);
    }
  }
  pid_ = -1;
}

std::map<std::string, std::string> Environment() {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    // Splits at the first equals sign, so "A=b=c" gives the name "A" and the value "b=c".
    if (eq != nullptr) env[std::string(*e, static_cast<std::size_t>(eq - *e))] = eq + 1;
  }
  return env;
}

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string all = path != nullptr ? path : "/usr/bin:/bin";
  std::size_t p = 0;
  // For "/usr/bin:/bin" (13 characters) p goes 0, 9, 14: two candidates are tried, then 14 > 13
  // ends the loop.
  while (p <= all.size()) {
    std::size_t q = all.find(':', p);
    if (q == std::string::npos) q = all.size();
    std::string candidate = all.substr(p, q - p) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    p = q + 1;
  }
  return false;
}

bool ToolsOnPath(std::initializer_list<const char*> tools) {
  for (const char* tool : tools) {
    if (!OnPath(tool)) {
      std::printf("SKIPPED: %s is not installed (bash scripts/deps.sh installs it)\n", tool);
      return false;
    }
  }
  return true;
}

Desktop::Desktop(const std::string& wmHome, const std::string& logFolder) {
  // Xvfb picks a free display and writes its number to the pipe (-displayfd).
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  server_ = Child(
      {"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"},
      Environment(), "", logFolder + "/xvfb.log", pipeFds[1]);
  ::close(pipeFds[1]);
  // The parent's write end is closed by now, so if Xvfb dies the pipe reaches end of file and the
  // loop stops at once instead of using up the 15 seconds.
  std::string number;
  pollfd pfd{pipeFds[0], POLLIN, 0};
  auto deadline = Clock::now() + 15s;
  // The number may arrive in pieces; only the newline shows it is complete. "12\n" becomes the
  // display name ":12".
  while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
    if (::poll(&pfd, 1, 100) > 0) {
      char buf[32];
      ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(pipeFds[0]);
  if (number.find('\n') == std::string::npos) throw std::runtime_error("Xvfb did not start");
  displayName_ = ":" + number.substr(0, number.find('\n'));
  x_ = XOpenDisplay(displayName_.c_str());
  if (x_ == nullptr) throw std::runtime_error("cannot open " + displayName_);
  // The handler is process-wide, so it applies to every Display this process opens.
  XSetErrorHandler(IgnoreErrors);

  ::mkdir(wmHome.c_str(), 0700);
  std::map<std::string, std::string> env = Environment();
  env["DISPLAY"] = displayName_;
  env["HOME"] = wmHome;
  env["XDG_CONFIG_HOME"] = wmHome + "/.config";
  env["XDG_CACHE_HOME"] = wmHome + "/.cache";
  windowManager_ = Child({"openbox", "--sm-disable"}, env, wmHome, logFolder + "/openbox.log");
  // The window manager is there once it has set its check window on the root.
  Window root = DefaultRootWindow(x_);
  auto wmDeadline = Clock::now() + 15s;
  while (Cardinals(root, "_NET_SUPPORTING_WM_CHECK", "WINDOW").empty()) {
    // Checking the process too makes a crashed window manager fail at once rather than at the
    // deadline.
    if (Clock::now() > wmDeadline || !windowManager_.running()) {
      throw std::runtime_error("openbox did not start (see openbox.log)");
    }
    std::this_thread::sleep_for(20ms);
  }
}

Desktop::~Desktop() {
  // The connection must be closed while the server still runs: Xlib ends the process when a
  // connection breaks, and IgnoreErrors doesn't cover that case.
  windowManager_.End();
  if (x_ != nullptr) XCloseDisplay(x_);
  server_.End();
}

::Atom Desktop::A(const char* name) {
  // False lets the server create a missing atom, so a name can be asked for before any other
  // client has used it.
  return XInternAtom(x_, name, False);
}

// Gives an empty list when the window is gone, the property is missing, or its type or format
// differs; callers can't tell these apart.
std::vector<long> Desktop::Cardinals(Window window, const char* property, const char* type) {
  std::vector<long> out;
  ::Atom actual;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  ::Atom wanted = std::strcmp(type, "WINDOW") == 0     ? XA_WINDOW
                  : std::strcmp(type, "ATOM") == 0     ? XA_ATOM
                  : std::strcmp(type, "CARDINAL") == 0 ? XA_CARDINAL
                                                       : A(type);
  if (XGetWindowProperty(x_, window, A(property), 0, 1 << 16, False, wanted, &actual, &format,
                         &count, &after, &data) == Success &&
      data != nullptr) {
    if (format == 32) {
      // Xlib hands out format 32 items as long, even where long has 64 bits, so reading them as
      // 32-bit integers would go wrong.
      auto* values = reinterpret_cast<long*>(data);
      out.assign(values, values + count);
    }
    XFree(data);
  }
  return out;
}

std::vector<Window> Desktop::Clients() {
  std::vector<Window> out;
  for (long w : Cardinals(DefaultRootWindow(x_), "_NET_CLIENT_LIST", "WINDOW")) {
    out.push_back(static_cast<Window>(w));
  }
  return out;
}

std::string Desktop::Title(Window window) {
  std::string title;
  ::Atom actual;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(x_, window, A("_NET_WM_NAME"), 0, 1 << 16, False, A("UTF8_STRING"),
                         &actual, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    title.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return title;
}

std::vector<std::string> Desktop::Atoms(Window window, const char* property) {
  std::vector<std::string> out;
  for (long a : Cardinals(window, property, "ATOM")) {
    if (char* name = XGetAtomName(x_, static_cast<::Atom>(a))) {
      out.emplace_back(name);
      XFree(name);
    }
  }
  return out;
}

pid_t Desktop::Pid(Window window) {
  auto pid = Cardinals(window, "_NET_WM_PID", "CARDINAL");
  // -1 means the window doesn't carry the property.
  return pid.empty() ? -1 : static_cast<pid_t>(pid[0]);
}

bool Desktop::Viewable(Window window) {
  XWindowAttributes a;
  // IsViewable also requires every ancestor to be mapped, so a mapped window inside an unmapped
  // frame doesn't count.
  return XGetWindowAttributes(x_, window, &a) != 0 && a.map_state == IsViewable;
}

std::optional<Window> Desktop::WaitForWindow(pid_t pid, const std::string& title,
                                             std::chrono::milliseconds limit) {
  std::optional<Window> found;
  PumpUntil(
      [&] {
        for (Window w : Clients()) {
          if (Pid(w) == pid && Title(w) == title && Viewable(w)) {
            found = w;
            return true;
          }
        }
        return false;
      },
      limit);
  return found;
}

bool Desktop::WaitUntilGone(Window window, std::chrono::milliseconds limit) {
  // A minimised or not yet mapped window satisfies this as well, so wait for the window to appear
  // first.
  return PumpUntil([&] { return !Viewable(window); }, limit);
}

bool Desktop::WaitForFocus(Window window, std::chrono::milliseconds limit) {
  return PumpUntil(
      [&] {
        Window focus;
        int revert;
        XGetInputFocus(x_, &focus, &revert);
        // The focus may be in a window inside it.
        for (Window w = focus; w != 0 && w != PointerRoot;) {
          if (w == window) return true;
          Window root, parent, *children = nullptr;
          unsigned int count;
          if (XQueryTree(x_, w, &root, &parent, &children, &count) == 0) return false;
          if (children != nullptr) XFree(children);
          if (w == root) return false;
          w = parent;
        }
        return false;
      },
      limit);
}

Geometry Desktop::ClientGeometry(Window window) {
  XWindowAttributes a{};
  XGetWindowAttributes(x_, window, &a);
  int x = 0, y = 0;
  Window child;
  // The attributes give a position relative to the parent, which is the frame once the window is
  // managed, so the origin is translated to root coordinates.
  XTranslateCoordinates(x_, window, DefaultRootWindow(x_), 0, 0, &x, &y, &child);
  return {x, y, a.width, a.height};
}

Geometry Desktop::FrameGeometry(Window window) {
  Window top = window;
  for (;;) {
    Window root, parent, *children = nullptr;
    unsigned int count;
    if (XQueryTree(x_, top, &root, &parent, &children, &count) == 0) break;
    if (children != nullptr) XFree(children);
    // The window directly below the root is the outermost one. Its a.x and a.y are therefore
    // already screen coordinates.
    if (parent == root || parent == 0) break;
    top = parent;
  }
  XWindowAttributes a{};
  XGetWindowAttributes(x_, top, &a);
  // X leaves the border out of width and height: 800 wide with a border of 1 takes up 802.
  return {a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width};
}

void Desktop::Click(Window window, int x, int y) {
  int rx = 0, ry = 0;
  Window child;
  XTranslateCoordinates(x_, window, DefaultRootWindow(x_), x, y, &rx, &ry, &child);
  // Button events carry no position, so the pointer must move first. The click lands on whatever
  // is on top at that point, even another window.
  XTestFakeMotionEvent(x_, DefaultScreen(x_), rx, ry, CurrentTime);
  XTestFakeButtonEvent(x_, 1, True, CurrentTime);
  XTestFakeButtonEvent(x_, 1, False, CurrentTime);
  XSync(x_, False);
}

void Desktop::Key(const char* keysymName) {
  KeySym sym = XStringToKeysym(keysymName);
  KeyCode code = XKeysymToKeycode(x_, sym);
  if (code == 0) throw std::runtime_error(std::string("no key for ") + keysymName);
  // Index 0 is the key's unshifted symbol. "A" and "a" share a key whose index 0 is "a", so "A"
  // needs Shift and "a" doesn't.
  bool shift = XkbKeycodeToKeysym(x_, code, 0, 0) != sym;
  KeyCode shiftCode = XKeysymToKeycode(x_, XK_Shift_L);
  if (shift) XTestFakeKeyEvent(x_, shiftCode, True, CurrentTime);
  XTestFakeKeyEvent(x_, code, True, CurrentTime);
  XTestFakeKeyEvent(x_, code, False, CurrentTime);
  if (shift) XTestFakeKeyEvent(x_, shiftCode, False, CurrentTime);
  XSync(x_, False);
}

void Desktop::KeyWith(const char* modifierName, const char* keysymName) {
  const KeyCode modifier = XKeysymToKeycode(x_, XStringToKeysym(modifierName));
  if (modifier == 0) throw std::runtime_error(std::string("no key for ") + modifierName);
  XTestFakeKeyEvent(x_, modifier, True, CurrentTime);
  Key(keysymName);
  XTestFakeKeyEvent(x_, modifier, False, CurrentTime);
  XSync(x_, False);
}

void Desktop::Type(const std::string& text) {
  for (char c : text) {
    // Letters and digits are their own keysym names; the characters in the switch have to be
    // spelled out.
    std::string name(1, c);
    switch (c) {
      case '/':
        name = "slash";
        break;
      case '.':
        name = "period";
        break;
      case '-':
        name = "minus";
        break;
      case '_':
        name = "underscore";
        break;
      case ' ':
        name = "space";
        break;
      default:
        break;
    }
    Key(name.c_str());
  }
}

void Desktop::RequestMaximise(Window window) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = A("_NET_WM_STATE");
  e.xclient.format = 32;
  e.xclient.data.l[0] = 1;  // add
  e.xclient.data.l[1] = static_cast<long>(A("_NET_WM_STATE_MAXIMIZED_VERT"));
  e.xclient.data.l[2] = static_cast<long>(A("_NET_WM_STATE_MAXIMIZED_HORZ"));
  e.xclient.data.l[3] = 2;  // asked for by the user
  // Sent to the root with these masks, the message reaches the window manager, which selects for
  // them there; the target is named in xclient.window.
  XSendEvent(x_, DefaultRootWindow(x_), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &e);
  XSync(x_, False);
}

void Desktop::WatchTitle(Window window) {
  watched_ = window;
  // Events are selected before the title is read, so a change in between is still reported. The
  // Pump then clears out older events before the count restarts.
  XSelectInput(x_, window, PropertyChangeMask);
  XSync(x_, False);
  Pump(0ms);
  titleChanges_ = 0;
  watchedTitle_ = Title(window);
  watchedTitleAt_ = Clock::now();
}

// Events other than the watched title's changes are discarded. A wait of zero makes exactly one
// pass without blocking.
void Desktop::Pump(std::chrono::milliseconds wait) {
  auto deadline = Clock::now() + wait;
  const ::Atom name = A("_NET_WM_NAME");
  for (;;) {
    XFlush(x_);
    while (XPending(x_) > 0) {
      XEvent e;
      XNextEvent(x_, &e);
      if (e.type == PropertyNotify && e.xproperty.window == watched_ && e.xproperty.atom == name) {
        ++titleChanges_;
        titleDirty_ = true;
      }
    }
    // Three changes in one batch add 3 to the count but cause a single read, so watchedTitle_
    // holds the latest text and may skip those between.
    if (titleDirty_) {
      titleDirty_ = false;
      watchedTitle_ = Title(watched_);
      watchedTitleAt_ = Clock::now();
    }
    auto now = Clock::now();
    if (now >= deadline) return;
    pollfd pfd{ConnectionNumber(x_), POLLIN, 0};
    // The division truncates, so 0.4 ms left would become 0 and make the loop spin; at least 1 ms
    // is waited.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    ::poll(&pfd, 1, static_cast<int>(std::max<long long>(1, left)));
  }
}

bool Desktop::PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto deadline = Clock::now() + limit;
  for (;;) {
    Pump(0ms);
    // Tested before the deadline, so even a zero limit tries the condition once.
    if (condition()) return true;
    if (Clock::now() >= deadline) return false;
    Pump(3ms);
  }
}

bool Desktop::Screenshot(Window window, const std::string& pngFile) {
  Geometry g = FrameGeometry(window);
  Screen* screen = DefaultScreenOfDisplay(x_);
  // XGetImage fails for an area reaching outside the root, so the frame is clipped: x -10 with
  // width 300 becomes 0 to 290. Pixels come from the root, so overlapping windows show too.
  int x0 = std::max(0, g.x), y0 = std::max(0, g.y);
  int x1 = std::min(WidthOfScreen(screen), g.x + g.width);
  int y1 = std::min(HeightOfScreen(screen), g.y + g.height);
  if (x1 <= x0 || y1 <= y0) return false;
  XImage* image = XGetImage(x_, DefaultRootWindow(x_), x0, y0, static_cast<unsigned>(x1 - x0),
                            static_cast<unsigned>(y1 - y0), AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  const int width = x1 - x0, height = y1 - y0;
  std::vector<std::uint32_t> rgb(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      rgb[static_cast<std::size_t>(y) * width + x] =
          static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF);
    }
  }
  // Frees the pixel data along with the image, so it must follow the copy loop.
  XDestroyImage(image);
  return SavePng(pngFile, width, height, rgb);
}

}  // namespace velm::x11
