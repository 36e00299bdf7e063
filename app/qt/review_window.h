// The review window of vellomat-review on Qt 6: the sets of a check one
// below the other, each file with its thumbnail, the kept file marked, and
// the actions on the marked copies through the engine.
//
// The sets, the marking rules and the plan are app/review_sets.h; this is
// the window: a flat model (a header row for each set, a row for each name)
// in a view that asks only the rows it shows, thumbnails made on worker
// threads for the rows painted and kept while the window is open, and the
// keyboard.
#pragma once

#include <QAbstractListModel>
#include <QDialog>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QStyledItemDelegate>
#include <QThreadPool>
#include <QTimer>
#include <QTreeView>
#include <QWidget>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/caption_display.h"
#include "app/review_sets.h"
#include "engine/check_engine.h"
#include "engine/host.h"
#include "platform/platform.h"
#include "settings/store.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace velm::app {

// A review text as the user's language has it (the translation files).
QString ReviewText(std::string_view text);

// Picks the review's language from the locale: the English translation
// when the locale asks for English, else Japanese, as the rest of the
// program; sets the font and Qt's own texts to match. True for English.
bool PrepareReviewApplication();

// Thumbnails of pictures, made on worker threads and kept while the window
// is open. Only what a paint asked for is made: a request not taken up by a
// worker before two later paints has scrolled out of sight and is dropped.
class Thumbnails final : public QObject {
  Q_OBJECT
 public:
  static constexpr int kEdge = 64;
  struct Picture {
    QImage thumbnail;  // null: no picture to show (an icon instead)
    QSize size;        // of the picture, when it is one
  };
  Thumbnails();
  ~Thumbnails() override;
  // The cached picture of path, if it was made.
  std::optional<Picture> Find(const QString& path);
  // Asks for it in this paint (a picture already asked for is not asked again).
  void Request(const QString& path);
  // A new paint begins.
  void NextPaint() { ++paint_; }
  // Whether a name is of a picture Qt's readers are used for.
  static bool IsPicture(const QString& name);

 signals:
  void made();

 private:
  void Work();
  struct Asked {
    QString path;
    unsigned long paint;
  };
  QMutex mutex_;
  QHash<QString, Picture> done_;
  QHash<QString, bool> asked_;  // queued or being made
  std::deque<Asked> queue_;     // the latest request last
  std::atomic<unsigned long> paint_{0};
  std::atomic<bool> ending_{false};
  QThreadPool pool_;
};

// The rows: a header for each set, then its names; after the sets, the
// changed files under a header of their own.
class ReviewModel final : public QAbstractListModel {
  Q_OBJECT
 public:
  struct Row {
    int set;   // kChanged for the changed files
    int name;  // -1 for a header
  };
  static constexpr int kChanged = -1;
  explicit ReviewModel(ReviewSets& sets) : sets_(sets) {}
  void Rebuild();
  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  const Row& RowAt(int row) const { return rows_[static_cast<std::size_t>(row)]; }
  // The header row of a set.
  int HeaderOf(int set) const { return setRows_[static_cast<std::size_t>(set)]; }
  void SetChanged(int set);
  void AllChanged();
  ReviewSets& sets() { return sets_; }

 private:
  ReviewSets& sets_;
  std::vector<Row> rows_;
  std::vector<int> setRows_;
};

class ReviewDelegate final : public QStyledItemDelegate {
 public:
  static constexpr int kHeaderHeight = 28, kFileHeight = 76;
  ReviewDelegate(ReviewModel& model, Thumbnails& thumbnails, QObject* parent)
      : QStyledItemDelegate(parent), model_(model), thumbnails_(thumbnails) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  ReviewModel& model_;
  Thumbnails& thumbnails_;
};

// The list of sets: the keyboard of the review, and each paint counted (for
// the thumbnails, and, when VELLOMAT_REVIEW_FRAME_LOG names a file, the
// time of each frame written there).
class SetsView final : public QTreeView {
  Q_OBJECT
 public:
  explicit SetsView(QWidget* parent);
  ~SetsView() override;
  std::function<void()> beforePaint;
  std::function<bool(QKeyEvent*)> onKey;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  std::FILE* frameLog_ = nullptr;
};

// A picture larger, in a window of its own; Enter, Escape or Space closes it.
class PictureDialog final : public QDialog {
 public:
  PictureDialog(const QString& path, QWidget* parent);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

class ReviewWindow final : public QWidget, public Host {
  Q_OBJECT
 public:
  // Loads the settings (the result file, the search mode, the mask list) as
  // the desktop program does.
  ReviewWindow(Platform& platform, SettingsStore& store, const std::string& defaultResultPath,
               const std::string& maskFile = "Mask.txt");
  ~ReviewWindow() override;

  // Runs the check on folder (its progress in the title, the stop button
  // enabled) and shows its sets.
  void OpenFolder(const std::string& folder);
  // A result file of the desktop program or velm's JSON output: its files
  // compared again.
  void OpenFile(const std::string& path);
  // The marked copies: one confirmation, then the action; false when
  // nothing was done (nothing marked, or not confirmed).
  bool RunAction();

  // Host.
  void SetCaption(const std::string& text) override;
  void ProcessMessages() override;
  bool ExecuteOpenDialog(const std::string& title, std::string& fileName) override;
  bool DeleteOptionChecked() override { return false; }
  void MessageBox(const std::string&, const std::string&) override {}
  void Terminate() override {}

  ReviewSets& sets() { return sets_; }
  CheckEngine& engine() { return engine_; }
  Thumbnails& thumbnails() { return thumbnails_; }
  const std::string& caption() const { return caption_; }
  // Where the report goes after an action (with the report box ticked).
  std::string reportPath() const { return sourcePath_.empty() ? "" : ReportPath(sourcePath_); }
  // The name row that has the focus, as (set, name); nothing on a header.
  std::optional<std::pair<int, int>> CurrentName() const;

  SetsView* view = nullptr;
  QLabel* summary = nullptr;
  QLabel* keys = nullptr;
  QComboBox* order = nullptr;
  QComboBox* action = nullptr;
  QPushButton* run = nullptr;
  QPushButton* keep = nullptr;
  QPushButton* stop = nullptr;
  QPushButton* openFolder = nullptr;
  QPushButton* openFile = nullptr;
  QCheckBox* report = nullptr;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void Show(ReviewSets sets);
  void ShowSummary();
  bool Key(QKeyEvent* event);
  void MoveTo(int row);
  void Step(int direction, bool bySet);
  void ChangedSet(int set);
  void Busy(bool busy);
  void ShowError(const std::exception& error);

  Platform& platform_;
  CheckEngine engine_;
  ReviewSets sets_;
  ReviewModel model_{sets_};
  Thumbnails thumbnails_;
  std::string caption_;
  std::string folder_;      // of the check being run
  std::string sourcePath_;  // the result the sets came from
  QTimer captionTimer_;
  std::unique_ptr<CaptionDisplay> title_;
  bool busy_ = false;
  bool closing_ = false;
};

}  // namespace velm::app
