// The Win32 platform against a tree that changes under the check: held
// folders cannot be renamed, a folder replaced (by another folder or by a
// junction) between its listing and its opening is not entered, a copy is
// removed only while it is the file that was compared and while nobody can
// write to it, names are used exactly as listed; and the files outside the
// tree: the result file prepared beside its place before anything is
// deleted, small files read with a limit, and the system's error texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <utility>

#include "engine/check_engine.h"
#include "engine/error.h"
#include "engine/messages.h"
#include "platform/platform.h"
#include "platform/text_win32.h"
#include "tests/fakes.h"
#include "tests/win32/win32_check.h"
#include "tests/win32/win32_tree.h"

namespace velm::testing {
namespace {

Platform& P() {
  return SystemPlatform();
}

// The real platform, with a step of the test run just before a call.
class HookPlatform final : public PlatformWrapper {
 public:
  HookPlatform() : PlatformWrapper(SystemPlatform()) {}
  // Runs once, before the first opening of a subfolder of this name.
  std::string subfolderName;
  std::function<void()> beforeOpenSubfolder;
  // Runs before every removal.
  std::function<void(const std::string& name)> beforeRemove;

  Result<FolderHandle> OpenSubfolder(const OpenFolder& parent, const std::string& name) override {
    if (name == subfolderName && !fired_.exchange(true) && beforeOpenSubfolder) {
      beforeOpenSubfolder();
    }
    return target().OpenSubfolder(parent, name);
  }
  Result<void> RemoveFileAt(const OpenFolder& folder, const std::string& name,
                            const FileStatus& expected) override {
    if (beforeRemove) beforeRemove(name);
    return target().RemoveFileAt(folder, name, expected);
  }

 private:
  std::atomic<bool> fired_{false};
};

// Renames within the tree; the error of a refusal.
DWORD Rename(const Win32Tree& t, const std::string& from, const std::string& to) {
  if (::MoveFileW(t.Exact(from).c_str(), t.Exact(to).c_str())) return ERROR_SUCCESS;
  return ::GetLastError();
}

// FSCTL_SET_REPARSE_POINT, of winioctl.h.
constexpr DWORD kSetReparsePoint = 0x000900A4;

// Makes the empty folder link a junction to the folder target; false where
// the file system (or wine) has none.
bool MakeJunction(const Win32Tree& t, const std::string& link, const std::string& target) {
  HANDLE h = ::CreateFileW(t.Exact(link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const std::wstring substitute = L"\\??\\" + win32::Wide(t / target);
  const USHORT bytes = static_cast<USHORT>(substitute.size() * sizeof(wchar_t));
  struct {
    DWORD tag;
    WORD dataLength, reserved;
    WORD substituteOffset, substituteLength, printOffset, printLength;
    WCHAR paths[1024];
  } buffer{};
  buffer.tag = IO_REPARSE_TAG_MOUNT_POINT;
  buffer.substituteLength = bytes;
  buffer.printOffset = bytes + sizeof(WCHAR);
  std::copy(substitute.begin(), substitute.end(), buffer.paths);
  buffer.dataLength = 4 * sizeof(WORD) + bytes + 2 * sizeof(WCHAR);
  DWORD returned = 0;
  BOOL ok = ::DeviceIoControl(h, kSetReparsePoint, &buffer, 8 + buffer.dataLength, nullptr, 0,
                              &returned, nullptr);
  ::CloseHandle(h);
  return ok && (t.Attributes(link) & FILE_ATTRIBUTE_REPARSE_POINT);
}

TEST(Win32Folders, HeldFolderCannotBeRenamedAndKeepsTheFoldersAboveItHeld) {
  Win32Tree t;
  t.Folder("a");
  t.Folder("a\\b");
  t.Folder("a\\b\\c");
  FolderHandle root = P().OpenRootFolder(t / "a\\").value_or(nullptr);
  ASSERT_TRUE(root);
  FolderHandle b = P().OpenSubfolder(*root, "b").value_or(nullptr);
  ASSERT_TRUE(b);
  FolderHandle c = P().OpenSubfolder(*b, "c").value_or(nullptr);
  ASSERT_TRUE(c);
  root.reset();
  b.reset();
  // Only the innermost handle is kept: the way down to it stays in place.
  EXPECT_EQ(Rename(t, "a\\b\\c", "a\\b\\moved"), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(Rename(t, "a\\b", "a\\moved"), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(Rename(t, "a", "moved"), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  // The files in it are the user's as before.
  t.Put("a\\b\\c\\new.jpg", "x");
  EXPECT_EQ(Rename(t, "a\\b\\c\\new.jpg", "a\\b\\c\\renamed.jpg"), ERROR_SUCCESS);
  c.reset();
  EXPECT_EQ(Rename(t, "a\\b\\c", "a\\b\\moved"), ERROR_SUCCESS);
  EXPECT_EQ(Rename(t, "a", "moved"), ERROR_SUCCESS);
}

TEST(Win32Folders, ListingTellsWhichFolderEachNameIs) {
  Win32Tree t;
  t.Folder("s");
  t.Folder("s\\plain");
  t.Folder("s\\hidden");
  t.SetAttributes("s\\hidden", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);
  t.Put("s\\file.jpg", "x");
  FolderHandle s = P().OpenRootFolder(t / "s\\").value_or(nullptr);
  ASSERT_TRUE(s);
  std::vector<FolderEntry> entries;
  ASSERT_TRUE(P().ListFolder(*s, entries));
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "file.jpg");
  EXPECT_EQ(entries[0].kind, EntryKind::kFile);
  EXPECT_EQ(entries[1].name, "hidden");
  EXPECT_EQ(entries[1].kind, EntryKind::kOther);
  EXPECT_EQ(entries[2].name, "plain");
  EXPECT_EQ(entries[2].kind, EntryKind::kFolder);
  FolderHandle plain = P().OpenSubfolder(*s, "plain").value_or(nullptr);
  ASSERT_TRUE(plain);
  ASSERT_TRUE(entries[2].identity);
  EXPECT_EQ(*entries[2].identity, plain->Identity());
  EXPECT_NE(plain->Identity(), s->Identity());
  // A file is not opened as a folder.
  auto asFolder = P().OpenSubfolder(*s, "file.jpg");
  ASSERT_FALSE(asFolder);
  EXPECT_EQ(asFolder.error().kind, ErrorKind::kSystem);
  EXPECT_NE(asFolder.error().code, 0);
}

// search root "root\", with a pair at its top and a folder s holding another
// pair; s is replaced just before the walk opens it, by what replace makes.
struct ReplacedFolderRun {
  Win32Tree t;
  HookPlatform platform;
  void Build() {
    t.Folder("root");
    t.Put("root\\top1.jpg", "top bytes");
    t.Put("root\\top2.jpg", "top bytes");
    t.Folder("root\\s");
    t.Put("root\\s\\a.jpg", "listed bytes");
    t.Put("root\\s\\b.jpg", "listed bytes");
    t.Folder("outside");
    t.Put("outside\\c.jpg", "outside bytes");
    t.Put("outside\\d.jpg", "outside bytes");
  }
  void ExpectNothingEnteredButTheTop(Check& check, const std::vector<std::string>& found) {
    EXPECT_EQ(found, (std::vector<std::string>{"root\\top1.jpg", "root\\top2.jpg"}));
    EXPECT_EQ(check.engine.DeletedCount, 1);
    EXPECT_FALSE(t.Exists("root\\top2.jpg"));
    EXPECT_EQ(check.engine.UnlistedFolderCount, 1u);
    EXPECT_EQ(check.engine.UnlistedFolders, std::vector<std::string>{t / "root\\s\\"});
    for (const char* kept : {"away\\a.jpg", "away\\b.jpg", "outside\\c.jpg", "outside\\d.jpg"}) {
      EXPECT_TRUE(t.Exists(kept)) << kept;
    }
  }
};

TEST(Win32Folders, FolderReplacedByAnotherAfterItsListingIsNotEntered) {
  ReplacedFolderRun run;
  run.Build();
  Win32Tree& t = run.t;
  run.platform.subfolderName = "s";
  run.platform.beforeOpenSubfolder = [&] {
    // Another folder of the same name, with files of its own, in its place.
    ASSERT_EQ(Rename(t, "root\\s", "away"), ERROR_SUCCESS);
    ASSERT_EQ(Rename(t, "outside", "root\\s"), ERROR_SUCCESS);
  };
  Check check(t, run.platform);
  check.host.deleteOption = true;
  auto found = check.Run("root\\");
  // The folder that was put there is outside's, renamed: untouched.
  ASSERT_EQ(Rename(t, "root\\s", "outside"), ERROR_SUCCESS);
  run.ExpectNothingEnteredButTheTop(check, found);
}

TEST(Win32Folders, FolderReplacedByAJunctionAfterItsListingIsNotEntered) {
  ReplacedFolderRun run;
  run.Build();
  Win32Tree& t = run.t;
  t.Folder("probe");
  if (!MakeJunction(t, "probe", "outside")) {
    GTEST_SKIP() << "no junctions here (wine has no FSCTL_SET_REPARSE_POINT)";
  }
  // A junction that is listed as one is not entered either.
  t.Folder("root\\j");
  ASSERT_TRUE(MakeJunction(t, "root\\j", "outside"));
  run.platform.subfolderName = "s";
  run.platform.beforeOpenSubfolder = [&] {
    ASSERT_EQ(Rename(t, "root\\s", "away"), ERROR_SUCCESS);
    t.Folder("root\\s");
    ASSERT_TRUE(MakeJunction(t, "root\\s", "outside"));
  };
  Check check(t, run.platform);
  check.host.deleteOption = true;
  run.ExpectNothingEnteredButTheTop(check, check.Run("root\\"));

  FolderHandle root = P().OpenRootFolder(t / "root\\").value_or(nullptr);
  ASSERT_TRUE(root);
  auto swapped = P().OpenSubfolder(*root, "s");
  ASSERT_FALSE(swapped);
  EXPECT_EQ(swapped.error(), Error::Replaced());
}

TEST(Win32Folders, CopysFolderCannotBeSwappedWhileTheCopyIsRemoved) {
  Win32Tree t;
  t.Folder("s");
  t.Put("s\\a.jpg", "same bytes");
  t.Folder("s\\sub");
  t.Put("s\\sub\\b.jpg", "same bytes");
  HookPlatform platform;
  std::vector<DWORD> refusals;
  platform.beforeRemove = [&](const std::string&) {
    refusals.push_back(Rename(t, "s\\sub", "away"));
    refusals.push_back(Rename(t, "s", "away"));
  };
  Check check(t, platform);
  check.host.deleteOption = true;
  check.Run("s\\");
  EXPECT_EQ(refusals, (std::vector<DWORD>{ERROR_SHARING_VIOLATION, ERROR_SHARING_VIOLATION}));
  EXPECT_EQ(check.engine.DeletedCount, 1);
  EXPECT_TRUE(t.Exists("s\\a.jpg"));
  EXPECT_FALSE(t.Exists("s\\sub\\b.jpg"));
}

// Writes bytes over the file in place and puts its modification time back,
// as "keep the date" options do, until the change time tells the edit.
void EditKeepingTheDate(const Win32Tree& t, const std::string& relative, const std::string& bytes) {
  const auto before = P().StatPath(t / relative);
  ASSERT_TRUE(before);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    HANDLE h = ::CreateFileW(t.Exact(relative).c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME written;
    ASSERT_TRUE(::GetFileTime(h, nullptr, nullptr, &written));
    DWORD wrote = 0;
    ASSERT_TRUE(::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr));
    ASSERT_TRUE(::SetFileTime(h, nullptr, nullptr, &written));
    ::CloseHandle(h);
    auto after = P().StatPath(t / relative);
    ASSERT_TRUE(after);
    ASSERT_EQ(after->mtimeNs, before->mtimeNs);
    ASSERT_EQ(after->size, before->size);
    if (after->ctimeNs != before->ctimeNs) return;
    ::Sleep(1);  // the change time has not moved on yet
  }
  FAIL() << "the change time of " << relative << " never changed";
}

TEST(Win32Deletion, FileEditedInPlaceWithItsDateKeptIsNotDeleted) {
  struct Case {
    const char* edited;
    std::string reason;
  };
  Win32Tree t;
  const Case cases[] = {
      {"b.jpg", "the copy changed since the comparison"},
      {"a.jpg", "the file it equals, " + t / "a.jpg" + ", changed since the comparison"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.edited);
    t.Put("a.jpg", "same bytes");
    t.Put("b.jpg", "same bytes");
    ReplacingHost host([&] { EditKeepingTheDate(t, c.edited, "SAME BYTES"); });
    host.folder = t.root();
    CheckEngine engine(P(), host);
    engine.ReferencePath = text::kUnsetMarker;
    engine.ResultPath = t / "Vellom.ssl";
    engine.RunCheck();
    EXPECT_TRUE(host.terminated);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0], std::make_pair(std::string(text::kDeleteFailed), t / "b.jpg"));
    EXPECT_EQ(engine.DeleteFailureReason, c.reason);
    EXPECT_EQ(engine.DeletedCount, 0);
    EXPECT_EQ(t.Read(c.edited), "SAME BYTES");
    EXPECT_TRUE(t.Exists("a.jpg") && t.Exists("b.jpg"));
  }
}

TEST(Win32Deletion, RemovalNeedsEveryPartOfTheStatusAsTaken) {
  struct Case {
    const char* what;
    std::function<void(FileStatus&)> change;
    Result<void> outcome;
  } cases[] = {
      {"as taken", [](FileStatus&) {}, Result<void>()},
      {"size", [](FileStatus& s) { s.size += 1; }, Error::Replaced()},
      {"modification time", [](FileStatus& s) { s.mtimeNs += 100; }, Error::Replaced()},
      {"change time", [](FileStatus& s) { s.ctimeNs += 100; }, Error::Replaced()},
      {"file index", [](FileStatus& s) { s.identity.inode += 1; }, Error::Replaced()},
      {"volume", [](FileStatus& s) { s.identity.device += 1; }, Error::Replaced()},
  };
  Win32Tree t;
  FolderHandle root = P().OpenRootFolder(t.root()).value_or(nullptr);
  ASSERT_TRUE(root);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    t.Put("copy.jpg", "bytes");
    auto status = P().StatAt(*root, "copy.jpg");
    ASSERT_TRUE(status);
    c.change(*status);
    EXPECT_EQ(P().RemoveFileAt(*root, "copy.jpg", *status), c.outcome);
    EXPECT_EQ(t.Exists("copy.jpg"), !c.outcome);
  }

  // Real changes since the status was taken.
  struct Edit {
    const char* what;
    std::function<void()> edit;
  } edits[] = {
      {"grown", [&] { t.Put("copy.jpg", "bytes and more"); }},
      {"replaced by a new file",
       [&] {
         t.Put("new.jpg", "bytes");
         ASSERT_TRUE(::MoveFileExW(t.Exact("new.jpg").c_str(), t.Exact("copy.jpg").c_str(),
                                   MOVEFILE_REPLACE_EXISTING));
       }},
      {"dated back",
       [&] {
         HANDLE h = ::CreateFileW(t.Exact("copy.jpg").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
         ASSERT_NE(h, INVALID_HANDLE_VALUE);
         FILETIME old{0x12345678, 0x01D00000};
         ASSERT_TRUE(::SetFileTime(h, nullptr, nullptr, &old));
         ::CloseHandle(h);
       }},
      {"edited with its date kept", [&] { EditKeepingTheDate(t, "copy.jpg", "BYTES"); }},
  };
  for (const Edit& e : edits) {
    SCOPED_TRACE(e.what);
    t.Put("copy.jpg", "bytes");
    auto status = P().StatAt(*root, "copy.jpg");
    ASSERT_TRUE(status);
    e.edit();
    EXPECT_EQ(P().RemoveFileAt(*root, "copy.jpg", *status), Result<void>(Error::Replaced()));
    EXPECT_TRUE(t.Exists("copy.jpg"));
  }

  // Gone, or a folder now: nothing to remove.
  t.Put("gone.jpg", "bytes");
  auto gone = P().StatAt(*root, "gone.jpg");
  ASSERT_TRUE(gone);
  ASSERT_TRUE(::DeleteFileW(t.Exact("gone.jpg").c_str()));
  EXPECT_EQ(P().RemoveFileAt(*root, "gone.jpg", *gone), Result<void>(Error::Replaced()));
  t.Folder("gone.jpg");
  EXPECT_EQ(P().RemoveFileAt(*root, "gone.jpg", *gone), Result<void>(Error::Replaced()));
  EXPECT_TRUE(t.Exists("gone.jpg"));
}

TEST(Win32Deletion, ReadOnlyCopyAndCopyOpenForWritingAreNotRemoved) {
  Win32Tree t;
  FolderHandle root = P().OpenRootFolder(t.root()).value_or(nullptr);
  ASSERT_TRUE(root);
  t.Put("readonly.jpg", "bytes");
  t.SetAttributes("readonly.jpg", FILE_ATTRIBUTE_READONLY);
  auto status = P().StatAt(*root, "readonly.jpg");
  ASSERT_TRUE(status);
  EXPECT_EQ(P().RemoveFileAt(*root, "readonly.jpg", *status),
            Result<void>(Error::System(ERROR_ACCESS_DENIED)));
  EXPECT_TRUE(t.Exists("readonly.jpg"));

  // Another program may still write to a file it holds open, even one that
  // lets others delete it: such a copy stays.
  t.Put("open.jpg", "bytes");
  status = P().StatAt(*root, "open.jpg");
  ASSERT_TRUE(status);
  HANDLE writer = ::CreateFileW(t.Exact("open.jpg").c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(P().RemoveFileAt(*root, "open.jpg", *status),
            Result<void>(Error::System(ERROR_SHARING_VIOLATION)));
  ::CloseHandle(writer);
  EXPECT_TRUE(t.Exists("open.jpg"));
  EXPECT_EQ(P().RemoveFileAt(*root, "open.jpg", *status), Result<void>());
  EXPECT_FALSE(t.Exists("open.jpg"));
}

TEST(Win32Names, NamesAPlainPathWouldChangeAreReachedAsListed) {
  // A trailing dot or space is dropped from a plain path, and a device name
  // in it names the device: by such paths "a.txt." would be "a.txt", the
  // only other copy, and "con.txt" the console.
  Win32Tree t;
  t.Folder("s");
  t.Put("s\\a.txt", "first pair");
  t.Put("s\\a.txt.", "first pair");
  t.Put("s\\b.txt ", "other pair");
  t.Put("s\\con.txt", "other pair");
  t.Put("s\\nul", "third pair");
  t.Put("s\\nul.txt", "third pair");
  Check check(t);
  check.engine.MaskMode = true;  // no masks: every file counts
  check.host.deleteOption = true;
  auto found = check.Run("s\\");
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"s\\a.txt", "s\\a.txt.", "s\\b.txt ", "s\\con.txt",
                                             "s\\nul", "s\\nul.txt"}));
  EXPECT_EQ(check.engine.DeletedCount, 3);
  // One of each pair is left, with its bytes.
  int left = 0;
  for (const char* name :
       {"s\\a.txt", "s\\a.txt.", "s\\b.txt ", "s\\con.txt", "s\\nul", "s\\nul.txt"}) {
    left += t.Exists(name);
  }
  EXPECT_EQ(left, 3);
  EXPECT_TRUE(t.Exists("s\\a.txt") || t.Exists("s\\a.txt."));
  EXPECT_TRUE(t.Exists("s\\b.txt ") || t.Exists("s\\con.txt"));
  EXPECT_TRUE(t.Exists("s\\nul") || t.Exists("s\\nul.txt"));
}

// The names in the tree's root folder, sorted.
std::vector<std::string> NamesIn(const Win32Tree& t) {
  std::vector<FolderEntry> entries;
  FolderHandle root = P().OpenRootFolder(t.root()).value_or(nullptr);
  if (root) (void)P().ListFolder(*root, entries);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Win32Result, NewContentIsWrittenBesideTheFileAndPutInPlaceByCommit) {
  Win32Tree t;
  // A new file: nothing at its place until the commit.
  std::unique_ptr<PendingWrite> pending =
      P().PrepareReplace(t / "new.ssl", "new list").value_or(nullptr);
  ASSERT_TRUE(pending);
  EXPECT_FALSE(t.Exists("new.ssl"));
  EXPECT_EQ(pending->Commit(), Result<void>());
  pending.reset();
  EXPECT_EQ(t.Read("new.ssl"), "new list");
  EXPECT_EQ(NamesIn(t), std::vector<std::string>{"new.ssl"});

  // An old file stays as it was until the commit; dropped, nothing is left.
  pending = P().PrepareReplace(t / "new.ssl", "newer list").value_or(nullptr);
  ASSERT_TRUE(pending);
  EXPECT_EQ(t.Read("new.ssl"), "new list");
  pending.reset();
  EXPECT_EQ(t.Read("new.ssl"), "new list");
  EXPECT_EQ(NamesIn(t), std::vector<std::string>{"new.ssl"});
  EXPECT_EQ(P().ReplaceFile(t / "new.ssl", "newest list"), Result<void>());
  EXPECT_EQ(t.Read("new.ssl"), "newest list");

  // Held open by another program that lets others write but not replace
  // it: the new content goes into the file itself.
  HANDLE reader =
      ::CreateFileW(t.Exact("new.ssl").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  EXPECT_EQ(P().ReplaceFile(t / "new.ssl", "list while read"), Result<void>());
  ::CloseHandle(reader);
  EXPECT_EQ(t.Read("new.ssl"), "list while read");
  EXPECT_EQ(NamesIn(t), std::vector<std::string>{"new.ssl"});

  // A device is written at once.
  pending = P().PrepareReplace("NUL", "into nothing").value_or(nullptr);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->Commit(), Result<void>());
}

TEST(Win32Result, DestinationsThatCannotBeCreatedFailBeforeTheCommit) {
  Win32Tree t;
  t.Put("readonly.ssl", "old");
  t.SetAttributes("readonly.ssl", FILE_ATTRIBUTE_READONLY);
  t.Put("hidden.ssl", "old");
  t.SetAttributes("hidden.ssl", FILE_ATTRIBUTE_HIDDEN);
  t.Put("held.ssl", "old");
  t.Folder("folder.ssl");
  HANDLE held = ::CreateFileW(t.Exact("held.ssl").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // Each with the system's reason.
  const std::pair<const char*, DWORD> cases[] = {
      {"readonly.ssl", ERROR_ACCESS_DENIED}, {"hidden.ssl", ERROR_ACCESS_DENIED},
      {"held.ssl", ERROR_SHARING_VIOLATION}, {"folder.ssl", ERROR_ACCESS_DENIED},
      {"missing\\r.ssl", ERROR_PATH_NOT_FOUND}};
  for (const auto& [name, code] : cases) {
    SCOPED_TRACE(name);
    auto prepared = P().PrepareReplace(t / name, "new");
    EXPECT_FALSE(prepared);
    if (!prepared) {
      EXPECT_EQ(prepared.error(), Error::CannotCreate(static_cast<int>(code)));
    }
    try {
      SaveListToFile(P(), t / name, {"new"});
      ADD_FAILURE() << "no error";
    } catch (const VelmError& e) {
      EXPECT_EQ(std::string(e.what()), text::Format(text::kCannotCreateFile, t / name));
      EXPECT_EQ(e.reason(), P().ErrorText(static_cast<int>(code)));
      EXPECT_FALSE(e.reason().empty());
    }
  }
  ::CloseHandle(held);
  for (const char* name : {"readonly.ssl", "hidden.ssl", "held.ssl"})
    EXPECT_EQ(t.Read(name), "old");
  EXPECT_EQ(NamesIn(t),
            (std::vector<std::string>{"folder.ssl", "held.ssl", "hidden.ssl", "readonly.ssl"}));
}

TEST(Win32Result, ReadOnlyResultFileEndsTheCheckBeforeAnyDeletion) {
  Win32Tree t;
  t.Folder("s");
  t.Put("s\\a.jpg", "same bytes");
  t.Put("s\\b.jpg", "same bytes");
  t.Put("Vellom.ssl", "the last record");
  t.SetAttributes("Vellom.ssl", FILE_ATTRIBUTE_READONLY);
  Check check(t);
  check.host.deleteOption = true;
  check.host.dialogFolder = t / "s\\";
  std::string message;
  try {
    check.engine.RunCheck();
  } catch (const VelmError& e) {
    message = e.what();
  }
  EXPECT_EQ(message, text::Format(text::kCannotCreateFile, t / "Vellom.ssl"));
  EXPECT_EQ(check.engine.DeletedCount, 0);
  EXPECT_TRUE(t.Exists("s\\b.jpg"));
  EXPECT_EQ(t.Read("Vellom.ssl"), "the last record");
}

// A process number that no running process has: a child's (this program,
// running no test), once it ended and its handles were closed (the
// system may keep the ended process a while); 0 when none was had.
DWORD GoneProcessId() {
  wchar_t self[MAX_PATH];
  if (::GetModuleFileNameW(nullptr, self, MAX_PATH) == 0) return 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::wstring command = L"\"" + std::wstring(self) + L"\" --gtest_filter=-*";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (!::CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                          nullptr, &startup, &child)) {
      return 0;
    }
    ::WaitForSingleObject(child.hProcess, INFINITE);
    ::CloseHandle(child.hThread);
    ::CloseHandle(child.hProcess);
    HANDLE again =
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, child.dwProcessId);
    if (again == nullptr && ::GetLastError() == ERROR_INVALID_PARAMETER) return child.dwProcessId;
    if (again == nullptr) continue;
    const bool ended = ::WaitForSingleObject(again, 0) == WAIT_OBJECT_0;
    ::CloseHandle(again);
    if (ended) return child.dwProcessId;  // else its number went to another already
  }
  return 0;
}

TEST(Win32Result, WhatAKilledCheckLeftBesideTheResultFileGoesWithTheNextCheck) {
  Win32Tree t;
  t.Folder("s");
  t.Folder("outside");
  t.Put("s\\a.jpg", "same bytes");
  t.Put("s\\b.jpg", "same bytes");
  t.Put("Vellom.ssl", "the last record");
  const DWORD goneId = GoneProcessId();
  ASSERT_NE(goneId, 0u);
  const std::string gone = std::to_string(goneId);
  const std::string self = std::to_string(::GetCurrentProcessId());
  // This process's new file, as PrepareReplace names it: kept while this
  // runs; the same name of a process that is gone is a leftover.
  std::unique_ptr<PendingWrite> pending =
      P().PrepareReplace(t / "Vellom.ssl", "prepared").value_or(nullptr);
  ASSERT_TRUE(pending);
  std::vector<std::string> prepared;
  for (const auto& n : NamesIn(t)) {
    if (n.starts_with("Vellom.ssl.velm-")) prepared.push_back(n);
  }
  ASSERT_EQ(prepared.size(), 1u);
  const std::string mine = prepared[0];
  ASSERT_TRUE(mine.starts_with("Vellom.ssl.velm-" + self + "-"));
  const std::string killed = "Vellom.ssl.velm-" + gone + mine.substr(16 + self.size());
  t.Put(killed, "prepared");
  const std::vector<std::string> leftovers = {
      killed,
      "Vellom.ssl.velm-" + gone + "-0",
      "vellom.SSL.velm-" + gone + "-16777215",  // the same name to the file system
  };
  const std::vector<std::string> others = {
      "Vellom.ssl.velm-" + gone,
      "Vellom.ssl.velm-" + gone + "-12.bak",
      "Vellom.ssl.velm-" + gone + "-012",
      "Vellom.ssl.velm-" + gone + "-16777216",
      "Vellom.ssl.velm-0" + gone + "-12",
      "Vellom.ssl.velm-0-12",
      "Vellom.ssl.velm-4294967296-12",
      "Vellom.ssl-velm-" + gone + "-12",
      "xVellom.ssl.velm-" + gone + "-12",
      "Other.ssl.velm-" + gone + "-12",
      "Vellom.ssl.velm-" + self + "-12",
  };
  for (const auto& n : leftovers) {
    if (n != killed) t.Put(n, "left");
  }
  for (const auto& n : others) t.Put(n, "other");
  t.Folder("Vellom.ssl.velm-" + gone + "-13");
  t.Put("outside\\Vellom.ssl.velm-" + gone + "-12", "elsewhere");

  Check check(t);
  check.host.deleteOption = true;
  check.host.dialogFolder = t / "s\\";
  check.engine.RunCheck();
  EXPECT_EQ(check.engine.DeletedCount, 1);
  for (const auto& n : leftovers) EXPECT_FALSE(t.Exists(n)) << n;
  for (const auto& n : others) EXPECT_EQ(t.Read(n), "other") << n;
  EXPECT_EQ(t.Read(mine), "prepared") << "this process's own";
  EXPECT_TRUE(t.Exists("Vellom.ssl.velm-" + gone + "-13"));
  EXPECT_TRUE(t.Exists("outside\\Vellom.ssl.velm-" + gone + "-12"));
  pending.reset();
  EXPECT_FALSE(t.Exists(mine));
}

TEST(Win32Files, SmallFilesAreReadWithALimit) {
  Win32Tree t;
  t.Put("mask.txt", "12345");
  t.Put("empty.txt", "");
  t.Put("held.txt", "x");
  t.Folder("folder");
  struct Case {
    std::string path;
    std::size_t limit;
    std::optional<ErrorKind> failure;  // nothing: read
    std::string bytes;
  } cases[] = {
      {t / "mask.txt", 5, std::nullopt, "12345"},
      {t / "mask.txt", 4, ErrorKind::kTooLarge, ""},
      {t / "empty.txt", 0, std::nullopt, ""},
      {t / "missing.txt", 10, ErrorKind::kMissing, ""},
      {t / "missing\\mask.txt", 10, ErrorKind::kMissing, ""},
      {t / "folder", 10, ErrorKind::kFolder, ""},
      {t / "folder\\", 10, ErrorKind::kFolder, ""},
      {"NUL", 10, ErrorKind::kNotAFile, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Result<std::string> read = P().ReadSmallFile(c.path, c.limit);
    EXPECT_EQ(read ? std::nullopt : std::optional<ErrorKind>(read.error().kind), c.failure);
    if (read) {
      EXPECT_EQ(*read, c.bytes);
    }
  }
  HANDLE held = ::CreateFileW(t.Exact("held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  Result<std::string> read = P().ReadSmallFile(t / "held.txt", 10);
  ::CloseHandle(held);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), Error::System(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(P().ErrorText(read.error().code).find_first_of("\r\n"), std::string::npos);
}

TEST(Win32Files, ErrorTextsAreTheSystemsOnOneLine) {
  wchar_t* message = nullptr;
  ASSERT_NE(::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, ERROR_ACCESS_DENIED, 0, reinterpret_cast<LPWSTR>(&message), 0,
                             nullptr),
            0u);
  const std::string system = win32::Narrow(message);
  ::LocalFree(message);
  const std::string text = P().ErrorText(ERROR_ACCESS_DENIED);
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(system.rfind(text, 0), 0u) << system;
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(P().Reason(Error::Replaced()), "replaced since it was listed");
  EXPECT_EQ(P().Reason(Error::System(ERROR_ACCESS_DENIED)), text);
  EXPECT_EQ(P().ErrorText(0x2FFFFFFF), "system error 805306367");
}

}  // namespace
}  // namespace velm::testing
