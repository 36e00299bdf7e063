/*
 * Shows the sets of a check in a scrolling list, lets the user choose what to keep or mark, and
 * carries out the chosen action on the marked files. The window drives the engine on the GUI
 * thread: a folder check or a list read from a file yields the sets, the model flattens them into
 * rows, and the delegate paints those rows straight from the model. Thumbnails are decoded on pool
 * threads, asked for while painting and announced by a signal that repaints. Long work pumps
 * events itself, so a busy flag guards against re-entry. After the sets are replaced or sorted,
 * the rows must be rebuilt before they are used.
 */
#include "app/qt/review_window.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QScrollBar>
#include <QStyle>
#include <QTranslator>
#include <QVBoxLayout>
#include <algorithm>

#include "app/qt/pictures.h"
#include "app/qt/qt_shell.h"
#include "app/shell.h"
#include "engine/error.h"
#include "engine/messages.h"
#include "engine/work_list.h"
#include "settings/settings.h"

// The translations built into the program (a resource of a static library
// is brought in by its name).
static void InitReviewResources() {
  // The macro declares a function of the global namespace, so this helper has to stay outside
  // velm::app; inside a namespace it would not link.
  Q_INIT_RESOURCE(review);
}

namespace velm::app {
namespace tr = text::review;

// The copy into a std::string supplies the terminating NUL that translate needs and a string_view
// does not promise. A text that no installed translator holds comes back as it was passed in.
QString ReviewText(std::string_view text) {
  return QCoreApplication::translate("vellomat-review", std::string(text).c_str());
}

namespace {

QString Bytes(std::uint64_t bytes) {
  return Shown(ShownBytes(bytes, ReviewText(tr::kBytes).toStdString()));
}

// Each arg call fills the lowest-numbered marker still in the text, so the values must come in the
// order %1, %2 and so on. A value that itself contains such a marker would be filled by the next
// one; the free texts passed here, a failure reason and a report path, are therefore the sole
// value of their call.
QString Filled(std::string_view text, std::initializer_list<QString> values) {
  QString out = ReviewText(text);
  for (const QString& v : values) out = out.arg(v);
  return out;
}

// Nanoseconds since the epoch are cut to whole milliseconds, so 1,500,000,000 becomes 1500, and
// shown in local time to the minute.
QString Date(std::int64_t ns) {
  return QDateTime::fromMSecsSinceEpoch(ns / 1'000'000).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString OutcomeText(const ReviewName& n) {
  switch (n.outcome) {
    case FileOutcome::kNone: return {};
    case FileOutcome::kTrashed: return ReviewText(tr::kTrashed);
    case FileOutcome::kDeleted: return ReviewText(tr::kDeleted);
    case FileOutcome::kLinked: return ReviewText(tr::kLinked);
    case FileOutcome::kSkippedChanged: return ReviewText(tr::kSkippedChanged);
    case FileOutcome::kFailed: return Filled(tr::kFailed, {Shown(n.reason)});
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new outcome is not handled.
  return {};
}

}  // namespace

// Returns true when a translation was installed, false when the program runs in Japanese. The
// resources must be registered before the load, which reads from them.
bool PrepareReviewApplication() {
  InitReviewResources();
  // installTranslator keeps a pointer only, so the translator has to live as long as the
  // application uses it.
  static QTranslator review;
  // On a Japanese system the load is not even tried. On another system for which no translation is
  // found, the load fails and the Japanese branch is taken.
  const bool english = QLocale::system().language() != QLocale::Japanese &&
                       review.load(QLocale::system(), QStringLiteral("vellomat-review"),
                                   QStringLiteral("_"), QStringLiteral(":/i18n"));
  if (english) {
    QCoreApplication::installTranslator(&review);
    // The other branch gets the substitutes from PrepareApplication; here they are installed
    // directly, so that the font set below is found under its substitute names too.
    InstallFontSubstitutes();
  } else {
    PrepareApplication();  // Japanese, as the desktop program
  }
  // Set after both branches because PrepareApplication sets the same font at 12 pixels, which
  // would otherwise win over these 13.
  QFont font = FormFont(13);
  QApplication::setFont(font);
  return english;
}

// Thumbnails.

Thumbnails::Thumbnails() {
  // Half the processors, held between 1 and 4: one processor gives 0 and so 1 thread, six give 3,
  // sixteen give 4.
  pool_.setMaxThreadCount(std::clamp(QThread::idealThreadCount() / 2, 1, 4));
}

// The workers use the mutex, the queue and the maps of this object, so they must all be finished
// before the members go. The flag is set first: a worker in the middle of a picture finishes it
// but sends no signal, and those that start later find the queue empty and return.
Thumbnails::~Thumbnails() {
  ending_ = true;
  {
    QMutexLocker lock(&mutex_);
    queue_.clear();
  }
  pool_.waitForDone();
}

// Judges by the name's ending alone, in either case; the content is not looked at, so a misnamed
// file only shows up when its decoding fails.
bool Thumbnails::IsPicture(const QString& name) {
  static const char* kTails[] = {".jpg", ".jpeg", ".jpe", ".png", ".gif", ".bmp", ".tif", ".tiff"};
  for (const char* t : kTails) {
    if (name.endsWith(QLatin1String(t), Qt::CaseInsensitive)) return true;
  }
  return false;
}

// No value means that the path has not been dealt with yet; a Picture with a null thumbnail means
// that it has been and there is nothing to draw. The result is a copy made under the lock, so the
// caller may use it while workers add to the map.
std::optional<Thumbnails::Picture> Thumbnails::Find(const QString& path) {
  QMutexLocker lock(&mutex_);
  auto it = done_.constFind(path);
  if (it == done_.constEnd()) return std::nullopt;
  return *it;
}

void Thumbnails::Request(const QString& path) {
  QMutexLocker lock(&mutex_);
  // The delegate asks at each paint of a row without a finished entry, so a path that is waiting,
  // in work or done must not be queued again.
  if (done_.contains(path) || asked_.contains(path)) return;
  asked_.insert(path, true);
  // The entry carries the current paint count, by which Work later tells whether it is stale.
  queue_.push_back({path, paint_.load()});
  // Released before the pool starts the job, so that the new worker does not at once block on the
  // mutex.
  lock.unlock();
  pool_.start([this] { Work(); });
}

// Runs on a pool thread and makes at most one thumbnail. One call may drop several stale entries,
// so there can be more calls than entries; the surplus ones find the queue empty and return.
void Thumbnails::Work() {
  Asked job;
  {
    QMutexLocker lock(&mutex_);
    // The latest first; what two paints since did not ask again is out of sight.
    while (!queue_.empty()) {
      job = queue_.back();
      queue_.pop_back();
      // An entry asked at paint 10 is still made while the count is 12 or less; at 13 it is
      // dropped.
      if (job.paint + 2 >= paint_.load()) break;
      // Forgetting the dropped path lets a later paint ask for it again; left in the map, it would
      // stay without a thumbnail for good.
      asked_.remove(job.path);
      // If the queue runs out on a dropped entry, the empty path tells the check below that no job
      // was found.
      job.path.clear();
    }
    if (job.path.isEmpty() || ending_) return;
  }
  // The decoding is done without the lock, so that Find and Request on the GUI thread never wait
  // for a file to be read.
  Picture picture;
  const QFileInfo info(job.path);
  // A missing file or one that is no picture passes on with an empty Picture, which is stored all
  // the same and keeps it from being asked for at each paint.
  if (IsPicture(job.path) && info.isFile()) {
    QImageReader reader(job.path);
    reader.setAutoTransform(true);
    picture.size = reader.size();
    if (picture.size.isValid()) {
      // The reader scales while it decodes, which for some formats is much cheaper than reading
      // the full size. The box is square, so the fit holds whichever way the orientation turns the
      // image. Pictures smaller than the box are enlarged to it.
      reader.setScaledSize(picture.size.scaled(kEdge, kEdge, Qt::KeepAspectRatio));
    }
    QImage image = reader.read();
    if (!image.isNull()) {
      // Some formats do not tell their size before decoding; then it is taken from the image,
      // which has come at full size and is scaled below.
      if (!picture.size.isValid()) picture.size = image.size();
      if (image.width() > kEdge || image.height() > kEdge) {
        image = image.scaled(kEdge, kEdge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
      }
      picture.thumbnail = image;
    }
  }
  {
    QMutexLocker lock(&mutex_);
    // Both maps change under one lock, so Request never finds the path in neither of them and
    // starts the work twice.
    asked_.remove(job.path);
    done_.insert(job.path, picture);
  }
  // The queued call emits the signal on the thread this object belongs to, not on the pool thread,
  // so that the view is updated from the GUI thread.
  if (!ending_) QMetaObject::invokeMethod(this, &Thumbnails::made, Qt::QueuedConnection);
}

// The model.

void ReviewModel::Rebuild() {
  // Flattens the sets into rows: a header with name -1, then one row for each name. Sets of 2 and
  // 3 names give headers at rows 0 and 3, files at 1, 2 and 4 to 6, and setRows_ {0, 3}; changed
  // files would follow under their own header at row 7. The rows hold indexes into the sets, so
  // they are stale once the sets are replaced or sorted.
  beginResetModel();
  rows_.clear();
  setRows_.clear();
  for (std::size_t s = 0; s < sets_.Count(); ++s) {
    setRows_.push_back(static_cast<int>(rows_.size()));
    rows_.push_back({static_cast<int>(s), -1});
    for (std::size_t n = 0; n < sets_.Set(s).names.size(); ++n) {
      rows_.push_back({static_cast<int>(s), static_cast<int>(n)});
    }
  }
  // The group's header appears only with files below it, so a result with nothing to show has no
  // rows at all.
  if (!sets_.changed().empty()) {
    rows_.push_back({kChanged, -1});
    for (std::size_t n = 0; n < sets_.changed().size(); ++n) {
      rows_.push_back({kChanged, static_cast<int>(n)});
    }
  }
  endResetModel();
}

QVariant ReviewModel::data(const QModelIndex& index, int role) const {
  // Only the text for accessibility is given here, the path of a file row. What is seen on screen
  // does not pass through data: the delegate reads the rows itself.
  if (!index.isValid() || role != Qt::AccessibleTextRole) return {};
  const Row& r = RowAt(index.row());
  if (r.set == kChanged) {
    return r.name < 0 ? QVariant() : Shown(sets_.changed()[static_cast<std::size_t>(r.name)].path);
  }
  if (r.name < 0) return {};
  return Shown(sets_.Set(static_cast<std::size_t>(r.set)).names[static_cast<std::size_t>(r.name)].Path());
}

Qt::ItemFlags ReviewModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return RowAt(index.row()).name < 0 ? Qt::ItemIsEnabled : Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// Takes the index of a set, not kChanged. The whole set is repainted because keeping one file
// alters the state shown for others; a set of 3 names with its header at row 3 covers rows 3 to 6.
void ReviewModel::SetChanged(int set) {
  const int first = HeaderOf(set);
  const int last = first + static_cast<int>(sets_.Set(static_cast<std::size_t>(set)).names.size());
  Q_EMIT dataChanged(index(first), index(last));
}

void ReviewModel::AllChanged() {
  // Without rows the last index would be -1, which gives no valid range to announce.
  if (!rows_.empty()) Q_EMIT dataChanged(index(0), index(static_cast<int>(rows_.size()) - 1));
}

// The delegate.

QSize ReviewDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const bool header = model_.RowAt(index.row()).name < 0;
  return QSize(option.rect.width(), header ? kHeaderHeight : kFileHeight);
}

// Draws a header or a file row: thumbnail at the left, three lines of text in the middle, the
// state at the right. The save at the start needs its restore on both ways out, or the pen and
// font would leak into the next row.
void ReviewDelegate::paint(QPainter* p, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
  const ReviewModel::Row& r = model_.RowAt(index.row());
  const QRect box = option.rect;
  const QPalette& pal = option.palette;
  p->save();
  QFont bold = option.font;
  bold.setBold(true);
  if (r.name < 0) {
    p->fillRect(box, pal.color(QPalette::AlternateBase).darker(104));
    p->setPen(pal.color(QPalette::Text));
    p->setFont(bold);
    QString text;
    if (r.set == ReviewModel::kChanged) {
      text = Filled(tr::kChangedHeader, {QString::number(model_.sets().changed().size())});
    } else {
      const ReviewSet& set = model_.sets().Set(static_cast<std::size_t>(r.set));
      text = Filled(tr::kSetHeader, {QString::number(set.Files()), Bytes(set.size)});
    }
    p->drawText(box.adjusted(8, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
    p->setPen(pal.color(QPalette::Mid));
    p->drawLine(box.bottomLeft(), box.bottomRight());
    p->restore();
    return;
  }
  const bool selected = option.state & QStyle::State_Selected;
  if (selected) p->fillRect(box, pal.color(QPalette::Highlight));
  const QColor textColour = pal.color(selected ? QPalette::HighlightedText : QPalette::Text);

  QString path, name, folder, details, state;
  QColor stateColour = textColour;
  if (r.set == ReviewModel::kChanged) {
    const ChangedFile& c = model_.sets().changed()[static_cast<std::size_t>(r.name)];
    path = Shown(c.path);
    const QFileInfo info(path);
    name = info.fileName();
    folder = info.path();
    state = ReviewText(c.gone ? tr::kGone : tr::kNoLongerEqual);
    stateColour = QColor(0xA0, 0x60, 0x00);
  } else {
    const auto& sets = model_.sets();
    const ReviewSet& set = sets.Set(static_cast<std::size_t>(r.set));
    const ReviewName& n = set.names[static_cast<std::size_t>(r.name)];
    path = Shown(n.Path());
    name = Shown(n.name);
    folder = Shown(n.folder);
    details = Bytes(n.size) + QStringLiteral("   ") + Date(n.mtimeNs);
    // The first case that fits decides: what was done to a file hides whether it was kept or
    // marked. The kept and marked tests go by the file's index, not by the name, so names that
    // share a file show the same mark.
    if (n.outcome != FileOutcome::kNone) {
      state = OutcomeText(n);
      stateColour = n.outcome == FileOutcome::kSkippedChanged || n.outcome == FileOutcome::kFailed
                        ? QColor(0xC0, 0x30, 0x00)
                        : QColor(0x50, 0x50, 0x50);
    } else if (n.file == set.kept) {
      state = ReviewText(n.reference ? tr::kReferenceKept : tr::kKept);
      stateColour = QColor(0x10, 0x80, 0x30);
    } else if (n.reference) {
      state = ReviewText(tr::kReferenceKept);
      stateColour = QColor(0x10, 0x80, 0x30);
    } else if (set.marked[n.file]) {
      state = ReviewText(tr::kMarked);
      stateColour = QColor(0xC0, 0x20, 0x20);
    } else {
      state = ReviewText(tr::kLeft);
    }
  }
  // On the highlight the state gives up its own colour, which might not be readable there.
  if (selected) stateColour = textColour;

  // The thumbnail, or an icon until it is made, or for a file that is no picture.
  const QRect thumb(box.left() + 8, box.top() + (box.height() - Thumbnails::kEdge) / 2,
                    Thumbnails::kEdge, Thumbnails::kEdge);
  // Asking from within paint means that only rows that come into view cost a decoding. The icon
  // stands in until the made signal repaints the view and this lookup succeeds.
  std::optional<Thumbnails::Picture> picture = thumbnails_.Find(path);
  if (!picture) thumbnails_.Request(path);
  if (picture && !picture->thumbnail.isNull()) {
    const QImage& image = picture->thumbnail;
    const QPoint at(thumb.left() + (thumb.width() - image.width()) / 2,
                    thumb.top() + (thumb.height() - image.height()) / 2);
    p->drawImage(at, image);
    // The dimensions come with the thumbnail, so they join the details only at the repaint after
    // it is made.
    if (picture->size.isValid()) {
      details += QStringLiteral("   ") +
                 Filled(tr::kPictureSize, {QString::number(picture->size.width()),
                                           QString::number(picture->size.height())});
    }
  } else {
    const QIcon icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    icon.paint(p, thumb.adjusted(16, 16, -16, -16));
  }

  const int x = thumb.right() + 14;
  const int stateWidth = 260;
  // The text ends 8 pixels before the state column, which takes the last 260 pixels of the row;
  // both edges are measured from box.right().
  const QRect textBox(x, box.top() + 6, box.right() - x - stateWidth - 8, box.height() - 12);
  p->setPen(textColour);
  p->setFont(bold);
  const QFontMetrics bm(bold);
  // Cut in the middle, so that a long name keeps both its beginning and its extension.
  p->drawText(QRect(textBox.left(), textBox.top(), textBox.width(), bm.height()),
              Qt::AlignLeft | Qt::AlignVCenter, bm.elidedText(name, Qt::ElideMiddle, textBox.width()));
  p->setFont(option.font);
  const QFontMetrics fm(option.font);
  p->drawText(QRect(textBox.left(), textBox.top() + bm.height() + 2, textBox.width(), fm.height()),
              Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(folder, Qt::ElideMiddle, textBox.width()));
  p->drawText(QRect(textBox.left(), textBox.top() + bm.height() + fm.height() + 4, textBox.width(),
                    fm.height()),
              Qt::AlignLeft | Qt::AlignVCenter, details);
  p->setPen(stateColour);
  p->setFont(bold);
  const QRect stateBox(box.right() - stateWidth, box.top(), stateWidth - 10, box.height());
  p->drawText(stateBox, Qt::AlignRight | Qt::AlignVCenter | Qt::TextWordWrap, state);
  p->setPen(pal.color(QPalette::Midlight));
  p->drawLine(box.bottomLeft() + QPoint(8, 0), box.bottomRight());
  p->restore();
}

// The view.

SetsView::SetsView(QWidget* parent) : QTreeView(parent) {
  setHeaderHidden(true);
  setRootIsDecorated(false);
  setItemsExpandable(false);
  // Header and file rows differ in height; with uniform heights the view would measure one row and
  // use it for the rest.
  setUniformRowHeights(false);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // With this variable set, each paint is logged to the file it names, which is overwritten. If
  // the file cannot be opened the pointer stays null and nothing is logged.
  if (const QByteArray log = qgetenv("VELLOMAT_REVIEW_FRAME_LOG"); !log.isEmpty()) {
    frameLog_ = std::fopen(log.constData(), "w");
  }
}

SetsView::~SetsView() {
  if (frameLog_) std::fclose(frameLog_);
}

void SetsView::paintEvent(QPaintEvent* event) {
  // Runs before the rows are painted, so that the requests they make carry the count of this paint
  // and not of the one before.
  if (beforePaint) beforePaint();
  QTreeView::paintEvent(event);
  if (frameLog_) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // One line a paint: the microseconds of a steady clock, of use only as differences, then the
    // scroll position and the number of rows.
    std::fprintf(frameLog_, "%lld %d %d\n",
                 static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(now).count()),
                 verticalScrollBar()->value(), model() ? model()->rowCount() : 0);
    std::fflush(frameLog_);
  }
}

void SetsView::keyPressEvent(QKeyEvent* event) {
  // The window sees the key first; what it reports as handled does not reach the tree's own
  // navigation and type-to-search.
  if (onKey && onKey(event)) return;
  QTreeView::keyPressEvent(event);
}

PictureDialog::PictureDialog(const QString& path, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QFileInfo(path).fileName());
  auto* label = new QLabel(this);
  label->setAlignment(Qt::AlignCenter);
  QImageReader reader(path);
  reader.setAutoTransform(true);
  const QSize screen = (parent ? parent->screen() : QGuiApplication::primaryScreen())->availableSize();
  const QSize room = screen * 0.85;
  // Only a picture larger than 85% of the available screen is scaled, and never up. On 1920 x 1080
  // the room is 1632 x 918, so one of 4000 x 3000 shows at 1224 x 918.
  if (reader.size().isValid() &&
      (reader.size().width() > room.width() || reader.size().height() > room.height())) {
    reader.setScaledSize(reader.size().scaled(room, Qt::KeepAspectRatio));
  }
  const QImage image = reader.read();
  if (image.isNull()) {
    // A file that cannot be decoded shows its path instead, so the dialog is never blank.
    label->setText(Shown(PathBytes(path)));
  } else {
    label->setPixmap(QPixmap::fromImage(image));
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(label);
}

void PictureDialog::keyPressEvent(QKeyEvent* event) {
  // Enter opens this dialog from the list and also closes it, so one key is enough to look at a
  // picture and return.
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Space:
      accept();
      return;
    default:
      QDialog::keyPressEvent(event);
  }
}

// The window.

ReviewWindow::ReviewWindow(Platform& platform, SettingsStore& store,
                           const std::string& defaultResultPath, const std::string& maskFile)
    : platform_(platform), engine_(platform, *this), caption_(text::kProductName) {
  // The engine calls back into this window for captions, events and the folder choice. The widgets
  // are made first and the settings read last, so an error in them can be shown and still leaves a
  // usable window.
  engine_.Threads = velm::UsableProcessors();
  engine_.KeepFolders = true;
  setWindowTitle(ReviewText(tr::kTitle));
  setWindowIcon(ProgramIcon());
  resize(980, 720);
  captionTimer_.setSingleShot(true);
  captionTimer_.setTimerType(Qt::PreciseTimer);
  // The display decides when a caption appears and asks for the timer through the second callback:
  // a value starts the single shot, no value stops it. The timeout hands control back to OnTimer.
  title_ = std::make_unique<CaptionDisplay>(
      caption_,
      [this](const std::string& t) {
        // The idle caption is the window's own title.
        setWindowTitle(t == text::kProductName ? ReviewText(tr::kTitle) : Shown(t));
      },
      [this](std::optional<std::chrono::milliseconds> wait) {
        if (wait) {
          captionTimer_.start(*wait);
        } else {
          captionTimer_.stop();
        }
      });
  connect(&captionTimer_, &QTimer::timeout, this, [this] { title_->OnTimer(); });

  summary = new QLabel(this);
  QFont big = font();
  big.setBold(true);
  big.setPixelSize(15);
  summary->setFont(big);
  openFolder = new QPushButton(ReviewText(tr::kOpenFolder), this);
  openFile = new QPushButton(ReviewText(tr::kOpenFile), this);
  stop = new QPushButton(ReviewText(tr::kStop), this);
  stop->setEnabled(false);
  auto* top = new QHBoxLayout;
  top->addWidget(summary, 1);
  top->addWidget(openFolder);
  top->addWidget(openFile);
  top->addWidget(stop);

  view = new SetsView(this);
  view->setModel(&model_);
  view->setItemDelegate(new ReviewDelegate(model_, thumbnails_, view));
  view->beforePaint = [this] { thumbnails_.NextPaint(); };
  view->onKey = [this](QKeyEvent* e) { return Key(e); };
  // The signal does not say which path is done, so the whole viewport is updated; updates that
  // come close together are merged into one paint.
  connect(&thumbnails_, &Thumbnails::made, view->viewport(), [this] { view->viewport()->update(); });

  keys = new QLabel(ReviewText(tr::kKeys), this);
  keys->setForegroundRole(QPalette::PlaceholderText);

  order = new QComboBox(this);
  // The index of an entry is cast to ReviewOrder, so the entries must stay in the order of its
  // enumerators.
  order->addItems({ReviewText(tr::kOrderSaving), ReviewText(tr::kOrderFolder), ReviewText(tr::kOrderName)});
  action = new QComboBox(this);
  // Cast to ReviewAction by index in RunAction: an entry out of the enumerators' order would carry
  // out another action than the one it names.
  action->addItems({ReviewText(tr::kActionTrash), ReviewText(tr::kActionDelete), ReviewText(tr::kActionLink)});
  keep = new QPushButton(ReviewText(tr::kKeepThis), this);
  report = new QCheckBox(ReviewText(tr::kWriteReport), this);
  run = new QPushButton(ReviewText(tr::kRun), this);
  auto* bottom = new QHBoxLayout;
  bottom->addWidget(new QLabel(ReviewText(tr::kOrder), this));
  bottom->addWidget(order);
  bottom->addSpacing(16);
  bottom->addWidget(keep);
  bottom->addStretch(1);
  bottom->addWidget(new QLabel(ReviewText(tr::kAction), this));
  bottom->addWidget(action);
  bottom->addWidget(report);
  bottom->addWidget(run);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(view, 1);
  layout->addWidget(keys);
  layout->addLayout(bottom);

  // Connected after the entries are added, since adding the first one changes the current index
  // and would already call this.
  connect(order, &QComboBox::currentIndexChanged, this, [this](int i) {
    const auto current = CurrentName();
    sets_.Sort(static_cast<ReviewOrder>(i));
    model_.Rebuild();
    (void)current;
    // The rebuild resets the model, and the view loses its current row with it. Row 0 is a header,
    // so the first file is at row 1.
    if (model_.rowCount() > 1) MoveTo(1);
  });
  connect(run, &QPushButton::clicked, this, [this] { RunAction(); });
  for (int key : {Qt::Key_Return, Qt::Key_Enter}) {
    auto* shortcut = new QShortcut(QKeySequence(Qt::ControlModifier | key), this);
    // The shortcut works even while the run button is disabled, which is why RunAction tests the
    // busy flag itself.
    connect(shortcut, &QShortcut::activated, this, [this] { RunAction(); });
  }
  connect(keep, &QPushButton::clicked, this, [this] {
    if (auto at = CurrentName(); at && sets_.Keep(at->first, at->second)) ChangedSet(at->first);
    // The click took the focus to the button; the keys for moving and marking work only while the
    // list has it.
    view->setFocus();
  });
  // Sets a flag and returns. The click arrives during a check because the engine has events
  // processed through ProcessMessages, and the work ends when it next looks at the flag.
  connect(stop, &QPushButton::clicked, this, [this] { engine_.StopRequested = true; });
  connect(openFolder, &QPushButton::clicked, this, [this] {
    const QString folder = QFileDialog::getExistingDirectory(this, ReviewText(tr::kFolderDialogTitle));
    if (!folder.isEmpty()) OpenFolder(PathBytes(folder));
  });
  connect(openFile, &QPushButton::clicked, this, [this] {
    const QString file = QFileDialog::getOpenFileName(this, ReviewText(tr::kFileDialogTitle),
                                                      Shown(engine_.ResultPath));
    if (!file.isEmpty()) OpenFile(PathBytes(file));
  });

  try {
    SettingsSources sources{store, platform, defaultResultPath, maskFile};
    // Done within the constructor because main reads the engine's ResultPath right after it to
    // choose the file to open.
    velm::FormCreate(FieldsOf(engine_), sources);
  } catch (const std::exception& e) {
    ShowError(e);
  }
  ShowSummary();
  view->setFocus();
}

ReviewWindow::~ReviewWindow() {
  engine_.StopRequested = true;
}

void ReviewWindow::ShowError(const std::exception& error) {
  QtApplication application;
  ShowException(application, error);
}

void ReviewWindow::SetCaption(const std::string& text) {
  caption_ = text;
  title_->Set(text);
}

void ReviewWindow::ProcessMessages() {
  // Called in the midst of long work to keep the window alive. Clicks and keys are handled inside
  // this call, so the handlers that start work must test busy_.
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool ReviewWindow::ExecuteOpenDialog(const std::string&, std::string& fileName) {
  // No dialog is opened: the folder was chosen before the check began, and the offered name is
  // answered with a name inside it. OpenFolder must therefore set folder_ before RunCheck.
  fileName = NameInsideFolder(folder_, fileName);
  return true;
}

void ReviewWindow::Busy(bool busy) {
  busy_ = busy;
  stop->setEnabled(busy);
  for (QWidget* w : {static_cast<QWidget*>(run), static_cast<QWidget*>(openFolder),
                     static_cast<QWidget*>(openFile), static_cast<QWidget*>(order),
                     static_cast<QWidget*>(keep)}) {
    w->setEnabled(!busy);
  }
}

void ReviewWindow::OpenFolder(const std::string& folder) {
  if (busy_) return;
  folder_ = folder;
  Busy(true);
  // The old list is cleared first, so a check that is stopped or fails leaves an empty list and
  // not the sets of another folder.
  Show(ReviewSets());
  try {
    engine_.RunCheck();
    if (!engine_.StopRequested) {
      sourcePath_ = engine_.ResultPath;
      Show(ReviewSets::FromCheck(engine_));
    }
  } catch (const std::exception& e) {
    ShowError(e);
  }
  SetCaption(std::string(text::kProductName));
  Busy(false);
  // A close asked for during the check was refused and noted in closing_. It is repeated only now,
  // after Busy(false), because closeEvent would refuse it again while busy.
  if (closing_) close();
}

void ReviewWindow::OpenFile(const std::string& path) {
  if (busy_) return;
  Busy(true);
  Show(ReviewSets());
  try {
    const std::string bytes = LoadWholeFile(platform_, path, std::size_t{1} << 31);
    // The first character that is not blank decides the format: an opening brace means JSON,
    // anything else a result file. An empty or blank file has no such character and is read as a
    // result file.
    const auto first = std::find_if(bytes.begin(), bytes.end(), [](char c) {
      return c != ' ' && c != '\t' && c != '\r' && c != '\n';
    });
    const std::vector<ListedFile> listed =
        first != bytes.end() && *first == '{' ? ListedOfJson(bytes, path) : ListedOfResultFile(bytes);
    ReviewSets sets = CheckListed(engine_, listed);
    if (!engine_.StopRequested) {
      sourcePath_ = path;
      Show(std::move(sets));
    }
  } catch (const std::exception& e) {
    ShowError(e);
  }
  SetCaption(std::string(text::kProductName));
  Busy(false);
  if (closing_) close();
}

void ReviewWindow::Show(ReviewSets sets) {
  sets_ = std::move(sets);
  // Sorting comes before the rebuild, since the rows refer to sets by index. No events are
  // processed between the exchange of the sets and the rebuild, so the view cannot paint stale
  // rows.
  sets_.Sort(static_cast<ReviewOrder>(order->currentIndex()));
  model_.Rebuild();
  ShowSummary();
  if (model_.rowCount() > 1) MoveTo(1);
  view->setFocus();
}

void ReviewWindow::ShowSummary() {
  // Changed files alone are enough for a summary, though the totals may then count no sets.
  if (sets_.Count() == 0 && sets_.changed().empty()) {
    summary->setText(ReviewText(tr::kNoSets));
    return;
  }
  const ReviewTotals t = sets_.Totals();
  summary->setText(Filled(tr::kSummary, {QString::number(t.sets), QString::number(t.files),
                                         Bytes(t.bytes)}));
}

std::optional<std::pair<int, int>> ReviewWindow::CurrentName() const {
  // Gives the set and name indexes of the current file, valid until the next rebuild. A header, a
  // changed file or no current row gives no value, so the callers can keep, mark or toggle
  // whatever they get.
  const QModelIndex at = view->currentIndex();
  if (!at.isValid()) return std::nullopt;
  const ReviewModel::Row& r = model_.RowAt(at.row());
  if (r.name < 0 || r.set == ReviewModel::kChanged) return std::nullopt;
  return std::pair{r.set, r.name};
}

void ReviewWindow::MoveTo(int row) {
  // Rows out of range are ignored, on which Home and End rely: in an empty list they ask for rows
  // 1 and -1.
  if (row < 0 || row >= model_.rowCount()) return;
  const QModelIndex index = model_.index(row);
  view->setCurrentIndex(index);
  view->scrollTo(index);
  // A set's header shows above its first file.
  if (row > 0 && model_.RowAt(row - 1).name < 0) view->scrollTo(model_.index(row - 1));
}

void ReviewWindow::Step(int direction, bool bySet) {
  // With headers at rows 0 and 3, a step down from row 2 lands on header 3 and moves on to 4, and
  // a step up from 4 passes 3 and ends at 2. No current row counts as row 0.
  const int rows = model_.rowCount();
  int row = view->currentIndex().isValid() ? view->currentIndex().row() : 0;
  if (bySet) {
    const int set = model_.RowAt(row).set;
    // Leaves the current set row by row. Going up from row 5, the walk passes header 3 and stops
    // at row 2, the last of the set above; the code below then goes back to that set's header at
    // row 0.
    do {
      row += direction;
    } while (row >= 0 && row < rows && model_.RowAt(row).set == set);
    if (direction < 0) {  // the first file of that set, below its header
      if (row < 0) row = 0;
      const int previous = model_.RowAt(row).set;
      while (row > 0 && model_.RowAt(row - 1).set == previous) --row;
      // From that header the search for a file must run down into the set, so the direction is
      // turned; upwards it would leave the set again.
      direction = 1;
    }
  } else {
    row += direction;
  }
  while (row >= 0 && row < rows && model_.RowAt(row).name < 0) row += direction >= 0 ? 1 : -1;
  // Going up from the first file runs past its header to -1 and is brought back to row 1, so the
  // selection stays there.
  if (row < 0) row = 1;
  // Past the last row the current one is kept; there is no wrapping round.
  if (row >= rows) return;
  MoveTo(row);
}

void ReviewWindow::ChangedSet(int set) {
  model_.SetChanged(set);
  ShowSummary();
}

bool ReviewWindow::Key(QKeyEvent* event) {
  // Keys with Ctrl, Alt or Meta are left to others, Ctrl+Enter for the action among them. Shift is
  // not tested, so Shift+K keeps a file just as K does.
  if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  const auto at = CurrentName();
  switch (event->key()) {
    case Qt::Key_Down: Step(1, false); return true;
    case Qt::Key_Up: Step(-1, false); return true;
    case Qt::Key_PageDown: Step(1, true); return true;
    case Qt::Key_PageUp: Step(-1, true); return true;
    case Qt::Key_Home: MoveTo(1); return true;
    case Qt::Key_End: Step(-1, false), MoveTo(model_.rowCount() - 1); return true;
    case Qt::Key_Space:
      // The set is redrawn only when the call reports a change, but the key counts as handled
      // either way, so the tree does not act on it.
      if (at && sets_.Toggle(at->first, at->second)) ChangedSet(at->first);
      return true;
    case Qt::Key_Delete:
      if (at && sets_.Mark(at->first, at->second)) ChangedSet(at->first);
      return true;
    case Qt::Key_K:
      if (at && sets_.Keep(at->first, at->second)) ChangedSet(at->first);
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter: {
      const QModelIndex index = view->currentIndex();
      if (!index.isValid() || model_.RowAt(index.row()).name < 0) return true;
      // The row is looked up here and not through CurrentName, which gives nothing for changed
      // files; those can be opened too.
      const ReviewModel::Row& r = model_.RowAt(index.row());
      const std::string path =
          r.set == ReviewModel::kChanged
              ? sets_.changed()[static_cast<std::size_t>(r.name)].path
              : sets_.Set(static_cast<std::size_t>(r.set)).names[static_cast<std::size_t>(r.name)].Path();
      PictureDialog dialog(Shown(path), this);
      dialog.exec();
      return true;
    }
    default:
      return false;
  }
}

bool ReviewWindow::RunAction() {
  if (busy_) return false;
  const auto kind = static_cast<ReviewAction>(action->currentIndex());
  // The plan is made once, and both the question and the work use it, so exactly the files counted
  // in the question are acted on.
  const ActionPlan plan = sets_.Plan(kind);
  if (plan.files.empty()) {
    QMessageBox::information(this, ReviewText(tr::kTitle), ReviewText(tr::kNothingMarked));
    return false;
  }
  const std::string_view question = kind == ReviewAction::kTrash    ? tr::kConfirmTrash
                                    : kind == ReviewAction::kDelete ? tr::kConfirmDelete
                                                                    : tr::kConfirmLink;
  QMessageBox box(QMessageBox::Question, ReviewText(tr::kTitle),
                  Filled(question, {QString::number(plan.totals.files), Bytes(plan.totals.bytes)}),
                  QMessageBox::Ok | QMessageBox::Cancel, this);
  // Cancel is the default, so an Enter pressed by habit does not carry out the action.
  box.setDefaultButton(QMessageBox::Cancel);
  if (box.exec() != QMessageBox::Ok) return false;

  Busy(true);
  std::size_t skipped = 0, failed = 0;
  ReviewTotals done;
  try {
    EngineActionRunner runner(engine_);
    // The callback shows the progress in the title, such as (3/10), and has events processed so
    // that the window repaints between files.
    done = sets_.Apply(plan, runner, [this, &plan](std::size_t n) {
      title_->Set(ReviewText(tr::kTitle).toStdString() + " (" + std::to_string(n) + "/" +
                  std::to_string(plan.files.size()) + ")");
      ProcessMessages();
    });
  } catch (const std::exception& e) {
    ShowError(e);
  }
  for (const PlannedFile& f : plan.files) {
    for (const ReviewName& n : sets_.Set(f.set).names) {
      // A file can have several names in its set. Only the first name with its index is counted,
      // so a failed file with two names adds 1 and not 2.
      if (n.file != f.file) continue;
      skipped += n.outcome == FileOutcome::kSkippedChanged;
      failed += n.outcome == FileOutcome::kFailed;
      break;
    }
  }
  // A repaint is enough, as outcomes change no rows; a rebuild would lose the current position.
  model_.AllChanged();
  SetCaption(std::string(text::kProductName));
  Busy(false);
  QString message = Filled(tr::kDone, {QString::number(done.files), QString::number(skipped),
                                       QString::number(failed)});
  // The source path is set once a check or a list has been read to its end; until then no report
  // is written.
  if (report->isChecked() && !sourcePath_.empty()) {
    try {
      SaveWholeFile(platform_, reportPath(),
                    ReportJson(sets_, kind, "vellomat-review " VELM_VERSION));
      // Reached only when the save did not throw, so the message names the report only if it was
      // written. After an error the counts are still shown.
      message += QStringLiteral("\n") + Filled(tr::kReportWritten, {Shown(reportPath())});
    } catch (const std::exception& e) {
      ShowError(e);
    }
  }
  QMessageBox::information(this, ReviewText(tr::kTitle), message);
  view->setFocus();
  return true;
}

void ReviewWindow::closeEvent(QCloseEvent* event) {
  // The work runs further up the call stack, in a member function of this window that is
  // processing events, and goes on using its widgets and engine after this handler returns.
  if (busy_) {
    // A running check stops at its next poll; the window closes after it.
    closing_ = true;
    engine_.StopRequested = true;
    event->ignore();
    return;
  }
  event->accept();
}

}  // namespace velm::app
