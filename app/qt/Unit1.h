// TForm1: the main window. It owns the check engine and is its host; it
// holds the settings fields (in the engine) that the settings dialog changes
// and the two file dialogs that the check and the dialog use. All that is
// MainWindowHost, the same on every toolkit; this class is the Qt widgets.
#pragma once

#include <QTimer>
#include <QWidget>
#include <chrono>
#include <optional>
#include <string>

#include "app/main_window_host.h"
#include "app/shell.h"

class QCheckBox;
class QFrame;
class QLabel;
class QPushButton;

namespace velm::app {

// What the window works with: the main window's services with the Qt
// program's application object.
using TForm1Services = MainWindowServices<Application>;

class TForm1 final : public QWidget, public MainWindowHost {
  Q_OBJECT

 public:
  // Builds the window from its layout, then acts the guard (a second copy of
  // the program ends here), then runs FormCreate. Leaves the window hidden.
  explicit TForm1(TForm1Services& services);
  ~TForm1() override;

  // The controls, as the layout names them.
  QPushButton* BitBtn1 = nullptr;
  QPushButton* BitBtn2 = nullptr;
  QPushButton* BitBtn3 = nullptr;
  QCheckBox* CheckBox1 = nullptr;
  QFrame* Bevel1 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Image1 = nullptr;
  QPushButton* BitBtn4 = nullptr;

 Q_SIGNALS:
  // Every caption, as it is set.
  void captionSet(const QString& text);

 protected:
  // The close box, Alt+F4 and the system menu's close: like the exit button.
  void closeEvent(QCloseEvent* event) override;

  bool CheckBox1Checked() const override;
  void ShowTitle(const std::string& title) override;
  void ArmCaptionTimer(std::optional<std::chrono::milliseconds> wait) override;
  void CaptionSetNow(const std::string& text) override;

 private:
  QTimer captionTimer_;
};

}  // namespace velm::app
