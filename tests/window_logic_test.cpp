// What the two windows decide, without a toolkit: the main window's shared
// code (MainWindowHost, with MainWindowLogic and the folder choice) and the
// settings dialog's (SettingsDialogForm, with SettingsDialogLogic), on the
// fakes of app/shell.h and an in-memory file system and settings store. The
// toolkits' own suites (tests/app, tests/win32) test the widgets, the
// drawing, the keys and the system's dialogs and boxes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/form_texts.h"
#include "engine/error.h"
#include "engine/messages.h"
#include "platform/path_rules.h"
#include "settings/messages.h"
#include "settings/settings.h"
#include "settings/store_memory.h"
#include "tests/fake_shell.h"
#include "tests/fakes.h"

namespace velm::testing {
namespace {

using app::MainWindowServices;

std::string Str(std::string_view s) {
  return std::string(s);
}

// A path of the platform: each name after a separator.
std::string Path(std::initializer_list<std::string_view> names) {
  std::string path;
  for (std::string_view name : names) path += kPathSeparator + std::string(name);
  return path;
}

std::string Message(std::string_view title, const std::string& text) {
  return "message [" + Str(title) + "] " + text;
}

const std::string kSearchFolder = Path({"data", "写真"});
const std::string kOffered = Str(text::kSearchDialogFileName);
const std::string kCompleted = Str(text::kCompleted);

std::string DeletedMessage(int count) {
  return kCompleted + "\n" + std::to_string(count) + Str(text::kDeletedCountSuffix);
}

// The main window and the settings dialog of one run, on fakes: the folders
// of kSearchFolder exist (and are empty: a check over them completes with
// an empty result).
struct Program {
  FakePlatform files;
  FolderPlatform platform{files};
  FakeApplication application;
  ScriptedDialog openDialog;
  ScriptedDialog saveDialog;
  MemoryStore store;
  MainWindowServices<FakeApplication> services{
      platform, application, openDialog, saveDialog, store, Path({"out", "Vellom.ssl"})};
  std::unique_ptr<FakeMainWindow> form1;
  std::unique_ptr<FakeSettingsDialog> form2;

  explicit Program(std::function<void(Program&)> beforeStart = {}) {
    platform.folders = {Path({"data"}), kSearchFolder};
    services.threads = 2;
    if (beforeStart) beforeStart(*this);
    form1 = std::make_unique<FakeMainWindow>(services);
    form1->Create();
    form2 = std::make_unique<FakeSettingsDialog>(form1->Engine, form1->OpenDialog1,
                                                 form1->SaveDialog1, application, store);
    form1->AttachSettingsDialog(form2.get());
  }

  CheckEngine& engine() { return form1->Engine; }

  // Runs action once, when a caption that starts with prefix is first set.
  void AtCaption(std::string prefix, std::function<void()> action) {
    auto fired = std::make_shared<bool>(false);
    auto before = form1->atCaption;
    form1->atCaption = [=](const std::string& caption) {
      if (before) before(caption);
      if (!*fired && caption.rfind(prefix, 0) == 0) {
        *fired = true;
        action();
      }
    };
  }

  // Opens the settings dialog with its button; script runs while it is shown.
  void WithSettingsDialog(std::function<void(FakeSettingsDialog&)> script) {
    const int shows = form2->shows;
    form2->script = std::move(script);
    form1->BitBtn4Click();
    EXPECT_EQ(form2->shows, shows + 1) << "the settings button opened no dialog";
    EXPECT_FALSE(form2->leftOpen) << "the dialog stayed open";
    form2->script = nullptr;
  }

  std::optional<StoredValue> Stored(std::string_view name) const {
    const StoredValue* v = store.tree.FindValue(kSettingsKey, name);
    if (v == nullptr) return std::nullopt;
    return *v;
  }
  bool ResultWritten() const { return files.written.count(form1->Engine.ResultPath) != 0; }
};

// --- The start button and the check -----------------------------------------

// One check from the folder choice to the completion message, which tells
// the deleted count when the delete option is checked.
TEST(MainWindow, StartRunsOneCheckFromTheFolderChoiceToTheCompletionMessage) {
  for (bool deleteCopies : {false, true}) {
    SCOPED_TRACE(deleteCopies ? "delete copies" : "list only");
    Program p;
    p.openDialog.answers = {kSearchFolder};
    p.form1->checkBox1 = deleteCopies;

    p.form1->BitBtn1Click();

    ASSERT_EQ(p.openDialog.shown.size(), 1u);
    EXPECT_EQ(p.openDialog.shown[0].first, Str(text::kSearchDialogTitle));
    EXPECT_EQ(p.openDialog.shown[0].second, kOffered);
    EXPECT_EQ(p.engine().SearchTarget, kSearchFolder + kPathSeparator + kOffered);
    EXPECT_EQ(p.application.events,
              std::vector<std::string>{
                  Message(text::kCompletionTitle, deleteCopies ? DeletedMessage(0) : kCompleted)});
    EXPECT_TRUE(p.ResultWritten());
    ASSERT_FALSE(p.form1->captions.empty());
    EXPECT_EQ(p.form1->captions.front(), Str(text::kSearching));
    EXPECT_EQ(p.form1->Caption(), Str(text::kProductName));
    EXPECT_FALSE(p.form1->logic().CheckRunning());
  }
}

TEST(MainWindow, CancelledFolderChoiceRunsNoCheck) {
  Program p;
  p.openDialog.answers = {std::nullopt};
  p.form1->BitBtn1Click();
  EXPECT_EQ(p.openDialog.shown.size(), 1u);
  EXPECT_TRUE(p.application.events.empty());
  EXPECT_TRUE(p.form1->captions.empty());
  EXPECT_FALSE(p.ResultWritten());
  EXPECT_EQ(p.form1->deleteOptionReads, 0);
}

// A name that the toolkit's folder choice gives back and that is an existing
// folder is that folder chosen: the offered name in it. Any other name is a
// name in its folder, as it is.
TEST(MainWindow, FolderChoiceTakesAnExistingFolderGivenBackAsThatFolder) {
  const std::string sep(1, kPathSeparator);
  struct Case {
    const char* name;
    std::string given, searched;
  } cases[] = {
      {"the folder", kSearchFolder, kSearchFolder + sep + kOffered},
      {"the folder with its separator", kSearchFolder + sep, kSearchFolder + sep + kOffered},
      {"the offered name in it", kSearchFolder + sep + kOffered, kSearchFolder + sep + kOffered},
      {"a file in it", kSearchFolder + sep + "a.jpg", kSearchFolder + sep + "a.jpg"},
      {"a name not there", kSearchFolder + sep + "none", kSearchFolder + sep + "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program p;
    p.files.Put(kSearchFolder + sep + "a.jpg", "picture");
    p.openDialog.answers = {c.given};
    p.form1->BitBtn1Click();
    EXPECT_EQ(p.engine().SearchTarget, c.searched);
  }
}

// The folder choice hands its title and offered name to the toolkit's
// dialog; cancelled, it leaves its name as it was.
TEST(FolderChoiceDialog, PassesTitleAndNameAndKeepsTheNameWhenCancelled) {
  FakePlatform files;
  FolderPlatform platform{files};
  ScriptedDialog toolkit;
  app::FolderChoiceDialog dialog(toolkit, platform);
  dialog.Title = "title";
  dialog.FileName = "offered";
  toolkit.answers = {std::nullopt};
  EXPECT_FALSE(dialog.Execute());
  EXPECT_EQ(dialog.FileName, "offered");
  ASSERT_EQ(toolkit.shown.size(), 1u);
  EXPECT_EQ(toolkit.shown[0], std::make_pair(Str("title"), Str("offered")));
}

// The start button clicked at a poll of a running check is ignored: the
// running check goes on and no second one begins.
TEST(MainWindow, StartDuringACheckIsIgnored) {
  Program p;
  p.openDialog.answers = {kSearchFolder, kSearchFolder};
  p.AtCaption(Str(text::kSearching), [&] { p.application.Post([&] { p.form1->BitBtn1Click(); }); });

  p.form1->BitBtn1Click();

  EXPECT_EQ(p.openDialog.shown.size(), 1u);
  EXPECT_EQ(p.application.events,
            std::vector<std::string>{Message(text::kCompletionTitle, kCompleted)});
  EXPECT_TRUE(p.application.queue.empty());
  // Idle again: the next click starts a check.
  p.form1->BitBtn1Click();
  EXPECT_EQ(p.openDialog.shown.size(), 2u);
}

// The stop button sets StopRequested and does nothing else; clicked during
// a check it ends the check at the next poll with the idle caption, no
// result and no message.
TEST(MainWindow, StopEndsTheCheckAtTheNextPoll) {
  Program p;
  p.form1->BitBtn2Click();
  EXPECT_TRUE(p.engine().StopRequested);
  EXPECT_TRUE(p.application.events.empty());

  p.openDialog.answers = {kSearchFolder};
  p.form1->checkBox1 = true;
  p.AtCaption(Str(text::kSearching), [&] { p.application.Post([&] { p.form1->BitBtn2Click(); }); });
  p.form1->BitBtn1Click();

  EXPECT_TRUE(p.engine().StopRequested);
  EXPECT_EQ(p.form1->Caption(), Str(text::kProductName));
  EXPECT_TRUE(p.application.events.empty());
  EXPECT_FALSE(p.ResultWritten());
  EXPECT_EQ(p.form1->deleteOptionReads, 0);
}

// The end of the program asked for by the exit button (the close box comes
// there too) or by the engine (after a failed deletion): at once while idle;
// during a check, once the check has returned, after its completion message,
// and once however often it was asked.
TEST(MainWindow, ExitEndsTheEventLoopOnceTheCheckHasReturned) {
  struct Case {
    const char* name;
    void (*exit)(FakeMainWindow&);
  } cases[] = {
      {"exit button", [](FakeMainWindow& w) { w.BitBtn3Click(); }},
      {"the engine's request", [](FakeMainWindow& w) { w.Terminate(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      Program p;
      c.exit(*p.form1);
      EXPECT_EQ(p.application.events, std::vector<std::string>{"end"});
      EXPECT_TRUE(p.form1->logic().TerminateRequested());
    }
    {
      Program p;
      p.openDialog.answers = {kSearchFolder};
      p.AtCaption(Str(text::kSearching), [&] {
        p.application.Post([&] {
          c.exit(*p.form1);
          EXPECT_TRUE(p.application.events.empty()) << "the loop ended inside the check";
          c.exit(*p.form1);
        });
      });
      p.form1->BitBtn1Click();
      EXPECT_EQ(p.application.events,
                (std::vector<std::string>{Message(text::kCompletionTitle, kCompleted), "end"}));
      EXPECT_TRUE(p.ResultWritten());
    }
  }
}

// An error that leaves the check is shown in the default exception display,
// its message followed by "."; the check is over and a new one can start.
TEST(MainWindow, ErrorOfTheCheckIsShownAndANewCheckCanStart) {
  Program p;
  const std::string missing = Path({"gone", "Vellom.ssl"});
  p.platform.uncreatableFolders = {Path({"gone"})};
  p.engine().ResultPath = missing;
  p.form1->checkBox1 = true;  // the result file is prepared before any deletion
  p.openDialog.answers = {kSearchFolder, std::nullopt};

  p.form1->BitBtn1Click();

  EXPECT_EQ(
      p.application.events,
      std::vector<std::string>{"error " + text::Format(text::kCannotCreateFile, missing) + "."});
  EXPECT_FALSE(p.form1->logic().CheckRunning());
  EXPECT_EQ(p.form1->Caption(), Str(text::kDeleting));
  p.form1->BitBtn1Click();
  EXPECT_EQ(p.openDialog.shown.size(), 2u);
}

// The delete option is read when the engine asks: before the deletion and
// again for the completion message, each time as the check box is then.
TEST(MainWindow, DeleteOptionIsReadEachTimeTheCheckAsks) {
  struct Case {
    bool beforeDeletion, atCompletion;
  } cases[] = {{false, false}, {true, true}, {true, false}, {false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.beforeDeletion) + " then " + std::to_string(c.atCompletion));
    Program p;
    p.openDialog.answers = {kSearchFolder};
    p.form1->checkBox1 = c.beforeDeletion;
    // The idle caption comes once the result is written, before the message.
    p.AtCaption(Str(text::kProductName), [&] { p.form1->checkBox1 = c.atCompletion; });

    p.form1->BitBtn1Click();

    EXPECT_EQ(p.form1->deleteOptionReads, 2);
    const auto& captions = p.form1->captions;
    EXPECT_EQ(std::count(captions.begin(), captions.end(), Str(text::kDeleting)),
              c.beforeDeletion ? 1 : 0);
    EXPECT_EQ(p.application.events,
              std::vector<std::string>{Message(text::kCompletionTitle,
                                               c.atCompletion ? DeletedMessage(0) : kCompleted)});
  }
}

// Every caption the engine sets is the window's caption at once.
TEST(MainWindow, EveryCaptionIsTheWindowsCaptionAsItIsSet) {
  Program p;
  EXPECT_EQ(p.form1->Caption(), Str(text::kProductName));
  std::vector<std::string> seen;
  p.form1->atCaption = [&](const std::string& caption) {
    EXPECT_EQ(p.form1->Caption(), caption);
    seen.push_back(caption);
  };
  p.form1->SetCaption("a");
  p.form1->SetCaption("b");
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(p.form1->Caption(), "b");
}

// --- The settings button ---------------------------------------------------

TEST(MainWindow, SettingsButtonShowsTheDialogModally) {
  Program p;
  p.WithSettingsDialog([](FakeSettingsDialog& d) {
    EXPECT_TRUE(d.shown);
    d.BitBtn1Click();
  });
  // With no dialog attached the button opens nothing.
  p.form1->AttachSettingsDialog(nullptr);
  p.form1->BitBtn4Click();
  EXPECT_EQ(p.form2->shows, 1);
  EXPECT_TRUE(p.application.events.empty());
}

// The dialog opened at a poll of a running check: a result file chosen
// there is the one the check writes.
TEST(MainWindow, SettingsChangedDuringACheckApplyToIt) {
  Program p;
  const std::string chosen = Path({"out", "chosen.ssl"});
  p.openDialog.answers = {kSearchFolder};
  p.saveDialog.answers = {chosen};
  p.form2->script = [](FakeSettingsDialog& d) {
    d.Button2Click();
    d.BitBtn2Click();
  };
  p.AtCaption(Str(text::kSearching), [&] { p.application.Post([&] { p.form1->BitBtn4Click(); }); });

  p.form1->BitBtn1Click();

  EXPECT_EQ(p.form2->shows, 1);
  EXPECT_EQ(p.files.written.count(chosen), 1u);
  EXPECT_EQ(p.files.written.count(Path({"out", "Vellom.ssl"})), 0u);
  EXPECT_EQ(p.Stored(kResultPathValue), std::optional(StringValue(chosen)));
}

// An error that leaves a handler never reaches the toolkit: the settings
// button's, and the creation handler's, which then goes on with what was
// loaded.
TEST(MainWindow, HandlersErrorsAreShownInTheDefaultExceptionDisplay) {
  Program p([](Program& q) { q.store.noAccess = true; });
  EXPECT_EQ(
      p.application.events,
      std::vector<std::string>{"error " + text::Format(text::kSetValueFailed, "Kekka") + "."});
  EXPECT_EQ(p.engine().ResultPath, Path({"out", "Vellom.ssl"}));
  EXPECT_EQ(p.engine().ReferencePath, Str(text::kUnsetMarker));

  p.application.events.clear();
  struct FailingForm final : app::ModalForm {
    void ShowModal() override { throw VelmError("broken"); }
  } failing;
  p.form1->AttachSettingsDialog(&failing);
  p.form1->BitBtn4Click();
  EXPECT_EQ(p.application.events, std::vector<std::string>{"error broken."});
}

// --- The settings dialog ---------------------------------------------------

// Each showing loads the boxes and both mode buttons from the fields: the
// reference folder as its marker or its folder part.
TEST(SettingsDialog, ShowingLoadsTheFields) {
  struct Case {
    const char* name;
    std::string reference;
    bool maskMode;
    std::string shown;
  } cases[] = {
      {"unset, normal mode", Str(text::kUnsetMarker), false, Str(text::kUnsetMarker)},
      {"a folder, mask mode", Path({"data", "ref"}) + kPathSeparator, true,
       Path({"data", "ref"}) + kPathSeparator},
      {"a name in a folder", Path({"data", "ref", "x"}), false,
       Path({"data", "ref"}) + kPathSeparator},
      {"the root", std::string(1, kPathSeparator), true, std::string(1, kPathSeparator)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program p;
    p.engine().ReferencePath = c.reference;
    p.engine().MaskMode = c.maskMode;
    p.engine().ResultPath = Path({"out", "result.ssl"});
    // Shown before with the other mode checked: both buttons are set anew.
    p.form2->radio1 = c.maskMode;
    p.form2->radio2 = !c.maskMode;
    p.WithSettingsDialog([&](FakeSettingsDialog& d) {
      EXPECT_EQ(d.Edit1Text(), c.shown);
      EXPECT_EQ(d.Edit2Text(), Path({"out", "result.ssl"}));
      EXPECT_EQ(d.radio1, !c.maskMode);
      EXPECT_EQ(d.radio2, c.maskMode);
      d.BitBtn1Click();
    });
  }
}

// OK applies the dialog's values and writes the result file and the mode to
// the settings key, which it closes; Cancel drops them and writes nothing.
TEST(SettingsDialog, OkAppliesAndWritesCancelDrops) {
  for (bool ok : {true, false}) {
    SCOPED_TRACE(ok ? "OK" : "Cancel");
    Program p;
    const std::string oldResult = p.engine().ResultPath;
    const std::string newResult = Path({"out", "new.ssl"});
    p.store.changes.clear();
    p.openDialog.answers = {Path({"data", "ref", "x.jpg"})};
    p.saveDialog.answers = {newResult};
    p.WithSettingsDialog([&](FakeSettingsDialog& d) {
      d.Button1Click();
      d.Button2Click();
      d.SetRadioButton2Checked(true);
      EXPECT_EQ(d.Edit1Text(), Path({"data", "ref"}) + kPathSeparator);
      EXPECT_EQ(d.Edit2Text(), newResult);
      if (ok) {
        d.BitBtn2Click();
      } else {
        d.BitBtn1Click();
      }
    });
    ASSERT_EQ(p.saveDialog.shown.size(), 1u);
    EXPECT_EQ(p.saveDialog.shown[0],
              std::make_pair(Str(text::kResultDialogTitle), Str(kResultFileName)));
    if (ok) {
      EXPECT_EQ(p.engine().ReferencePath, Path({"data", "ref"}) + kPathSeparator);
      EXPECT_EQ(p.engine().ResultPath, newResult);
      EXPECT_TRUE(p.engine().MaskMode);
      EXPECT_EQ(p.store.changes, (std::vector<std::string>{"Kekka", "MaskMode"}));
      EXPECT_EQ(p.Stored(kResultPathValue), std::optional(StringValue(newResult)));
      EXPECT_EQ(p.Stored(kMaskModeValue), std::optional(DwordValue(1)));
    } else {
      EXPECT_EQ(p.engine().ReferencePath, Str(text::kUnsetMarker));
      EXPECT_EQ(p.engine().ResultPath, oldResult);
      EXPECT_FALSE(p.engine().MaskMode);
      EXPECT_TRUE(p.store.changes.empty());
    }
    EXPECT_FALSE(p.store.openKey().has_value());
    EXPECT_TRUE(p.application.events.empty());
  }
}

// OK back to normal mode writes the mode as 0.
TEST(SettingsDialog, OkWritesNormalModeAsZero) {
  Program p;
  p.engine().MaskMode = true;
  p.WithSettingsDialog([](FakeSettingsDialog& d) {
    d.SetRadioButton1Checked(true);
    d.BitBtn2Click();
  });
  EXPECT_FALSE(p.engine().MaskMode);
  EXPECT_EQ(p.Stored(kMaskModeValue), std::optional(DwordValue(0)));
}

// A cancelled browse changes nothing.
TEST(SettingsDialog, CancelledBrowseKeepsTheBoxes) {
  Program p;
  p.engine().ReferencePath = Path({"old"}) + kPathSeparator;
  p.WithSettingsDialog([&](FakeSettingsDialog& d) {
    d.Button1Click();
    d.Button2Click();
    EXPECT_EQ(d.Edit1Text(), Path({"old"}) + kPathSeparator);
    EXPECT_EQ(d.Edit2Text(), p.engine().ResultPath);
    d.BitBtn1Click();
  });
  EXPECT_EQ(p.openDialog.shown.size(), 1u);
  EXPECT_EQ(p.saveDialog.shown.size(), 1u);
}

// "戻す" shows the unset marker and unsets the reference folder at once, even
// when the dialog is then cancelled; OK keeps the marker as the setting.
TEST(SettingsDialog, PutBackUnsetsTheReferenceAtOnce) {
  for (bool ok : {false, true}) {
    SCOPED_TRACE(ok ? "then OK" : "then Cancel");
    Program p;
    p.engine().ReferencePath = Path({"data", "ref"}) + kPathSeparator;
    p.WithSettingsDialog([&](FakeSettingsDialog& d) {
      d.Button3Click();
      EXPECT_EQ(d.Edit1Text(), Str(text::kUnsetMarker));
      EXPECT_EQ(p.engine().ReferencePath, Str(text::kUnsetMarker));
      if (ok) {
        d.BitBtn2Click();
      } else {
        d.BitBtn1Click();
      }
    });
    EXPECT_EQ(p.engine().ReferencePath, Str(text::kUnsetMarker));
    p.WithSettingsDialog([](FakeSettingsDialog& d) {
      EXPECT_EQ(d.Edit1Text(), Str(text::kUnsetMarker));
      d.BitBtn1Click();
    });
  }
}

// The reference folder's chooser is titled with the folder in force in the
// main window (its marker when unset), not one chosen in the dialog but not
// confirmed, and offers the search's file name.
TEST(SettingsDialog, ReferenceChooserShowsTheFolderInForce) {
  for (bool unset : {false, true}) {
    SCOPED_TRACE(unset ? "unset" : "a folder");
    Program p;
    const std::string old = unset ? Str(text::kUnsetMarker) : Path({"old"}) + kPathSeparator;
    p.engine().ReferencePath = old;
    p.openDialog.answers = {Path({"new", "x"}), std::nullopt};
    p.WithSettingsDialog([&](FakeSettingsDialog& d) {
      d.Button1Click();
      d.Button1Click();  // cancelled: Edit1 keeps the first choice
      EXPECT_EQ(d.Edit1Text(), Path({"new"}) + kPathSeparator);
      d.BitBtn1Click();
    });
    const auto expected = std::make_pair(Str(text::kReferenceDialogTitle) + old, kOffered);
    ASSERT_EQ(p.openDialog.shown.size(), 2u);
    EXPECT_EQ(p.openDialog.shown[0], expected);
    EXPECT_EQ(p.openDialog.shown[1], expected);
    EXPECT_EQ(p.engine().ReferencePath, old);
  }
}

// The reference folder's chooser follows the folder choice's rule: an
// existing folder given back is that folder; another name, its folder.
TEST(SettingsDialog, ReferenceGivenBackAsAFolderIsThatFolder) {
  const std::string ref = Path({"data", "参照"});
  struct Case {
    const char* name;
    std::string given, shown;
  } cases[] = {
      {"the folder", ref, ref + kPathSeparator},
      {"the folder with its separator", ref + kPathSeparator, ref + kPathSeparator},
      {"a name not there", ref + kPathSeparator + "none", ref + kPathSeparator},
      {"a name in a folder not there", ref + "x", Path({"data"}) + kPathSeparator},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program p;
    p.platform.folders.insert(ref);
    p.openDialog.answers = {c.given};
    p.WithSettingsDialog([&](FakeSettingsDialog& d) {
      d.Button1Click();
      EXPECT_EQ(d.Edit1Text(), c.shown);
      d.BitBtn2Click();
    });
    EXPECT_EQ(p.engine().ReferencePath, c.shown);
  }
}

// Without the settings key OK applies the values for this run only: it
// neither writes nor creates the key.
TEST(SettingsDialog, OkWithoutTheKeyWritesNothing) {
  Program p;
  p.store.tree.keys().clear();
  p.store.changes.clear();
  p.WithSettingsDialog([](FakeSettingsDialog& d) {
    d.SetRadioButton2Checked(true);
    d.BitBtn2Click();
  });
  EXPECT_TRUE(p.engine().MaskMode);
  EXPECT_TRUE(p.store.changes.empty());
  EXPECT_FALSE(p.store.KeyExists(Str(kSettingsKey)));
}

// A write that fails on OK is shown in the default exception display; the
// dialog stays open with the values already applied and the key closed, and
// Cancel then closes it without undoing them.
TEST(SettingsDialog, FailedWriteIsShownAndKeepsTheDialogOpen) {
  Program p;
  const std::string newResult = Path({"out", "new.ssl"});
  p.store.failingWrites = {"MaskMode"};
  p.saveDialog.answers = {newResult};
  p.WithSettingsDialog([&](FakeSettingsDialog& d) {
    d.Button2Click();
    d.BitBtn2Click();
    EXPECT_TRUE(d.shown);
    EXPECT_FALSE(p.store.openKey().has_value());
    d.BitBtn1Click();
  });
  EXPECT_EQ(
      p.application.events,
      std::vector<std::string>{"error " + text::Format(text::kSetValueFailed, "MaskMode") + "."});
  EXPECT_EQ(p.engine().ResultPath, newResult);
  EXPECT_EQ(p.Stored(kResultPathValue), std::optional(StringValue(newResult)));
}

}  // namespace
}  // namespace velm::testing
