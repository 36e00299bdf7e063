// Velm: the entry point of the Windows program Vellomat.exe. It sets up the
// application, creates the main window (which acts the single-instance
// guard, then loads the settings) and the settings dialog, hidden, and runs
// the event loop until the program is asked to end; it returns 0. An error
// that escapes the start-up is shown in the default exception display. The
// command line is not used.
#include <exception>
#include <memory>

#include "app/win32/Unit1.h"
#include "app/win32/Unit2.h"
#include "app/win32/win32_api.h"
#include "app/win32/win32_shell.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int show) {
  velm::app::Win32Application application;
  velm::app::Win32OpenDialog openDialog1(application);
  velm::app::Win32SaveDialog saveDialog1(application);
  velm::app::RunProgram<velm::app::TForm1, velm::app::TForm2, velm::app::TForm1Services>(
      application, openDialog1, saveDialog1, [&](velm::app::TForm1&) { application.Run(show); });
  return 0;
}
