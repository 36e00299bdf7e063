// velm_guard: the desktop program's start-up order without its windows, for
// the end-to-end checks: the single-instance guard (TCheckMutex with
// MutexID "VELM", which ends a second copy with status -1 before any
// setting is read), then the settings load from the registry, whose
// fields it prints. With --hold it then keeps the guard until its standard
// input ends.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/mutexcheck.h"
#include "engine/error.h"
#include "platform/text_win32.h"
#include "settings/settings.h"

int main(int argc, char** argv) {
  velm::app::TCheckMutex checkMutex1;
  checkMutex1.MutexID = "VELM";
  checkMutex1.Loaded();

  std::string referencePath, resultPath;
  bool maskMode = false;
  std::vector<std::string> masks;
  std::string out;
  try {
    velm::FormCreate(velm::SettingsFields{referencePath, resultPath, maskMode, masks});
  } catch (const velm::VelmError& e) {
    out += std::string("error: ") + e.what() + ".\n";
  }
  out += "Kekka=" + resultPath + "\nMaskMode=" + (maskMode ? "1" : "0") + "\n";
  // UTF-8, for the script that reads it.
  DWORD done = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &done,
              nullptr);
  if (argc > 1 && std::strcmp(argv[1], "--hold") == 0) {
    char buf[64];
    DWORD got = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &got, nullptr) &&
           got > 0) {
    }
  }
  return 0;
}
