// The review window on Qt's offscreen platform: opened on a folder (the
// check run by the window), on a result file of the desktop program and on
// velm's JSON output; the keyboard; the confirmation, the action and the
// report; the thumbnails made only for the rows shown.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "app/qt/review_window.h"
#include "settings/settings.h"
#include "settings/store_memory.h"
#include "tests/generated_photos.h"

namespace {

using velm::app::FileOutcome;
using velm::app::ReviewWindow;

// Answers every message box that comes up while it lives, with the button
// of that role, and keeps their texts.
class BoxAnswerer {
 public:
  // A message box runs its own event loop inside the call under test, so a test can't click it
  // after the call. The timer fires within that loop instead, which means the object must be built
  // before the call that shows the box.
  explicit BoxAnswerer(QMessageBox::StandardButton answer) : answer_(answer) {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      // The cast gives null when no modal window is up or the one that is up is not a message box,
      // and the tick then does nothing.
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        texts.push_back(box->text());
        QAbstractButton* button = box->button(answer_);
        // A box without the wanted button, such as a plain notice when the answer is Cancel, is
        // closed with OK so that the test does not hang on it.
        if (!button) button = box->button(QMessageBox::Ok);
        button->click();
      }
    });
    timer_.start();
  }
  QStringList texts;

 private:
  QMessageBox::StandardButton answer_;
  QTimer timer_;
};

// One window over a temporary folder and an in-memory store. Members are destroyed in reverse
// order, so the window goes before the store and the folder it was given; keep it declared last.
struct Review {
  QTemporaryDir dir;
  velm::MemoryStore store;
  std::unique_ptr<ReviewWindow> window;
  Review() {
    window = std::make_unique<ReviewWindow>(velm::SystemPlatform(), store,
                                            Path("Vellom.ssl").toStdString(), "");
    // The size limits how many rows are visible, which the thumbnail test depends on.
    window->resize(900, 600);
    window->show();
  }
  QString Path(const QString& relative) const { return dir.filePath(relative); }
  // The same path as Path(), as the UTF-8 std::string that the window's interface takes and the
  // sets hold.
  std::string Bytes(const QString& relative) const { return Path(relative).toStdString(); }
  void Photo(const QString& relative, std::uint32_t seed, int w = 640, int h = 480) {
    QDir().mkpath(QFileInfo(Path(relative)).path());
    // With a null format, Qt picks the format from the file's suffix, so the same helper writes
    // both .jpg and .png. A failed QVERIFY here is recorded but leaves only this helper, not the
    // calling test.
    QVERIFY(velm::testing::GeneratedPhoto(seed, w, h).save(Path(relative), nullptr, 85));
  }
  void Copy(const QString& from, const QString& to) {
    QDir().mkpath(QFileInfo(Path(to)).path());
    // QFile::copy refuses to overwrite, so the target must be a new name.
    QVERIFY(QFile::copy(Path(from), Path(to)));
  }
  void Write(const QString& relative, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(Path(relative)).path());
    QFile f(Path(relative));
    // WriteOnly truncates, so an existing file is replaced; this is how a test edits a photo after
    // the check.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  // The name row of that path, as (set, name).
  std::pair<int, int> Find(const QString& relative) const {
    const auto& sets = window->sets();
    for (std::size_t s = 0; s < sets.Count(); ++s) {
      for (std::size_t n = 0; n < sets.Set(s).names.size(); ++n) {
        if (sets.Set(s).names[n].Path() == Bytes(relative)) return {int(s), int(n)};
      }
    }
    // Callers use the indices unchecked, so ask only for paths that are known to be in a set.
    return {-1, -1};
  }
};

class ReviewTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { velm::app::PrepareReviewApplication(); }

  void opensOnAFolderAndRunsTheCheck() {
    Review r;
    r.Photo("pics/lake.jpg", 2);
    r.Copy("pics/lake.jpg", "pics/old/lake copy.jpg");
    r.Copy("pics/lake.jpg", "pics/old/lake 2.jpg");
    r.Photo("pics/hill.png", 5, 320, 240);
    r.Copy("pics/hill.png", "pics/backup/hill.png");
    r.Photo("pics/alone.jpg", 7);
    std::vector<std::string> titles;
    // The check runs inside OpenFolder and the title is idle again when that returns, so the
    // searching title can only be seen by recording the changes as they happen.
    QObject::connect(r.window.get(), &QWidget::windowTitleChanged,
                     [&](const QString& t) { titles.push_back(t.toStdString()); });
    r.window->OpenFolder(r.Bytes("pics/"));

    // Three equal lakes and two equal hills make two sets; alone.jpg has no copy. One name is kept
    // in each set, so the summary below counts 2 + 1 = 3 copies.
    QCOMPARE(r.window->sets().Count(), std::size_t{2});
    QCOMPARE(r.window->sets().Set(0).names.size(), std::size_t{3});  // the larger saving first
    QVERIFY(r.window->sets().Kept(0, 0));
    QCOMPARE(r.window->windowTitle(), QString("重複ファイルの確認"));
    QVERIFY(std::find(titles.begin(), titles.end(), "ファイルの検索中・・・") != titles.end());
    QVERIFY(r.window->summary->text().startsWith("2 組、複製 3 個、"));
    QVERIFY(!r.window->stop->isEnabled());
    // The check wrote its result file, as the desktop program's does; the
    // report goes beside it.
    QVERIFY(QFile::exists(r.Path("Vellom.ssl")));
    QCOMPARE(QString::fromStdString(r.window->reportPath()), r.Path("Vellom.review.json"));
    // Trash is the action offered first.
    QCOMPARE(r.window->action->currentText(), QString("ゴミ箱へ移動"));
  }

  void aStopDuringTheCheckShowsNothing() {
    Review r;
    r.Photo("pics/a.jpg", 1);
    r.Copy("pics/a.jpg", "pics/b.jpg");
    // The stop button is pressed at the check's first poll, as a user would.
    bool pressed = false;
    QObject::connect(r.window.get(), &QWidget::windowTitleChanged, [&] {
      // A click on a disabled button does nothing, so title changes that come before the stop
      // button is enabled are passed over. The flag makes it a single click.
      if (!pressed && r.window->stop->isEnabled()) {
        pressed = true;
        r.window->stop->click();
      }
    });
    r.window->OpenFolder(r.Bytes("pics/"));
    QVERIFY(pressed);
    QCOMPARE(r.window->sets().Count(), std::size_t{0});
    QVERIFY(r.window->run->isEnabled());
  }

  void opensOnAResultFileAndShowsWhatChangedSince() {
    Review r;
    r.Photo("a/sea.jpg", 4);
    r.Copy("a/sea.jpg", "b/sea.jpg");
    r.Photo("a/tree.jpg", 9);
    r.Copy("a/tree.jpg", "b/tree.jpg");
    const QStringList listed = {"a/sea.jpg", "b/sea.jpg", "a/tree.jpg", "b/tree.jpg", "b/gone.jpg"};
    QByteArray result;
    // The list is flat: one full path per line, ended by CR LF, with nothing to mark where one set
    // ends and the next begins.
    for (const QString& p : listed) result += r.Path(p).toUtf8() + "\r\n";
    r.Write("Vellom.ssl", result);
    // Edited since the list was written: no longer a copy of a/tree.jpg.
    r.Photo("b/tree.jpg", 10);
    r.window->OpenFile(r.Bytes("Vellom.ssl"));

    QCOMPARE(r.window->sets().Count(), std::size_t{1});
    const auto& changed = r.window->sets().changed();
    // a/tree.jpg is reported too, though untouched, because its only copy no longer matches it.
    // With b/tree.jpg and the absent b/gone.jpg that makes three, in the order of the list.
    QCOMPARE(changed.size(), std::size_t{3});
    QCOMPARE(QString::fromStdString(changed[0].path), r.Path("a/tree.jpg"));
    QCOMPARE(changed[2].gone, true);
  }

  void opensOnVelmJsonWithItsReferenceFiles() {
    Review r;
    r.Photo("ref/dawn.jpg", 3);
    r.Copy("ref/dawn.jpg", "s/dawn.jpg");
    r.Copy("ref/dawn.jpg", "s/x/dawn.jpg");
    // In nlohmann initializer lists, a brace of pairs that each begin with a string becomes an
    // object, and the extra brace around it makes an array. Dropping a level changes the
    // document's shape. The size of 1 is not the photos' real size, and the set is expected all
    // the same.
    nlohmann::json doc = {
        {"format_version", 1},
        {"sets",
         {{{"size", 1},
           {"kept", {{{"path", r.Bytes("ref/dawn.jpg")}, {"file", 0}, {"reference", true}}}},
           {"copies",
            {{{"path", r.Bytes("s/dawn.jpg")}, {"file", 0}, {"deleted", false}},
             {{"path", r.Bytes("s/x/dawn.jpg")}, {"file", 1}, {"deleted", false}}}}}}}};
    r.Write("sets.json", QByteArray::fromStdString(doc.dump(2)));
    r.window->OpenFile(r.Bytes("sets.json"));
    QCOMPARE(r.window->sets().Count(), std::size_t{1});
    const auto [s, ref] = r.Find("ref/dawn.jpg");
    QVERIFY(r.window->sets().Kept(s, ref));
    QVERIFY(r.window->sets().Marked(s, r.Find("s/dawn.jpg").second));
    QCOMPARE(QString::fromStdString(r.window->reportPath()), r.Path("sets.review.json"));
  }

  void aFileThatIsNoResultIsAnError() {
    Review r;
    // This is well-formed JSON whose "sets" is a number, so it is the shape that is refused, not
    // the syntax.
    r.Write("broken.json", "{\"sets\": 3}");
    BoxAnswerer boxes(QMessageBox::Ok);
    r.window->OpenFile(r.Bytes("broken.json"));
    QCOMPARE(boxes.texts.size(), 1);
    QVERIFY(boxes.texts[0].startsWith("ファイル " + r.Path("broken.json") + " は velm の JSON ではありません"));
    QCOMPARE(r.window->summary->text(), QString("重複ファイルはありません。"));
  }

  void theKeyboardMovesMarksAndKeeps() {
    Review r;
    for (int i = 0; i < 3; ++i) {
      const QString name = QString("p/%1.jpg").arg(i);
      // Seeds 20 to 22 and widths 200, 210 and 220 give three distinct photos, each with two
      // copies. The steps below check positions only, so it does not matter which photo comes
      // first.
      r.Photo(name, 20 + i, 200 + 10 * i, 150);  // three sets of different sizes
      r.Copy(name, QString("p/copy/%1.jpg").arg(i));
      r.Copy(name, QString("p/copy2/%1.jpg").arg(i));
    }
    r.window->OpenFolder(r.Bytes("p/"));
    QCOMPARE(r.window->sets().Count(), std::size_t{3});
    auto* view = r.window->view;
    QCOMPARE(r.window->CurrentName(), std::optional(std::pair{0, 0}));
    QTest::keyClick(view, Qt::Key_Down);
    QCOMPARE(r.window->CurrentName(), std::optional(std::pair{0, 1}));
    QTest::keyClick(view, Qt::Key_Space);  // unmark the copy
    QVERIFY(!r.window->sets().Marked(0, 1));
    QTest::keyClick(view, Qt::Key_Delete);  // mark it again
    QVERIFY(r.window->sets().Marked(0, 1));
    QTest::keyClick(view, Qt::Key_K);  // keep it instead
    QVERIFY(r.window->sets().Kept(0, 1));
    QVERIFY(r.window->sets().Marked(0, 0));
    // From (0, 1) the first press reaches (0, 2), the last name of the set, and the second goes on
    // to (1, 0).
    QTest::keyClick(view, Qt::Key_Down);
    QTest::keyClick(view, Qt::Key_Down);  // past the set's header
    QCOMPARE(r.window->CurrentName(), std::optional(std::pair{1, 0}));
    QTest::keyClick(view, Qt::Key_PageDown);
    QCOMPARE(r.window->CurrentName(), std::optional(std::pair{2, 0}));
    QTest::keyClick(view, Qt::Key_PageUp);
    QCOMPARE(r.window->CurrentName(), std::optional(std::pair{1, 0}));
    QTest::keyClick(view, Qt::Key_Up);
    QCOMPARE(r.window->CurrentName(), std::optional(std::pair{0, 2}));
    // Enter opens the picture larger; Escape closes it.
    const QString larger = QString::fromStdString(r.window->sets().Set(0).names[2].name);
    // Queued before Enter is pressed, because that key press does not return until the larger
    // picture is closed; the lambda runs in the picture's own event loop.
    QTimer::singleShot(0, [larger] {
      QWidget* modal = QApplication::activeModalWidget();
      QVERIFY(modal != nullptr);
      QCOMPARE(modal->windowTitle(), larger);
      QTest::keyClick(modal, Qt::Key_Escape);
    });
    QTest::keyClick(view, Qt::Key_Return);
    QVERIFY(QApplication::activeModalWidget() == nullptr);
  }

  void anActionIsConfirmedThenDoneAndReported() {
    Review r;
    r.Photo("p/a.jpg", 30);
    r.Copy("p/a.jpg", "p/b.jpg");
    r.Copy("p/a.jpg", "p/c.jpg");
    r.Copy("p/a.jpg", "p/d.jpg");
    r.window->OpenFolder(r.Bytes("p/"));
    QCOMPARE(r.window->sets().Count(), std::size_t{1});
    r.window->action->setCurrentIndex(1);  // delete
    r.window->report->setChecked(true);
    // The copies are byte for byte equal, so this one size gives the total of 2 * size in the
    // confirmation.
    const qint64 size = QFileInfo(r.Path("p/a.jpg")).size();
    // The call inside the check does the work: it unmarks d.jpg, which leaves b.jpg and c.jpg
    // marked.
    QVERIFY(r.window->sets().Toggle(0, r.Find("p/d.jpg").second));  // d.jpg stays
    // c.jpg is edited after the check, its size kept: it is skipped.
    QByteArray edited(size, 'x');
    // With an equal length, the file size alone can't reveal the edit.
    r.Write("p/c.jpg", edited);

    {  // Cancelled: nothing happens.
      // The block ends this answerer's timer; left alive, it would also press Cancel in the run
      // below.
      BoxAnswerer boxes(QMessageBox::Cancel);
      QVERIFY(!r.window->RunAction());
      QCOMPARE(boxes.texts.size(), 1);
      QVERIFY(QFile::exists(r.Path("p/b.jpg")));
    }
    BoxAnswerer boxes(QMessageBox::Ok);
    QVERIFY(r.window->RunAction());
    // First the confirmation, then the summary. The confirmation still counts c.jpg, so its 2
    // files become 1 processed and 1 left alone.
    QCOMPARE(boxes.texts.size(), 2);
    QCOMPARE(boxes.texts[0], QString("2 個のファイル (%1) を削除します。元に戻せません。")
                                 .arg(QString::fromStdString(velm::app::ShownBytes(2 * size))));
    QVERIFY(boxes.texts[1].startsWith("1 個を処理しました。そのままにしたもの 1 個、できなかったもの 0 個。"));
    QVERIFY(!QFile::exists(r.Path("p/b.jpg")));
    QVERIFY(QFile::exists(r.Path("p/c.jpg")));
    QVERIFY(QFile::exists(r.Path("p/d.jpg")) && QFile::exists(r.Path("p/a.jpg")));
    // Names stay in their set after the action, the deleted b.jpg included, so Find still gives
    // their places.
    const auto& names = r.window->sets().Set(0).names;
    QCOMPARE(names[r.Find("p/b.jpg").second].outcome, FileOutcome::kDeleted);
    QCOMPARE(names[r.Find("p/c.jpg").second].outcome, FileOutcome::kSkippedChanged);

    QFile report(r.Path("Vellom.review.json"));
    QVERIFY(report.open(QIODevice::ReadOnly));
    const auto doc = nlohmann::json::parse(report.readAll().toStdString());
    QCOMPARE(doc["action"].get<std::string>(), std::string("delete"));
    std::map<std::string, std::string> outcome;
    for (const auto& f : doc["sets"][0]["files"]) outcome[f["path"]] = f["outcome"];
    QCOMPARE(outcome[r.Bytes("p/b.jpg")], std::string("deleted"));
    QCOMPARE(outcome[r.Bytes("p/c.jpg")], std::string("skipped_changed"));
    QCOMPARE(outcome[r.Bytes("p/d.jpg")], std::string("none"));
  }

  void thumbnailsAreMadeForTheRowsShownOnly() {
    Review r;
    for (int i = 0; i < 60; ++i) {
      const QString name = QString("t/%1.png").arg(i, 2, 10, QChar('0'));
      // The height grows with i, from 64 to 123, so that the photos differ and the last one is
      // expected to offer the largest saving and lead the sets.
      r.Photo(name, 100 + i, 96, 64 + i);
      r.Copy(name, QString("t/c/%1.png").arg(i, 2, 10, QChar('0')));
    }
    r.window->OpenFolder(r.Bytes("t/"));
    QCOMPARE(r.window->sets().Count(), std::size_t{60});
    const auto& first = r.window->sets().Set(0);
    const QString shown = QString::fromStdString(first.names[0].Path());
    // Thumbnails arrive after OpenFolder has returned, so this keeps the event loop running until
    // the first is there or the wait times out.
    QTRY_VERIFY(r.window->thumbnails().Find(shown).has_value());
    // Set 0 is the photo with i = 59, so its picture is 96 by 123.
    QCOMPARE(r.window->thumbnails().Find(shown)->size, QSize(96, 64 + 59));
    // The last set is far below the window: never painted, never made.
    const auto& last = r.window->sets().Set(59);
    // Checked only once the first thumbnail has arrived, when the making of thumbnails is known to
    // have begun.
    QVERIFY(!r.window->thumbnails().Find(QString::fromStdString(last.names[0].Path())).has_value());
  }
};

}  // namespace

QTEST_MAIN(ReviewTest)
#include "review_test.moc"
