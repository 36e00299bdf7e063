// The shell operations of app/shell.h on Qt: the application object and the
// two file dialogs of the main window.
#pragma once

#include <QFont>
#include <QPushButton>
#include <QString>
#include <memory>
#include <string>

#include "app/form_layout.h"
#include "app/shell.h"

class QApplication;
class QWidget;

namespace velm::app {

// A text of the program (UTF-8 bytes, paths included) as Qt shows it.
QString Shown(const std::string& text);
// A path that Qt gives as the bytes the engine works with.
std::string PathBytes(const QString& path);

// The font of the windows: "ＭＳ Ｐゴシック", Shift-JIS in the original,
// character height in pixels.
QFont FormFont(int pixelHeight, bool bold = false, bool italic = false);

// Places a control where the layout has it, in its parent's client pixels.
void SetBounds(QWidget* control, const layout::Bounds& bounds);

// Lets a request for "ＭＳ Ｐゴシック" find the metric-compatible IPA P Gothic
// (Debian's fonts-ipafont-gothic) when the system has no such font: the
// system's fontconfig carries no rule for that name.
void InstallFontSubstitutes();

// The application object of the program, connected to its display. When
// there is no display, or it cannot be opened, the program ends here with a
// one-line error that names it and status 1. argc must outlive the object.
std::unique_ptr<QApplication> OpenApplication(int& argc, char** argv);

// What every window and box of the program shares: the windows' font as the
// application's font (for the message boxes and the file dialogs too), and
// Qt's own texts (the file dialogs, their warnings, the boxes' buttons) in
// Japanese. False when Qt's Japanese translations are not installed.
bool PrepareApplication();

// The push buttons of the windows: besides a click and Space, Enter pressed
// while one has the focus presses it, as a class library's button takes it
// (Qt's take Enter only as a dialog's default button, and the windows have
// none). Not with Shift, Ctrl or Alt held.
class PushButton final : public QPushButton {
 public:
  using QPushButton::QPushButton;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

class QtApplication final : public Application {
 public:
  void MessageBox(const std::string& text, const std::string& title) override;
  void ErrorBox(const std::string& text) override;
  void ProcessMessages() override;
  void EndEventLoop() override;
};

// The folder chooser's size in pixels, at which the columns of its list show
// whole.
inline constexpr int kChooserWidth = 780;
inline constexpr int kChooserHeight = 480;

// The folder choice of `OpenDialog1`: the toolkit's folder chooser with
// Title. Execute returns the chosen folder, ending in "/", which the main
// window's FolderChoiceDialog takes as the folder chosen: its folder part is
// that folder whatever is in it (a folder inside it that bears the offered
// name is not the one chosen). The chooser opens in the folder chosen last
// (for the search or the reference folder alike), at first in the home
// folder; no folder is selected in it.
class QtOpenDialog final : public FileDialog {
 public:
  bool Execute() override;

 private:
  QString lastFolder_;
};

// `SaveDialog1`: the toolkit's save dialog with Title, proposing FileName;
// an existing file is accepted without a question.
class QtSaveDialog final : public FileDialog {
 public:
  bool Execute() override;
};

}  // namespace velm::app
