// The actions on the copies on a Windows disk: hard links made under a new
// name and renamed over the copy, the Recycle Bin (wine's is the
// freedesktop.org trash of its Unix home: $XDG_DATA_HOME/Trash, where
// scripts/test_win32.sh puts it into its own folder), dry runs; a copy (or
// its kept file) changed just before its action is left as it is.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/check_engine.h"
#include "platform/platform.h"
#include "platform/text_win32.h"
#include "tests/win32/win32_check.h"
#include "tests/win32/win32_tree.h"

namespace velm::testing {
namespace {

// The system's file system, with a hook before the actions' calls.
class HookedPlatform final : public PlatformWrapper {
 public:
  HookedPlatform() : PlatformWrapper(SystemPlatform()) {}
  std::function<void()> beforeAction;

  Result<FileStatus> LinkOver(const OpenFolder& folder, const std::string& name,
                              const FileStatus& expected, const OpenFolder& keptFolder,
                              const std::string& keptName,
                              const FileStatus& keptExpected) override {
    if (beforeAction) beforeAction();
    return target().LinkOver(folder, name, expected, keptFolder, keptName, keptExpected);
  }
  Result<void> TrashAt(const OpenFolder& folder, const std::string& name, const std::string& path,
                       const FileStatus& expected, TrashCan& trash) override {
    if (beforeAction) beforeAction();
    return target().TrashAt(folder, name, path, expected, trash);
  }
};

// The file a path names now (links followed), as the platform tells it.
std::optional<FileStatus> StatusOf(const std::string& path) {
  auto s = SystemPlatform().StatPath(path);
  return s ? std::optional(*s) : std::nullopt;
}

// Every name in the tree's folder relative (and below it) that the actions
// make for a moment: none may stay.
std::vector<std::string> MomentaryNames(const Win32Tree& t, const std::string& relative) {
  std::vector<std::string> out;
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW(t.Exact(relative + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return out;
  do {
    const std::string name = win32::Narrow(found.cFileName);
    if (name == "." || name == "..") continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      for (const std::string& n : MomentaryNames(t, relative + name + "\\")) out.push_back(n);
    } else if (name.starts_with(".velm")) {
      out.push_back(relative + name);
    }
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return out;
}

// The Unix folder of wine's Recycle Bin, as a drive path; empty when the
// environment does not tell it.
std::string TrashFolder() {
  std::string unix;
  wchar_t value[32768];
  if (DWORD n = ::GetEnvironmentVariableW(L"XDG_DATA_HOME", value, 32768); n > 0 && n < 32768) {
    unix = win32::Narrow(std::wstring(value, n));
  } else if (n = ::GetEnvironmentVariableW(L"HOME", value, 32768); n > 0 && n < 32768) {
    unix = win32::Narrow(std::wstring(value, n)) + "/.local/share";
  }
  if (unix.empty() || unix[0] != '/') return {};
  std::string path = "Z:" + unix + "/Trash/";
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// A record of the Recycle Bin's folder: its name there, and the Unix path
// the file had.
struct Trashed {
  std::string name;
  std::string path;
};

// The records of the Recycle Bin whose file came from the tree (its
// folder's unique name in the recorded path), by the name below the tree.
std::map<std::string, Trashed> TrashedFrom(const Win32Tree& t) {
  std::map<std::string, Trashed> out;
  const std::string trash = TrashFolder();
  std::string root = t.root();
  root.pop_back();
  const std::string unique = root.substr(root.rfind('\\') + 1);
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW(win32::Wide(trash + "info\\*.trashinfo").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return out;
  do {
    const std::string info = win32::Narrow(found.cFileName);
    HANDLE h = ::CreateFileW(win32::Wide(trash + "info\\" + info).c_str(), GENERIC_READ,
                             FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) continue;
    char text[4096];
    DWORD got = 0;
    const bool read = ::ReadFile(h, text, sizeof text, &got, nullptr);
    ::CloseHandle(h);
    if (!read) continue;
    const std::string record(text, got);
    const std::size_t at = record.find("\nPath=");
    if (at == std::string::npos) continue;
    const std::string encoded = record.substr(at + 6, record.find('\n', at + 6) - at - 6);
    std::string path;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
      if (encoded[i] == '%' && i + 2 < encoded.size()) {
        path += static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        path += encoded[i];
      }
    }
    const std::size_t mine = path.find("/" + unique + "/");
    if (mine == std::string::npos) continue;
    std::string relative = path.substr(mine + unique.size() + 2);
    for (char& c : relative) {
      if (c == '/') c = '\\';
    }
    out[relative] = {info.substr(0, info.size() - 10), path};
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return out;
}

// The bytes of a file of the Recycle Bin; empty when it cannot be read.
std::string TrashedBytes(const Trashed& t) {
  HANDLE h = ::CreateFileW(win32::Wide(TrashFolder() + "files\\" + t.name).c_str(), GENERIC_READ,
                           FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  char text[4096];
  DWORD got = 0;
  const bool read = ::ReadFile(h, text, sizeof text, &got, nullptr);
  ::CloseHandle(h);
  return read ? std::string(text, got) : std::string();
}

struct ActionCheck {
  Win32Tree& tree;
  HookedPlatform platform;
  Check check;
  ActionCheck(Win32Tree& t, ActionKind kind, bool dryRun = false) : tree(t), check(t, platform) {
    check.host.deleteOption = true;
    check.engine.Action = {kind, dryRun};
  }
  // The copies' outcomes, by their names below the tree.
  std::map<std::string, ActionOutcome> Outcomes() const {
    std::map<std::string, ActionOutcome> out;
    const ActionReport& r = check.engine.LastActions;
    for (std::size_t i = 0; i < r.results.size(); ++i) {
      out[check.engine.Entries.Path(r.actions[i].copy).substr(tree.root().size())] =
          r.results[i].outcome;
    }
    return out;
  }
};

TEST(Win32Actions, LinkAndTrashDoWhatTheySayToEveryNameOfEachCopy) {
  for (ActionKind kind : {ActionKind::kLink, ActionKind::kTrash}) {
    for (bool dryRun : {false, true}) {
      SCOPED_TRACE(::testing::Message() << ActionName(kind) << (dryRun ? ", dry run" : ""));
      Win32Tree t;
      t.Folder("s");
      t.Folder("s\\sub");
      t.Put("s\\a.jpg", "same");
      t.Put("s\\b c%.jpg", "same");
      t.Put("s\\sub\\c.jpg", "same");
      t.HardLink("s\\sub\\c.jpg", "s\\d.jpg");
      t.Put("s\\other.jpg", "different");
      const auto copyBefore = StatusOf(t / "s\\b c%.jpg");
      ActionCheck c(t, kind, dryRun);
      c.check.Run("s\\");
      const ActionOutcome want = dryRun ? ActionOutcome::kWouldDo : ActionOutcome::kDone;
      EXPECT_EQ(c.Outcomes(),
                (std::map<std::string, ActionOutcome>{
                    {"s\\b c%.jpg", want}, {"s\\d.jpg", want}, {"s\\sub\\c.jpg", want}}))
          << c.check.engine.DeleteFailureReason;
      EXPECT_FALSE(c.check.host.terminated);
      EXPECT_EQ(c.check.engine.DeletedCount, dryRun ? 0 : 3);
      EXPECT_EQ(c.check.engine.LastActions.freedBytes.has_value(), !dryRun)
          << "the volume's free space told before and after";
      EXPECT_EQ(MomentaryNames(t, ""), std::vector<std::string>{});
      EXPECT_EQ(t.Read("s\\a.jpg"), "same");
      EXPECT_EQ(t.Read("s\\other.jpg"), "different");
      const auto kept = StatusOf(t / "s\\a.jpg");
      ASSERT_TRUE(kept);
      for (const char* copy : {"s\\b c%.jpg", "s\\d.jpg", "s\\sub\\c.jpg"}) {
        SCOPED_TRACE(copy);
        if (dryRun) {
          ASSERT_TRUE(StatusOf(t / copy));
          EXPECT_NE(StatusOf(t / copy)->identity, kept->identity);
        } else if (kind == ActionKind::kLink) {
          // Both names are one file.
          ASSERT_TRUE(StatusOf(t / copy));
          EXPECT_EQ(StatusOf(t / copy)->identity, kept->identity);
          EXPECT_EQ(t.Read(copy), "same");
        } else {
          EXPECT_FALSE(t.Exists(copy));
        }
      }
      if (dryRun) {
        EXPECT_EQ(*StatusOf(t / "s\\b c%.jpg"), *copyBefore) << "nothing changed";
        EXPECT_TRUE(TrashedFrom(t).empty());
      } else if (kind == ActionKind::kLink) {
        EXPECT_EQ(kept->links, 4u);  // a, b c%, c and d
      } else {
        // In wine's Recycle Bin, each with its record of where it was.
        const auto trashed = TrashedFrom(t);
        ASSERT_EQ(trashed.size(), 3u) << "in " << TrashFolder();
        for (const char* copy : {"s\\b c%.jpg", "s\\d.jpg", "s\\sub\\c.jpg"}) {
          SCOPED_TRACE(copy);
          ASSERT_TRUE(trashed.contains(copy));
          EXPECT_EQ(TrashedBytes(trashed.at(copy)), "same");
        }
      }
    }
  }
}

// A copy changed after its check, just before its action, or its kept file
// changed then: never replaced or trashed; the actions stop there, as a
// deletion does. A read-only copy is not replaced, as it is not deleted.
TEST(Win32Actions, ACopyOrItsKeptFileChangedJustBeforeTheActionIsLeft) {
  const auto append = [](Win32Tree& t, const char* relative) {
    HANDLE h = ::CreateFileW(t.Exact(relative).c_str(), FILE_APPEND_DATA, 0, nullptr, OPEN_EXISTING,
                             0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD wrote = 0;
    ASSERT_TRUE(::WriteFile(h, "!", 1, &wrote, nullptr));
    ::CloseHandle(h);
  };
  struct Case {
    const char* name;
    ActionKind kind;
    std::function<void(Win32Tree&)> change;
    ActionOutcome outcome;
    const char* copyBytes;
    const char* keptBytes;
  } cases[] = {
      {"link, the copy changed", ActionKind::kLink, [&](Win32Tree& t) { append(t, "s\\b.jpg"); },
       ActionOutcome::kChanged, "same!", "same"},
      {"link, the kept file changed", ActionKind::kLink,
       [&](Win32Tree& t) { append(t, "s\\a.jpg"); }, ActionOutcome::kChanged, "same", "same!"},
      {"link, the copy read-only from the start", ActionKind::kLink, nullptr,
       ActionOutcome::kFailed, "same", "same"},
      {"trash, the copy changed", ActionKind::kTrash, [&](Win32Tree& t) { append(t, "s\\b.jpg"); },
       ActionOutcome::kChanged, "same!", "same"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Win32Tree t;
    t.Folder("s");
    t.Put("s\\a.jpg", "same");
    t.Put("s\\b.jpg", "same");
    if (!k.change) t.SetAttributes("s\\b.jpg", FILE_ATTRIBUTE_READONLY);
    ActionCheck c(t, k.kind);
    if (k.change) c.platform.beforeAction = [&] { k.change(t); };
    c.check.Run("s\\");
    EXPECT_EQ(c.Outcomes(), (std::map<std::string, ActionOutcome>{{"s\\b.jpg", k.outcome}}));
    EXPECT_TRUE(c.check.host.terminated);
    EXPECT_EQ(t.Read("s\\b.jpg"), k.copyBytes);
    EXPECT_EQ(t.Read("s\\a.jpg"), k.keptBytes);
    ASSERT_TRUE(StatusOf(t / "s\\b.jpg") && StatusOf(t / "s\\a.jpg"));
    EXPECT_NE(StatusOf(t / "s\\b.jpg")->identity, StatusOf(t / "s\\a.jpg")->identity);
    EXPECT_EQ(StatusOf(t / "s\\a.jpg")->links, 1u);
    EXPECT_EQ(MomentaryNames(t, ""), std::vector<std::string>{});
    EXPECT_TRUE(TrashedFrom(t).empty());
  }
}

// A kept file on another volume: the copy is left and told, nothing made.
TEST(Win32Actions, ALinkToAFileOnAnotherVolumeLeavesTheCopy) {
  Win32Tree t;
  Win32Tree other("Z:\\dev\\shm\\");
  t.Folder("s");
  t.Put("s\\b.jpg", "same");
  other.Put("a.jpg", "same");
  const auto copy = StatusOf(t / "s\\b.jpg"), kept = StatusOf(other / "a.jpg");
  ASSERT_TRUE(copy && kept);
  if (copy->identity.device == kept->identity.device) {
    GTEST_SKIP() << "Z:\\dev\\shm is on the temporary folder's volume here";
  }
  ActionCheck c(t, ActionKind::kLink);
  c.check.engine.ReferencePath = other.root();
  c.check.Run("s\\");
  EXPECT_EQ(c.Outcomes(),
            (std::map<std::string, ActionOutcome>{{"s\\b.jpg", ActionOutcome::kNotPossible}}));
  ASSERT_EQ(c.check.engine.LastActions.results.size(), 1u);
  EXPECT_EQ(c.check.engine.LastActions.results[0].reason,
            "the file it equals is on another file system");
  EXPECT_FALSE(c.check.host.terminated);
  EXPECT_EQ(*StatusOf(t / "s\\b.jpg"), *copy);
  EXPECT_EQ(*StatusOf(other / "a.jpg"), *kept);
  EXPECT_EQ(MomentaryNames(t, ""), std::vector<std::string>{});
}

// What the shell deletes outright instead of moving it to the Recycle Bin
// (here: the bin's files folder is a file, so wine's move into it fails and
// SHFileOperationW deletes the file, as Windows does with one too large for
// the bin) comes back under its name, and the copy is told not possible.
TEST(Win32Actions, ACopyTheShellWouldDeleteOutrightStaysUnderItsName) {
  const std::string trash = TrashFolder();
  if (trash.empty()) GTEST_SKIP() << "no Recycle Bin folder known";
  // The bin set up (its folders made and found) before its files folder
  // is swapped.
  SHQUERYRBINFO bin{};
  bin.cbSize = sizeof bin;
  ASSERT_EQ(::SHQueryRecycleBinW(L"C:\\", &bin), S_OK);
  const std::wstring files = win32::Wide(trash + "files"), away = win32::Wide(trash + "files.away");
  ASSERT_TRUE(::MoveFileW(files.c_str(), away.c_str())) << "no " << trash << "files";
  HANDLE blocker = ::CreateFileW(files.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(blocker, INVALID_HANDLE_VALUE);
  ::CloseHandle(blocker);
  struct PutBack {
    std::wstring files, away;
    ~PutBack() {
      ::DeleteFileW(files.c_str());
      ::MoveFileW(away.c_str(), files.c_str());
    }
  } putBack{files, away};

  Win32Tree t;
  t.Folder("s");
  t.Put("s\\a.jpg", "same");
  t.Put("s\\b.jpg", "same");
  ActionCheck c(t, ActionKind::kTrash);
  c.check.Run("s\\");
  EXPECT_EQ(c.Outcomes(),
            (std::map<std::string, ActionOutcome>{{"s\\b.jpg", ActionOutcome::kNotPossible}}))
      << c.check.engine.DeleteFailureReason;
  EXPECT_FALSE(c.check.host.terminated);
  EXPECT_EQ(c.check.engine.DeletedCount, 0);
  EXPECT_EQ(t.Read("s\\b.jpg"), "same");
  ASSERT_TRUE(StatusOf(t / "s\\b.jpg"));
  EXPECT_EQ(StatusOf(t / "s\\b.jpg")->links, 1u);
  EXPECT_EQ(MomentaryNames(t, ""), std::vector<std::string>{});
}

}  // namespace
}  // namespace velm::testing
