// What the settings dialog's handlers decide, apart from the widgets: the
// dialog shows and changes the main window's three settings
// (ReferencePath, ResultPath, MaskMode, held by the check engine) and, on
// OK, writes the result file path and the mode to the settings store.
//
// The dialog has no data of its own beyond its controls, which the handlers
// reach through SettingsDialogView; it borrows the main window's file
// dialogs for its two browse buttons.
#pragma once

#include <string>

#include "app/shell.h"
#include "engine/check_engine.h"
#include "settings/store.h"

namespace velm::app {

// The controls of the settings dialog, as the handlers read and write them.
class SettingsDialogView {
 public:
  virtual ~SettingsDialogView() = default;
  // The read-only boxes: `Edit1`, the reference folder; `Edit2`, the result
  // file. The texts are paths as the engine holds them (bytes).
  virtual std::string Edit1Text() const = 0;
  virtual void SetEdit1Text(const std::string& text) = 0;
  virtual std::string Edit2Text() const = 0;
  virtual void SetEdit2Text(const std::string& text) = 0;
  // The mode buttons: `RadioButton1` normal mode, `RadioButton2` mask mode.
  // Checking one unchecks the other; unchecking one leaves the other as it is.
  virtual bool RadioButton1Checked() const = 0;
  virtual void SetRadioButton1Checked(bool checked) = 0;
  virtual bool RadioButton2Checked() const = 0;
  virtual void SetRadioButton2Checked(bool checked) = 0;
  // Closes the dialog once the running handler has returned.
  virtual void Close() = 0;
};

class SettingsDialogLogic {
 public:
  // The main window's fields (in engine), its file dialogs, the application
  // and the settings store that OK writes.
  SettingsDialogLogic(CheckEngine& engine, FileDialog& openDialog, FileDialog& saveDialog,
                      Application& application, SettingsStore& store);

  // Every time the dialog is shown: loads the controls from the fields.
  void FormShow(SettingsDialogView& view);
  // "..." of the reference folder: the folder choice; Edit1 takes the chosen
  // folder (ending in "/"). Nothing changes when it is cancelled.
  void Button1Click(SettingsDialogView& view);
  // "..." of the result file: the save dialog, proposing "Vellom.ssl".
  void Button2Click(SettingsDialogView& view);
  // "戻す": unsets the reference folder in the dialog and, at once, in the
  // main window, whether the dialog is then confirmed or cancelled.
  void Button3Click(SettingsDialogView& view);
  // "OK": applies the controls to the fields; when the settings key exists,
  // writes "Kekka" and "MaskMode" to it; then closes the dialog. A write that
  // fails raises its error before the dialog is closed, the fields already
  // holding the new values; the key is closed in every case.
  void BitBtn2Click(SettingsDialogView& view);
  // "Cancel" (and the close box): closes the dialog, dropping its values.
  void BitBtn1Click(SettingsDialogView& view) { view.Close(); }

 private:
  // The reference folder as the dialog shows it: the unset marker, or the
  // folder part of ReferencePath.
  std::string ShownReference() const;

  CheckEngine& engine_;
  FileDialog& openDialog_;
  FileDialog& saveDialog_;
  Application& application_;
  SettingsStore& store_;
};

// What every toolkit's settings dialog has in common: the handlers, each
// run on SettingsDialogLogic with an error shown in the default exception
// display, and the two paths of the read-only boxes as bytes (a box shows
// them as its toolkit can: ShowEdit1Text, ShowEdit2Text).
class SettingsDialogForm : public SettingsDialogView, public ModalForm {
 public:
  SettingsDialogForm(CheckEngine& engine, FileDialog& openDialog, FileDialog& saveDialog,
                     Application& application, SettingsStore& store)
      : application_(application), logic_(engine, openDialog, saveDialog, application, store) {}

  // The handlers.
  void FormShow() { Run(&SettingsDialogLogic::FormShow); }
  void Button1Click() { Run(&SettingsDialogLogic::Button1Click); }  // "..." of the reference folder
  void Button2Click() { Run(&SettingsDialogLogic::Button2Click); }  // "..." of the result file
  void Button3Click() { Run(&SettingsDialogLogic::Button3Click); }  // "戻す"
  void BitBtn2Click() { Run(&SettingsDialogLogic::BitBtn2Click); }  // "OK"
  void BitBtn1Click() { Run(&SettingsDialogLogic::BitBtn1Click); }  // "Cancel"; the close box too

  // SettingsDialogView: the boxes' texts.
  std::string Edit1Text() const override { return edit1_; }
  void SetEdit1Text(const std::string& text) override {
    edit1_ = text;
    ShowEdit1Text(text);
  }
  std::string Edit2Text() const override { return edit2_; }
  void SetEdit2Text(const std::string& text) override {
    edit2_ = text;
    ShowEdit2Text(text);
  }

 protected:
  virtual void ShowEdit1Text(const std::string& text) = 0;
  virtual void ShowEdit2Text(const std::string& text) = 0;

 private:
  void Run(void (SettingsDialogLogic::*handler)(SettingsDialogView&)) {
    RunHandler(application_, [&] { (logic_.*handler)(*this); });
  }

  Application& application_;
  SettingsDialogLogic logic_;
  std::string edit1_, edit2_;
};

}  // namespace velm::app
