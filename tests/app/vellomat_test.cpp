// The desktop program's windows, driven as a user would: buttons clicked, the
// dialogs and message boxes answered by test doubles instead of a person,
// and clicks that arrive while a check runs posted to the event queue so
// that the check's polls take them. The guard is tested with real processes.
// What the handlers decide, apart from any window, is tested once for both
// programs in tests/window_logic_test.cpp; this suite keeps to what is the
// Qt windows' own: their widgets, focus and keys, the stock dialogs and boxes.
#include <QAbstractButton>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <algorithm>
#include <cerrno>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/form_texts.h"
#include "app/qt/Unit1.h"
#include "app/qt/Unit2.h"
#include "app/qt/qt_shell.h"
#include "app/shell.h"
#include "engine/messages.h"
#include "platform/named_lock.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "settings/messages.h"
#include "settings/settings.h"
#include "settings/store_memory.h"
#include "tests/fake_shell.h"
#include "tests/test_files.h"

// Readable values in failure reports.
namespace QTest {
template <>
char* toString(const std::string& s) {
  return qstrdup(s.c_str());
}
template <>
char* toString(const std::vector<std::string>& v) {
  std::string out = "{";
  for (const auto& s : v) out += "\n  \"" + s + "\"";
  return qstrdup((out + "}").c_str());
}
template <>
char* toString(const std::optional<velm::StoredValue>& v) {
  if (!v) return qstrdup("(none)");
  return qstrdup(("type " + std::to_string(v->type) + " data \"" + v->data + "\"").c_str());
}
}  // namespace QTest

namespace {

using velm::testing::WriteFile;
using velm::testing::ReadFile;
using velm::testing::InOrderWithin;

using velm::app::TForm1;
using velm::app::TForm2;
namespace text = velm::text;

std::string Str(std::string_view s) {
  return std::string(s);
}

// The application object: records every box and the end of the event loop,
// in order; events are really processed.
class TestApplication final : public velm::app::Application {
 public:
  std::vector<std::string> events;
  // Runs when a message box is shown, as if the user acted while it is up.
  std::function<void()> whileMessageShown;
  // Ends the real event loop too, as the program's own application does.
  bool endsRealLoop = false;

  void MessageBox(const std::string& text, const std::string& title) override {
    events.push_back("message [" + title + "] " + text);
    if (whileMessageShown) whileMessageShown();
  }
  void ErrorBox(const std::string& text) override { events.push_back("error " + text); }
  void ProcessMessages() override { QCoreApplication::processEvents(); }
  void EndEventLoop() override {
    events.push_back("end");
    if (endsRealLoop) velm::app::QtApplication().EndEventLoop();
  }
};

using velm::testing::ScriptedDialog;

// The system's file system, with deletions that can be made to fail.
class FaultyPlatform final : public velm::PlatformWrapper {
 public:
  FaultyPlatform() : PlatformWrapper(velm::SystemPlatform()) {}
  std::function<bool(const std::string& name)> removeFails;

  velm::Result<void> RemoveFileAt(const velm::OpenFolder& folder, const std::string& name,
                                  const velm::FileStatus& expected) override {
    if (removeFails && removeFails(name)) return velm::Error::System(EACCES);
    return target().RemoveFileAt(folder, name, expected);
  }
};

bool Exists(const std::string& path) {
  return ReadFile(path).has_value();
}

// Runs f at the next poll of the event loop (a click that waits in the queue).
template <typename F>
void Post(QObject* context, F f) {
  QMetaObject::invokeMethod(context, std::move(f), Qt::QueuedConnection);
}

void PostClick(QAbstractButton* button) {
  Post(button, [button] { button->click(); });
}

// The main window and the settings dialog of one program run, built on test
// doubles, over a folder of its own. Each window takes its own guard lock.
struct Program {
  QTemporaryDir dir;
  TestApplication application;
  ScriptedDialog openDialog{ScriptedDialog::kFolders};
  ScriptedDialog saveDialog{ScriptedDialog::kNames};
  velm::MemoryStore store;
  FaultyPlatform platform;
  std::unique_ptr<velm::app::TForm1Services> services;
  std::unique_ptr<TForm1> form1;
  std::unique_ptr<TForm2> form2;
  std::vector<std::string> captions;  // every caption set on the main window
  std::vector<std::string> titles;    // every title the window system was given

  explicit Program(std::function<void(Program&)> beforeStart = {}) {
    static int count = 0;
    services.reset(new velm::app::TForm1Services{platform, application, openDialog, saveDialog,
                                                 store, Path("Vellom.ssl")});
    services->maskFile = Path("Mask.txt");
    services->mutexId = "VELM-test-" + std::to_string(++count);
    services->threads = 2;
    if (beforeStart) beforeStart(*this);
    form1 = std::make_unique<TForm1>(*services);
    form2 = std::make_unique<TForm2>(*form1);
    form1->AttachSettingsDialog(form2.get());
    QObject::connect(form1.get(), &TForm1::captionSet, form1.get(),
                     [this](const QString& t) { captions.push_back(t.toStdString()); });
    QObject::connect(form1.get(), &QWidget::windowTitleChanged, form1.get(),
                     [this](const QString& t) { titles.push_back(t.toStdString()); });
    form1->show();
  }

  std::string Path(const std::string& name) const { return dir.path().toStdString() + "/" + name; }
  velm::CheckEngine& engine() { return form1->Engine; }
  std::string Caption() const { return form1->Caption(); }
  // The title as the window system has it.
  std::string Title() const { return form1->windowTitle().toStdString(); }

  // Runs action once, when the main window's caption first starts with prefix.
  void AtCaption(std::string prefix, std::function<void()> action) {
    auto fired = std::make_shared<bool>(false);
    QObject::connect(form1.get(), &TForm1::captionSet, form1.get(),
                     [prefix, action, fired](const QString& t) {
                       if (!*fired && t.toStdString().rfind(prefix, 0) == 0) {
                         *fired = true;
                         action();
                       }
                     });
  }

  // Opens the settings dialog with its button; script runs inside the modal
  // dialog. A script that leaves the dialog open fails the test, and the
  // dialog is then closed so that the test ends.
  void WithSettingsDialog(std::function<void(TForm2&)> script, bool mustClose = true) {
    bool ranInside = false;
    Post(form2.get(), [this, script, &ranInside, mustClose] {
      ranInside = true;
      script(*form2);
      if (form2->isVisible()) {
        if (mustClose) QTest::qFail("the dialog stayed open", __FILE__, __LINE__);
        form2->done(0);
      }
    });
    form1->BitBtn4->click();
    QVERIFY2(ranInside, "the settings button opened no dialog");
  }

  std::optional<velm::StoredValue> Stored(std::string_view name) const {
    const velm::StoredValue* v = store.tree.FindValue(velm::kSettingsKey, name);
    if (v == nullptr) return std::nullopt;
    return *v;
  }
};

// A search tree with one duplicate pair of pictures, a same-size picture
// that differs, and a duplicate pair that normal mode does not look at.
struct SmallTree {
  std::string root, kept, copy;
  explicit SmallTree(const Program& p) : root(p.Path("tree")) {
    QDir().mkpath(QString::fromStdString(root + "/sub"));
    std::string picture(1000, 'x'), other(1000, 'y');
    kept = root + "/a.jpg";
    copy = root + "/sub/a copy.jpg";
    WriteFile(kept, picture);
    WriteFile(copy, picture);
    WriteFile(root + "/b.jpg", other);
    WriteFile(root + "/notes.txt", "notes");
    WriteFile(root + "/sub/notes.txt", "notes");
  }
};

const std::string kCompleted = Str(text::kCompleted);

// The family of the font that the system gives for a request.
QString FamilyShown(const QFont& font) {
  return QFontInfo(font).family();
}

// Runs action on the modal window that is open when the event loop next runs
// (a dialog or box shown by the call that follows), as a user would act on
// it. The window must be of type W.
template <typename W>
void OnModal(std::function<void(W&)> action) {
  Post(qApp, [action] {
    auto* window = qobject_cast<W*>(QApplication::activeModalWidget());
    if (window == nullptr) {
      QTest::qFail("no such modal window is open", __FILE__, __LINE__);
      if (QWidget* other = QApplication::activeModalWidget()) other->close();
      return;
    }
    action(*window);
  });
}

// The text of the button of a file dialog's button box in that role.
QString ButtonText(QFileDialog& dialog, QDialogButtonBox::ButtonRole role) {
  for (QAbstractButton* b : dialog.findChild<QDialogButtonBox*>()->buttons()) {
    if (dialog.findChild<QDialogButtonBox*>()->buttonRole(b) == role) return b->text();
  }
  return "(none)";
}

// Clicks the file dialog's accept button ("選択", "保存").
void Confirm(QFileDialog& dialog) {
  auto* box = dialog.findChild<QDialogButtonBox*>();
  for (QAbstractButton* b : box->buttons()) {
    if (box->buttonRole(b) == QDialogButtonBox::AcceptRole) b->click();
  }
}

QString LabelText(QWidget& window, const char* name) {
  auto* label = window.findChild<QLabel*>(name);
  return label != nullptr ? label->text() : "(none)";
}

// HOME set to a folder for the life of the object.
struct HomeFolder {
  QByteArray before = qgetenv("HOME");
  explicit HomeFolder(const QString& path) { qputenv("HOME", path.toUtf8()); }
  ~HomeFolder() { qputenv("HOME", before); }
};

std::string Message(std::string_view title, const std::string& text) {
  return "message [" + Str(title) + "] " + text;
}

// Enter pressed on a control of window given the window's focus, as the
// keyboard sends it to the control that has the focus.
void PressEnterOn(QWidget& window, QWidget* control) {
  control->setFocus(Qt::TabFocusReason);
  QCOMPARE(window.focusWidget(), control);
  QTest::keyClick(window.focusWidget(), Qt::Key_Return);
}

// A control of the main window or the settings dialog, what Enter pressed
// on it should have done, checked once the window's handlers have run.
struct EnterCase {
  const char* name;
  std::function<QWidget*(Program&)> control;
  std::function<void(Program&)> check;
};

const EnterCase kMainWindowEnterCases[] = {
    {"start button", [](Program& p) { return p.form1->BitBtn1; },
     [](Program& p) {
       QCOMPARE(p.openDialog.shown.size(), std::size_t(1));
       QCOMPARE(p.openDialog.shown[0].first, Str(text::kSearchDialogTitle));
     }},
    {"stop button", [](Program& p) { return p.form1->BitBtn2; },
     [](Program& p) { QVERIFY(p.engine().StopRequested); }},
    {"exit button", [](Program& p) { return p.form1->BitBtn3; },
     [](Program& p) { QCOMPARE(p.application.events, std::vector<std::string>{"end"}); }},
    {"settings button", [](Program& p) { return p.form1->BitBtn4; },
     [](Program& p) { QCOMPARE(p.application.events, std::vector<std::string>{"dialog shown"}); }},
    // Not a button: nothing happens.
    {"delete option", [](Program& p) { return p.form1->CheckBox1; },
     [](Program& p) {
       QVERIFY(!p.form1->CheckBox1->isChecked());
       QVERIFY(p.openDialog.shown.empty());
       QVERIFY(!p.engine().StopRequested);
       QVERIFY(p.application.events.empty());
     }},
};

const EnterCase kDialogEnterCases[] = {
    {"reference folder's browse button", [](Program& p) { return p.form2->Button1; },
     [](Program& p) {
       QCOMPARE(p.openDialog.shown.size(), std::size_t(1));
       QCOMPARE(p.openDialog.shown[0].first, Str(text::kReferenceDialogTitle) + "/old/");
       QVERIFY(p.form2->isVisible());
     }},
    {"result file's browse button", [](Program& p) { return p.form2->Button2; },
     [](Program& p) {
       QCOMPARE(p.saveDialog.shown.size(), std::size_t(1));
       QCOMPARE(p.saveDialog.shown[0].first, Str(text::kResultDialogTitle));
     }},
    {"put back", [](Program& p) { return p.form2->Button3; },
     [](Program& p) {
       QCOMPARE(p.form2->Edit1->text(), QString::fromUtf8("不定"));
       QCOMPARE(p.engine().ReferencePath, Str(text::kUnsetMarker));
     }},
    {"OK", [](Program& p) { return p.form2->BitBtn2; },
     [](Program& p) {
       QVERIFY(!p.form2->isVisible());
       QVERIFY(p.engine().MaskMode);
       QCOMPARE(p.store.changes, (std::vector<std::string>{"Kekka", "MaskMode"}));
     }},
    {"Cancel", [](Program& p) { return p.form2->BitBtn1; },
     [](Program& p) {
       QVERIFY(!p.form2->isVisible());
       QVERIFY(!p.engine().MaskMode);
       QVERIFY(p.store.changes.empty());
     }},
    // Not buttons: nothing happens, the dialog stays open.
    {"reference folder's box", [](Program& p) { return p.form2->Edit1; },
     [](Program& p) {
       QVERIFY(p.form2->isVisible());
       QVERIFY(p.openDialog.shown.empty());
       QCOMPARE(p.form2->Edit1->text(), QString("/old/"));
     }},
    {"mask mode", [](Program& p) { return p.form2->RadioButton1; },
     [](Program& p) {
       QVERIFY(p.form2->isVisible());
       QVERIFY(p.form2->RadioButton2->isChecked());
       QVERIFY(p.store.changes.empty());
     }},
};

}  // namespace

class VellomatTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir runtime_;

 private slots:
  void initTestCase() {
    // The guard's locks of this test run stay out of the user's runtime folder.
    QVERIFY(runtime_.isValid());
    QFile::setPermissions(runtime_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime_.path().toUtf8());
    // Qt's file dialogs keep their state in the user's configuration folder:
    // this one, whatever HOME a test sets.
    qputenv("XDG_CONFIG_HOME", (runtime_.path() + "/config").toUtf8());
    QVERIFY2(velm::app::PrepareApplication(), "Qt's Japanese translations are not installed");
  }

  // --- The main window -----------------------------------------------------

  void CheckThroughTheWindow_data() {
    QTest::addColumn<bool>("deleteCopies");
    QTest::newRow("list only") << false;
    QTest::newRow("delete copies") << true;
  }
  void CheckThroughTheWindow() {
    QFETCH(bool, deleteCopies);
    Program p;
    SmallTree tree(p);
    p.openDialog.answers = {tree.root};
    p.form1->CheckBox1->setChecked(deleteCopies);

    QTest::mouseClick(p.form1->BitBtn1, Qt::LeftButton);

    QCOMPARE(p.openDialog.shown.size(), std::size_t(1));
    QCOMPARE(p.openDialog.shown[0].first, Str(text::kSearchDialogTitle));
    QCOMPARE(p.openDialog.shown[0].second, Str(text::kSearchDialogFileName));
    QCOMPARE(ReadFile(p.Path("Vellom.ssl")).value_or("none"),
             tree.kept + "\r\n" + tree.copy + "\r\n");
    std::string done =
        deleteCopies ? kCompleted + "\n1" + Str(text::kDeletedCountSuffix) : kCompleted;
    QCOMPARE(p.application.events,
             (std::vector<std::string>{Message(text::kCompletionTitle, done)}));
    QCOMPARE(Exists(tree.copy), !deleteCopies);
    QVERIFY(Exists(tree.kept));
    QCOMPARE(p.captions.front(), Str(text::kSearching));
    QCOMPARE(p.Title(), Str(text::kProductName));
  }

  void CancelledFolderChoiceDoesNothing() {
    Program p;
    p.openDialog.answers = {std::nullopt};
    p.form1->BitBtn1->click();
    QCOMPARE(p.openDialog.shown.size(), std::size_t(1));
    QVERIFY(p.application.events.empty());
    QVERIFY(p.captions.empty());
    QVERIFY(!Exists(p.Path("Vellom.ssl")));
  }

  // A name given back by the folder choice that is an existing folder (a
  // file-open dialog gives a typed folder's path so) is the folder checked,
  // as if the user had opened it and confirmed the offered name; any other
  // name is a name in its folder. A copy beside the folder, outside it, is
  // neither listed nor deleted.
  void FolderGivenBackAsANameIsTheFolderChecked_data() {
    QTest::addColumn<QString>("given");     // below the program's folder
    QTest::addColumn<QString>("searched");  // the search target, the same way
    const QString offered = QString::fromUtf8(text::kSearchDialogFileName.data());
    QTest::newRow("the folder") << "tree"
                                << "tree/" + offered;
    QTest::newRow("the folder with its separator") << "tree/"
                                                   << "tree/" + offered;
    QTest::newRow("a file in it") << "tree/b.jpg"
                                  << "tree/b.jpg";
    QTest::newRow("a name not there") << "tree/none"
                                      << "tree/none";
  }
  void FolderGivenBackAsANameIsTheFolderChecked() {
    QFETCH(QString, given);
    QFETCH(QString, searched);
    Program p;
    SmallTree tree(p);
    const std::string outside = p.Path("外.jpg");
    WriteFile(outside, *ReadFile(tree.kept));
    p.openDialog.gives = ScriptedDialog::kNames;
    p.openDialog.answers = {p.Path(given.toStdString())};
    p.form1->CheckBox1->setChecked(true);

    p.form1->BitBtn1->click();

    QCOMPARE(p.engine().SearchTarget, p.Path(searched.toStdString()));
    QCOMPARE(ReadFile(p.Path("Vellom.ssl")).value_or("none"),
             tree.kept + "\r\n" + tree.copy + "\r\n");
    QVERIFY(Exists(outside));
    QVERIFY(Exists(tree.kept));
    QVERIFY(!Exists(tree.copy));
  }

  // The same for the reference folder: the settings dialog shows the folder
  // given back, or the folder of another name.
  void ReferenceGivenBackAsANameIsTheFolder_data() {
    QTest::addColumn<QString>("given");  // below the program's folder
    QTest::addColumn<QString>("shown");
    QTest::newRow("the folder") << "参照"
                                << "参照/";
    QTest::newRow("a name not there") << "参照/none"
                                      << "参照/";
  }
  void ReferenceGivenBackAsANameIsTheFolder() {
    QFETCH(QString, given);
    QFETCH(QString, shown);
    Program p;
    QVERIFY(QDir().mkpath(QString::fromStdString(p.Path("参照"))));
    p.openDialog.gives = ScriptedDialog::kNames;
    p.openDialog.answers = {p.Path(given.toStdString())};
    p.WithSettingsDialog([&](TForm2& d) {
      d.Button1->click();
      QCOMPARE(d.Edit1->text().toStdString(), p.Path(shown.toStdString()));
      d.BitBtn2->click();
    });
    QCOMPARE(p.engine().ReferencePath, p.Path(shown.toStdString()));
  }

  // A stop clicked during the walk is taken at the next poll: the check ends
  // with the idle caption, no result file and no message.
  void StopDuringCheck() {
    Program p;
    SmallTree tree(p);
    WriteFile(p.Path("Vellom.ssl"), "earlier");
    p.openDialog.answers = {tree.root};
    p.form1->CheckBox1->setChecked(true);
    p.AtCaption(Str(text::kSearchFilePrefix), [&] { PostClick(p.form1->BitBtn2); });

    p.form1->BitBtn1->click();

    QVERIFY(p.engine().StopRequested);
    QCOMPARE(p.Title(), Str(text::kProductName));
    QVERIFY(p.application.events.empty());
    QCOMPARE(ReadFile(p.Path("Vellom.ssl")).value_or("none"), Str("earlier"));
    QVERIFY(Exists(tree.copy));
  }

  // The start button clicked while a check runs is ignored: the running
  // check goes on undisturbed and no second check begins.
  void StartDuringCheckIsIgnored() {
    Program p;
    SmallTree tree(p);
    p.openDialog.answers = {tree.root, tree.root};
    p.AtCaption(Str(text::kSearchFilePrefix), [&] { PostClick(p.form1->BitBtn1); });

    p.form1->BitBtn1->click();

    QCOMPARE(p.openDialog.shown.size(), std::size_t(1));
    QCOMPARE(p.application.events,
             (std::vector<std::string>{Message(text::kCompletionTitle, kCompleted)}));
    QCOMPARE(ReadFile(p.Path("Vellom.ssl")).value_or("none"),
             tree.kept + "\r\n" + tree.copy + "\r\n");
    QVERIFY(!p.form1->logic().CheckRunning());
  }

  // The end of the program requested during a check: the check runs on to
  // its completion message, and only then does the event loop end.
  void ExitDuringCheck_data() {
    QTest::addColumn<bool>("closeBox");
    QTest::newRow("exit button") << false;
    QTest::newRow("close box") << true;
  }
  void ExitDuringCheck() {
    QFETCH(bool, closeBox);
    Program p;
    SmallTree tree(p);
    p.openDialog.answers = {tree.root};
    TForm1* window = p.form1.get();
    p.AtCaption(Str(text::kSearchFilePrefix), [&] {
      if (closeBox) {
        Post(window, [window] { window->close(); });
      } else {
        PostClick(window->BitBtn3);
      }
    });

    p.form1->BitBtn1->click();

    QCOMPARE(p.application.events,
             (std::vector<std::string>{Message(text::kCompletionTitle, kCompleted), "end"}));
    QVERIFY(Exists(p.Path("Vellom.ssl")));
    QVERIFY(p.form1->isVisible());
  }

  void ExitWhileIdle_data() { ExitDuringCheck_data(); }
  void ExitWhileIdle() {
    QFETCH(bool, closeBox);
    Program p;
    if (closeBox) {
      p.form1->close();
    } else {
      p.form1->BitBtn3->click();
    }
    QCOMPARE(p.application.events, (std::vector<std::string>{"end"}));
  }

  // The same requests end the program's real event loop: from the event
  // loop itself while idle, and once the check has returned during a check.
  void ExitEndsTheEventLoop_data() {
    QTest::addColumn<bool>("closeBox");
    QTest::addColumn<bool>("duringCheck");
    QTest::newRow("exit button") << false << false;
    QTest::newRow("close box") << true << false;
    QTest::newRow("exit button during a check") << false << true;
    QTest::newRow("close box during a check") << true << true;
  }
  void ExitEndsTheEventLoop() {
    QFETCH(bool, closeBox);
    QFETCH(bool, duringCheck);
    Program p;
    SmallTree tree(p);
    p.application.endsRealLoop = true;
    p.openDialog.answers = {tree.root};
    TForm1* window = p.form1.get();
    auto exit = [window, closeBox] {
      if (closeBox) {
        Post(window, [window] { window->close(); });
      } else {
        PostClick(window->BitBtn3);
      }
    };
    if (duringCheck) {
      p.AtCaption(Str(text::kSearchFilePrefix), exit);
      PostClick(window->BitBtn1);
    } else {
      exit();
    }

    QCOMPARE(QApplication::exec(), 0);

    std::vector<std::string> expected{"end"};
    if (duringCheck) expected.insert(expected.begin(), Message(text::kCompletionTitle, kCompleted));
    QCOMPARE(p.application.events, expected);
  }

  // An error inside the check reaches the default exception display; the
  // caption keeps its last progress text and a new check can start.
  void ErrorDuringCheck() {
    Program p;
    SmallTree tree(p);
    p.openDialog.answers = {tree.root, std::nullopt};
    std::string missing = p.Path("missing/Vellom.ssl");
    p.engine().ResultPath = missing;

    p.form1->BitBtn1->click();

    QCOMPARE(p.application.events,
             (std::vector<std::string>{"error " + text::Format(text::kCannotCreateFile, missing) +
                                       "."}));
    QCOMPARE(p.Caption(), p.captions.back());
    QVERIFY(p.Caption() != Str(text::kProductName));
    // The last caption may have come too soon after the one before: the
    // window system is given it all the same, a moment later.
    QTRY_COMPARE(p.Title(), p.Caption());
    p.form1->BitBtn1->click();
    QCOMPARE(p.openDialog.shown.size(), std::size_t(2));
  }

  // A check over many folders sets every caption on the window, one per
  // visited folder; the window system is given at most one title per
  // interval besides the captions shown at once ("ファイルの検索中・・・" and
  // "Vellomat"), each a caption that was set, in the order they were set,
  // and the idle caption last.
  void CaptionsReachTheWindowSystemThrottled() {
    Program p;
    std::string root = p.Path("many");
    const int folders = 3000;
    for (int i = 0; i < folders; ++i) {
      QDir().mkpath(QString::fromStdString(root + "/d" + std::to_string(i)));
    }
    WriteFile(root + "/d7/a.jpg", "same");
    WriteFile(root + "/d9/b.jpg", "same");
    p.openDialog.answers = {root};
    p.titles.clear();

    QElapsedTimer clock;
    clock.start();
    p.form1->BitBtn1->click();
    const qint64 intervals = clock.elapsed() / 50 + 1;

    QCOMPARE(p.application.events,
             (std::vector<std::string>{Message(text::kCompletionTitle, kCompleted)}));
    QVERIFY(p.captions.size() > std::size_t(2 * folders));
    QVERIFY2(p.titles.size() <= std::size_t(2 + intervals),
             qPrintable(QString("%1 titles in %2 intervals").arg(p.titles.size()).arg(intervals)));
    QVERIFY(InOrderWithin(p.titles, p.captions));
    QCOMPARE(p.titles.front(), Str(text::kSearching));
    QCOMPARE(p.titles.back(), Str(text::kProductName));
  }

  // A copy that cannot be deleted: its message, then the end of the program
  // once the check has returned; no result file.
  void FailedDeletionEndsTheProgram() {
    Program p;
    SmallTree tree(p);
    p.openDialog.answers = {tree.root};
    p.platform.removeFails = [&](const std::string& name) {
      return tree.copy.size() > name.size() && tree.copy.ends_with("/" + name);
    };
    p.form1->CheckBox1->setChecked(true);

    p.form1->BitBtn1->click();

    QCOMPARE(p.application.events,
             (std::vector<std::string>{Message(tree.copy, Str(text::kDeleteFailed)), "end"}));
    QVERIFY(!Exists(p.Path("Vellom.ssl")));
  }

  // The settings dialog opened at a poll of a running check: a result file
  // chosen there is the one the check writes.
  void SettingsDuringCheck() {
    Program p;
    SmallTree tree(p);
    std::string chosen = p.Path("chosen.ssl");
    p.openDialog.answers = {tree.root};
    p.saveDialog.answers = {chosen};
    TForm2* dialog = p.form2.get();
    p.AtCaption(Str(text::kSearchFilePrefix), [&] {
      PostClick(p.form1->BitBtn4);
      Post(dialog, [dialog] {
        dialog->Button2->click();
        dialog->BitBtn2->click();
      });
    });

    p.form1->BitBtn1->click();

    QVERIFY(!dialog->isVisible());
    QVERIFY(!Exists(p.Path("Vellom.ssl")));
    QCOMPARE(ReadFile(chosen).value_or("none"), tree.kept + "\r\n" + tree.copy + "\r\n");
    QCOMPARE(p.Stored(velm::kResultPathValue), std::optional(velm::StringValue(chosen)));
  }

  // The creation handler's errors are shown before the window is, and the
  // window goes on with the defaults.
  void StartUpErrorIsShown() {
    Program p([](Program& q) { q.store.noAccess = true; });
    QCOMPARE(
        p.application.events,
        (std::vector<std::string>{"error " + text::Format(text::kSetValueFailed, "Kekka") + "."}));
    QCOMPARE(p.engine().ResultPath, p.Path("Vellom.ssl"));
    QCOMPARE(p.engine().ReferencePath, Str(text::kUnsetMarker));
  }

  // --- The settings dialog -------------------------------------------------

  void DialogShowsTheSettings_data() {
    QTest::addColumn<QString>("reference");
    QTest::addColumn<bool>("maskMode");
    QTest::addColumn<QString>("shownReference");
    QTest::newRow("unset, normal mode")
        << QString::fromUtf8("不定") << false << QString::fromUtf8("不定");
    QTest::newRow("a folder, mask mode") << "/data/ref/" << true << "/data/ref/";
    QTest::newRow("the root") << "/" << false << "/";
  }
  void DialogShowsTheSettings() {
    QFETCH(QString, reference);
    QFETCH(bool, maskMode);
    QFETCH(QString, shownReference);
    Program p;
    p.engine().ReferencePath = reference.toStdString();
    p.engine().MaskMode = maskMode;
    p.engine().ResultPath = "/out/result.ssl";
    // The dialog shown before with the other mode: both buttons are set anew.
    p.WithSettingsDialog([&](TForm2& d) {
      (maskMode ? d.RadioButton1 : d.RadioButton2)->click();
      d.BitBtn1->click();
    });
    p.WithSettingsDialog([&](TForm2& d) {
      QCOMPARE(d.Edit1->text(), shownReference);
      QCOMPARE(d.Edit2->text(), QString("/out/result.ssl"));
      QCOMPARE(d.RadioButton1->isChecked(), !maskMode);
      QCOMPARE(d.RadioButton2->isChecked(), maskMode);
      d.BitBtn1->click();
    });
  }

  // OK applies the dialog's values and writes the result file and the mode;
  // Cancel and the close box drop them and write nothing.
  void DialogOkCancelAndCloseBox_data() {
    QTest::addColumn<QString>("closing");
    QTest::newRow("OK") << "ok";
    QTest::newRow("Cancel") << "cancel";
    QTest::newRow("close box") << "close";
  }
  void DialogOkCancelAndCloseBox() {
    QFETCH(QString, closing);
    Program p;
    std::string oldResult = p.engine().ResultPath;
    p.store.changes.clear();
    p.openDialog.answers = {"/data/ref"};
    p.saveDialog.answers = {"/out/new.ssl"};
    p.WithSettingsDialog([&](TForm2& d) {
      d.Button1->click();
      d.Button2->click();
      d.RadioButton2->click();
      QCOMPARE(d.Edit1->text(), QString("/data/ref/"));
      QCOMPARE(d.Edit2->text(), QString("/out/new.ssl"));
      if (closing == "ok") d.BitBtn2->click();
      if (closing == "cancel") d.BitBtn1->click();
      if (closing == "close") d.close();
    });
    QCOMPARE(p.saveDialog.shown.back().second, Str(velm::kResultFileName));

    if (closing == "ok") {
      QCOMPARE(p.engine().ReferencePath, Str("/data/ref/"));
      QCOMPARE(p.engine().ResultPath, Str("/out/new.ssl"));
      QCOMPARE(p.engine().MaskMode, true);
      QCOMPARE(p.store.changes, (std::vector<std::string>{"Kekka", "MaskMode"}));
      QCOMPARE(p.Stored(velm::kResultPathValue), std::optional(velm::StringValue("/out/new.ssl")));
      QCOMPARE(p.Stored(velm::kMaskModeValue), std::optional(velm::DwordValue(1)));
    } else {
      QCOMPARE(p.engine().ReferencePath, Str(text::kUnsetMarker));
      QCOMPARE(p.engine().ResultPath, oldResult);
      QCOMPARE(p.engine().MaskMode, false);
      QVERIFY(p.store.changes.empty());
    }
    QVERIFY(p.application.events.empty());
  }

  // "戻す" unsets the reference folder at once, even when the dialog is then
  // cancelled; the next opening shows the unset marker.
  void PutBackHoldsThroughCancel() {
    Program p;
    p.engine().ReferencePath = "/data/ref/";
    p.WithSettingsDialog([&](TForm2& d) {
      d.Button3->click();
      QCOMPARE(d.Edit1->text(), QString::fromUtf8("不定"));
      d.BitBtn1->click();
    });
    QCOMPARE(p.engine().ReferencePath, Str(text::kUnsetMarker));
    p.WithSettingsDialog([&](TForm2& d) {
      QCOMPARE(d.Edit1->text(), QString::fromUtf8("不定"));
      d.BitBtn1->click();
    });
  }

  // The reference folder's chooser shows the folder in force in the main
  // window, not one chosen in the dialog but not confirmed.
  void ReferenceChooserShowsTheFolderInForce() {
    Program p;
    p.engine().ReferencePath = "/old/";
    p.openDialog.answers = {"/new", std::nullopt};
    p.WithSettingsDialog([&](TForm2& d) {
      d.Button1->click();
      d.Button1->click();  // cancelled: Edit1 keeps the first choice
      QCOMPARE(d.Edit1->text(), QString("/new/"));
      d.BitBtn1->click();
    });
    std::string title = Str(text::kReferenceDialogTitle) + "/old/";
    QCOMPARE(p.openDialog.shown.size(), std::size_t(2));
    QCOMPARE(p.openDialog.shown[0].first, title);
    QCOMPARE(p.openDialog.shown[1].first, title);
    QCOMPARE(p.openDialog.shown[0].second, Str(text::kSearchDialogFileName));
    QCOMPARE(p.engine().ReferencePath, Str("/old/"));
  }

  // Without the settings key OK applies the values for this run only: it
  // neither writes nor creates the key.
  void OkWithoutTheKeyWritesNothing() {
    Program p;
    p.store.tree.keys().clear();
    p.store.changes.clear();
    p.WithSettingsDialog([&](TForm2& d) {
      d.RadioButton2->click();
      d.BitBtn2->click();
    });
    QVERIFY(p.engine().MaskMode);
    QVERIFY(p.store.changes.empty());
    QVERIFY(!p.store.KeyExists(Str(velm::kSettingsKey)));
  }

  // A write that fails on OK is shown, the dialog stays open with the
  // values already applied, and Cancel then closes it without undoing them.
  void FailedWriteKeepsTheDialogOpen() {
    Program p;
    p.store.failingWrites = {"MaskMode"};
    p.saveDialog.answers = {"/out/new.ssl"};
    p.WithSettingsDialog([&](TForm2& d) {
      d.Button2->click();
      d.BitBtn2->click();
      QVERIFY(d.isVisible());
      d.BitBtn1->click();
    });
    QCOMPARE(p.application.events,
             (std::vector<std::string>{"error " + text::Format(text::kSetValueFailed, "MaskMode") +
                                       "."}));
    QCOMPARE(p.engine().ResultPath, Str("/out/new.ssl"));
    QCOMPARE(p.Stored(velm::kResultPathValue), std::optional(velm::StringValue("/out/new.ssl")));
    QVERIFY(!p.store.openKey().has_value());
  }

  // Neither OK nor Cancel is the dialog's default or cancel button.
  void KeysDoNotCloseTheDialog_data() {
    QTest::addColumn<int>("key");
    QTest::newRow("Escape") << int(Qt::Key_Escape);
    QTest::newRow("Enter") << int(Qt::Key_Return);
  }
  void KeysDoNotCloseTheDialog() {
    QFETCH(int, key);
    Program p;
    p.store.changes.clear();
    p.WithSettingsDialog([&](TForm2& d) {
      QTest::keyClick(&d, Qt::Key(key));
      QVERIFY(d.isVisible());
      d.BitBtn1->click();
    });
    QVERIFY(p.store.changes.empty());
  }

  // Enter on a button that has the focus presses it, as a click does; on
  // another control it does nothing.
  void EnterPressesTheFocusedButtonOfTheMainWindow_data() {
    QTest::addColumn<int>("row");
    for (int i = 0; i < int(std::size(kMainWindowEnterCases)); ++i) {
      QTest::newRow(kMainWindowEnterCases[i].name) << i;
    }
  }
  void EnterPressesTheFocusedButtonOfTheMainWindow() {
    QFETCH(int, row);
    const EnterCase& c = kMainWindowEnterCases[row];
    Program p;
    p.openDialog.answers = {std::nullopt};
    TForm2* dialog = p.form2.get();
    TestApplication& application = p.application;
    // Runs inside the settings dialog, if Enter opened it.
    Post(dialog, [dialog, &application] {
      if (!dialog->isVisible()) return;
      application.events.push_back("dialog shown");
      dialog->BitBtn1->click();
    });

    PressEnterOn(*p.form1, c.control(p));
    QCoreApplication::processEvents();

    c.check(p);
  }

  void EnterPressesTheFocusedButtonOfTheDialog_data() {
    QTest::addColumn<int>("row");
    for (int i = 0; i < int(std::size(kDialogEnterCases)); ++i) {
      QTest::newRow(kDialogEnterCases[i].name) << i;
    }
  }
  void EnterPressesTheFocusedButtonOfTheDialog() {
    QFETCH(int, row);
    const EnterCase& c = kDialogEnterCases[row];
    Program p;
    p.engine().ReferencePath = "/old/";
    p.store.changes.clear();
    p.WithSettingsDialog(
        [&](TForm2& d) {
          d.RadioButton2->click();
          PressEnterOn(d, c.control(p));
          c.check(p);
        },
        false);
  }

  // --- The toolkit's own dialogs and boxes ---------------------------------

  // The folder chooser opens in the home folder, then in the folder chosen
  // last; nothing is selected in it, so confirming at once takes the folder
  // it shows. A last folder that is gone gives the home folder again.
  void ChooserOpensInTheLastChosenFolder() {
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("home");
    QDir(dir.path()).mkpath("pictures/2024");
    const QString home = dir.filePath("home"), chosen = dir.filePath("pictures/2024");
    HomeFolder homeFolder(home);
    velm::app::QtOpenDialog chooser;
    std::vector<QString> opened, named;
    auto execute = [&](std::function<void(QFileDialog&)> act) {
      OnModal<QFileDialog>([&, act](QFileDialog& d) {
        opened.push_back(d.directory().absolutePath());
        named.push_back(d.findChild<QLineEdit*>("fileNameEdit")->text());
        act(d);
      });
      chooser.FileName = Str(text::kSearchDialogFileName);
      return chooser.Execute();
    };
    auto confirmAtOnce = [](QFileDialog& d) { Confirm(d); };

    QVERIFY(execute(confirmAtOnce));
    QCOMPARE(chooser.FileName, (home + "/").toStdString());
    QVERIFY(execute([&](QFileDialog& d) {
      d.setDirectory(chosen);
      Confirm(d);
    }));
    QVERIFY(execute(confirmAtOnce));
    QCOMPARE(chooser.FileName, (chosen + "/").toStdString());
    QVERIFY(!execute([](QFileDialog& d) { d.reject(); }));
    QVERIFY(QDir(chosen).removeRecursively());
    QVERIFY(!execute([](QFileDialog& d) { d.reject(); }));

    QCOMPARE(opened, (std::vector<QString>{home, home, chosen, chosen, home}));
    QCOMPARE(named, std::vector<QString>(5));
  }

  // The chooser's list names a folder's type in Japanese, and at the
  // chooser's size every column but the name shows its texts whole: the
  // size, the type and the date of a folder and the columns' titles.
  void ChooserShowsItsColumnsWhole() {
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkpath(QString::fromUtf8("home/写真")));
    HomeFolder homeFolder(dir.filePath("home"));
    velm::app::QtOpenDialog chooser;
    bool looked = false;
    OnModal<QFileDialog>([&](QFileDialog& d) {
      struct Closer {
        QFileDialog& dialog;
        ~Closer() { dialog.reject(); }
      } closer{d};
      auto* tree = d.findChild<QTreeView*>("treeView");
      QVERIFY(tree != nullptr);
      const QModelIndex root = tree->rootIndex();
      QTRY_COMPARE(tree->model()->rowCount(root), 1);
      const QModelIndex type = tree->model()->index(0, 2, root);
      QTRY_COMPARE(type.data().toString(), QString::fromUtf8("フォルダ"));
      QCOMPARE(d.size(), QSize(velm::app::kChooserWidth, velm::app::kChooserHeight));
      QHeaderView* header = tree->header();
      for (int column = 1; column <= 3; ++column) {
        const QModelIndex cell = tree->model()->index(0, column, root);
        QStyleOptionViewItem option;
        option.initFrom(tree);
        const int needed =
            std::max(tree->itemDelegateForIndex(cell)->sizeHint(option, cell).width(),
                     header->sectionSizeHint(column));
        QVERIFY2(header->sectionSize(column) >= needed,
                 qPrintable(QString("column %1 (%2) is %3 pixels wide, its texts need %4")
                                .arg(column)
                                .arg(tree->model()->headerData(column, Qt::Horizontal).toString())
                                .arg(header->sectionSize(column))
                                .arg(needed)));
      }
      looked = true;
    });
    chooser.FileName = Str(text::kSearchDialogFileName);
    QVERIFY(!chooser.Execute());
    QVERIFY(looked);
  }

  // The folder chosen in the chooser is the one checked, also when a folder
  // inside it bears the offered name: the program's folder choice never
  // takes that one for it.
  void ChosenFolderIsTheOneChosen() {
    QTemporaryDir dir;
    const QString home = dir.filePath("home");
    QVERIFY(QDir(home).mkpath(QString::fromStdString(Str(text::kSearchDialogFileName))));
    HomeFolder homeFolder(home);
    velm::app::QtOpenDialog chooser;
    velm::app::FolderChoiceDialog choice(chooser, velm::SystemPlatform());
    OnModal<QFileDialog>([](QFileDialog& d) { Confirm(d); });
    choice.FileName = Str(text::kSearchDialogFileName);

    QVERIFY(choice.Execute());

    QCOMPARE(choice.FileName, (home + "/").toStdString() + Str(text::kSearchDialogFileName));
    QCOMPARE(Str(velm::FolderPart(choice.FileName)), (home + "/").toStdString());
  }

  // The folder chooser, the save dialog and the message boxes speak
  // Japanese and use the windows' font.
  void StockDialogsAreJapanese() {
    QTemporaryDir dir;
    HomeFolder homeFolder(dir.path());
    const QString formFamily = FamilyShown(velm::app::FormFont(12));
    velm::app::QtOpenDialog chooser;
    OnModal<QFileDialog>([&](QFileDialog& d) {
      QCOMPARE(LabelText(d, "lookInLabel"), QString::fromUtf8("アドレス:"));
      QCOMPARE(LabelText(d, "fileNameLabel"), QString::fromUtf8("ディレクトリ:"));
      QCOMPARE(ButtonText(d, QDialogButtonBox::AcceptRole), QString::fromUtf8("選択(&C)"));
      QCOMPARE(ButtonText(d, QDialogButtonBox::RejectRole), QString::fromUtf8("キャンセル"));
      QCOMPARE(FamilyShown(d.findChild<QLineEdit*>("fileNameEdit")->font()), formFamily);
      d.reject();
    });
    QVERIFY(!chooser.Execute());

    velm::app::QtSaveDialog saveDialog;
    saveDialog.FileName = Str(velm::kResultFileName);
    OnModal<QFileDialog>([&](QFileDialog& d) {
      QCOMPARE(LabelText(d, "fileNameLabel"), QString::fromUtf8("ファイル名(&N):"));
      QCOMPARE(ButtonText(d, QDialogButtonBox::AcceptRole), QString::fromUtf8("保存(&S)"));
      QCOMPARE(d.findChild<QLineEdit*>("fileNameEdit")->text(), QString("Vellom.ssl"));
      d.reject();
    });
    QVERIFY(!saveDialog.Execute());

    velm::app::QtApplication application;
    for (bool error : {false, true}) {
      QString shownText;
      OnModal<QMessageBox>([&](QMessageBox& box) {
        shownText = box.text();
        QCOMPARE(box.windowTitle(), QString::fromUtf8(error ? "Vellomat" : "終了"));
        QCOMPARE(FamilyShown(box.findChild<QLabel*>("qt_msgbox_label")->font()), formFamily);
        QCOMPARE(FamilyShown(box.button(QMessageBox::Ok)->font()), formFamily);
        box.accept();
      });
      if (error) {
        application.ErrorBox(Str(text::kCompleted));
      } else {
        application.MessageBox(Str(text::kCompleted), Str(text::kCompletionTitle));
      }
      QCOMPARE(shownText, QString::fromUtf8("チェックを完了しました。"));
    }
  }

  // --- The single-instance guard -------------------------------------------

  // A second copy of the program, started while another process holds the
  // lock, ends at once with status -1 and says nothing; it has touched
  // neither the settings nor the mask file. Once the holder is gone (killed,
  // not ended in order) the lock can be taken again.
  void SecondCopyEndsSilently() {
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("runtime");
    QDir(dir.path()).mkpath("home");
    QFile::setPermissions(dir.filePath("runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    WriteFile(dir.filePath("Mask.txt").toStdString(), "txt\r\n");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", dir.filePath("runtime"));
    env.insert("HOME", dir.filePath("home"));
    env.insert("XDG_CONFIG_HOME", dir.filePath("home/config"));
    env.insert("QT_QPA_PLATFORM", "offscreen");

    auto startHolder = [&](QProcess& holder) {
      holder.setProcessEnvironment(env);
      holder.start(LOCK_HOLDER, {Str(text::kMutexId).c_str()});
      QVERIFY(holder.waitForStarted());
      QVERIFY(holder.waitForReadyRead());
      QCOMPARE(holder.readLine().trimmed(), QByteArray("taken"));
    };
    QProcess holder;
    startHolder(holder);

    QProcess second;
    second.setProcessEnvironment(env);
    second.setWorkingDirectory(dir.path());
    second.start(VELLOMAT_BINARY, {});
    QVERIFY(second.waitForFinished());
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 255);
    QCOMPARE(second.readAllStandardOutput(), QByteArray());
    QCOMPARE(second.readAllStandardError(), QByteArray());
    QVERIFY(!QDir(dir.filePath("home/config")).exists());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"Mask.txt"});

    holder.kill();
    QVERIFY(holder.waitForFinished());
    QProcess next;
    startHolder(next);
    next.closeWriteChannel();
    QVERIFY(next.waitForFinished());
  }

  // --- Start-up -----------------------------------------------------------

  // Without a display, or with one that cannot be opened, the program says
  // so in one line that names it and ends with status 1.
  void NoDisplayEndsWithOneLine_data() {
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("named");
    QTest::newRow("none set") << ""
                              << "DISPLAY";
    QTest::newRow("no server") << ":64999"
                               << ":64999";
  }
  void NoDisplayEndsWithOneLine() {
    QFETCH(QString, display);
    QFETCH(QString, named);
    QTemporaryDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"}) {
      env.remove(name);
    }
    if (!display.isEmpty()) env.insert("DISPLAY", display);
    env.insert("XDG_RUNTIME_DIR", dir.path());
    env.insert("HOME", dir.path());
    QProcess program;
    program.setProcessEnvironment(env);
    program.start(VELLOMAT_BINARY, {});
    QVERIFY(program.waitForFinished());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 1);
    const QString said = QString::fromUtf8(program.readAllStandardError());
    QCOMPARE(said.count('\n'), 1);
    QVERIFY2(said.startsWith("vellomat: ") && said.contains(named), qPrintable(said));
    QCOMPARE(program.readAllStandardOutput(), QByteArray());
  }

  void LockIsHeldOnceWithinAProcessToo() {
    QCOMPARE(velm::TakeNamedLock("once"), velm::NamedLockResult::kTaken);
    QCOMPARE(velm::TakeNamedLock("once"), velm::NamedLockResult::kHeldElsewhere);
    QCOMPARE(velm::TakeNamedLock("other"), velm::NamedLockResult::kTaken);
  }
};

QTEST_MAIN(VellomatTest)
#include "vellomat_test.moc"
