#include "app/qt/Unit1.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "app/form_texts.h"
#include "app/qt/pictures.h"
#include "app/qt/qt_shell.h"
#include "engine/messages.h"
#include "settings/settings.h"

namespace velm::app {
namespace {

void SetTextColour(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  palette.setColor(QPalette::ButtonText, colour);
  palette.setColor(QPalette::Text, colour);
  widget->setPalette(palette);
}

QPushButton* MakeBitBtn(QWidget* parent, std::string_view caption, Glyph glyph, int left, int top,
                        int width, int height) {
  auto* button = new PushButton(Shown(std::string(caption)), parent);
  button->setGeometry(left, top, width, height);
  button->setFont(FormFont(16, true));
  SetTextColour(button, Qt::black);
  button->setIcon(GlyphIcon(glyph));
  button->setIconSize(QSize(16, 16));
  button->setAutoDefault(false);
  return button;
}

}  // namespace

TForm1::TForm1(TForm1Services& services)
    : OpenDialog1(services.openDialog, services.platform),
      SaveDialog1(services.saveDialog),
      Engine(services.platform, *this),
      services_(services),
      logic_(Engine, services.application),
      caption_(text::kProductName),
      title_(
          caption_, [this](const std::string& title) { setWindowTitle(Shown(title)); },
          [this](std::optional<std::chrono::milliseconds> wait) {
            if (wait) {
              captionTimer_.start(*wait);
            } else {
              captionTimer_.stop();
            }
          }) {
  // The layout: a small window of fixed size, minimise but no maximise.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  setWindowTitle(Shown(caption_));
  captionTimer_.setSingleShot(true);
  captionTimer_.setTimerType(Qt::PreciseTimer);
  connect(&captionTimer_, &QTimer::timeout, this, [this] { title_.OnTimer(); });
  setFixedSize(201, 229);
  setFont(FormFont(12));
  setWindowIcon(ProgramIcon());

  Bevel1 = new QFrame(this);
  Bevel1->setGeometry(4, 4, 193, 81);
  Bevel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);

  Label1 = new QLabel(Shown(std::string(text::kProductName)), this);
  Label1->setGeometry(8, 8, 137, 25);
  Label1->setFont(FormFont(21, true, true));
  SetTextColour(Label1, QColor(0xFF, 0x00, 0x00));

  Label2 = new QLabel(Shown(std::string(text::kVersion)), this);
  Label2->setGeometry(8, 36, 105, 17);
  Label2->setFont(FormFont(15, true, true));
  SetTextColour(Label2, QColor(0x00, 0x80, 0x00));

  Label3 = new QLabel(Shown(std::string(text::kMakerNotice)), this);
  Label3->move(8, 64);
  Label3->setFont(FormFont(12));
  SetTextColour(Label3, Qt::black);
  Label3->adjustSize();

  Image1 = new QLabel(this);
  Image1->setPixmap(ProgramIcon());
  Image1->setGeometry(156, 16, 32, 32);

  BitBtn1 = MakeBitBtn(this, text::kStartButton, Glyph::kGreenTick, 4, 128, 193, 29);
  BitBtn2 = MakeBitBtn(this, text::kStopButton, Glyph::kProhibition, 4, 164, 97, 29);
  BitBtn3 = MakeBitBtn(this, text::kExitButton, Glyph::kExitDoor, 104, 164, 93, 29);

  CheckBox1 = new QCheckBox(Shown(std::string(text::kDeleteOption)), this);
  CheckBox1->setGeometry(4, 200, 185, 25);
  CheckBox1->setFont(FormFont(12, true));
  SetTextColour(CheckBox1, Qt::black);

  BitBtn4 = MakeBitBtn(this, text::kSettingsButton, Glyph::kCompactDisc, 4, 92, 193, 29);

  setTabOrder(BitBtn1, BitBtn2);
  setTabOrder(BitBtn2, BitBtn3);
  setTabOrder(BitBtn3, CheckBox1);
  setTabOrder(CheckBox1, BitBtn4);

  connect(BitBtn1, &QPushButton::clicked, this, [this] { BitBtn1Click(); });
  connect(BitBtn2, &QPushButton::clicked, this, [this] { BitBtn2Click(); });
  connect(BitBtn3, &QPushButton::clicked, this, [this] { BitBtn3Click(); });
  connect(BitBtn4, &QPushButton::clicked, this, [this] { BitBtn4Click(); });

  Engine.Threads =
      services.threads != 0 ? services.threads : velm::UsableProcessors();

  // The guard is the last component of the layout: a second copy of the
  // program ends here, before any setting or the mask file is read.
  CheckMutex1.MutexID = services.mutexId;
  CheckMutex1.Loaded();

  RunHandler(services_.application, [this] { FormCreate(); });
}

TForm1::~TForm1() = default;

void TForm1::FormCreate() {
  SettingsSources sources{services_.store, services_.platform, services_.defaultResultPath,
                          services_.maskFile};
  velm::FormCreate(FieldsOf(Engine), sources);
}

void TForm1::BitBtn1Click() {
  logic_.BitBtn1Click();
}

void TForm1::BitBtn2Click() {
  logic_.BitBtn2Click();
}

void TForm1::BitBtn3Click() {
  logic_.BitBtn3Click();
}

void TForm1::BitBtn4Click() {
  RunHandler(services_.application, [this] { logic_.BitBtn4Click(); });
}

void TForm1::SetCaption(const std::string& text) {
  caption_ = text;
  Q_EMIT captionSet(Shown(text));
  title_.Set(text);
}

void TForm1::ProcessMessages() {
  services_.application.ProcessMessages();
}

bool TForm1::ExecuteOpenDialog(const std::string& title, std::string& fileName) {
  OpenDialog1.Title = title;
  OpenDialog1.FileName = fileName;
  if (!OpenDialog1.Execute()) return false;
  fileName = OpenDialog1.FileName;
  return true;
}

bool TForm1::DeleteOptionChecked() {
  return CheckBox1->isChecked();
}

void TForm1::MessageBox(const std::string& text, const std::string& title) {
  services_.application.MessageBox(text, title);
}

void TForm1::Terminate() {
  logic_.Terminate();
}

void TForm1::closeEvent(QCloseEvent* event) {
  event->ignore();
  BitBtn3Click();
}

}  // namespace velm::app
