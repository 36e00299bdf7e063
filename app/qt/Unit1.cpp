/*
 * Builds the main window's Qt widgets and joins them to the host: clicks go to the host's
 * handlers, and its captions come back as window titles, some of them after a wait on a timer. The
 * constructor's order matters: the controls are made and connected first, then the guard acts,
 * then the settings are loaded. A request to close the window becomes a press of the exit button,
 * so the end of the program is decided in one place.
 */
#include "app/qt/Unit1.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QPushButton>

#include "app/form_layout.h"
#include "app/form_texts.h"
#include "app/qt/pictures.h"
#include "app/qt/qt_shell.h"
#include "engine/messages.h"

namespace velm::app {
namespace {

// Sets three palette roles so that one helper serves every control here: labels and check boxes
// draw their text in WindowText, push buttons in ButtonText.
void SetTextColour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  palette.setColor(QPalette::ButtonText, colour);
  palette.setColor(QPalette::Text, colour);
  widget->setPalette(palette);
}

QPushButton* MakeBitBtn(QWidget* parent, std::string_view caption, Glyph glyph,
                        const layout::Bounds& bounds) {
  auto* button = new PushButton(Shown(std::string(caption)), parent);
  SetBounds(button, bounds);
  button->setFont(FormFont(16, true));
  SetTextColour(button, Qt::black);
  button->setIcon(GlyphIcon(glyph));
  button->setIconSize(QSize(16, 16));
  button->setAutoDefault(false);
  return button;
}

}  // namespace

TForm1::TForm1(TForm1Services& services) : MainWindowHost(services) {
  namespace at = layout::form1;
  // The layout: a small window of fixed size, minimise but no maximise.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  // Set directly, because title_ was made with this caption as the one already shown.
  setWindowTitle(Shown(Caption()));
  captionTimer_.setSingleShot(true);
  // Qt's default coarse timer may be off by about 5%; the waits are short, some 50 ms at 20 titles
  // a second.
  captionTimer_.setTimerType(Qt::PreciseTimer);
  connect(&captionTimer_, &QTimer::timeout, this, [this] { CaptionTimerFired(); });
  setFixedSize(at::kClient.width, at::kClient.height);
  setFont(FormFont(12));
  setWindowIcon(ProgramIcon());

  Bevel1 = new QFrame(this);
  SetBounds(Bevel1, at::kBevel1);
  Bevel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);

  Label1 = new QLabel(Shown(std::string(text::kProductName)), this);
  SetBounds(Label1, at::kLabel1);
  Label1->setFont(FormFont(21, true, true));
  SetTextColour(Label1, QColor(0xFF, 0x00, 0x00));

  Label2 = new QLabel(Shown(std::string(text::kVersion)), this);
  SetBounds(Label2, at::kLabel2);
  Label2->setFont(FormFont(15, true, true));
  SetTextColour(Label2, QColor(0x00, 0x80, 0x00));

  Label3 = new QLabel(Shown(std::string(text::kMakerNotice)), this);
  Label3->move(at::kLabel3.left, at::kLabel3.top);
  Label3->setFont(FormFont(12));
  SetTextColour(Label3, Qt::black);
  // Comes after the text and the font, which decide the size; the layout gives this label a place
  // only.
  Label3->adjustSize();

  Image1 = new QLabel(this);
  Image1->setPixmap(ProgramIcon());
  SetBounds(Image1, at::kImage1);

  BitBtn1 = MakeBitBtn(this, text::kStartButton, Glyph::kGreenTick, at::kBitBtn1);
  BitBtn2 = MakeBitBtn(this, text::kStopButton, Glyph::kProhibition, at::kBitBtn2);
  BitBtn3 = MakeBitBtn(this, text::kExitButton, Glyph::kExitDoor, at::kBitBtn3);

  CheckBox1 = new QCheckBox(Shown(std::string(text::kDeleteOption)), this);
  SetBounds(CheckBox1, at::kCheckBox1);
  CheckBox1->setFont(FormFont(12, true));
  SetTextColour(CheckBox1, Qt::black);

  BitBtn4 = MakeBitBtn(this, text::kSettingsButton, Glyph::kCompactDisc, at::kBitBtn4);

  // The settings button comes last in the tab order although it lies above the start button (top
  // 92 against 128).
  setTabOrder(BitBtn1, BitBtn2);
  setTabOrder(BitBtn2, BitBtn3);
  setTabOrder(BitBtn3, CheckBox1);
  setTabOrder(CheckBox1, BitBtn4);

  connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
  connect(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
  connect(BitBtn3, &QPushButton::clicked, this, [this] { BitBtn3Click(); });
  connect(BitBtn4, &QPushButton::clicked, this, [this] { BitBtn4Click(); });

  // The guard is the last component of the layout: a second copy of the
  // program ends here, before any setting or the mask file is read.
  CheckMutex1.Loaded();

  RunFormCreate();
}

TForm1::~TForm1() = default;

bool TForm1::CheckBox1Checked() const {
  return CheckBox1->isChecked();
}

void TForm1::ShowTitle(const std::string& title) {
  setWindowTitle(Shown(title));
}

// Starting a timer that is already running restarts it, so a new wait replaces the old one and at
// most one is pending.
void TForm1::ArmCaptionTimer(std::optional<std::chrono::milliseconds> wait) {
  if (wait) {
    captionTimer_.start(*wait);
  } else {
    captionTimer_.stop();
  }
}

void TForm1::CaptionSetNow(const std::string& text) {
  Q_EMIT captionSet(Shown(text));
}

// Ignoring the event keeps the window open, so a running check can go on; the exit handler then
// ends the event loop at once when idle, or after the check has returned.
void TForm1::closeEvent(QCloseEvent* event) {
  event->ignore();
  BitBtn3Click();
}

}  // namespace velm::app
