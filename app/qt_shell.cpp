/*
 * Carries the shell operations over to Qt. Program texts, held as UTF-8 bytes, become QString on
 * their way to a box or dialog, and a chosen path becomes bytes again on its way back. Boxes and
 * dialogs are modal to the window that OwnerWindow finds, and the dialogs return their result in
 * FileName.
 */
#include "app/qt_shell.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QWidget>

#include "engine/messages.h"

namespace velm::app {
namespace {

constexpr const char* kFontFamily = "ＭＳ Ｐゴシック";

// The window a modal box or dialog of the program belongs to.
QWidget* OwnerWindow() {
  // A modal window comes first, so that a box raised over an open dialog belongs to that dialog.
  // With no active window the owner is null.
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  return QApplication::activeWindow();
}

void ShowBox(QMessageBox::Icon icon, const std::string& text, const std::string& title) {
  QMessageBox box(icon, Shown(title), Shown(text), QMessageBox::Ok, OwnerWindow());
  // By default the box guesses the format, and a text that looks like HTML would be drawn as
  // markup.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

}  // namespace

QString Shown(const std::string& text) {
  // Bytes that are not valid UTF-8 become replacement characters, so a shown path cannot always be
  // turned back into its bytes.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string PathBytes(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

QFont FormFont(int pixelHeight, bool bold, bool italic) {
  QFont font(QString::fromUtf8(kFontFamily));
  font.setPixelSize(pixelHeight);
  font.setBold(bold);
  font.setItalic(italic);
  return font;
}

void InstallFontSubstitutes() {
  QFont::insertSubstitutions(QString::fromUtf8(kFontFamily),
                             {QStringLiteral("MS PGothic"), QStringLiteral("IPAPGothic"),
                              QString::fromUtf8("IPA Pゴシック")});
}

void QtApplication::MessageBox(const std::string& text, const std::string& title) {
  ShowBox(QMessageBox::NoIcon, text, title);
}

void QtApplication::ErrorBox(const std::string& text) {
  ShowBox(QMessageBox::Critical, text, std::string(text::kProductName));
}

void QtApplication::ProcessMessages() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// exit, not quit: quit first asks every window to close, and the main window
// answers a close request by asking for the end of the program.
void QtApplication::EndEventLoop() {
  QCoreApplication::exit(0);
}

bool QtOpenDialog::Execute() {
  QString folder = QFileDialog::getExistingDirectory(OwnerWindow(), Shown(Title), QString(),
                                                     QFileDialog::ShowDirsOnly);
  if (folder.isEmpty()) return false;
  // FileName still holds the offered name when it is read here: "/data" and "a.txt" give
  // "/data/a.txt".
  FileName = NameInsideFolder(PathBytes(folder), FileName);
  return true;
}

bool QtSaveDialog::Execute() {
  QString chosen =
      QFileDialog::getSaveFileName(OwnerWindow(), Shown(Title), Shown(FileName), QString(), nullptr,
                                   QFileDialog::DontConfirmOverwrite);
  if (chosen.isEmpty()) return false;
  FileName = PathBytes(chosen);
  return true;
}

}  // namespace velm::app
