// Renders the review window with generated photographs to PNG files, on
// Qt's offscreen platform (scripts/screenshots.sh):
//
//   vellomat_review_screenshots FOLDER [en]
//
// writes FOLDER/review-window.png (Japanese) or review-window-en.png.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

#include "app/qt/review_window.h"
#include "settings/store_memory.h"
#include "tests/generated_photos.h"

// Builds a tree of photographs with exact copies, opens it in the window, moves through it by key
// presses and saves a picture of the window. Ends with 2 for missing arguments, 1 when the picture
// cannot be written and 0 otherwise.
int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  if (argc < 2) {
    std::fputs("usage: vellomat_review_screenshots FOLDER [en]\n", stderr);
    return 2;
  }
  const bool english = velm::app::PrepareReviewApplication();
  // Removed with all its content at the end; the window is declared later and so is gone by then.
  QTemporaryDir dir;
  const QString root = dir.filePath("Photos");
  struct Picture {
    const char* name;
    std::uint32_t seed;
    int width, height;
    // Paths below root, like name; each receives the same bytes as the picture.
    std::vector<const char*> copies;
  };
  const std::vector<Picture> pictures = {
      {"2023/lake at dawn.jpg", 3, 1600, 1200, {"2023/backup/lake at dawn.jpg", "phone/IMG_0412.jpg"}},
      {"2023/hills.jpg", 6, 1280, 960, {"phone/IMG_0388.jpg"}},
      {"2024/evening sea.jpg", 4, 1024, 768, {"2024/to sort/evening sea (1).jpg"}},
      {"2024/night.png", 5, 800, 600, {"old disk/night.png"}},
  };
  for (const Picture& p : pictures) {
    QDir().mkpath(QFileInfo(root + "/" + p.name).path());
    // With no format given, the file extension decides between JPEG and PNG.
    velm::testing::GeneratedPhoto(p.seed, p.width, p.height).save(root + "/" + p.name, nullptr, 88);
    for (const char* c : p.copies) {
      QDir().mkpath(QFileInfo(root + "/" + c).path());
      // Copied as a file, not encoded again, so the bytes are identical. The copy needs its folder
      // to exist, hence the mkpath before it.
      QFile::copy(root + "/" + p.name, root + "/" + c);
    }
  }
  velm::MemoryStore store;
  velm::app::ReviewWindow window(velm::SystemPlatform(), store,
                                 dir.filePath("Vellom.ssl").toStdString(), "");
  window.resize(1000, 720);
  window.show();
  window.OpenFolder((root + "/").toStdString());
  QTest::keyClick(window.view, Qt::Key_Down);
  QTest::keyClick(window.view, Qt::Key_Down);
  QTest::keyClick(window.view, Qt::Key_Space);  // one copy left alone
  QTest::keyClick(window.view, Qt::Key_PageDown);
  for (int i = 0; i < 100; ++i) {  // until every thumbnail shown is made
    // qWait keeps the event loop running, so finished work can reach the window. The wait is a
    // fixed 100 times 30 ms, about 3 seconds.
    QTest::qWait(30);
    window.view->viewport()->update();
  }
  const QString file = QString::fromLocal8Bit(argv[1]) +
                       (english ? "/review-window-en.png" : "/review-window.png");
  if (!window.grab().save(file)) {
    std::fprintf(stderr, "cannot write %s\n", file.toLocal8Bit().constData());
    return 1;
  }
  std::printf("%s\n", file.toLocal8Bit().constData());
  return 0;
}
