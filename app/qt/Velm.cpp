// Velm: the entry point of the desktop program. It sets up the application,
// creates the main window (which acts the single-instance guard, then loads
// the settings) and the settings dialog, and runs the event loop until the
// program is asked to end. It takes no command-line options of its own.
#include <QApplication>
#include <exception>
#include <memory>

#include "app/qt/Unit1.h"
#include "app/qt/Unit2.h"
#include "app/qt/pictures.h"
#include "app/qt/qt_shell.h"

int main(int argc, char* argv[]) {
  std::unique_ptr<QApplication> qtApplication = velm::app::OpenApplication(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  velm::app::PrepareApplication();
  QApplication::setWindowIcon(velm::app::ProgramIcon());

  velm::app::QtApplication application;
  velm::app::QtOpenDialog openDialog1;
  velm::app::QtSaveDialog saveDialog1;
  velm::app::RunProgram<velm::app::TForm1, velm::app::TForm2, velm::app::TForm1Services>(
      application, openDialog1, saveDialog1, [](velm::app::TForm1& form1) {
        form1.show();
        QApplication::exec();
      });
  return 0;
}
