// vellomat-review: the sets of a check before anything is done to them.
//
//   vellomat-review [FOLDER | RESULT-FILE | JSON-FILE]
//
// A folder is checked as the desktop program checks it; a file is a result
// file of the desktop program or velm's JSON output, whose files are
// compared again. Without an argument, the result file of the settings.
#include <QApplication>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "app/qt/pictures.h"
#include "app/qt/qt_shell.h"
#include "app/qt/review_window.h"
#include "settings/settings.h"

int main(int argc, char* argv[]) {
  std::unique_ptr<QApplication> application = velm::app::OpenApplication(argc, argv);
  velm::app::PrepareReviewApplication();
  QApplication::setWindowIcon(velm::app::ProgramIcon());
  const QStringList args = QApplication::arguments();
  if (args.size() > 2) {
    std::fputs("usage: vellomat-review [FOLDER | RESULT-FILE | JSON-FILE]\n", stderr);
    return 2;
  }
  std::unique_ptr<velm::SettingsStore> store = velm::CreateUserStore();
  velm::app::ReviewWindow window(velm::SystemPlatform(), *store, velm::DefaultResultPath());
  window.show();
  const std::string target =
      args.size() == 2 ? velm::app::PathBytes(QFileInfo(args[1]).absoluteFilePath())
                       : window.engine().ResultPath;
  const bool folder = args.size() == 2 && QFileInfo(args[1]).isDir();
  QTimer::singleShot(0, &window, [&window, target, folder] {
    if (folder) {
      window.OpenFolder(target.back() == '/' ? target : target + "/");
    } else if (!target.empty()) {
      window.OpenFile(target);
    }
  });
  return QApplication::exec();
}
