// Renders the main window and the settings dialog to PNG files, each inside
// a drawn title bar that shows its caption (the offscreen platform draws no
// window frames). Used by scripts/screenshots.sh; not part of the program.
//
// Usage: vellomat_screenshots OUTPUT_FOLDER   (run with QT_QPA_PLATFORM=offscreen)
#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QPixmap>
#include <cstdio>

#include "app/qt/Unit1.h"
#include "app/qt/Unit2.h"
#include "app/qt/pictures.h"
#include "app/qt/qt_shell.h"
#include "platform/platform.h"
#include "settings/store_memory.h"

namespace {

using velm::app::Shown;

// Nothing is asked of the dialogs and boxes while the windows are drawn.
class QuietApplication final : public velm::app::Application {
 public:
  void MessageBox(const std::string&, const std::string&) override {}
  void ErrorBox(const std::string& text) override { std::fprintf(stderr, "%s\n", text.c_str()); }
  void ProcessMessages() override { QCoreApplication::processEvents(); }
  void EndEventLoop() override {}
};

class NoDialog final : public velm::app::FileDialog {
 public:
  bool Execute() override { return false; }
};

// The window's client area inside a plain frame with a title bar.
QImage Framed(QWidget& window, bool minimiseBox) {
  QPixmap client = window.grab();
  const int border = 3, title = 20;
  QImage out(client.width() + 2 * border, client.height() + title + 2 * border,
             QImage::Format_RGB32);
  out.fill(QColor(0xC0, 0xC0, 0xC0));
  QPainter p(&out);
  p.setPen(QColor(0x80, 0x80, 0x80));
  p.drawRect(0, 0, out.width() - 1, out.height() - 1);
  p.fillRect(border, border, client.width(), title - 2, QColor(0x00, 0x00, 0x80));
  int x = border + 2;
  if (!window.windowIcon().isNull()) {
    p.drawPixmap(x, border + 1, window.windowIcon().pixmap(16, 16));
    x += 20;
  }
  p.setPen(Qt::white);
  p.setFont(velm::app::FormFont(12, true));
  p.drawText(QRect(x, border, client.width() - x, title - 2), Qt::AlignVCenter,
             window.windowTitle());
  // The boxes at the right of the title bar: close, and minimise where offered.
  int boxLeft = border + client.width() - 18;
  const char* boxes[] = {"×", "_"};
  for (int i = 0; i < (minimiseBox ? 2 : 1); ++i) {
    QRect box(boxLeft - i * 18, border + 2, 16, 14);
    p.fillRect(box, QColor(0xC0, 0xC0, 0xC0));
    p.setPen(Qt::black);
    p.drawText(box, Qt::AlignCenter, QString::fromUtf8(boxes[i]));
  }
  p.drawPixmap(border, border + title, client);
  return out;
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication qtApplication(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: vellomat_screenshots OUTPUT_FOLDER\n");
    return 2;
  }
  velm::app::PrepareApplication();
  QDir out(QString::fromLocal8Bit(argv[1]));

  QuietApplication application;
  NoDialog openDialog, saveDialog;
  velm::MemoryStore store;
  velm::app::TForm1Services services{
      velm::SystemPlatform(), application, openDialog, saveDialog, store, "/home/user/Vellom.ssl"};
  services.maskFile = "/nonexistent/Mask.txt";
  services.mutexId = "VELM-screenshots";
  velm::app::TForm1 form1(services);
  velm::app::TForm2 form2(form1);
  form1.show();
  form2.show();
  QCoreApplication::processEvents();

  bool ok = Framed(form1, true).save(out.filePath("main-window.png")) &&
            Framed(form2, false).save(out.filePath("settings-dialog.png"));
  if (!ok) std::fprintf(stderr, "vellomat_screenshots: cannot write to %s\n", argv[1]);
  return ok ? 0 : 1;
}
