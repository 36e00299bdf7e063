#include "app/qt/Unit2.h"

#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>

#include "app/form_texts.h"
#include "app/qt/Unit1.h"
#include "app/qt/pictures.h"
#include "app/qt/qt_shell.h"

namespace velm::app {
namespace {

QString Text(std::string_view text) {
  return Shown(std::string(text));
}

QGroupBox* MakeGroup(QWidget* parent, std::string_view caption, int left, int top, int width,
                     int height) {
  auto* group = new QGroupBox(Text(caption), parent);
  group->setGeometry(left, top, width, height);
  group->setFont(FormFont(12, true));
  return group;
}

QPushButton* MakeButton(QWidget* parent, std::string_view caption, int left, int top, int width,
                        int height) {
  auto* button = new PushButton(Text(caption), parent);
  button->setGeometry(left, top, width, height);
  button->setFont(FormFont(12));
  button->setAutoDefault(false);
  return button;
}

QLineEdit* MakeEdit(QWidget* parent, int left, int top, int width, int height) {
  auto* edit = new QLineEdit(parent);
  edit->setGeometry(left, top, width, height);
  edit->setFont(FormFont(12));
  edit->setReadOnly(true);
  return edit;
}

QRadioButton* MakeRadio(QWidget* parent, std::string_view caption, int left, int top) {
  auto* radio = new QRadioButton(Text(caption), parent);
  radio->setGeometry(left, top, 113, 17);
  radio->setFont(FormFont(12));
  return radio;
}

QPushButton* MakeBitBtn(QWidget* parent, std::string_view caption, Glyph glyph, int left) {
  auto* button = new PushButton(Text(caption), parent);
  button->setGeometry(left, 288, 129, 25);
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
  radio->setAutoExclusive(true);
}

}  // namespace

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
  setFixedSize(432, 322);

  GroupBox1 = MakeGroup(this, text::kReferenceGroup, 4, 8, 421, 105);
  Edit1 = MakeEdit(GroupBox1, 8, 28, 373, 20);
  Button1 = MakeButton(GroupBox1, text::kBrowse, 388, 28, 27, 25);
  Button3 = MakeButton(GroupBox1, text::kPutBack, 316, 68, 97, 25);

  GroupBox2 = MakeGroup(this, text::kResultGroup, 4, 124, 421, 81);
  Edit2 = MakeEdit(GroupBox2, 8, 28, 373, 20);
  Button2 = MakeButton(GroupBox2, text::kBrowse, 388, 28, 27, 25);

  RadioGroup1 = MakeGroup(this, text::kModeGroup, 4, 216, 421, 49);
  // The mode buttons lie over the frame but belong to the dialog: one set.
  RadioButton1 = MakeRadio(this, text::kNormalMode, 16, 236);
  RadioButton2 = MakeRadio(this, text::kMaskMode, 164, 236);

  BitBtn2 = MakeBitBtn(this, text::kOk, Glyph::kRedTick, 160);
  BitBtn1 = MakeBitBtn(this, text::kCancel, Glyph::kRedCancel, 296);

  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
  connect(Button2, &QPushButton::clicked, this, [this] { Button2Click(); });
  connect(Button3, &QPushButton::clicked, this, [this] { Button3Click(); });
  connect(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
  connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
}

void TForm2::ShowModal() {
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
  done(QDialog::Accepted);
}

void TForm2::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!event->spontaneous()) FormShow();
}

void TForm2::reject() {
  BitBtn1Click();
}

void TForm2::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
      event->ignore();
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

}  // namespace velm::app
