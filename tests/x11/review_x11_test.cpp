// The real vellomat-review on a real X server with a window manager (Xvfb
// and openbox, started and ended here), driven with synthetic keys:
//
//   review_x11_test REVIEW_BINARY [SETS]
//
// 1. A folder of SETS (default 10,000) sets of generated pictures, each a
//    picture and its copy: the window checks it, then is scrolled with the
//    keyboard (Down and PageDown) while it writes the time of every frame
//    it paints (VELLOMAT_REVIEW_FRAME_LOG). The longest gap between frames
//    while scrolling, and the median, are reported, not judged: speed is
//    for the benchmarks.
// 2. A folder of one picture and its copy: the copy moved to the trash with
//    the keyboard alone (Ctrl+Enter, the confirmation's OK), which the
//    desktop's own trash then lists (`gio trash --list`).
//
// Exits with 77 (skipped) when Xvfb, openbox, gio or dbus-run-session is
// not installed.
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QGuiApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/generated_photos.h"
#include "tests/x11/x_desktop.h"

namespace {

using namespace std::chrono_literals;
using velm::x11::Child;
using velm::x11::Clock;
using velm::x11::Desktop;
namespace fs = std::filesystem;

const std::string kTitle = "重複ファイルの確認";

int passed = 0, failed = 0;

bool Check(bool ok, const std::string& what) {
  std::printf("%s: %s\n", ok ? "PASS" : "FAIL", what.c_str());
  std::fflush(stdout);
  (ok ? passed : failed) += 1;
  return ok;
}

struct Frame {
  long long us;
  int scroll;
  int rows;
};

std::vector<Frame> Frames(const std::string& log) {
  std::vector<Frame> out;
  std::ifstream in(log);
  Frame f{};
  while (in >> f.us >> f.scroll >> f.rows) out.push_back(f);
  return out;
}

std::string Run(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

// Started on a folder, with its own home, trash and frame log; its window
// waited for and given the focus.
struct Program {
  Child child;
  Window window = 0;
  std::string frameLog;
  Program(Desktop& desktop, const std::string& binary, const std::string& folder,
          const std::string& top, const std::string& name) {
    auto env = velm::x11::Environment();
    env["DISPLAY"] = desktop.display();
    env["HOME"] = top + "/home";
    env["XDG_CONFIG_HOME"] = top + "/home/config";
    env["XDG_DATA_HOME"] = top + "/home/data";
    env["XDG_RUNTIME_DIR"] = top + "/runtime";
    env["LANG"] = "ja_JP.UTF-8";
    env.erase("QT_QPA_PLATFORM");
    frameLog = top + "/logs/" + name + "-frames.txt";
    env["VELLOMAT_REVIEW_FRAME_LOG"] = frameLog;
    child = Child({binary, folder}, env, top, top + "/logs/" + name + ".log");
    if (auto w = desktop.WaitForWindow(child.pid(), kTitle, 30s)) window = *w;
  }
  // Waits until the window shows rows (the check is done and shown).
  bool WaitForRows(Desktop& desktop, int atLeast, std::chrono::milliseconds limit) {
    return desktop.PumpUntil(
        [&] {
          const auto frames = Frames(frameLog);
          return !frames.empty() && frames.back().rows >= atLeast;
        },
        limit);
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: review_x11_test REVIEW_BINARY [SETS]\n");
    return 2;
  }
  const std::string binary = fs::absolute(argv[1]).string();
  const int sets = argc > 2 ? std::atoi(argv[2]) : 10000;
  if (!velm::x11::ToolsOnPath({"Xvfb", "openbox", "gio", "dbus-run-session"})) return 77;
  // Qt draws the pictures (no display needed for that).
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  char* qtArgv[] = {argv[0], nullptr};
  QGuiApplication qt(qtArgc, qtArgv);

  std::string pattern = (fs::temp_directory_path() / "vellomat-review-x11-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const std::string top = pattern;
  for (const char* d : {"/home/data", "/runtime", "/logs", "/wm", "/large", "/small"}) {
    fs::create_directories(top + d);
  }
  ::chmod((top + "/runtime").c_str(), 0700);

  const auto made = Clock::now();
  for (int i = 0; i < sets; ++i) {
    const std::string folder = top + "/large/" + std::to_string(i / 100);
    fs::create_directories(folder + "/copies");
    const std::string name = "photo" + std::to_string(i) + ".jpg";
    velm::testing::GeneratedPhoto(static_cast<std::uint32_t>(i), 96, 72)
        .save(QString::fromStdString(folder + "/" + name), nullptr, 80);
    fs::copy_file(folder + "/" + name, folder + "/copies/" + name);
  }
  velm::testing::GeneratedPhoto(77, 320, 240).save(QString::fromStdString(top + "/small/beach.jpg"));
  fs::create_directories(top + "/small/old");
  fs::copy_file(top + "/small/beach.jpg", top + "/small/old/beach.jpg");
  std::printf("made %d sets of pictures in %.1f s\n", sets,
              std::chrono::duration<double>(Clock::now() - made).count());

  double longest = 0, median = 0;
  std::size_t scrollFrames = 0;
  try {
    Desktop desktop(top + "/wm", top + "/logs");
    {
      Program review(desktop, binary, top + "/large/", top, "large");
      Check(review.window != 0, "the review window appears");
      Check(review.WaitForRows(desktop, sets * 3, 300s), "the window shows every set");
      desktop.Click(review.window, 300, 200);
      desktop.Pump(300ms);
      const std::size_t before = Frames(review.frameLog).size();
      const auto start = Clock::now();
      // About a minute's browsing: file by file, then set by set.
      for (int i = 0; i < 300; ++i) {
        desktop.Key(i % 4 == 3 ? "Next" : "Down");
        desktop.Pump(15ms);
      }
      for (int i = 0; i < 400; ++i) {
        desktop.Key("Next");
        desktop.Pump(10ms);
      }
      desktop.Pump(300ms);
      const auto end = Clock::now();
      const std::vector<Frame> frames = Frames(review.frameLog);
      std::vector<double> gaps;
      for (std::size_t i = before + 1; i < frames.size(); ++i) {
        gaps.push_back((frames[i].us - frames[i - 1].us) / 1000.0);
      }
      scrollFrames = frames.size() - before;
      // The gaps while keys still came (the last 300 ms have none).
      const double keysMs = std::chrono::duration<double, std::milli>(end - start).count() - 300;
      double at = 0;
      std::vector<double> during;
      for (double g : gaps) {
        at += g;
        if (at <= keysMs) during.push_back(g);
      }
      if (!during.empty()) {
        longest = *std::max_element(during.begin(), during.end());
        std::vector<double> sorted = during;
        std::sort(sorted.begin(), sorted.end());
        median = sorted[sorted.size() / 2];
      }
      Check(!frames.empty() && frames.back().scroll > 0 && scrollFrames > 100,
            "the list scrolled with the keyboard (" + std::to_string(scrollFrames) + " frames)");
      std::printf("frames while scrolling: %zu; gap between frames: median %.1f ms, longest %.1f ms\n",
                  during.size(), median, longest);
      review.child.End();
    }
    {
      Program review(desktop, binary, top + "/small/", top, "small");
      Check(review.window != 0, "the review window appears on the small folder");
      Check(review.WaitForRows(desktop, 3, 60s), "the window shows the set");
      desktop.Click(review.window, 300, 200);
      desktop.Pump(300ms);
      // Ctrl+Enter runs the action (the trash, as offered); the
      // confirmation's default is Cancel: Tab to OK, Space.
      desktop.KeyWith("Control_L", "Return");
      desktop.Pump(800ms);
      desktop.Key("Tab");
      desktop.Key("space");
      const bool gone = desktop.PumpUntil(
          [&] { return !fs::exists(top + "/small/old/beach.jpg"); }, 20s);
      Check(gone, "the copy left its folder");
      Check(fs::exists(top + "/small/beach.jpg"), "the kept file stays");
      desktop.Pump(500ms);
      desktop.Key("Return");  // the box that tells what was done
      const std::string listed = Run("cd '" + top + "' && HOME='" + top + "/home' XDG_DATA_HOME='" +
                                     top + "/home/data' dbus-run-session -- gio trash --list 2>/dev/null");
      Check(listed.find(top + "/small/old/beach.jpg") != std::string::npos,
            "gio trash --list sees the copy in the trash");
      std::printf("gio trash --list:\n%s", listed.c_str());
      review.child.End();
    }
  } catch (const std::exception& e) {
    Check(false, std::string("the desktop: ") + e.what());
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  std::error_code ec;
  if (failed == 0) fs::remove_all(top, ec);
  else std::printf("kept for a look: %s\n", top.c_str());
  return failed == 0 ? 0 : 1;
}
