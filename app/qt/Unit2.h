// TForm2: the settings dialog "各種設定", modal, opened from the main
// window's settings button. Its handlers' decisions are in
// SettingsDialogLogic; this class is the Qt widgets and the view of them.
#pragma once

#include <QDialog>
#include <string>

#include "app/settings_dialog_logic.h"
#include "app/shell.h"

class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace velm::app {

class TForm1;

class TForm2 final : public QDialog, public SettingsDialogForm {
 public:
  // Created hidden; works on the fields, the file dialogs, the application
  // and the settings store of the main window.
  explicit TForm2(TForm1& form1);

  // Shows the dialog modally (FormShow runs as it is shown) and returns
  // when it was closed.
  void ShowModal() override;

  // SettingsDialogView.
  bool RadioButton1Checked() const override;
  void SetRadioButton1Checked(bool checked) override;
  bool RadioButton2Checked() const override;
  void SetRadioButton2Checked(bool checked) override;
  void Close() override;

  // The controls, as the layout names them.
  QGroupBox* GroupBox1 = nullptr;
  QLineEdit* Edit1 = nullptr;
  QPushButton* Button1 = nullptr;
  QPushButton* Button3 = nullptr;
  QGroupBox* GroupBox2 = nullptr;
  QLineEdit* Edit2 = nullptr;
  QPushButton* Button2 = nullptr;
  QGroupBox* RadioGroup1 = nullptr;
  QRadioButton* RadioButton1 = nullptr;
  QRadioButton* RadioButton2 = nullptr;
  QPushButton* BitBtn2 = nullptr;
  QPushButton* BitBtn1 = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  // The close box: like Cancel.
  void reject() override;
  // Neither OK nor Cancel is the dialog's default or cancel button: Escape,
  // and Enter with the focus elsewhere than on a button (which Enter
  // presses, PushButton), do not close it.
  void keyPressEvent(QKeyEvent* event) override;
  void ShowEdit1Text(const std::string& text) override;
  void ShowEdit2Text(const std::string& text) override;
};

}  // namespace velm::app
