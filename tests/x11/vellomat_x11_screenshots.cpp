// Screenshots of the real program's stock dialogs on an X server with a
// window manager (Xvfb and openbox, started here): the folder chooser and
// the completion message, each with the window manager's frame. Used by
// scripts/screenshots.sh; not a test.
//
//   vellomat_x11_screenshots VELLOMAT_BINARY OUTPUT_FOLDER
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include "tests/x11/x_desktop.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

void WriteFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

int Fail(const std::string& why) {
  std::fprintf(stderr, "vellomat_x11_screenshots: %s\n", why.c_str());
  return 1;
}

}  // namespace

// Exits with 0 when both pictures are written, 1 on a failure and 2 on wrong usage.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vellomat_x11_screenshots VELLOMAT_BINARY OUTPUT_FOLDER\n");
    return 2;
  }
  const std::string binary = fs::absolute(argv[1]).string();
  const fs::path out = fs::absolute(argv[2]);
  std::string pattern = (fs::temp_directory_path() / "vellomat-shots-XXXXXX").string();
  // mkdtemp writes the real name into pattern, so top may be built only after this call.
  if (::mkdtemp(pattern.data()) == nullptr) return Fail("no temporary folder");
  const fs::path top = pattern, home = top / "home", runtime = top / "runtime";
  fs::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  // A home folder as a user's might look, with a few copies to find.
  std::string photo(40000, '\0');
  // A fixed, varied pattern, the same on each run: byte 13 is 91 + 1 = 92.
  for (std::size_t i = 0; i < photo.size(); ++i) photo[i] = static_cast<char>(i * 7 + i / 13);
  WriteFile(home / "写真/2024/海.jpg", photo);
  WriteFile(home / "写真/2025/海 のコピー.jpg", photo);
  WriteFile(home / "バックアップ/海.jpg", photo);
  // The first 9000 bytes of the photo: the shorter length keeps it from being a copy of the three
  // above.
  WriteFile(home / "写真/2025/猫.png", photo.substr(0, 9000));
  WriteFile(home / "書類/メモ.txt", "メモ");
  fs::create_directories(home / "ダウンロード");

  // Returns an empty string on success, else the reason. As a lambda it ends the program first and
  // then the desktop, in reverse order of declaration, before the folder they use is removed.
  auto shoot = [&]() -> std::string {
    velm::x11::Desktop desktop((top / "wm").string(), top.string());
    std::map<std::string, std::string> env = velm::x11::Environment();
    // Left in place, these could steer Qt away from the X server started here.
    for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"}) {
      env.erase(name);
    }
    env["DISPLAY"] = desktop.display();
    env["HOME"] = home.string();
    env["XDG_CONFIG_HOME"] = (home / ".config").string();
    env["XDG_RUNTIME_DIR"] = runtime.string();
    velm::x11::Child program({binary}, env, top.string(), (top / "vellomat.log").string());
    auto main = desktop.WaitForWindow(program.pid(), "Vellomat", 30s);
    if (!main) return "the main window did not appear";

    desktop.Click(*main, 100, 142);  // "チェックを開始"
    auto chooser =
        desktop.WaitForWindow(program.pid(), "検索対象にするフォルダを教えて下さい。", 10s);
    if (!chooser || !desktop.WaitForFocus(*chooser, 5s)) return "the folder chooser did not open";
    // Focus can arrive before the contents are drawn, so the window gets half a second to paint.
    desktop.Pump(500ms);
    if (!desktop.Screenshot(*chooser, (out / "folder-chooser.png").string())) {
      return "cannot write to " + out.string();
    }
    desktop.Key("Return");  // the home folder, as offered

    auto message = desktop.WaitForWindow(program.pid(), "終了", 20s);
    if (!message || !desktop.WaitForFocus(*message, 5s)) return "no completion message";
    desktop.Pump(500ms);
    if (!desktop.Screenshot(*message, (out / "completion-message.png").string())) {
      return "cannot write to " + out.string();
    }
    desktop.Key("Return");
    // The message should be gone before the main window is clicked; a timeout here is not itself a
    // failure, as the exit status below decides.
    desktop.WaitUntilGone(*message, 5s);
    desktop.Click(*main, 150, 178);  // "終了"
    if (program.Wait(10s) != 0) return "the program did not end well";
    return "";
  };
  std::string failure;
  // Exceptions become a failure text too, so that the temporary folder is removed on this path as
  // well.
  try {
    failure = shoot();
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // With an error code remove_all does not throw for file errors; a failed clean-up leaves the
  // result unchanged.
  std::error_code ec;
  fs::remove_all(top, ec);
  if (!failure.empty()) return Fail(failure);
  return 0;
}
