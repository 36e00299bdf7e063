/*
 * Builds the settings dialog's Qt widgets and serves as the view through which the inherited
 * handlers read and change them. ShowModal blocks in exec(); the show event runs FormShow, button
 * clicks run the handlers, and Close() lets exec() return. The close box is led to Cancel's
 * handler, while Escape and Enter are kept from QDialog, which would act on them itself.
 */
#include "app/qt/Unit2.h"

#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>

#include "app/form_layout.h"
#include "app/form_texts.h"
#include "app/qt/Unit1.h"
#include "app/qt/pictures.h"
#include "app/qt/qt_shell.h"

namespace velm::app {
namespace {

QString Text(std::string_view text) {
  return Shown(std::string(text));
}

QGroupBox* MakeGroup(QWidget* parent, std::string_view caption, const layout::Bounds& bounds) {
  auto* group = new QGroupBox(Text(caption), parent);
  SetBounds(group, bounds);
  group->setFont(FormFont(12, true));
  return group;
}

QPushButton* MakeButton(QWidget* parent, std::string_view caption, const layout::Bounds& bounds) {
  auto* button = new PushButton(Text(caption), parent);
  SetBounds(button, bounds);
  button->setFont(FormFont(12));
  // Push buttons in a QDialog are auto-default from the start; with that cleared, none becomes the
  // dialog's default as the focus moves.
  button->setAutoDefault(false);
  return button;
}

QLineEdit* MakeEdit(QWidget* parent, const layout::Bounds& bounds) {
  auto* edit = new QLineEdit(parent);
  SetBounds(edit, bounds);
  edit->setFont(FormFont(12));
  // The user cannot type a path here; the text changes through ShowEdit1Text and ShowEdit2Text.
  edit->setReadOnly(true);
  return edit;
}

QRadioButton* MakeRadio(QWidget* parent, std::string_view caption, const layout::Bounds& bounds) {
  auto* radio = new QRadioButton(Text(caption), parent);
  SetBounds(radio, bounds);
  radio->setFont(FormFont(12));
  return radio;
}

QPushButton* MakeBitBtn(QWidget* parent, std::string_view caption, Glyph glyph,
                        const layout::Bounds& bounds) {
  auto* button = new PushButton(Text(caption), parent);
  SetBounds(button, bounds);
  button->setFont(FormFont(15, true));
  button->setIcon(GlyphIcon(glyph));
  button->setIconSize(QSize(16, 16));
  button->setAutoDefault(false);
  return button;
}

// Unchecks a radio button; Qt would refuse it for the checked one of an
// exclusive set.
void Uncheck(QRadioButton* radio) {
  radio->setAutoExclusive(false);
  radio->setChecked(false);
  // Put back so that checking either button later unchecks the other again.
  radio->setAutoExclusive(true);
}

}  // namespace

// Works on form1's own engine, dialogs and store, so form1 must outlive it; RunProgram makes the
// dialog second and so destroys it first.
TForm2::TForm2(TForm1& form1)
    : SettingsDialogForm(form1.Engine, form1.OpenDialog1, form1.SaveDialog1, form1.application(),
                         form1.store()) {
  // A frame of fixed size with the system menu and the close box only: no
  // minimise or maximise box.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                 Qt::MSWindowsFixedSizeDialogHint);
  setWindowTitle(Text(text::kSettingsCaption));
  setFont(FormFont(12));
  namespace at = layout::form2;
  setFixedSize(at::kClient.width, at::kClient.height);

  GroupBox1 = MakeGroup(this, text::kReferenceGroup, at::kGroupBox1);
  // Bounds count from the group box, not the dialog: 8, 28 inside a group at 4, 8 is 12, 36 in the
  // dialog.
  Edit1 = MakeEdit(GroupBox1, at::kEdit1);
  Button1 = MakeButton(GroupBox1, text::kBrowse, at::kButton1);
  Button3 = MakeButton(GroupBox1, text::kPutBack, at::kButton3);

  GroupBox2 = MakeGroup(this, text::kResultGroup, at::kGroupBox2);
  Edit2 = MakeEdit(GroupBox2, at::kEdit2);
  Button2 = MakeButton(GroupBox2, text::kBrowse, at::kButton2);

  // Made before the radio buttons, because a later sibling lies on top: made after them, the frame
  // would cover them.
  RadioGroup1 = MakeGroup(this, text::kModeGroup, at::kRadioGroup1);
  // The mode buttons lie over the frame but belong to the dialog: one set.
  RadioButton1 = MakeRadio(this, text::kNormalMode, at::kRadioButton1);
  RadioButton2 = MakeRadio(this, text::kMaskMode, at::kRadioButton2);

  BitBtn2 = MakeBitBtn(this, text::kOk, Glyph::kRedTick, at::kBitBtn2);
  BitBtn1 = MakeBitBtn(this, text::kCancel, Glyph::kRedCancel, at::kBitBtn1);

  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
  connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
  connect(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
  connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
}

void TForm2::ShowModal() {
  // The result code of exec() is dropped, so the caller learns nothing here about how the dialog
  // was closed.
  exec();
}

void TForm2::ShowEdit1Text(const std::string& text) {
  Edit1->setText(Shown(text));
}

void TForm2::ShowEdit2Text(const std::string& text) {
  Edit2->setText(Shown(text));
}

bool TForm2::RadioButton1Checked() const {
  return RadioButton1->isChecked();
}

void TForm2::SetRadioButton1Checked(bool checked) {
  if (checked) {
    RadioButton1->setChecked(true);
  } else {
    Uncheck(RadioButton1);
  }
}

bool TForm2::RadioButton2Checked() const {
  return RadioButton2->isChecked();
}

void TForm2::SetRadioButton2Checked(bool checked) {
  if (checked) {
    RadioButton2->setChecked(true);
  } else {
    Uncheck(RadioButton2);
  }
}

void TForm2::Close() {
  // done() ends exec() without passing through reject(). QWidget::close() would come back there
  // and run Cancel's handler.
  done(QDialog::Accepted);
}

void TForm2::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A spontaneous show event comes from the window system, as when a window is restored; skipping
  // it keeps FormShow to one run for each opening.
  if (!event->spontaneous()) FormShow();
}

void TForm2::reject() {
  // QDialog::reject() is not called, so the closing itself is left to Cancel's handler.
  BitBtn1Click();
}

void TForm2::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Passed to QDialog, Escape would call reject(), which is Cancel here, and Enter would click
      // a default button if there was one.
      event->ignore();
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

}  // namespace velm::app
