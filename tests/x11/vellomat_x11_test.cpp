// The real desktop program on a real X server with a real window manager:
// Xvfb and openbox, started and ended here. The program is driven with
// synthetic input (XTest) as a user would drive it, and judged by what the
// window system saw: its windows, their hints, the title changes it was sent
// (a property spy on the main window), and the result files it wrote.
//
//   vellomat_x11_test VELLOMAT_BINARY [FILES]
//
// FILES is the number of files of the large tree (default 200,000). Exits
// with 77 (skipped) when Xvfb or openbox is not installed.
//
// The stops during a check are clicked while the program is held where the
// test wants it: a library preloaded into the program (hold_shim.cpp) holds
// the open of a chosen folder of the large tree (the walk) or of a chosen
// file (the matching) until the test lets it go, after the click. However
// fast the machine, the check is still in that step when the stop comes.
#include <X11/Xutil.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "front/caption_throttle.h"
#include "tests/test_files.h"
#include "tests/x11/hold_control.h"
#include "tests/x11/x_desktop.h"

#ifndef VELM_HOLD_SHIM
#error "VELM_HOLD_SHIM names the library preloaded into the program (tests/x11/CMakeLists.txt)"
#endif

namespace {

using velm::testing::WriteFile;
using velm::testing::ReadFile;

using namespace std::chrono_literals;
using velm::x11::Child;
using velm::x11::Clock;
using velm::x11::Desktop;
namespace fs = std::filesystem;

// The program's own texts that the test looks for.
const std::string kIdle = "Vellomat";
const std::string kSettingsCaption = "各種設定";
const std::string kChooserTitle = "検索対象にするフォルダを教えて下さい。";
const std::string kCompletionTitle = "終了";
const std::string kFolderPhase = "検索フォルダ(", kFilePhase = "検索ファイル(";
const std::string kMatching = "チェック中";

// Where the controls are, in the windows' own coordinates (their middles).
struct Point {
  int x, y;
};
constexpr Point kSettingsButton{100, 106}, kStartButton{100, 142}, kStopButton{52, 178},
    kExitButton{150, 178}, kDialogCancel{360, 300};

int passed = 0, failed = 0;

bool Check(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "PASS" : "FAIL", what.c_str());
  std::fflush(stdout);
  (ok ? passed : failed) += 1;
  return ok;
}

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// The lines of a result file, as a set (the order is not what is tested here).
std::set<std::string> ResultLines(const std::string& path) {
  std::set<std::string> lines;
  std::istringstream in(ReadFile(path).value_or(""));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.insert(line);
  }
  return lines;
}

// The files of the large tree that the matching is held at: a group of one
// size, too many to be read on the check's own thread (which would hold the
// window with it), of a size in the middle of the others (its group is
// neither the first nor the last the matching visits).
constexpr int kHeldGroupFiles = 80;
constexpr std::size_t kHeldGroupSize = 766;

struct LargeTree {
  std::string lastFolder;  // the folder made last, two levels down
  std::string heldFile;    // one of the held group's files
};

void WriteBytes(const std::string& path, const char* bytes, std::size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0 || ::write(fd, bytes, size) != static_cast<ssize_t>(size)) {
    throw std::runtime_error("cannot write " + path);
  }
  ::close(fd);
}

// A tree of files with image names in two levels of folders; one file in ten
// is a copy of an earlier one. Beside them, in the folder "held", the group
// of kHeldGroupFiles files of kHeldGroupSize bytes, no two alike. Written
// with plain system calls: it is large.
LargeTree MakeLargeTree(const std::string& root, int files, int folders) {
  std::mt19937 random(3);
  std::vector<std::string> dirs;
  fs::create_directories(root);
  for (int i = 0; i < folders; ++i) {
    std::string d = root + "/d" + std::to_string(i / 100);
    ::mkdir(d.c_str(), 0755);
    d += "/e" + std::to_string(i % 100);
    ::mkdir(d.c_str(), 0755);
    dirs.push_back(d);
  }
  char bytes[2048];
  for (char& b : bytes) b = static_cast<char>(random());
  for (int i = 0; i < files; ++i) {
    int content = i % 10 == 9 ? std::max(0, i - 1 - static_cast<int>(random() % 50)) : i;
    std::memcpy(bytes, &content, sizeof content);
    std::size_t size = 16 + static_cast<std::size_t>(content) % 1500;
    std::string path = dirs[random() % dirs.size()] + "/f" + std::to_string(i) + ".jpg";
    WriteBytes(path, bytes, size);
  }
  LargeTree tree{dirs.back(), ""};
  const std::string held = root + "/held";
  ::mkdir(held.c_str(), 0755);
  for (int i = 0; i < kHeldGroupFiles; ++i) {
    for (char& b : bytes) b = static_cast<char>(random());
    std::string path = held + "/h" + std::to_string(i) + ".jpg";
    WriteBytes(path, bytes, kHeldGroupSize);
    if (i == 0) tree.heldFile = path;
  }
  return tree;
}

// The test's side of the holds (hold_control.h): a file mapped here and in
// the program. Each slot is used once.
class Holds {
 public:
  explicit Holds(const std::string& file) : file_(file) {
    int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, sizeof(velm::x11::HoldControl)) != 0) {
      throw std::runtime_error("cannot make " + file);
    }
    void* at = ::mmap(nullptr, sizeof(velm::x11::HoldControl), PROT_READ | PROT_WRITE,
                      MAP_SHARED, fd, 0);
    ::close(fd);
    if (at == MAP_FAILED) throw std::runtime_error("cannot map " + file);
    control_ = static_cast<velm::x11::HoldControl*>(at);
  }
  ~Holds() {
    // Whatever is still held goes on.
    for (velm::x11::HoldSlot& slot : control_->slots) {
      if (__atomic_load_n(&slot.state, __ATOMIC_ACQUIRE) != velm::x11::kHoldIdle) {
        __atomic_store_n(&slot.state, velm::x11::kHoldReleased, __ATOMIC_RELEASE);
      }
    }
    ::munmap(control_, sizeof(velm::x11::HoldControl));
  }
  Holds(const Holds&) = delete;
  Holds& operator=(const Holds&) = delete;

  const std::string& file() const { return file_; }

  // Holds the first open of path (absolute, links resolved) from now on;
  // the hold's number.
  int Arm(const std::string& path) {
    if (next_ == velm::x11::kHoldSlots || path.size() >= velm::x11::kHoldPathBytes) {
      throw std::runtime_error("no hold for " + path);
    }
    velm::x11::HoldSlot& slot = control_->slots[next_];
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    __atomic_store_n(&slot.state, velm::x11::kHoldArmed, __ATOMIC_RELEASE);
    __atomic_store_n(&control_->armed, 1, __ATOMIC_RELEASE);
    return next_++;
  }
  bool Held(int hold) const {
    return __atomic_load_n(&control_->slots[hold].state, __ATOMIC_ACQUIRE) ==
           velm::x11::kHoldHeld;
  }
  void Release(int hold) {
    __atomic_store_n(&control_->slots[hold].state, velm::x11::kHoldReleased, __ATOMIC_RELEASE);
  }

 private:
  std::string file_;
  velm::x11::HoldControl* control_ = nullptr;
  int next_ = 0;
};

struct Folders {
  std::string top, home, runtime, start, small, large, logs, wm;
};

class Session {
 public:
  Session(Desktop& desktop, const Folders& f, const std::string& binary, Holds& holds)
      : desktop_(desktop), holds_(holds), result_(f.home + "/Vellom.ssl") {
    std::map<std::string, std::string> env = velm::x11::Environment();
    for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE",
                             "QT_QPA_PLATFORMTHEME", "SESSION_MANAGER"}) {
      env.erase(name);
    }
    // The holds' library, loaded first (in a sanitized build before the
    // sanitizer's runtime, which then must not insist on coming first).
    std::string preload = VELM_HOLD_SHIM;
    if (!env["LD_PRELOAD"].empty()) preload += ":" + env["LD_PRELOAD"];
    env["LD_PRELOAD"] = preload;
    env[velm::x11::kHoldControlVariable] = holds.file();
    std::string& asan = env["ASAN_OPTIONS"];
    asan += asan.empty() ? "verify_asan_link_order=0" : ":verify_asan_link_order=0";
    env["DISPLAY"] = desktop.display();
    env["HOME"] = f.home;
    env["XDG_CONFIG_HOME"] = f.home + "/.config";
    env["XDG_CACHE_HOME"] = f.home + "/.cache";
    env["XDG_RUNTIME_DIR"] = f.runtime;
    program_ = Child({binary}, env, f.start, f.logs + "/vellomat.log");
  }

  Child& program() { return program_; }
  const std::string& result() const { return result_; }
  Window main() const { return main_; }

  bool WaitForMainWindow() {
    auto w = desktop_.WaitForWindow(program_.pid(), kIdle, 30s);
    if (!w) return false;
    main_ = *w;
    desktop_.WatchTitle(main_);
    return true;
  }

  void Click(Point p) { desktop_.Click(main_, p.x, p.y); }

  // Opens the folder chooser with the start button; folder empty: confirms
  // at once, else types the folder into the name field. True once the
  // chooser has closed; closedAt is when that was seen.
  bool ChooseFolder(const std::string& folder, Clock::time_point& closedAt) {
    // A click that reaches the window while it still comes back from a
    // dialog just closed is lost (on a busy machine the dialog is gone from
    // the screen a while before): clicked again while no chooser shows.
    std::optional<Window> chooser;
    for (int attempt = 0; attempt < 3 && !chooser; ++attempt) {
      Click(kStartButton);
      chooser = desktop_.WaitForWindow(program_.pid(), kChooserTitle, 4s);
    }
    if (!chooser || !desktop_.WaitForFocus(*chooser, 5s)) return false;
    if (!folder.empty()) desktop_.Type(folder);
    // A completion list opened by the typing takes the first Return; on a
    // busy machine the chooser may take a while to go after the last.
    for (int attempt = 0; attempt < 3; ++attempt) {
      desktop_.Key("Return");
      if (desktop_.WaitUntilGone(*chooser, attempt < 2 ? 700ms : 20000ms)) {
        closedAt = Clock::now();
        return true;
      }
    }
    return false;
  }

  // Waits for the completion message; closes it with Return. The time it
  // was seen mapped.
  std::optional<Clock::time_point> WaitForCompletion(std::chrono::milliseconds limit) {
    auto message = desktop_.WaitForWindow(program_.pid(), kCompletionTitle, limit);
    if (!message) return std::nullopt;
    Clock::time_point seen = Clock::now();
    if (desktop_.WaitForFocus(*message, 5s)) desktop_.Key("Return");
    desktop_.WaitUntilGone(*message, 5s);
    return seen;
  }

  // A check of folder to its completion message; the message's map time
  // after the chooser closed.
  std::optional<double> CompleteCheck(const std::string& folder, std::chrono::milliseconds limit) {
    Clock::time_point closed;
    if (!ChooseFolder(folder, closed)) return std::nullopt;
    auto seen = WaitForCompletion(limit);
    if (!seen) return std::nullopt;
    return Ms(*seen - closed);
  }

  // Starts a check of the folder the chooser offers with a hold armed at
  // each of holdAt (absolute paths the check opens, in the order it comes
  // to them). The program is let go from each hold but the last once the
  // caption's interval has passed while it was held (so that the first
  // caption after it is shown at once); at the last, once the title
  // satisfies phase, the stop button is clicked and the program let go.
  // Returns how long the stop took to show as the idle title. No completion
  // message may follow.
  std::optional<double> StopDuring(const std::function<bool(const std::string&)>& phase,
                                   const std::string& what,
                                   const std::vector<std::string>& holdAt) {
    std::vector<int> holds;
    for (const std::string& path : holdAt) holds.push_back(holds_.Arm(path));
    Clock::time_point closed;
    if (!Check(ChooseFolder("", closed), "the chooser for the check stopped during " + what)) {
      return std::nullopt;
    }
    for (std::size_t h = 0; h + 1 < holds.size(); ++h) {
      if (!Check(desktop_.PumpUntil([&] { return holds_.Held(holds[h]); }, 60s),
                 "the check is held at " + holdAt[h])) {
        return std::nullopt;
      }
      desktop_.Pump(3 * velm::CaptionThrottle::kInterval);
      holds_.Release(holds[h]);
    }
    const int last = holds.back();
    const bool held = desktop_.PumpUntil(
        [&] { return holds_.Held(last) && phase(desktop_.watchedTitle()); }, 60s);
    Check(holds_.Held(last), "the check is held at " + holdAt.back());
    if (!Check(held, "the title shows the check in " + what + " (it shows \"" +
                         desktop_.watchedTitle() + "\")")) {
      holds_.Release(last);
      WaitForCompletion(60s);
      return std::nullopt;
    }
    Clock::time_point click = Clock::now();
    Click(kStopButton);
    holds_.Release(last);
    bool idle = desktop_.PumpUntil([&] { return desktop_.watchedTitle() == kIdle; }, 30s);
    double latency = Ms(desktop_.watchedTitleAt() - click);
    Check(idle, "a stop during " + what + " brings back the idle title");
    Check(!desktop_.WaitForWindow(program_.pid(), kCompletionTitle, 1500ms),
          "no completion message after a stop during " + what);
    return idle ? std::optional(latency) : std::nullopt;
  }

 private:
  Desktop& desktop_;
  Holds& holds_;
  std::string result_;
  Child program_;
  Window main_ = 0;
};

bool Contains(const std::vector<std::string>& v, const std::string& item) {
  return std::find(v.begin(), v.end(), item) != v.end();
}

// The size hints say the window has exactly that size.
bool FixedSize(Desktop& desktop, Window w, int width, int height) {
  XSizeHints hints{};
  long supplied = 0;
  if (XGetWMNormalHints(desktop.x(), w, &hints, &supplied) == 0) return false;
  return (hints.flags & PMinSize) && (hints.flags & PMaxSize) && hints.min_width == width &&
         hints.max_width == width && hints.min_height == height && hints.max_height == height;
}

void CheckWindowHints(Desktop& desktop, Session& s) {
  const Window main = s.main();
  auto actions = desktop.Atoms(main, "_NET_WM_ALLOWED_ACTIONS");
  Check(FixedSize(desktop, main, 201, 229), "the main window's size hints are 201 x 229, fixed");
  Check(!Contains(actions, "_NET_WM_ACTION_MAXIMIZE_HORZ") &&
            !Contains(actions, "_NET_WM_ACTION_MAXIMIZE_VERT") &&
            !Contains(actions, "_NET_WM_ACTION_RESIZE") &&
            Contains(actions, "_NET_WM_ACTION_MINIMIZE"),
        "the window manager offers the main window minimise, but neither maximise nor resize");
  desktop.RequestMaximise(main);
  desktop.Pump(300ms);
  auto g = desktop.ClientGeometry(main);
  Check(g.width == 201 && g.height == 229, "a request to maximise the main window changes nothing");

  s.Click(kSettingsButton);
  auto dialog = desktop.WaitForWindow(s.program().pid(), kSettingsCaption, 10s);
  if (!Check(dialog.has_value(), "the settings button opens the settings dialog")) return;
  actions = desktop.Atoms(*dialog, "_NET_WM_ALLOWED_ACTIONS");
  auto motif = desktop.Cardinals(*dialog, "_MOTIF_WM_HINTS", "_MOTIF_WM_HINTS");
  Check(FixedSize(desktop, *dialog, 432, 322),
        "the settings dialog's size hints are 432 x 322, fixed");
  Check(!Contains(actions, "_NET_WM_ACTION_MAXIMIZE_HORZ") &&
            !Contains(actions, "_NET_WM_ACTION_MAXIMIZE_VERT") &&
            !Contains(actions, "_NET_WM_ACTION_RESIZE"),
        "the window manager offers the settings dialog neither maximise nor resize");
  // Motif hints: functions (1) minimise 8, maximise 16; decorations (2)
  // minimise 32, maximise 64.
  Check(motif.size() >= 3 && (motif[0] & 3) == 3 && (motif[1] & (8 | 16)) == 0 &&
            (motif[2] & (32 | 64)) == 0,
        "the settings dialog asks for no minimise and no maximise box");
  desktop.RequestMaximise(*dialog);
  desktop.Pump(300ms);
  g = desktop.ClientGeometry(*dialog);
  Check(g.width == 432 && g.height == 322,
        "a request to maximise the settings dialog changes nothing");
  desktop.Click(*dialog, kDialogCancel.x, kDialogCancel.y);
  Check(desktop.WaitUntilGone(*dialog, 5s), "Cancel closes the settings dialog");
}

bool MapsJapaneseTexts(pid_t pid) {
  auto maps = ReadFile("/proc/" + std::to_string(pid) + "/maps").value_or("");
  return maps.find("/qtbase_ja.qm") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: vellomat_x11_test VELLOMAT_BINARY [FILES]\n");
    return 2;
  }
  const std::string binary = fs::absolute(argv[1]).string();
  const int files = argc > 2 ? std::atoi(argv[2]) : 200000;
  if (!velm::x11::ToolsOnPath({"Xvfb", "openbox"})) return 77;

  std::string pattern = (fs::temp_directory_path() / "vellomat-x11-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  Folders f;
  f.top = pattern;
  f.home = f.top + "/home";
  f.runtime = f.top + "/runtime";
  f.start = f.top + "/start";
  f.small = f.top + "/small";
  f.large = f.top + "/large";
  f.logs = f.top + "/logs";
  f.wm = f.top + "/wm";
  for (const std::string& d : {f.home, f.runtime, f.start, f.logs, f.wm}) fs::create_directories(d);
  ::chmod(f.runtime.c_str(), 0700);
  // One pair of copies in each folder a check may take: which pair the
  // result lists tells which folder was checked.
  WriteFile(f.home + "/a.jpg", std::string(3000, 'h'));
  WriteFile(f.home + "/sub/b.jpg", std::string(3000, 'h'));
  WriteFile(f.start + "/x.jpg", std::string(2000, 's'));
  WriteFile(f.start + "/y.jpg", std::string(2000, 's'));
  WriteFile(f.small + "/p.png", std::string(1000, 'p'));
  WriteFile(f.small + "/q/p copy.png", std::string(1000, 'p'));
  WriteFile(f.small + "/r.gif", std::string(1000, 'r'));
  const std::set<std::string> homePair{f.home + "/a.jpg", f.home + "/sub/b.jpg"};
  const std::set<std::string> smallPair{f.small + "/p.png", f.small + "/q/p copy.png"};
  auto made = Clock::now();
  const LargeTree large = MakeLargeTree(f.large, files, std::max(1, files / 40));
  std::printf("made a tree of %d files in %.1f s\n", files, Ms(Clock::now() - made) / 1000);
  // Where the stopped checks are held, as the program finds them: a folder
  // of the first level, then one of the second not inside it (the walk
  // comes to it after the first); a file of the held group.
  const std::string canonicalLarge = fs::canonical(f.large).string();
  const std::string walkFirstHold = canonicalLarge + "/d0";
  const std::string walkHold = fs::canonical(large.lastFolder).string();
  const std::string matchHold = fs::canonical(large.heldFile).string();

  std::optional<double> walkStop, matchStop, smallMessage, largeMessage;
  int largeTitles = -1;
  double largeSeconds = 0;
  try {
    Desktop desktop(f.wm, f.logs);
    Holds holds(f.top + "/holds");
    Session s(desktop, f, binary, holds);
    if (!Check(s.WaitForMainWindow(), "the main window appears")) {
      auto status = s.program().Wait(0ms);
      throw std::runtime_error(status ? "the program ended with status " + std::to_string(*status)
                                      : "");
    }
    Check(MapsJapaneseTexts(s.program().pid()), "the program has loaded Qt's Japanese texts");
    CheckWindowHints(desktop, s);

    // The chooser opens in the home folder; confirmed at once, it takes it.
    Check(s.CompleteCheck("", 10s).has_value(), "a check of the folder the chooser offers");
    Check(ResultLines(s.result()) == homePair, "the chooser opened in the home folder");

    smallMessage = s.CompleteCheck(f.small, 10s);
    Check(smallMessage.has_value(), "a check of a small tree");
    Check(ResultLines(s.result()) == smallPair, "the small tree's copies are listed");
    // A second is the goal; ten times it fails.
    Check(smallMessage && *smallMessage < 10000,
          "the completion message is mapped within a second (ten at most)");

    Check(s.CompleteCheck("", 10s).has_value(), "a check of the folder the chooser offers again");
    Check(ResultLines(s.result()) == smallPair, "the chooser opened in the folder chosen last");

    // The large tree: every title change the window system is sent counts.
    Clock::time_point closed;
    desktop.WatchTitle(s.main());
    if (Check(s.ChooseFolder(f.large, closed), "the chooser for the large tree")) {
      auto seen = s.WaitForCompletion(180s);
      const bool idle = desktop.watchedTitle() == kIdle;
      const Clock::time_point idleAt = desktop.watchedTitleAt();
      largeTitles = desktop.titleChanges();
      largeSeconds = Ms(idleAt - closed) / 1000;
      Check(seen.has_value(), "the check of the large tree completes");
      Check(idle, "the title is idle after the check");
      if (seen && idle) {
        largeMessage = Ms(*seen - idleAt);
        Check(*largeMessage < 10000,
              "the completion message follows the idle title within a second (ten at most)");
      }
      // About 20 a second, and a few shown at once.
      Check(largeTitles <= 25 * largeSeconds + 10,
            "at most about 20 title changes a second reach the window system (" +
                std::to_string(largeTitles) + " in " + std::to_string(largeSeconds) + " s)");
    }
    const auto largeResult = ReadFile(s.result());
    Check(ResultLines(s.result()).size() > static_cast<std::size_t>(files / 10),
          "the large tree's copies are listed");

    // Half a second is the goal of a stop (the figure below); ten times it fails.
    walkStop = s.StopDuring(
        [](const std::string& t) {
          return t.rfind(kFolderPhase, 0) == 0 || t.rfind(kFilePhase, 0) == 0;
        },
        "the walk", {walkFirstHold, walkHold});
    if (walkStop) {
      Check(*walkStop <= 5000, "the stop during the walk takes effect within 0.5 s (5 at most)");
    }
    matchStop = s.StopDuring(
        [](const std::string& t) {
          return t.size() > kMatching.size() &&
                 t.compare(t.size() - kMatching.size(), kMatching.size(), kMatching) == 0;
        },
        "the matching", {matchHold});
    if (matchStop) {
      Check(*matchStop <= 5000,
            "the stop during the matching takes effect within 0.5 s (5 at most)");
    }
    Check(ReadFile(s.result()) == largeResult, "the stopped checks left the result file alone");

    s.Click(kExitButton);
    auto status = s.program().Wait(10s);
    Check(status == 0, "the exit button ends the program with status 0");
  } catch (const std::exception& e) {
    if (*e.what() != '\0') Check(false, e.what());
  }

  std::printf("\nfigures:\n");
  std::printf("  title changes sent during the check of %d files: %d in %.2f s\n", files,
              largeTitles, largeSeconds);
  auto figure = [](const char* what, const std::optional<double>& ms) {
    if (ms) {
      std::printf("  %s: %.0f ms\n", what, *ms);
    } else {
      std::printf("  %s: not measured\n", what);
    }
  };
  figure("stop during the walk, click to idle title", walkStop);
  figure("stop during the matching, click to idle title", matchStop);
  figure("completion message of a small check, chooser closed to message mapped", smallMessage);
  figure("completion message of the large check, idle title to message mapped", largeMessage);
  if (failed > 0) std::printf("logs kept in %s\n", f.logs.c_str());

  std::error_code ec;
  if (failed == 0) {
    fs::remove_all(f.top, ec);
  } else {
    fs::remove_all(f.large, ec);
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 ? 0 : 1;
}
