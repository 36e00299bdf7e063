/*
 * Moves the settings between the check engine, the dialog's controls and the store. FormShow loads
 * the controls, the browse buttons change only the controls, and BitBtn2Click copies the controls
 * to the engine and then part of them to the store. Button3Click is the exception: it changes the
 * engine at once.
 */
#include "app/settings_dialog_logic.h"

#include "app/form_texts.h"
#include "engine/entry.h"
#include "engine/messages.h"
#include "settings/settings.h"

namespace velm::app {

SettingsDialogLogic::SettingsDialogLogic(CheckEngine& engine, FileDialog& openDialog,
                                         FileDialog& saveDialog, Application& application,
                                         SettingsStore& store)
    : engine_(engine),
      openDialog_(openDialog),
      saveDialog_(saveDialog),
      application_(application),
      store_(store) {}

std::string SettingsDialogLogic::ShownReference() const {
  // The marker is not a path, so it is returned whole and never cut to a folder part.
  if (engine_.ReferencePath == text::kUnsetMarker) return std::string(text::kUnsetMarker);
  return std::string(FolderPart(engine_.ReferencePath));
}

void SettingsDialogLogic::FormShow(SettingsDialogView& view) {
  view.SetEdit1Text(ShownReference());
  view.SetEdit2Text(engine_.ResultPath);
  if (engine_.MaskMode) {
    view.SetRadioButton1Checked(false);
    view.SetRadioButton2Checked(true);
  } else {
    view.SetRadioButton1Checked(true);
    view.SetRadioButton2Checked(false);
  }
}

void SettingsDialogLogic::Button1Click(SettingsDialogView& view) {
  openDialog_.Title = std::string(text::kReferenceDialogTitle) + ShownReference();
  openDialog_.FileName = std::string(text::kSearchDialogFileName);
  if (!openDialog_.Execute()) return;
  // The dialog returns the folder with the offered name behind it, and FolderPart takes that name
  // off again: "/data/x" leaves "/data/".
  view.SetEdit1Text(std::string(FolderPart(openDialog_.FileName)));
  application_.ProcessMessages();
}

void SettingsDialogLogic::Button2Click(SettingsDialogView& view) {
  saveDialog_.Title = std::string(text::kResultDialogTitle);
  saveDialog_.FileName = std::string(kResultFileName);
  if (!saveDialog_.Execute()) return;
  view.SetEdit2Text(saveDialog_.FileName);
}

void SettingsDialogLogic::Button3Click(SettingsDialogView& view) {
  view.SetEdit1Text(std::string(text::kUnsetMarker));
  engine_.ReferencePath = std::string(text::kUnsetMarker);
}

void SettingsDialogLogic::BitBtn2Click(SettingsDialogView& view) {
  // With neither button checked, the mode stays as it was.
  if (view.RadioButton2Checked()) engine_.MaskMode = true;
  if (view.RadioButton1Checked()) engine_.MaskMode = false;
  // Edit1 was loaded with the folder part alone, so a ReferencePath of "/ref/a" becomes "/ref/" on
  // OK even when nothing was changed.
  engine_.ReferencePath = view.Edit1Text();
  engine_.ResultPath = view.Edit2Text();
  {
    // The destructor closes the key even when a write throws, and otherwise at the end of this
    // block, before the dialog closes.
    struct KeyCloser {
      SettingsStore& store;
      ~KeyCloser() { store.CloseKey(); }
    } closer{store_};
    const std::string key(kSettingsKey);
    if (store_.KeyExists(key)) {
      store_.OpenKey(key, true);
      store_.WriteString(std::string(kResultPathValue), engine_.ResultPath);
      store_.WriteBool(std::string(kMaskModeValue), engine_.MaskMode);
    }
  }
  view.Close();
}

}  // namespace velm::app
