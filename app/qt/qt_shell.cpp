#include "app/qt/qt_shell.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>
#include <QTreeView>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/messages.h"

namespace velm::app {
namespace {

constexpr const char* kFontFamily = "ＭＳ Ｐゴシック";

// The window a modal box or dialog of the program belongs to.
QWidget* OwnerWindow() {
  // An open modal dialog comes first, so that a box raised from it belongs to it and not to the
  // window behind. With no active window the result is null and the box has no parent.
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  return QApplication::activeWindow();
}

void ShowBox(QMessageBox::Icon icon, const std::string& text, const std::string& title) {
  QMessageBox box(icon, Shown(title), Shown(text), QMessageBox::Ok, OwnerWindow());
  // By default Qt guesses the format, and a text with angle brackets could be taken for markup.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

// The display the program would open, as a user would name it.
std::string NamedDisplay() {
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  const QByteArray x11 = qgetenv("DISPLAY");
  const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
  // A platform other than these two is named first, because the display variables tell nothing
  // about it.
  if (!platform.isEmpty() && !platform.startsWith("xcb") && !platform.startsWith("wayland")) {
    return "cannot open the display of the platform \"" + platform.toStdString() + "\"";
  }
  if (x11.isEmpty() && wayland.isEmpty()) return "no display: DISPLAY is not set";
  // With no platform chosen and both displays set, the X11 one is named; with DISPLAY empty and
  // WAYLAND_DISPLAY at wayland-0, the line names wayland-0.
  if (platform.startsWith("wayland") || x11.isEmpty()) {
    return "cannot open the Wayland display \"" + wayland.toStdString() + "\"";
  }
  return "cannot open the display \"" + x11.toStdString() + "\"";
}

[[noreturn]] void NoDisplay() {
  std::string line = "vellomat: " + NamedDisplay() + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  // Skips destructors and exit handlers, as the application object may be half built. Streams need
  // not be flushed either, hence the fflush before it.
  std::_Exit(1);
}

// What Qt says while the application object is made: kept until it is made
// and then said as usual; a fatal message (Qt gives up: no display) ends
// the program with the one line instead.
struct StartMessage {
  QtMsgType type;
  QByteArray category;
  QString text;
};
// Points to a vector local to OpenApplication and is set only around the making of the application
// object; a plain function as message handler has no other way to reach it.
std::vector<StartMessage>* gStartMessages = nullptr;

void WhileStarting(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtFatalMsg) NoDisplay();
  // The category is a borrowed pointer, so its text is copied to outlive this call.
  gStartMessages->push_back({type, QByteArray(context.category), text});
}

// A platform given on the command line may need no display variable, so the early test has to let
// it through to Qt.
bool PassedPlatformOption(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (qstrcmp(argv[i], "-platform") == 0 || qstrcmp(argv[i], "--platform") == 0) return true;
  }
  return false;
}

}  // namespace

std::unique_ptr<QApplication> OpenApplication(int& argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && !PassedPlatformOption(argc, argv)) {
    NoDisplay();
  }
  std::vector<StartMessage> messages;
  gStartMessages = &messages;
  QtMessageHandler previous = qInstallMessageHandler(WhileStarting);
  // QApplication keeps referring to argc and argv, so both must outlive it; that is why argc comes
  // in by reference.
  auto application = std::make_unique<QApplication>(argc, argv);
  // The earlier handler goes back before the pointer is cleared; in the other order a message in
  // between would meet a null pointer.
  qInstallMessageHandler(previous);
  gStartMessages = nullptr;
  for (const StartMessage& m : messages) {
    QMessageLogContext context(nullptr, 0, nullptr, m.category.constData());
    if (previous != nullptr) {
      previous(m.type, context, m.text);
    } else {
      qt_message_output(m.type, context, m.text);
    }
  }
  return application;
}

bool PrepareApplication() {
  InstallFontSubstitutes();
  QApplication::setFont(FormFont(12));
  QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
  // Static because installTranslator keeps the pointer without owning the object; a local one
  // would be gone on return.
  static QTranslator qtTexts;
  if (!qtTexts.load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"),
                    QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    // The font and the locale stay set; only Qt's own texts are left untranslated.
    return false;
  }
  QCoreApplication::installTranslator(&qtTexts);
  return true;
}

QString Shown(const std::string& text) {
  // Passing the length keeps zero bytes inside the text, which a plain pointer would cut off.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string PathBytes(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

void SetBounds(QWidget* control, const layout::Bounds& bounds) {
  control->setGeometry(bounds.left, bounds.top, bounds.width, bounds.height);
}

QFont FormFont(int pixelHeight, bool bold, bool italic) {
  QFont font(QString::fromUtf8(kFontFamily));
  // Pixels, not points, so the text keeps its proportion to the fixed pixel layout whatever the
  // screen's resolution.
  font.setPixelSize(pixelHeight);
  font.setBold(bold);
  font.setItalic(italic);
  return font;
}

void InstallFontSubstitutes() {
  // Qt tries these families in order when the named one is not installed.
  QFont::insertSubstitutions(QString::fromUtf8(kFontFamily),
                             {QStringLiteral("MS PGothic"), QStringLiteral("IPAPGothic"),
                              QString::fromUtf8("IPA Pゴシック")});
}

void PushButton::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    click();
    return;
  }
  QPushButton::keyPressEvent(event);
}

void QtApplication::MessageBox(const std::string& text, const std::string& title) {
  ShowBox(QMessageBox::NoIcon, text, title);
}

void QtApplication::ErrorBox(const std::string& text) {
  // The parameter text does not hide the namespace here: before :: only namespaces and types are
  // looked up.
  ShowBox(QMessageBox::Critical, text, std::string(text::kProductName));
}

void QtApplication::ProcessMessages() {
  // Handles what is pending, user input included, and returns without waiting for more.
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// exit, not quit: quit first asks every window to close, and the main window
// answers a close request by asking for the end of the program.
void QtApplication::EndEventLoop() {
  QCoreApplication::exit(0);
}

namespace {

// The type column of Qt's file dialog: Qt 6 asks for its texts under a name
// that Qt's Japanese translation does not hold, so they stay English; these
// are the Japanese texts Qt's translation gives them elsewhere.
class JapaneseFileTypes final : public QFileIconProvider {
 public:
  QString type(const QFileInfo& info) const override {
    QString text = QFileIconProvider::type(info);
    static constexpr struct {
      const char* english;
      const char* japanese;
    } kTexts[] = {{"Folder", "フォルダ"},
                  {"Drive", "ドライブ"},
                  {"Shortcut", "ショートカット"},
                  {"Unknown", "不明"}};
    for (const auto& t : kTexts) {
      if (text == QLatin1String(t.english)) return QString::fromUtf8(t.japanese);
    }
    return text;
  }
};

}  // namespace

bool QtOpenDialog::Execute() {
  QString start = lastFolder_;
  if (start.isEmpty() || !QFileInfo(start).isDir()) start = QDir::homePath();
  static JapaneseFileTypes types;
  QFileDialog dialog(OwnerWindow(), Shown(Title), start);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  dialog.setIconProvider(&types);
  // Qt sizes the list's columns (name, size, type, date) for English texts;
  // the date, the last, takes the room the chooser's size leaves, so that a
  // date in any form shows whole.
  if (auto* list = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
    list->header()->setStretchLastSection(true);
  }
  dialog.resize(kChooserWidth, kChooserHeight);
  if (dialog.exec() != QDialog::Accepted) return false;
  QString folder = dialog.selectedFiles().value(0);
  if (folder.isEmpty()) return false;
  lastFolder_ = folder;
  FileName = PathBytes(folder);
  if (FileName.back() != '/') FileName += '/';
  return true;
}

bool QtSaveDialog::Execute() {
  // Choosing an existing file raises no question about overwriting. Nothing is written here: only
  // the name is handed back, and a cancelled dialog keeps the old one.
  QString chosen =
      QFileDialog::getSaveFileName(OwnerWindow(), Shown(Title), Shown(FileName), QString(), nullptr,
                                   QFileDialog::DontConfirmOverwrite);
  if (chosen.isEmpty()) return false;
  FileName = PathBytes(chosen);
  return true;
}

}  // namespace velm::app
