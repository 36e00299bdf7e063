// The Windows program's real windows, made in this process and driven as a
// user would (tests/win32/window_driver.h): clicks posted to the event
// queue, the system's message boxes and file dialogs answered as they
// appear, the settings dialog acted on inside its modal loop. What the
// windows show is read back from them. The single-instance guard is tested
// with real processes of Vellomat.exe, and the programs' files for what they
// declare about themselves.
//
// What the handlers decide, apart from any window, is tested once for both
// programs in tests/window_logic_test.cpp; this suite keeps to what is the
// Win32 windows' own: their controls, drawing, focus and keys, and the
// system's boxes and dialogs as the handlers reach them.
//
// Trees are made under VELM_TEST_FOLDER (a drive root, say "T:\") when it is
// set, else under the temporary folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "app/form_texts.h"
#include "app/pictures/cancel.xpm"
#include "app/pictures/compact_disc.xpm"
#include "app/pictures/exit_door.xpm"
#include "app/pictures/icon.xpm"
#include "app/pictures/prohibition.xpm"
#include "app/pictures/tick_green.xpm"
#include "app/pictures/tick_red.xpm"
#include "app/shell.h"
#include "app/win32/Unit1.h"
#include "app/win32/Unit2.h"
#include "app/win32/resource_ids.h"
#include "app/win32/win32_api.h"
#include "app/win32/win32_shell.h"
#include "engine/messages.h"
#include "platform/path_rules.h"
#include "platform/platform.h"
#include "settings/messages.h"
#include "settings/settings.h"
#include "settings/store.h"
#include "settings/store_memory.h"
#include "tests/test_files.h"
#include "tests/win32/win32_tree.h"
#include "tests/win32/window_driver.h"

namespace {

using velm::testing::InOrderWithin;

using namespace std::chrono_literals;
using velm::app::TForm1;
using velm::app::TForm2;
using velm::testing::Box;
using velm::testing::ModalAnswers;
using velm::testing::Post;
using velm::testing::PostClick;
using velm::testing::Win32Tree;
namespace text = velm::text;

std::string Str(std::string_view s) {
  return std::string(s);
}

std::string TestFolder() {
  const char* folder = std::getenv("VELM_TEST_FOLDER");
  return folder != nullptr && *folder != '\0' ? folder : Win32Tree::TempFolder();
}

// The folder of this test program, ending in "\".
std::string OwnFolder() {
  wchar_t path[MAX_PATH * 4] = {};
  ::GetModuleFileNameW(nullptr, path, MAX_PATH * 4);
  return std::string(velm::FolderPart(velm::app::Narrow(path)));
}

// The programs, in the build tree beside this one.
std::string VellomatExe() {
  return OwnFolder() + "..\\..\\app\\Vellomat.exe";
}
std::string VelmExe() {
  return OwnFolder() + "..\\..\\cli\\velm.exe";
}

// The settings key of the user's registry, removed.
void RemoveSettingsKey() {
  ::RegDeleteTreeW(HKEY_CURRENT_USER, velm::app::Wide(Str(velm::kSettingsKey)).c_str());
}

bool SettingsKeyExists() {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, velm::app::Wide(Str(velm::kSettingsKey)).c_str(), 0,
                      KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  ::RegCloseKey(key);
  return true;
}

// A value of the settings key as stored: the text of a REG_SZ, or the
// number of a REG_DWORD in decimal; nothing when it is not there.
std::optional<std::string> Stored(std::string_view name) {
  wchar_t data[4096] = {};
  DWORD size = sizeof data, type = 0;
  if (::RegGetValueW(HKEY_CURRENT_USER, velm::app::Wide(Str(velm::kSettingsKey)).c_str(),
                     velm::app::Wide(Str(name)).c_str(), RRF_RT_REG_SZ | RRF_RT_REG_DWORD, &type,
                     data, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  if (type == REG_DWORD) {
    DWORD number = 0;
    std::memcpy(&number, data, sizeof number);
    return std::to_string(number);
  }
  return velm::app::Narrow(data);
}

std::wstring CurrentFolder() {
  wchar_t folder[MAX_PATH * 4] = {};
  ::GetCurrentDirectoryW(MAX_PATH * 4, folder);
  return folder;
}

// Every title the window system was given for a window (WM_SETTEXT).
class TitleSpy {
 public:
  explicit TitleSpy(HWND window) : window_(window) {
    ::SetWindowSubclass(window_, Proc, 0, reinterpret_cast<DWORD_PTR>(this));
  }
  ~TitleSpy() { ::RemoveWindowSubclass(window_, Proc, 0); }
  std::vector<std::string> titles;

 private:
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                               DWORD_PTR self) {
    if (message == WM_SETTEXT) {
      reinterpret_cast<TitleSpy*>(self)->titles.push_back(
          velm::app::Narrow(reinterpret_cast<const wchar_t*>(lParam)));
    }
    return ::DefSubclassProc(window, message, wParam, lParam);
  }
  HWND window_;
};

// The main window and the settings dialog of one program run, on the real
// dialogs and boxes, the user's registry (its settings key removed first)
// and a tree of its own. Each window takes its own guard lock.
struct Program {
  struct Options {
    velm::SettingsStore* store = nullptr;  // none: the user's registry
    std::string maskFile;                  // none: in the tree, not there
    std::function<void(Program&)> beforeStart;
  };

  Win32Tree tree{TestFolder()};
  ModalAnswers answers;
  velm::app::Win32Application application;
  velm::app::Win32OpenDialog openDialog{application};
  velm::app::Win32SaveDialog saveDialog{application};
  std::unique_ptr<velm::SettingsStore> registry;
  std::unique_ptr<velm::app::TForm1Services> services;
  std::unique_ptr<TForm1> form1;
  std::unique_ptr<TForm2> form2;
  std::unique_ptr<TitleSpy> titles;
  std::vector<std::string> captions;  // every caption set on the main window
  std::wstring startFolder = CurrentFolder();

  Program() : Program(Options{}) {}
  explicit Program(Options options, bool show = true) {
    static int count = 0;
    RemoveSettingsKey();
    registry = velm::CreateUserStore();
    velm::SettingsStore& store = options.store != nullptr ? *options.store : *registry;
    services.reset(new velm::app::TForm1Services{velm::SystemPlatform(), application, openDialog,
                                                 saveDialog, store, tree / "Vellom.ssl"});
    services->maskFile = options.maskFile.empty() ? tree / "Mask.txt" : options.maskFile;
    services->mutexId = "VELM-window-test-" + std::to_string(++count);
    services->threads = 2;
    if (options.beforeStart) options.beforeStart(*this);
    form1 = std::make_unique<TForm1>(*services);
    form2 = std::make_unique<TForm2>(*form1);
    form1->AttachSettingsDialog(form2.get());
    form1->CaptionSet = [this](const std::string& caption) { captions.push_back(caption); };
    titles = std::make_unique<TitleSpy>(form1->Handle());
    if (show) ::ShowWindow(form1->Handle(), SW_SHOW);
  }
  ~Program() {
    ::SetCurrentDirectoryW(startFolder.c_str());
    titles.reset();
    form2.reset();
    form1.reset();
    velm::testing::DrainQueue();
    RemoveSettingsKey();
  }

  velm::CheckEngine& engine() { return form1->Engine; }
  std::string Title() const { return velm::app::TextOf(form1->Handle()); }

  // Clicks a button as the user does and handles the queue: the handler
  // (a whole check) runs inside.
  void Click(HWND button) {
    PostClick(button);
    application.ProcessMessages();
  }

  // Runs action once, when the main window's caption first starts with prefix.
  void AtCaption(const std::string& prefix, std::function<void()> action) {
    auto fired = std::make_shared<bool>(false);
    auto before = form1->CaptionSet;
    form1->CaptionSet = [=](const std::string& caption) {
      before(caption);
      if (!*fired && caption.rfind(prefix, 0) == 0) {
        *fired = true;
        action();
      }
    };
  }

  // Opens the settings dialog with its button; script runs inside the modal
  // dialog. A script that leaves the dialog open fails the test, and the
  // dialog is then closed so that the test ends.
  void WithSettingsDialog(std::function<void(TForm2&)> script) {
    bool ranInside = false;
    TForm2* dialog = form2.get();
    PostClick(form1->BitBtn4);
    Post([&ranInside, script, dialog] {
      ranInside = ::IsWindowVisible(dialog->Handle());
      if (!ranInside) return;
      script(*dialog);
      // Runs inside the dialog only if the script left it open.
      Post([dialog] {
        if (!::IsWindowVisible(dialog->Handle())) return;
        ADD_FAILURE() << "the dialog stayed open";
        dialog->Close();
      });
    });
    application.ProcessMessages();
    EXPECT_TRUE(ranInside) << "the settings button opened no dialog";
  }

  // The answer to the folder choice: the user opens the folder in the
  // file-open dialog, which shows its parent (the current folder), and
  // confirms the name it offers. Records the title and the name offered.
  void ChooseFolder(const std::string& folder, std::string* title = nullptr,
                    std::string* offered = nullptr) {
    const std::string parent(velm::FolderPart(folder));
    ::SetCurrentDirectoryW(velm::app::Wide(parent).c_str());
    answers.Add([folder, parent, title, offered](HWND dialog) {
      if (title != nullptr) *title = velm::app::TextOf(dialog);
      const std::string name = velm::testing::DialogName(dialog);
      if (offered != nullptr) *offered = name;
      EXPECT_EQ(velm::testing::DialogFolder(dialog) + "\\", parent);
      EXPECT_TRUE(velm::testing::OpenListedFolder(dialog, folder.substr(parent.size())));
      EXPECT_EQ(velm::testing::DialogFolder(dialog), folder);
      velm::testing::TypeNameAndConfirm(dialog, velm::testing::DialogName(dialog));
    });
  }
  void CancelFolderChoice() { answers.Add(velm::testing::CancelDialog); }

  // The answer to the folder choice: the user types name into the dialog's
  // name field and confirms it, the dialog showing folder (the current
  // folder, ending in "\").
  void TypeIntoFolderChoice(const std::string& folder, const std::string& name) {
    ::SetCurrentDirectoryW(velm::app::Wide(folder).c_str());
    answers.Add([folder, name](HWND dialog) {
      EXPECT_EQ(velm::testing::DialogFolder(dialog) + "\\", folder);
      velm::testing::TypeNameAndConfirm(dialog, name);
    });
  }
};

// A search tree with one duplicate pair of pictures, a same-size picture
// that differs, and a duplicate pair that normal mode does not look at.
struct SmallTree {
  std::string root, kept, copy;
  explicit SmallTree(Program& p) : root(p.tree / "写真") {
    p.tree.Folder("写真");
    p.tree.Folder("写真\\sub");
    std::string picture(1000, 'x'), other(1000, 'y');
    p.tree.Put("写真\\a.jpg", picture);
    p.tree.Put("写真\\sub\\a コピー.jpg", picture);
    p.tree.Put("写真\\b.jpg", other);
    p.tree.Put("写真\\notes.txt", "notes");
    p.tree.Put("写真\\sub\\notes.txt", "notes");
    kept = root + "\\a.jpg";
    copy = root + "\\sub\\a コピー.jpg";
  }
  // The result file that lists the pair, as the program writes it.
  std::string Result() const {
    return velm::ToListText(kept) + "\r\n" + velm::ToListText(copy) + "\r\n";
  }
};

const std::string kCompleted = Str(text::kCompleted);

}  // namespace

// --- A check through the main window ---------------------------------------

class CheckThroughTheWindow : public ::testing::TestWithParam<bool> {};

TEST_P(CheckThroughTheWindow, FolderChosenInTheFileDialogIsChecked) {
  const bool deleteCopies = GetParam();
  Program p;
  SmallTree tree(p);
  std::string title, offered;
  Box done;
  bool mainTookInput = true;
  p.ChooseFolder(tree.root, &title, &offered);
  p.answers.AddBox(&done, &mainTookInput);
  if (deleteCopies) ::SendMessageW(p.form1->CheckBox1, BM_SETCHECK, BST_CHECKED, 0);

  p.Click(p.form1->BitBtn1);

  EXPECT_TRUE(p.answers.AllUsed());
  EXPECT_EQ(p.answers.unexpected(), std::vector<std::string>{});
  EXPECT_EQ(title, Str(text::kSearchDialogTitle));
  EXPECT_EQ(offered, Str(text::kSearchDialogFileName));
  EXPECT_EQ(p.engine().SearchTarget, tree.root + "\\" + Str(text::kSearchDialogFileName));
  EXPECT_EQ(p.tree.Read("Vellom.ssl"), tree.Result());
  EXPECT_EQ(done.title, Str(text::kCompletionTitle));
  EXPECT_EQ(done.text,
            deleteCopies ? kCompleted + "\n1" + Str(text::kDeletedCountSuffix) : kCompleted);
  EXPECT_EQ(done.icon, nullptr);
  EXPECT_EQ(done.owner, p.form1->Handle());
  EXPECT_FALSE(mainTookInput);
  EXPECT_EQ(p.tree.Exists("写真\\sub\\a コピー.jpg"), !deleteCopies);
  EXPECT_TRUE(p.tree.Exists("写真\\a.jpg"));
  ASSERT_FALSE(p.captions.empty());
  EXPECT_EQ(p.captions.front(), Str(text::kSearching));
  EXPECT_EQ(p.Title(), Str(text::kProductName));
}

INSTANTIATE_TEST_SUITE_P(DeleteOption, CheckThroughTheWindow, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "On" : "Off"; });

TEST(MainWindow, CancelledFolderChoiceDoesNothing) {
  Program p;
  p.CancelFolderChoice();
  p.Click(p.form1->BitBtn1);
  EXPECT_TRUE(p.answers.AllUsed());
  EXPECT_EQ(p.answers.unexpected(), std::vector<std::string>{});
  EXPECT_TRUE(p.captions.empty());
  EXPECT_FALSE(p.tree.Exists("Vellom.ssl"));
  EXPECT_EQ(p.Title(), Str(text::kProductName));
}

// A name typed into the folder choice and confirmed: wine's file-open
// dialog gives a folder's path back as a file's name, which is the folder
// checked all the same, as if the user had opened it and confirmed the
// offered name (Windows opens it). Any other name is a name in its folder.
// A copy beside the folder, outside it, is neither listed nor deleted.
struct TypedCase {
  const char* name;
  std::string typed;     // below the tree
  bool fullPath;         // typed as the full path; else as the name in the folder shown
  std::string searched;  // the search target, below the tree
};
void PrintTo(const TypedCase& c, std::ostream* out) {
  *out << c.name;
}

class TypedIntoTheFolderChoice : public ::testing::TestWithParam<TypedCase> {};

TEST_P(TypedIntoTheFolderChoice, AFolderIsTheFolderChecked) {
  const TypedCase& c = GetParam();
  Program p;
  SmallTree tree(p);
  p.tree.Put("外.jpg", p.tree.Read("写真\\a.jpg"));
  Box done;
  // The dialog shows the folder above the one to check.
  p.TypeIntoFolderChoice(p.tree.root(), c.fullPath ? p.tree / c.typed : c.typed);
  p.answers.AddBox(&done);
  ::SendMessageW(p.form1->CheckBox1, BM_SETCHECK, BST_CHECKED, 0);

  p.Click(p.form1->BitBtn1);

  EXPECT_TRUE(p.answers.AllUsed());
  EXPECT_EQ(p.answers.unexpected(), std::vector<std::string>{});
  EXPECT_EQ(p.engine().SearchTarget, p.tree / c.searched);
  EXPECT_EQ(done.text, kCompleted + "\n1" + Str(text::kDeletedCountSuffix));
  EXPECT_EQ(p.tree.Read("Vellom.ssl"), tree.Result());
  EXPECT_TRUE(p.tree.Exists("外.jpg"));
  EXPECT_TRUE(p.tree.Exists("写真\\a.jpg"));
  EXPECT_FALSE(p.tree.Exists("写真\\sub\\a コピー.jpg"));
}

const TypedCase kTypedCases[] = {
    {"TheFolderByItsPath", "写真", true, "写真\\ファイル名無効"},
    {"TheFolderByItsName", "写真", false, "写真\\ファイル名無効"},
    {"AFileInIt", "写真\\b.jpg", true, "写真\\b.jpg"},
    {"ANameNotThere", "写真\\無い", true, "写真\\無い"},
};
INSTANTIATE_TEST_SUITE_P(MainWindow, TypedIntoTheFolderChoice, ::testing::ValuesIn(kTypedCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A stop clicked during the walk is taken at the next poll: the check ends
// with the idle caption, no result file and no message.
TEST(MainWindow, StopDuringCheck) {
  Program p;
  SmallTree tree(p);
  p.tree.Put("Vellom.ssl", "earlier");
  p.ChooseFolder(tree.root);
  ::SendMessageW(p.form1->CheckBox1, BM_SETCHECK, BST_CHECKED, 0);
  p.AtCaption(Str(text::kSearchFilePrefix), [&] { PostClick(p.form1->BitBtn2); });

  p.Click(p.form1->BitBtn1);

  EXPECT_EQ(p.answers.unexpected(), std::vector<std::string>{});
  EXPECT_TRUE(p.engine().StopRequested);
  EXPECT_EQ(p.Title(), Str(text::kProductName));
  EXPECT_EQ(p.tree.Read("Vellom.ssl"), "earlier");
  EXPECT_TRUE(p.tree.Exists("写真\\sub\\a コピー.jpg"));
}

// The start button clicked while a check runs is ignored: the running check
// goes on undisturbed and no second check begins.
TEST(MainWindow, StartDuringCheckIsIgnored) {
  Program p;
  SmallTree tree(p);
  Box done;
  p.ChooseFolder(tree.root);
  p.answers.AddBox(&done);
  p.AtCaption(Str(text::kSearchFilePrefix), [&] { PostClick(p.form1->BitBtn1); });

  p.Click(p.form1->BitBtn1);

  EXPECT_TRUE(p.answers.AllUsed());
  EXPECT_EQ(p.answers.unexpected(), std::vector<std::string>{});
  EXPECT_EQ(done.text, kCompleted);
  EXPECT_EQ(p.tree.Read("Vellom.ssl"), tree.Result());
  EXPECT_FALSE(p.form1->logic().CheckRunning());
}

// The end of the program requested while idle ends the event loop at once;
// requested during a check, the check runs on to its completion message and
// the loop ends after it.
struct ExitCase {
  const char* name;
  bool duringCheck;
  std::function<void(HWND window, HWND exitButton)> request;
};
void PrintTo(const ExitCase& c, std::ostream* out) {
  *out << c.name;
}

class ExitRequest : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitRequest, EndsTheEventLoopOnceNoCheckRuns) {
  const ExitCase& c = GetParam();
  Program p;
  SmallTree tree(p);
  Box done;
  HWND window = p.form1->Handle(), exitButton = p.form1->BitBtn3;
  if (c.duringCheck) {
    p.ChooseFolder(tree.root);
    p.answers.AddBox(&done);
    p.AtCaption(Str(text::kSearchFilePrefix), [&] { c.request(window, exitButton); });
    PostClick(p.form1->BitBtn1);
  } else {
    c.request(window, exitButton);
  }

  p.application.Run(SW_SHOW);

  EXPECT_TRUE(p.application.EndRequested());
  EXPECT_TRUE(p.answers.AllUsed());
  EXPECT_EQ(p.answers.unexpected(), std::vector<std::string>{});
  if (c.duringCheck) {
    EXPECT_EQ(done.text, kCompleted);
    EXPECT_EQ(p.tree.Read("Vellom.ssl"), tree.Result());
  }
  EXPECT_TRUE(::IsWindow(window));
}

const ExitCase kExitCases[] = {
    {"ExitButton", false, [](HWND, HWND button) { PostClick(button); }},
    {"CloseBox", false, [](HWND w, HWND) { ::PostMessageW(w, WM_SYSCOMMAND, SC_CLOSE, 0); }},
    {"WmClose", false, [](HWND w, HWND) { ::PostMessageW(w, WM_CLOSE, 0, 0); }},
    {"ExitButtonDuringCheck", true, [](HWND, HWND button) { PostClick(button); }},
    {"CloseBoxDuringCheck", true,
     [](HWND w, HWND) { ::PostMessageW(w, WM_SYSCOMMAND, SC_CLOSE, 0); }},
};
INSTANTIATE_TEST_SUITE_P(MainWindow, ExitRequest, ::testing::ValuesIn(kExitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// An error inside the check reaches the default exception display: a box
// titled "Vellomat" with the error icon; the caption keeps its last
// progress text and a new check can start.
TEST(MainWindow, ErrorDuringCheckIsShownInTheDefaultExceptionDisplay) {
  Program p;
  SmallTree tree(p);
  Box error;
  const std::string missing = p.tree / "無い\\Vellom.ssl";
  p.engine().ResultPath = missing;
  p.ChooseFolder(tree.root);
  p.answers.AddBox(&error);

  p.Click(p.form1->BitBtn1);

  EXPECT_EQ(p.answers.unexpected(), std::vector<std::string>{});
  EXPECT_EQ(error.title, "Vellomat");
  EXPECT_EQ(error.text, text::Format(text::kCannotCreateFile, missing) + ".");
  EXPECT_EQ(error.icon, ::LoadIconW(nullptr, IDI_ERROR));
  EXPECT_EQ(error.owner, p.form1->Handle());
  ASSERT_FALSE(p.captions.empty());
  EXPECT_NE(p.form1->Caption(), Str(text::kProductName));
  // The last caption may have come too soon after the one before: the
  // window system is given it all the same, a moment later.
  EXPECT_TRUE(velm::testing::PumpUntil([&] { return p.Title() == p.form1->Caption(); }, 10s));

  p.CancelFolderChoice();
  p.Click(p.form1->BitBtn1);
  EXPECT_TRUE(p.answers.AllUsed());
}

// A check over many folders sets every caption on the window; the window
// system is given at most one title per interval besides the captions shown
// at once, each a caption that was set, in the order they were set, and the
// idle caption last.
TEST(MainWindow, CaptionsReachTheWindowSystemThrottled) {
  Program p;
  const int folders = 500;
  p.tree.Folder("many");
  for (int i = 0; i < folders; ++i) p.tree.Folder("many\\d" + std::to_string(i));
  p.tree.Put("many\\d7\\a.jpg", "same");
  p.tree.Put("many\\d9\\b.jpg", "same");
  Box done;
  p.ChooseFolder(p.tree / "many");
  p.answers.AddBox(&done);
  p.titles->titles.clear();

  const auto start = std::chrono::steady_clock::now();
  p.Click(p.form1->BitBtn1);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const auto intervals = elapsed / velm::CaptionThrottle::kInterval + 1;

  EXPECT_EQ(done.text, kCompleted);
  const std::vector<std::string>& titles = p.titles->titles;
  EXPECT_GT(p.captions.size(), std::size_t(2 * folders));
  EXPECT_LE(titles.size(), std::size_t(2 + intervals))
      << titles.size() << " titles in " << intervals << " intervals";
  EXPECT_TRUE(InOrderWithin(titles, p.captions));
  ASSERT_FALSE(titles.empty());
  EXPECT_EQ(titles.front(), Str(text::kSearching));
  EXPECT_EQ(titles.back(), Str(text::kProductName));
}

// The settings dialog opened at a poll of a running check: a result file
// chosen there is the one the check writes.
TEST(MainWindow, SettingsDuringCheck) {
  Program p;
  SmallTree tree(p);
  const std::string chosen = p.tree / "選んだ.ssl";
  Box done;
  std::string proposed;
  p.ChooseFolder(tree.root);
  p.answers.Add([&](HWND dialog) {
    proposed = velm::testing::DialogName(dialog);
    velm::testing::TypeNameAndConfirm(dialog, chosen);
  });
  p.answers.AddBox(&done);
  TForm2* dialog = p.form2.get();
  p.AtCaption(Str(text::kSearchFilePrefix), [&] {
    PostClick(p.form1->BitBtn4);
    Post([dialog] {
      ::SendMessageW(dialog->Button2, BM_CLICK, 0, 0);
      ::SendMessageW(dialog->BitBtn2, BM_CLICK, 0, 0);
    });
  });

  p.Click(p.form1->BitBtn1);

  EXPECT_TRUE(p.answers.AllUsed());
  EXPECT_EQ(p.answers.unexpected(), std::vector<std::string>{});
  EXPECT_EQ(proposed, Str(velm::kResultFileName));
  EXPECT_FALSE(::IsWindowVisible(dialog->Handle()));
  EXPECT_EQ(done.text, kCompleted);
  EXPECT_FALSE(p.tree.Exists("Vellom.ssl"));
  EXPECT_EQ(p.tree.Read("選んだ.ssl"), tree.Result());
  EXPECT_EQ(Stored(velm::kResultPathValue), chosen);
}

// A copy that cannot be deleted: its message, then the end of the program
// once the check has returned; no result file.
TEST(MainWindow, FailedDeletionEndsTheProgram) {
  Program p;
  SmallTree tree(p);
  Box failed;
  p.ChooseFolder(tree.root);
  p.answers.AddBox(&failed);
  ::SendMessageW(p.form1->CheckBox1, BM_SETCHECK, BST_CHECKED, 0);
  // A copy that is read-only is not deleted by the system.
  p.tree.SetAttributes("写真\\sub\\a コピー.jpg", FILE_ATTRIBUTE_READONLY);

  p.Click(p.form1->BitBtn1);

  EXPECT_EQ(p.answers.unexpected(), std::vector<std::string>{});
  EXPECT_EQ(failed.title, tree.copy);
  EXPECT_EQ(failed.text, Str(text::kDeleteFailed));
  EXPECT_TRUE(p.application.EndRequested());
  EXPECT_FALSE(p.tree.Exists("Vellom.ssl"));
  p.tree.SetAttributes("写真\\sub\\a コピー.jpg", FILE_ATTRIBUTE_NORMAL);
}

// --- The windows as they look, read back from them --------------------------

namespace {

// A picture of the program (app/pictures/*.xpm): rows of 0xRRGGBB.
using Pixels = std::vector<std::vector<std::uint32_t>>;

Pixels XpmPixels(const char* const* xpm) {
  int width = 0, height = 0, colours = 0, perPixel = 0;
  std::sscanf(xpm[0], "%d %d %d %d", &width, &height, &colours, &perPixel);
  std::map<std::string, std::uint32_t> colourOf;
  for (int i = 1; i <= colours; ++i) {
    std::string line = xpm[i];
    colourOf[line.substr(0, perPixel)] = static_cast<std::uint32_t>(
        std::stoul(line.substr(line.find("c #", perPixel) + 3), nullptr, 16));
  }
  Pixels rows;
  for (int y = 0; y < height; ++y) {
    std::string line = xpm[1 + colours + y];
    std::vector<std::uint32_t> row;
    for (int x = 0; x < width; ++x) row.push_back(colourOf.at(line.substr(x * perPixel, perPixel)));
    rows.push_back(row);
  }
  return rows;
}

std::uint32_t Rgb(COLORREF c) {
  return (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
}

// A picture to draw on: 32-bit pixels, top row first.
class Canvas {
 public:
  Canvas(int width, int height) : width_(width), height_(height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    dc_ = ::CreateCompatibleDC(nullptr);
    bitmap_ = ::CreateDIBSection(dc_, &info, DIB_RGB_COLORS, reinterpret_cast<void**>(&bits_),
                                 nullptr, 0);
    before_ = ::SelectObject(dc_, bitmap_);
  }
  ~Canvas() {
    ::SelectObject(dc_, before_);
    ::DeleteObject(bitmap_);
    ::DeleteDC(dc_);
  }
  HDC dc() const { return dc_; }
  int width() const { return width_; }
  int height() const { return height_; }
  std::uint32_t At(int x, int y) const {
    ::GdiFlush();
    return bits_[y * width_ + x] & 0xFFFFFF;
  }

 private:
  int width_, height_;
  HDC dc_;
  HBITMAP bitmap_;
  HGDIOBJ before_;
  std::uint32_t* bits_ = nullptr;
};

// The pixels of a bitmap, 0xRRGGBB.
Pixels BitmapPixels(HBITMAP bitmap) {
  BITMAP shape{};
  ::GetObjectW(bitmap, sizeof shape, &shape);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = shape.bmWidth;
  info.bmiHeader.biHeight = -shape.bmHeight;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  std::vector<std::uint32_t> bits(static_cast<std::size_t>(shape.bmWidth) * shape.bmHeight);
  HDC dc = ::GetDC(nullptr);
  ::GetDIBits(dc, bitmap, 0, shape.bmHeight, bits.data(), &info, DIB_RGB_COLORS);
  ::ReleaseDC(nullptr, dc);
  Pixels rows(shape.bmHeight, std::vector<std::uint32_t>(shape.bmWidth));
  for (int y = 0; y < shape.bmHeight; ++y) {
    for (int x = 0; x < shape.bmWidth; ++x) rows[y][x] = bits[y * shape.bmWidth + x] & 0xFFFFFF;
  }
  return rows;
}

LOGFONTW FontOf(HWND control) {
  LOGFONTW font{};
  auto handle = reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0));
  if (handle != nullptr) ::GetObjectW(handle, sizeof font, &font);
  return font;
}

// The text colour that the control's parent gives it.
std::uint32_t TextColourOf(HWND control) {
  HDC dc = ::CreateCompatibleDC(nullptr);
  ::SendMessageW(::GetParent(control), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                 reinterpret_cast<LPARAM>(control));
  const COLORREF colour = ::GetTextColor(dc);
  ::DeleteDC(dc);
  return Rgb(colour);
}

std::uint32_t BackColourOf(HWND control) {
  HDC dc = ::CreateCompatibleDC(nullptr);
  ::SendMessageW(::GetParent(control), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                 reinterpret_cast<LPARAM>(control));
  const COLORREF colour = ::GetBkColor(dc);
  ::DeleteDC(dc);
  return Rgb(colour);
}

std::string Place(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " " +
         std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top);
}

std::string Place(int left, int top, int width, int height) {
  return Place(RECT{left, top, left + width, top + height});
}

// A control as the layout gives it.
struct Control {
  const char* name;
  HWND window;
  HWND parent;
  std::string place;  // left,top widthxheight in the parent's client pixels
  std::string text;
  int fontHeight;
  bool bold;
  bool italic;
};

void ExpectLayout(const Control& c) {
  SCOPED_TRACE(c.name);
  ASSERT_NE(c.window, nullptr);
  EXPECT_EQ(::GetParent(c.window), c.parent);
  EXPECT_EQ(Place(velm::app::PlaceInParent(c.window)), c.place);
  EXPECT_EQ(velm::app::TextOf(c.window), c.text);
  if (c.fontHeight == 0) return;
  const LOGFONTW font = FontOf(c.window);
  EXPECT_EQ(velm::app::Narrow(font.lfFaceName), "ＭＳ Ｐゴシック");
  EXPECT_EQ(font.lfCharSet, SHIFTJIS_CHARSET);
  EXPECT_EQ(font.lfHeight, -c.fontHeight);  // a character height
  EXPECT_EQ(font.lfWeight, c.bold ? FW_BOLD : FW_NORMAL);
  EXPECT_EQ(font.lfItalic != 0, c.italic);
}

SIZE ClientSize(HWND window) {
  RECT client{};
  ::GetClientRect(window, &client);
  return {client.right, client.bottom};
}

// The controls that Tab visits, from first, in order, until it is back.
std::vector<HWND> TabCycle(HWND window, HWND first) {
  std::vector<HWND> cycle{first};
  for (HWND next = ::GetNextDlgTabItem(window, first, FALSE); next != nullptr && next != first;
       next = ::GetNextDlgTabItem(window, next, FALSE)) {
    cycle.push_back(next);
    if (cycle.size() > 20) break;
  }
  return cycle;
}

// The system menu's command, as offered: "enabled", "greyed" or "none".
std::string MenuState(HWND window, UINT command) {
  HMENU menu = ::GetSystemMenu(window, FALSE);
  const UINT state = ::GetMenuState(menu, command, MF_BYCOMMAND);
  if (state == static_cast<UINT>(-1)) return "none";
  return (state & (MF_GRAYED | MF_DISABLED)) != 0 ? "greyed" : "enabled";
}

// A key pressed on the control that has the focus, as the keyboard sends it.
void PostKey(HWND control, WPARAM key) {
  ::PostMessageW(control, WM_KEYDOWN, key, 1);
  ::PostMessageW(control, WM_KEYUP, key, 0xC0000001);
}

}  // namespace

TEST(MainWindow, LaysOutItsControlsAsDesigned) {
  Program p;
  TForm1& f = *p.form1;
  HWND w = f.Handle();

  const LONG style = ::GetWindowLongW(w, GWL_STYLE);
  EXPECT_TRUE((style & WS_CAPTION) == WS_CAPTION);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_TRUE(style & WS_MINIMIZEBOX);
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);
  EXPECT_FALSE(style & WS_THICKFRAME);  // a single border: not resizable
  EXPECT_EQ(MenuState(w, SC_CLOSE), "enabled");
  EXPECT_EQ(MenuState(w, SC_MINIMIZE), "enabled");
  EXPECT_NE(MenuState(w, SC_MAXIMIZE), "enabled");
  EXPECT_NE(MenuState(w, SC_SIZE), "enabled");
  const SIZE client = ClientSize(w);
  EXPECT_EQ(client.cx, 201);
  EXPECT_EQ(client.cy, 229);
  EXPECT_EQ(p.Title(), "Vellomat");
  EXPECT_EQ(reinterpret_cast<HICON>(::GetClassLongPtrW(w, GCLP_HICON)), velm::app::ProgramIcon());
  const LOGFONTW windowFont = FontOf(w);
  EXPECT_EQ(velm::app::Narrow(windowFont.lfFaceName), "ＭＳ Ｐゴシック");
  EXPECT_EQ(windowFont.lfHeight, -12);

  SIZE notice{};
  {
    HDC dc = ::GetDC(nullptr);
    HGDIOBJ before = ::SelectObject(dc, velm::app::FormFont(12));
    const std::wstring text = velm::app::Wide(Str(text::kMakerNotice));
    ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &notice);
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(dc, &metrics);
    notice.cy = metrics.tmHeight;
    ::SelectObject(dc, before);
    ::ReleaseDC(nullptr, dc);
  }
  const Control controls[] = {
      {"Bevel1", f.Bevel1, w, Place(4, 4, 193, 81), "", 0, false, false},
      {"Label1", f.Label1, w, Place(8, 8, 137, 25), "Vellomat", 21, true, true},
      {"Label2", f.Label2, w, Place(8, 36, 105, 17), "ver0.15", 15, true, true},
      {"Label3", f.Label3, w, Place(8, 64, notice.cx, notice.cy), Str(text::kMakerNotice), 12,
       false, false},
      {"Image1", f.Image1, w, Place(156, 16, 32, 32), "", 0, false, false},
      {"BitBtn1", f.BitBtn1, w, Place(4, 128, 193, 29), "チェックを開始", 16, true, false},
      {"BitBtn2", f.BitBtn2, w, Place(4, 164, 97, 29), "中止", 16, true, false},
      {"BitBtn3", f.BitBtn3, w, Place(104, 164, 93, 29), "終了", 16, true, false},
      {"CheckBox1", f.CheckBox1, w, Place(4, 200, 185, 25), "重複ファイルを削除する", 12, true,
       false},
      {"BitBtn4", f.BitBtn4, w, Place(4, 92, 193, 29), "各種の設定", 16, true, false},
  };
  for (const Control& c : controls) ExpectLayout(c);

  EXPECT_EQ(TextColourOf(f.Label1), 0xFF0000u);
  EXPECT_EQ(TextColourOf(f.Label2), 0x008000u);
  EXPECT_EQ(TextColourOf(f.Label3), 0x000000u);
  EXPECT_EQ(TextColourOf(f.CheckBox1), 0x000000u);
  // The frame is lowered: a sunken edge of one pixel, beneath what it frames.
  EXPECT_TRUE(::GetWindowLongW(f.Bevel1, GWL_EXSTYLE) & WS_EX_STATICEDGE);
  EXPECT_EQ(::GetWindow(f.Bevel1, GW_HWNDNEXT), nullptr);
  EXPECT_EQ(::SendMessageW(f.CheckBox1, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_EQ(::GetWindowLongW(f.CheckBox1, GWL_STYLE) & BS_TYPEMASK, BS_AUTOCHECKBOX);

  EXPECT_EQ(TabCycle(w, f.BitBtn1),
            (std::vector<HWND>{f.BitBtn1, f.BitBtn2, f.BitBtn3, f.CheckBox1, f.BitBtn4}));
  // Tab itself moves the focus in that order.
  ::SetFocus(f.BitBtn3);
  PostKey(f.BitBtn3, VK_TAB);
  p.application.ProcessMessages();
  EXPECT_EQ(::GetFocus(), f.CheckBox1);

  // The icon, shown by Image1 as the window's: the program's picture.
  const auto icon = reinterpret_cast<HICON>(::SendMessageW(f.Image1, STM_GETICON, 0, 0));
  ASSERT_NE(icon, nullptr);
  ICONINFO info{};
  ASSERT_TRUE(::GetIconInfo(icon, &info));
  EXPECT_EQ(BitmapPixels(info.hbmColor), XpmPixels(icon_xpm));
  ::DeleteObject(info.hbmColor);
  ::DeleteObject(info.hbmMask);

  // It can be minimised.
  ::SendMessageW(w, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(::IsIconic(w));
  ::ShowWindow(w, SW_RESTORE);
}

TEST(SettingsDialog, LaysOutItsControlsAsDesigned) {
  Program p;
  TForm2& d = *p.form2;
  HWND w = d.Handle();

  EXPECT_FALSE(::IsWindowVisible(w));  // made hidden at start-up
  EXPECT_EQ(::GetWindow(w, GW_OWNER), p.form1->Handle());
  const LONG style = ::GetWindowLongW(w, GWL_STYLE);
  EXPECT_TRUE((style & WS_CAPTION) == WS_CAPTION);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_FALSE(style & WS_MINIMIZEBOX);
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);
  EXPECT_FALSE(style & WS_THICKFRAME);
  EXPECT_EQ(MenuState(w, SC_CLOSE), "enabled");
  EXPECT_NE(MenuState(w, SC_MINIMIZE), "enabled");
  EXPECT_NE(MenuState(w, SC_MAXIMIZE), "enabled");
  const SIZE client = ClientSize(w);
  EXPECT_EQ(client.cx, 432);
  EXPECT_EQ(client.cy, 322);
  EXPECT_EQ(velm::app::TextOf(w), "各種設定");
  RECT outer{};
  ::GetWindowRect(w, &outer);
  EXPECT_NEAR((outer.left + outer.right) / 2, ::GetSystemMetrics(SM_CXSCREEN) / 2, 1);
  EXPECT_NEAR((outer.top + outer.bottom) / 2, ::GetSystemMetrics(SM_CYSCREEN) / 2, 1);

  const Control controls[] = {
      {"GroupBox1", d.GroupBox1, w, Place(4, 8, 421, 105), "参照フォルダの設定", 12, true, false},
      {"Edit1", d.Edit1, d.GroupBox1, Place(8, 28, 373, 20), "", 12, false, false},
      {"Button1", d.Button1, d.GroupBox1, Place(388, 28, 27, 25), "...", 12, false, false},
      {"Button3", d.Button3, d.GroupBox1, Place(316, 68, 97, 25), "戻す", 12, false, false},
      {"GroupBox2", d.GroupBox2, w, Place(4, 124, 421, 81), "結果を出力するフォルダの設定", 12,
       true, false},
      {"Edit2", d.Edit2, d.GroupBox2, Place(8, 28, 373, 20), "", 12, false, false},
      {"Button2", d.Button2, d.GroupBox2, Place(388, 28, 27, 25), "...", 12, false, false},
      {"RadioGroup1", d.RadioGroup1, w, Place(4, 216, 421, 49), "検索モード", 12, true, false},
      {"RadioButton1", d.RadioButton1, w, Place(16, 236, 113, 17), "通常モード（推奨）", 12, false,
       false},
      {"RadioButton2", d.RadioButton2, w, Place(164, 236, 113, 17), "マスクモード", 12, false,
       false},
      {"BitBtn2", d.BitBtn2, w, Place(160, 288, 129, 25), "OK", 15, true, false},
      {"BitBtn1", d.BitBtn1, w, Place(296, 288, 129, 25), "Cancel", 15, true, false},
  };
  for (const Control& c : controls) ExpectLayout(c);
  for (HWND edit : {d.Edit1, d.Edit2}) {
    EXPECT_TRUE(::GetWindowLongW(edit, GWL_STYLE) & ES_READONLY);
    EXPECT_EQ(BackColourOf(edit), Rgb(::GetSysColor(COLOR_WINDOW)));
  }

  p.WithSettingsDialog([&](TForm2& shown) {
    // Tab visits the mode buttons' set at its checked button.
    EXPECT_EQ(TabCycle(w, shown.Edit1),
              (std::vector<HWND>{shown.Edit1, shown.Button1, shown.Button3, shown.Edit2,
                                 shown.Button2, shown.RadioButton1, shown.BitBtn2, shown.BitBtn1}));
    // The two mode buttons are one set: checking one unchecks the other.
    ::SendMessageW(shown.RadioButton2, BM_CLICK, 0, 0);
    EXPECT_FALSE(shown.RadioButton1Checked());
    EXPECT_TRUE(shown.RadioButton2Checked());
    EXPECT_EQ(TabCycle(w, shown.Button2),
              (std::vector<HWND>{shown.Button2, shown.RadioButton2, shown.BitBtn2, shown.BitBtn1,
                                 shown.Edit1, shown.Button1, shown.Button3, shown.Edit2}));
    ::SendMessageW(shown.RadioButton1, BM_CLICK, 0, 0);
    EXPECT_TRUE(shown.RadioButton1Checked());
    EXPECT_FALSE(shown.RadioButton2Checked());
    // The main window takes no input while the dialog is shown.
    EXPECT_FALSE(::IsWindowEnabled(p.form1->Handle()));
    ::SendMessageW(shown.BitBtn1, BM_CLICK, 0, 0);
  });
  EXPECT_TRUE(::IsWindowEnabled(p.form1->Handle()));
}

// Each button shows its picture (the normal image, its lower-left colour
// transparent) left of its black caption, the two centred together; a
// disabled button shows the grey image.
struct PictureCase {
  const char* name;
  HWND (*button)(Program&);
  int resource;
  const char* const* xpm;
};
void PrintTo(const PictureCase& c, std::ostream* out) {
  *out << c.name;
}

class ButtonPicture : public ::testing::TestWithParam<PictureCase> {};

TEST_P(ButtonPicture, StandsLeftOfTheCaption) {
  const PictureCase& c = GetParam();
  Program p;
  HWND button = c.button(p);
  const Pixels picture = XpmPixels(c.xpm);
  const std::uint32_t transparent = picture[15][0];
  auto strip =
      static_cast<HBITMAP>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(c.resource),
                                        IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  ASSERT_NE(strip, nullptr);
  const Pixels stripPixels = BitmapPixels(strip);
  ::DeleteObject(strip);
  ASSERT_EQ(stripPixels.size(), 16u);
  ASSERT_EQ(stripPixels[0].size(), 32u);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      EXPECT_EQ(stripPixels[y][x], picture[y][x]) << "normal half at " << x << "," << y;
      const std::uint32_t grey = stripPixels[y][16 + x];
      if (picture[y][x] == transparent) {
        EXPECT_EQ(grey, transparent);
      } else {
        EXPECT_TRUE(grey == 0x808080 || grey == 0xC0C0C0) << "grey half at " << x << "," << y;
      }
    }
  }

  const RECT place = velm::app::PlaceInParent(button);
  for (bool disabled : {false, true}) {
    SCOPED_TRACE(disabled ? "disabled" : "normal");
    Canvas canvas(place.right - place.left, place.bottom - place.top);
    DRAWITEMSTRUCT item{};
    item.CtlType = ODT_BUTTON;
    item.CtlID = static_cast<UINT>(::GetDlgCtrlID(button));
    item.itemAction = ODA_DRAWENTIRE;
    item.itemState = disabled ? ODS_DISABLED : 0;
    item.hwndItem = button;
    item.hDC = canvas.dc();
    item.rcItem = {0, 0, canvas.width(), canvas.height()};
    ::SendMessageW(::GetParent(button), WM_DRAWITEM, item.CtlID, reinterpret_cast<LPARAM>(&item));

    const std::uint32_t face = Rgb(::GetSysColor(COLOR_BTNFACE));
    auto matchesAt = [&](int left, int top) {
      for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
          const std::uint32_t want =
              picture[y][x] == transparent ? face : stripPixels[y][(disabled ? 16 : 0) + x];
          if (canvas.At(left + x, top + y) != want) return false;
        }
      }
      return true;
    };
    int glyphLeft = -1, glyphTop = -1;
    for (int top = 0; top + 16 <= canvas.height() && glyphLeft < 0; ++top) {
      for (int left = 0; left + 16 <= canvas.width(); ++left) {
        if (matchesAt(left, top)) {
          glyphLeft = left;
          glyphTop = top;
          break;
        }
      }
    }
    ASSERT_GE(glyphLeft, 0) << "the picture is not drawn";
    EXPECT_NEAR(glyphTop, (canvas.height() - 16) / 2, 1);
    // The caption's pixels: all right of the picture, and, unless greyed,
    // black among them; the two centred in the face together.
    int textLeft = canvas.width(), textRight = -1;
    bool black = false;
    for (int y = 3; y < canvas.height() - 3; ++y) {
      for (int x = 3; x < canvas.width() - 3; ++x) {
        if (x >= glyphLeft && x < glyphLeft + 16 && y >= glyphTop && y < glyphTop + 16) continue;
        const std::uint32_t pixel = canvas.At(x, y);
        if (pixel == face) continue;
        textLeft = std::min(textLeft, x);
        textRight = std::max(textRight, x);
        black = black || pixel == 0x000000;
      }
    }
    ASSERT_GE(textRight, 0) << "no caption is drawn";
    EXPECT_GT(textLeft, glyphLeft + 16);
    EXPECT_NEAR(glyphLeft, canvas.width() - 1 - textRight, 3);
    EXPECT_EQ(black, !disabled);
  }
}

const PictureCase kPictureCases[] = {
    {"StartButton", [](Program& p) { return p.form1->BitBtn1; }, VELM_GLYPH_GREEN_TICK,
     tick_green_xpm},
    {"StopButton", [](Program& p) { return p.form1->BitBtn2; }, VELM_GLYPH_PROHIBITION,
     prohibition_xpm},
    {"ExitButton", [](Program& p) { return p.form1->BitBtn3; }, VELM_GLYPH_EXIT_DOOR,
     exit_door_xpm},
    {"SettingsButton", [](Program& p) { return p.form1->BitBtn4; }, VELM_GLYPH_COMPACT_DISC,
     compact_disc_xpm},
    {"Ok", [](Program& p) { return p.form2->BitBtn2; }, VELM_GLYPH_RED_TICK, tick_red_xpm},
    {"Cancel", [](Program& p) { return p.form2->BitBtn1; }, VELM_GLYPH_RED_CANCEL, cancel_xpm},
};
INSTANTIATE_TEST_SUITE_P(Windows, ButtonPicture, ::testing::ValuesIn(kPictureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- The settings dialog ------------------------------------------------------

struct ShownCase {
  const char* name;
  std::string reference;  // ReferencePath; "TREE" stands for the tree's root
  bool maskMode;
  std::string shown;  // Edit1
};
void PrintTo(const ShownCase& c, std::ostream* out) {
  *out << c.name;
}

class DialogShows : public ::testing::TestWithParam<ShownCase> {};

TEST_P(DialogShows, TheSettingsOfTheMainWindow) {
  const ShownCase& c = GetParam();
  Program p;
  p.engine().ReferencePath = c.reference;
  p.engine().MaskMode = c.maskMode;
  p.engine().ResultPath = "T:\\結果\\result.ssl";
  // Shown before with the other mode: both buttons are set anew.
  p.WithSettingsDialog([&](TForm2& d) {
    ::SendMessageW(c.maskMode ? d.RadioButton1 : d.RadioButton2, BM_CLICK, 0, 0);
    ::SendMessageW(d.BitBtn1, BM_CLICK, 0, 0);
  });
  p.WithSettingsDialog([&](TForm2& d) {
    EXPECT_EQ(velm::app::TextOf(d.Edit1), c.shown);
    EXPECT_EQ(velm::app::TextOf(d.Edit2), "T:\\結果\\result.ssl");
    EXPECT_EQ(d.RadioButton1Checked(), !c.maskMode);
    EXPECT_EQ(d.RadioButton2Checked(), c.maskMode);
    ::SendMessageW(d.BitBtn1, BM_CLICK, 0, 0);
  });
}

const ShownCase kShownCases[] = {
    {"UnsetNormalMode", "不定", false, "不定"},
    {"AFolderMaskMode", "D:\\参照\\", true, "D:\\参照\\"},
    {"TheRootOfADrive", "D:\\", false, "D:\\"},
};
INSTANTIATE_TEST_SUITE_P(SettingsDialog, DialogShows, ::testing::ValuesIn(kShownCases),
                         [](const auto& info) { return std::string(info.param.name); });

// OK applies the dialog's values and writes the result file and the mode to
// the registry; Cancel and the close box drop them and write nothing.
class DialogCloses : public ::testing::TestWithParam<std::string> {};

TEST_P(DialogCloses, WithOrWithoutTheRegistryWritten) {
  const std::string closing = GetParam();
  Program p;
  p.tree.Folder("参照");
  const std::string reference = p.tree / "参照";
  const std::string result = p.tree / "新しい.ssl";
  const std::string oldResult = p.engine().ResultPath;
  ASSERT_EQ(Stored(velm::kResultPathValue), oldResult);  // written at start-up
  std::string referenceTitle, proposed;
  p.ChooseFolder(reference, &referenceTitle);
  p.answers.Add([&](HWND dialog) {
    proposed = velm::testing::DialogName(dialog);
    velm::testing::TypeNameAndConfirm(dialog, result);
  });

  p.WithSettingsDialog([&](TForm2& d) {
    ::SendMessageW(d.Button1, BM_CLICK, 0, 0);
    ::SendMessageW(d.Button2, BM_CLICK, 0, 0);
    ::SendMessageW(d.RadioButton2, BM_CLICK, 0, 0);
    EXPECT_EQ(velm::app::TextOf(d.Edit1), reference + "\\");
    EXPECT_EQ(velm::app::TextOf(d.Edit2), result);
    if (closing == "Ok") ::SendMessageW(d.BitBtn2, BM_CLICK, 0, 0);
    if (closing == "Cancel") ::SendMessageW(d.BitBtn1, BM_CLICK, 0, 0);
    if (closing == "CloseBox") ::SendMessageW(d.Handle(), WM_SYSCOMMAND, SC_CLOSE, 0);
  });

  EXPECT_TRUE(p.answers.AllUsed());
  EXPECT_EQ(p.answers.unexpected(), std::vector<std::string>{});
  EXPECT_EQ(referenceTitle, "参照フォルダ (現在)不定");
  EXPECT_EQ(proposed, "Vellom.ssl");
  if (closing == "Ok") {
    EXPECT_EQ(p.engine().ReferencePath, reference + "\\");
    EXPECT_EQ(p.engine().ResultPath, result);
    EXPECT_TRUE(p.engine().MaskMode);
    EXPECT_EQ(Stored(velm::kResultPathValue), result);
    EXPECT_EQ(Stored(velm::kMaskModeValue), "1");
  } else {
    EXPECT_EQ(p.engine().ReferencePath, Str(text::kUnsetMarker));
    EXPECT_EQ(p.engine().ResultPath, oldResult);
    EXPECT_FALSE(p.engine().MaskMode);
    EXPECT_EQ(Stored(velm::kResultPathValue), oldResult);
    EXPECT_EQ(Stored(velm::kMaskModeValue), "0");
  }
}

INSTANTIATE_TEST_SUITE_P(SettingsDialog, DialogCloses,
                         ::testing::Values("Ok", "Cancel", "CloseBox"),
                         [](const auto& info) { return info.param; });

// The same for the reference folder: a folder's path typed into the folder
// choice is the reference folder, not the folder above it.
TEST(SettingsDialog, TypedReferenceFolderIsThatFolder) {
  Program p;
  p.tree.Folder("参照");
  const std::string reference = p.tree / "参照";
  p.TypeIntoFolderChoice(p.tree.root(), reference);

  p.WithSettingsDialog([&](TForm2& d) {
    ::SendMessageW(d.Button1, BM_CLICK, 0, 0);
    EXPECT_EQ(velm::app::TextOf(d.Edit1), reference + "\\");
    ::SendMessageW(d.BitBtn2, BM_CLICK, 0, 0);
  });

  EXPECT_TRUE(p.answers.AllUsed());
  EXPECT_EQ(p.answers.unexpected(), std::vector<std::string>{});
  EXPECT_EQ(p.engine().ReferencePath, reference + "\\");
}

// "戻す" unsets the reference folder at once, even when the dialog is then
// cancelled; the next opening shows the unset marker.
TEST(SettingsDialog, PutBackHoldsThroughCancel) {
  Program p;
  p.engine().ReferencePath = "D:\\参照\\";
  p.WithSettingsDialog([&](TForm2& d) {
    ::SendMessageW(d.Button3, BM_CLICK, 0, 0);
    EXPECT_EQ(velm::app::TextOf(d.Edit1), "不定");
    ::SendMessageW(d.BitBtn1, BM_CLICK, 0, 0);
  });
  EXPECT_EQ(p.engine().ReferencePath, Str(text::kUnsetMarker));
  p.WithSettingsDialog([&](TForm2& d) {
    EXPECT_EQ(velm::app::TextOf(d.Edit1), "不定");
    ::SendMessageW(d.BitBtn1, BM_CLICK, 0, 0);
  });
}

// Without the settings key OK applies the values for this run only: it
// neither writes nor creates the key.
TEST(SettingsDialog, OkWithoutTheKeyWritesNothing) {
  Program p;
  RemoveSettingsKey();
  p.WithSettingsDialog([&](TForm2& d) {
    ::SendMessageW(d.RadioButton2, BM_CLICK, 0, 0);
    ::SendMessageW(d.BitBtn2, BM_CLICK, 0, 0);
  });
  EXPECT_TRUE(p.engine().MaskMode);
  EXPECT_FALSE(SettingsKeyExists());
}

// Neither OK nor Cancel is the dialog's default or cancel button: Escape,
// and Enter with the focus elsewhere than on a button, close nothing; Tab
// moves the focus.
TEST(SettingsDialog, KeysDoNotCloseTheDialog) {
  Program p;
  bool stayed = false;
  HWND focusAfterTab = nullptr;
  TForm2& d = *p.form2;
  PostClick(p.form1->BitBtn4);
  Post([&] {
    ::SendMessageW(d.RadioButton2, BM_CLICK, 0, 0);
    ::SetFocus(d.Edit1);
    PostKey(d.Edit1, VK_ESCAPE);
    PostKey(d.Edit1, VK_RETURN);
    Post([&] {
      ::SetFocus(d.BitBtn2);
      PostKey(d.BitBtn2, VK_ESCAPE);
      PostKey(d.BitBtn2, VK_TAB);
      Post([&] {
        stayed = ::IsWindowVisible(d.Handle());
        focusAfterTab = ::GetFocus();
        ::SendMessageW(d.BitBtn1, BM_CLICK, 0, 0);
      });
    });
  });
  p.application.ProcessMessages();
  EXPECT_TRUE(stayed);
  EXPECT_EQ(focusAfterTab, d.BitBtn1);
  EXPECT_EQ(Stored(velm::kMaskModeValue), "0");
}

// Enter pressed on a control that has the focus: a button, plain or with a
// picture, is pressed as a click presses it; another control does nothing.
struct EnterCase {
  const char* name;
  std::function<void(Program&)> run;  // presses Enter, then checks what it did
};
void PrintTo(const EnterCase& c, std::ostream* out) {
  *out << c.name;
}

// Enter pressed on control after it was given the focus, as the keyboard
// sends it to the control that has the focus; taken when the queue is next
// handled.
void PostEnter(HWND control) {
  ::SetFocus(control);
  EXPECT_EQ(::GetFocus(), control);
  PostKey(control, VK_RETURN);
}

class EnterOnTheMainWindow : public ::testing::TestWithParam<EnterCase> {};

TEST_P(EnterOnTheMainWindow, PressesTheFocusedButton) {
  Program p;
  GetParam().run(p);
  EXPECT_TRUE(p.answers.AllUsed());
  EXPECT_EQ(p.answers.unexpected(), std::vector<std::string>{});
}

const EnterCase kMainWindowEnterCases[] = {
    {"StartButton",
     [](Program& p) {
       std::string title;
       p.answers.Add([&](HWND dialog) {
         title = velm::app::TextOf(dialog);
         velm::testing::CancelDialog(dialog);
       });
       PostEnter(p.form1->BitBtn1);
       p.application.ProcessMessages();
       EXPECT_EQ(title, Str(text::kSearchDialogTitle));
     }},
    {"StopButtonDuringACheck",
     [](Program& p) {
       SmallTree tree(p);
       p.ChooseFolder(tree.root);
       p.AtCaption(Str(text::kSearchFilePrefix), [&] { PostEnter(p.form1->BitBtn2); });
       p.Click(p.form1->BitBtn1);
       EXPECT_TRUE(p.engine().StopRequested);
       EXPECT_FALSE(p.tree.Exists("Vellom.ssl"));
       EXPECT_EQ(p.Title(), Str(text::kProductName));
     }},
    {"ExitButton",
     [](Program& p) {
       PostEnter(p.form1->BitBtn3);
       p.application.ProcessMessages();
       EXPECT_TRUE(p.application.EndRequested());
     }},
    {"SettingsButton",
     [](Program& p) {
       bool shown = false;
       TForm2* dialog = p.form2.get();
       PostEnter(p.form1->BitBtn4);
       Post([&shown, dialog] {
         shown = ::IsWindowVisible(dialog->Handle());
         if (shown) ::SendMessageW(dialog->BitBtn1, BM_CLICK, 0, 0);
       });
       p.application.ProcessMessages();
       EXPECT_TRUE(shown);
       EXPECT_FALSE(::IsWindowVisible(dialog->Handle()));
     }},
    {"DeleteOptionIsNoButton",
     [](Program& p) {
       PostEnter(p.form1->CheckBox1);
       p.application.ProcessMessages();
       EXPECT_EQ(::SendMessageW(p.form1->CheckBox1, BM_GETCHECK, 0, 0), BST_UNCHECKED);
       EXPECT_FALSE(p.application.EndRequested());
       EXPECT_FALSE(p.engine().StopRequested);
       EXPECT_EQ(::GetFocus(), p.form1->CheckBox1);
     }},
};
INSTANTIATE_TEST_SUITE_P(MainWindow, EnterOnTheMainWindow,
                         ::testing::ValuesIn(kMainWindowEnterCases),
                         [](const auto& info) { return std::string(info.param.name); });

class EnterOnTheSettingsDialog : public ::testing::TestWithParam<EnterCase> {};

// Each case runs inside the dialog, shown with the mask mode chosen and
// the reference folder "D:\参照\"; the dialog is closed when it has run (by
// Enter on OK or Cancel, else by the case).
TEST_P(EnterOnTheSettingsDialog, PressesTheFocusedButton) {
  Program p;
  p.engine().ReferencePath = "D:\\参照\\";
  p.WithSettingsDialog([&](TForm2& d) {
    ::SendMessageW(d.RadioButton2, BM_CLICK, 0, 0);
    GetParam().run(p);
  });
  EXPECT_FALSE(::IsWindowVisible(p.form2->Handle()));
  EXPECT_TRUE(p.answers.AllUsed());
  EXPECT_EQ(p.answers.unexpected(), std::vector<std::string>{});
}

// Enter pressed on control, taken here at once as at a poll of the program
// (a file dialog it opens is answered meanwhile); then check runs. Unless
// Enter closes the dialog, Cancel then closes it.
enum AfterEnter { kClosesIt, kKeepsItOpen };
void EnterInTheDialog(Program& p, HWND control, AfterEnter after,
                      const std::function<void()>& check) {
  PostEnter(control);
  p.application.ProcessMessages();
  check();
  if (after == kKeepsItOpen) ::SendMessageW(p.form2->BitBtn1, BM_CLICK, 0, 0);
}

// The title of the next system dialog, which is then cancelled.
void AnswerByCancelling(Program& p, std::string& title) {
  p.answers.Add([&title](HWND dialog) {
    title = velm::app::TextOf(dialog);
    velm::testing::CancelDialog(dialog);
  });
}

const EnterCase kDialogEnterCases[] = {
    {"ReferenceBrowseButton",
     [](Program& p) {
       std::string title;
       AnswerByCancelling(p, title);
       EnterInTheDialog(p, p.form2->Button1, kKeepsItOpen, [&] {
         EXPECT_EQ(title, Str(text::kReferenceDialogTitle) + "D:\\参照\\");
         EXPECT_EQ(velm::app::TextOf(p.form2->Edit1), "D:\\参照\\");
       });
     }},
    {"ResultBrowseButton",
     [](Program& p) {
       std::string title;
       AnswerByCancelling(p, title);
       EnterInTheDialog(p, p.form2->Button2, kKeepsItOpen,
                        [&] { EXPECT_EQ(title, Str(text::kResultDialogTitle)); });
     }},
    {"PutBackButton",
     [](Program& p) {
       EnterInTheDialog(p, p.form2->Button3, kKeepsItOpen, [&] {
         EXPECT_EQ(velm::app::TextOf(p.form2->Edit1), "不定");
         EXPECT_EQ(p.engine().ReferencePath, Str(text::kUnsetMarker));
       });
     }},
    {"OkButton",
     [](Program& p) {
       EnterInTheDialog(p, p.form2->BitBtn2, kClosesIt, [&] {
         EXPECT_TRUE(p.engine().MaskMode);
         EXPECT_EQ(Stored(velm::kMaskModeValue), "1");
       });
     }},
    {"CancelButton",
     [](Program& p) {
       EnterInTheDialog(p, p.form2->BitBtn1, kClosesIt, [&] {
         EXPECT_FALSE(p.engine().MaskMode);
         EXPECT_EQ(Stored(velm::kMaskModeValue), "0");
       });
     }},
    {"ModeButtonIsNoPushButton",
     [](Program& p) {
       EnterInTheDialog(p, p.form2->RadioButton1, kKeepsItOpen, [&] {
         EXPECT_TRUE(p.form2->RadioButton2Checked());
         EXPECT_EQ(Stored(velm::kMaskModeValue), "0");
       });
     }},
};
INSTANTIATE_TEST_SUITE_P(SettingsDialog, EnterOnTheSettingsDialog,
                         ::testing::ValuesIn(kDialogEnterCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Start-up -------------------------------------------------------------------

// An error of the creation handler is shown before the window is, in the
// default exception display, with every window of the program disabled;
// the window goes on with the defaults.
TEST(StartUp, CreationErrorIsShownBeforeTheWindow) {
  velm::MemoryStore store;
  store.noAccess = true;
  Box error;
  bool windowEnabled = true, windowVisible = true;
  Program::Options options;
  options.store = &store;
  options.beforeStart = [&](Program& p) {
    p.answers.Add([&](HWND box) {
      error = velm::testing::ReadBox(box);
      HWND main = ::FindWindowW(TForm1::kClassName, nullptr);
      windowEnabled = ::IsWindowEnabled(main);
      windowVisible = ::IsWindowVisible(main);
      ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    });
  };
  Program p(options, false);

  EXPECT_TRUE(p.answers.AllUsed());
  EXPECT_EQ(error.title, "Vellomat");
  EXPECT_EQ(error.text, text::Format(text::kSetValueFailed, "Kekka") + ".");
  EXPECT_EQ(error.icon, ::LoadIconW(nullptr, IDI_ERROR));
  EXPECT_EQ(error.owner, nullptr);
  EXPECT_FALSE(windowEnabled);
  EXPECT_FALSE(windowVisible);
  EXPECT_TRUE(::IsWindowEnabled(p.form1->Handle()));
  EXPECT_EQ(p.engine().ResultPath, p.tree / "Vellom.ssl");
  EXPECT_EQ(p.engine().ReferencePath, Str(text::kUnsetMarker));
}

// The mask file is read at start-up from the current folder.
TEST(StartUp, MaskFileOfTheCurrentFolder) {
  Program::Options options;
  options.maskFile = Str(velm::kMaskFileName);
  options.beforeStart = [](Program& p) {
    p.tree.Put("Mask.txt", "TXT\r\nlog\r\n");
    ::SetCurrentDirectoryW(velm::app::Wide(p.tree.root()).c_str());
  };
  Program p(options);
  EXPECT_EQ(p.engine().MaskList, (std::vector<std::string>{"txt", "log"}));
}

// --- The single-instance guard, with real processes ---------------------------

namespace {

struct Process {
  PROCESS_INFORMATION info{};
  bool started = false;

  Process(const std::string& exe, const std::string& folder) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    std::wstring command = L"\"" + velm::app::Wide(exe) + L"\"";
    started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               velm::app::Wide(folder).c_str(), &startup, &info);
  }
  ~Process() {
    if (!started) return;
    if (::WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT) {
      ::TerminateProcess(info.hProcess, 9);
    }
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
  }
  // The exit status, once it has ended within limit.
  std::optional<DWORD> Wait(DWORD limitMs) {
    if (::WaitForSingleObject(info.hProcess, limitMs) != WAIT_OBJECT_0) return std::nullopt;
    DWORD status = 0;
    ::GetExitCodeProcess(info.hProcess, &status);
    return status;
  }
  // A visible top-level window of the process of that class, or none.
  HWND Window(const wchar_t* windowClass = nullptr) const {
    Search search{info.dwProcessId, windowClass, nullptr};
    ::EnumWindows(Found, reinterpret_cast<LPARAM>(&search));
    return search.found;
  }

 private:
  struct Search {
    DWORD pid;
    const wchar_t* windowClass;
    HWND found;
  };
  static BOOL CALLBACK Found(HWND window, LPARAM s) {
    auto& search = *reinterpret_cast<Search*>(s);
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    if (pid != search.pid || !::IsWindowVisible(window)) return TRUE;
    wchar_t name[64] = {};
    ::GetClassNameW(window, name, 64);
    if (search.windowClass != nullptr && std::wstring(name) != search.windowClass) return TRUE;
    search.found = window;
    return FALSE;
  }
};

}  // namespace

// The program as a whole: the first copy loads its settings (the key made
// with the result file beside the executable); a second copy, started
// while it runs, ends at once with status -1, shows nothing and reads no
// setting; once the first has ended, a new start passes the guard again.
TEST(StartUp, SecondCopyEndsSilently) {
  Win32Tree tree(TestFolder());
  tree.Folder("ぁ");
  const std::string exe = tree / "ぁ\\Vellomat.exe";
  ASSERT_TRUE(
      ::CopyFileW(velm::app::Wide(VellomatExe()).c_str(), velm::app::Wide(exe).c_str(), FALSE));
  tree.Put("Mask.txt", "txt\r\n");
  RemoveSettingsKey();

  Process first(exe, tree.root());
  ASSERT_TRUE(first.started);
  HWND window = nullptr;
  ASSERT_TRUE(velm::testing::PumpUntil([&] { return (window = first.Window(L"TForm1")); }, 20s));
  EXPECT_EQ(velm::app::TextOf(window), "Vellomat");
  EXPECT_EQ(Stored(velm::kResultPathValue), tree / "ぁ\\Vellom.ssl");
  EXPECT_EQ(Stored(velm::kMaskModeValue), "0");

  RemoveSettingsKey();
  Process second(exe, tree.root());
  ASSERT_TRUE(second.started);
  bool shown = false;
  std::optional<DWORD> status;
  velm::testing::PumpUntil(
      [&] {
        shown = shown || second.Window() != nullptr;
        return (status = second.Wait(0)).has_value();
      },
      20s);
  EXPECT_EQ(status, std::optional<DWORD>(0xFFFFFFFF));  // -1
  EXPECT_FALSE(shown);
  EXPECT_FALSE(SettingsKeyExists());
  EXPECT_TRUE(::IsWindow(window));

  ::PostMessageW(window, WM_CLOSE, 0, 0);
  EXPECT_EQ(first.Wait(20000), std::optional<DWORD>(0));

  Process third(exe, tree.root());
  ASSERT_TRUE(third.started);
  HWND again = nullptr;
  ASSERT_TRUE(velm::testing::PumpUntil([&] { return (again = third.Window(L"TForm1")); }, 20s));
  ::PostMessageW(again, WM_CLOSE, 0, 0);
  EXPECT_EQ(third.Wait(20000), std::optional<DWORD>(0));
  RemoveSettingsKey();
}

// --- What the programs' files declare -------------------------------------------

namespace {

std::string ReadWhole(const std::string& path) {
  HANDLE file = ::CreateFileW(velm::app::Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string bytes(::GetFileSize(file, nullptr), '\0');
  DWORD got = 0;
  ::ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
  ::CloseHandle(file);
  bytes.resize(got);
  return bytes;
}

template <typename T>
T At(const std::string& bytes, std::size_t offset) {
  T value{};
  if (offset + sizeof value <= bytes.size())
    std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

// The headers of a 32-bit program file and the DLLs it imports.
struct ProgramFile {
  IMAGE_FILE_HEADER file{};
  IMAGE_OPTIONAL_HEADER32 optional{};
  std::vector<std::string> imports;  // lower case
};

ProgramFile ReadProgramFile(const std::string& path) {
  const std::string bytes = ReadWhole(path);
  ProgramFile out;
  const auto pe = At<LONG>(bytes, offsetof(IMAGE_DOS_HEADER, e_lfanew));
  if (At<DWORD>(bytes, pe) != IMAGE_NT_SIGNATURE) return out;
  out.file = At<IMAGE_FILE_HEADER>(bytes, pe + 4);
  const std::size_t optionalAt = pe + 4 + sizeof(IMAGE_FILE_HEADER);
  out.optional = At<IMAGE_OPTIONAL_HEADER32>(bytes, optionalAt);
  const std::size_t sectionsAt = optionalAt + out.file.SizeOfOptionalHeader;
  auto fileOffset = [&](DWORD rva) -> std::size_t {
    for (int i = 0; i < out.file.NumberOfSections; ++i) {
      const auto s = At<IMAGE_SECTION_HEADER>(bytes, sectionsAt + i * sizeof(IMAGE_SECTION_HEADER));
      if (rva >= s.VirtualAddress && rva < s.VirtualAddress + s.Misc.VirtualSize) {
        return rva - s.VirtualAddress + s.PointerToRawData;
      }
    }
    return bytes.size();
  };
  const DWORD importRva = out.optional.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
  for (std::size_t at = fileOffset(importRva);; at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
    const auto import = At<IMAGE_IMPORT_DESCRIPTOR>(bytes, at);
    if (import.Name == 0) break;
    std::string name(bytes.c_str() + std::min(fileOffset(import.Name), bytes.size()));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    out.imports.push_back(name);
  }
  return out;
}

std::string VersionString(const std::vector<char>& info, const char* name) {
  void* value = nullptr;
  UINT size = 0;
  const std::wstring query = L"\\StringFileInfo\\041104B0\\" + velm::app::Wide(name);
  if (!::VerQueryValueW(info.data(), query.c_str(), &value, &size) || size == 0) return "(none)";
  return velm::app::Narrow(static_cast<const wchar_t*>(value));
}

std::string ManifestOf(const std::string& path) {
  HMODULE module = ::LoadLibraryExW(velm::app::Wide(path).c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (module == nullptr) return {};
  std::string text;
  if (HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), RT_MANIFEST)) {
    const char* data = static_cast<const char*>(::LockResource(::LoadResource(module, found)));
    text.assign(data, ::SizeofResource(module, found));
  }
  ::FreeLibrary(module);
  return text;
}

struct FileCase {
  const char* name;
  std::string (*path)();
  bool gui;
};
void PrintTo(const FileCase& c, std::ostream* out) {
  *out << c.name;
}

}  // namespace

class ProgramFileDeclares : public ::testing::TestWithParam<FileCase> {};

// Each program says what it needs and what it is: Windows 7 (6.1) in its
// header, large addresses, no symbols, only system DLLs, its version, and a
// manifest (the window program: common controls 6, DPI unaware).
TEST_P(ProgramFileDeclares, WhatItNeedsAndWhatItIs) {
  const FileCase& c = GetParam();
  const std::string path = c.path();
  const ProgramFile program = ReadProgramFile(path);
  ASSERT_EQ(program.optional.Magic, IMAGE_NT_OPTIONAL_HDR32_MAGIC) << path;
  EXPECT_EQ(program.optional.MajorSubsystemVersion, 6);
  EXPECT_EQ(program.optional.MinorSubsystemVersion, 1);
  EXPECT_EQ(program.optional.MajorOperatingSystemVersion, 6);
  EXPECT_EQ(program.optional.MinorOperatingSystemVersion, 1);
  EXPECT_EQ(program.optional.Subsystem,
            c.gui ? IMAGE_SUBSYSTEM_WINDOWS_GUI : IMAGE_SUBSYSTEM_WINDOWS_CUI);
  EXPECT_TRUE(program.file.Characteristics & IMAGE_FILE_LARGE_ADDRESS_AWARE);
  EXPECT_EQ(program.file.PointerToSymbolTable, 0u);
  EXPECT_EQ(program.file.NumberOfSymbols, 0u);
  const std::vector<std::string> system = {
      "advapi32.dll", "comctl32.dll", "comdlg32.dll", "gdi32.dll",   "kernel32.dll",
      "msvcrt.dll",   "ntdll.dll",    "ole32.dll",    "shell32.dll", "user32.dll"};
  ASSERT_FALSE(program.imports.empty());
  for (const std::string& dll : program.imports) {
    EXPECT_NE(std::find(system.begin(), system.end(), dll), system.end()) << dll;
  }

  const std::wstring widePath = velm::app::Wide(path);
  std::vector<char> info(::GetFileVersionInfoSizeW(widePath.c_str(), nullptr));
  ASSERT_FALSE(info.empty());
  ASSERT_TRUE(
      ::GetFileVersionInfoW(widePath.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT size = 0;
  ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &size));
  const std::string version = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(HIWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(version, VELM_VERSION);
  EXPECT_EQ(VersionString(info, "FileVersion"), VELM_VERSION);
  EXPECT_EQ(VersionString(info, "ProductName"), "Vellomat");
  EXPECT_EQ(VersionString(info, "OriginalFilename"), std::string(c.name) + ".exe");
  EXPECT_NE(VersionString(info, "FileDescription"), "(none)");

  const std::string manifest = ManifestOf(path);
  EXPECT_NE(manifest.find(R"(<requestedExecutionLevel level="asInvoker")"), std::string::npos)
      << manifest;
  EXPECT_NE(manifest.find("{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"), std::string::npos)
      << "Windows 7 is not among the systems it names";
  const bool commonControls = manifest.find(R"(name="Microsoft.Windows.Common-Controls" )"
                                            R"(version="6.0.0.0")") != std::string::npos;
  const bool unaware =
      std::regex_search(manifest, std::regex("<dpiAware[^>]*>false</dpiAware>")) &&
      std::regex_search(manifest, std::regex("<dpiAwareness[^>]*>unaware</dpiAwareness>"));
  EXPECT_EQ(commonControls, c.gui);
  EXPECT_EQ(unaware, c.gui);
}

INSTANTIATE_TEST_SUITE_P(Files, ProgramFileDeclares,
                         ::testing::Values(FileCase{"Vellomat", VellomatExe, true},
                                           FileCase{"velm", VelmExe, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The program's icon in its file: one image of 32 x 32 in 16 colours.
TEST(Files, ProgramIconIs32By32In16Colours) {
  HMODULE module = ::LoadLibraryExW(velm::app::Wide(VellomatExe()).c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr);
  HRSRC group = ::FindResourceW(module, MAKEINTRESOURCEW(VELM_ICON), RT_GROUP_ICON);
  ASSERT_NE(group, nullptr);
  const auto* data = static_cast<const BYTE*>(::LockResource(::LoadResource(module, group)));
  // GRPICONDIR: reserved, type, count; then 14-byte entries.
  EXPECT_EQ(data[4] | (data[5] << 8), 1);
  EXPECT_EQ(data[6], 32);                    // width
  EXPECT_EQ(data[7], 32);                    // height
  EXPECT_EQ(data[8], 16);                    // colours
  EXPECT_EQ(data[12] | (data[13] << 8), 4);  // bits per pixel
  ::FreeLibrary(module);
}

// --- The shared handlers on Windows ----------------------------------------------

// The name that a folder choice gives for a chosen folder joins with "\",
// so that its folder part is the folder itself.
TEST(Shell, NameInsideFolderJoinsWithTheBackslash) {
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\Pics", "C:\\Pics\\ファイル名無効"},
      {"C:\\Pics\\", "C:\\Pics\\ファイル名無効"},
      {"C:\\", "C:\\ファイル名無効"},
      {"\\\\server\\share\\写真", "\\\\server\\share\\写真\\ファイル名無効"},
  };
  for (const auto& [folder, name] : cases) {
    const std::string joined =
        velm::app::NameInsideFolder(folder, Str(text::kSearchDialogFileName));
    EXPECT_EQ(joined, name) << folder;
    EXPECT_EQ(velm::FolderPart(joined), folder.back() == '\\' ? folder : folder + "\\") << folder;
  }
}

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  velm::testing::StartWatchdog(std::chrono::seconds(30));
  return RUN_ALL_TESTS();
}
