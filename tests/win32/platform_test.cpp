// The Win32 platform on real files: the attribute rules of the walk, file
// identity, letter case, opening without sharing, deletion after the
// re-check, and names that the ANSI code page cannot hold.
//
// Held folders, folders replaced between their listing and their opening,
// removal only of the file that was compared, exact names, the result file
// written beside its place and small files read with a limit:
// platform_folders_test.cpp.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <utility>

#include "engine/check_engine.h"
#include "engine/error.h"
#include "engine/messages.h"
#include "platform/text_win32.h"
#include "settings/mask_list.h"
#include "tests/fakes.h"
#include "tests/win32/win32_check.h"
#include "tests/win32/win32_tree.h"

namespace velm::testing {
namespace {

TEST(Win32Walk, AttributeWordDecidesWhichFoldersAreEnteredAndWhichFilesCount) {
  Win32Tree t;
  t.Folder("s");
  struct FolderCase {
    const char* name;
    DWORD attributes;
    bool entered;
  } folders[] = {
      {"plain", FILE_ATTRIBUTE_DIRECTORY, true},
      {"readonly", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY, false},
      {"hidden", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN, false},
      {"hiddensystem", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM,
       false},
      {"archive", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE, false},
      {"notindexed", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED, false},
  };
  struct FileCase {
    const char* name;
    DWORD attributes;
    bool candidate;
  } files[] = {
      {"normal.jpg", FILE_ATTRIBUTE_NORMAL, true},
      {"readonly.jpg", FILE_ATTRIBUTE_READONLY, true},
      {"archive.jpg", FILE_ATTRIBUTE_ARCHIVE, true},
      {"hidden.jpg", FILE_ATTRIBUTE_HIDDEN, false},
      {"system.jpg", FILE_ATTRIBUTE_SYSTEM, false},
      {"hiddenreadonly.jpg", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY, false},
  };
  std::vector<std::string> expected;
  for (const auto& f : folders) {
    t.Folder(std::string("s\\") + f.name);
    t.Put(std::string("s\\") + f.name + "\\in.jpg", "x");
  }
  for (const auto& f : files) {
    t.Put(std::string("s\\") + f.name, "x");
    if (f.candidate) expected.push_back(std::string("s\\") + f.name);
  }
  for (const auto& f : folders) {
    const std::string folder = std::string("s\\") + f.name;
    t.SetAttributes(folder, f.attributes);
    bool entered = f.entered;
    if (DWORD word = t.Attributes(folder); word != f.attributes) {
      // Wine keeps only the hidden and system bits of folders: for the others
      // the rule applies to the word it reports.
      std::printf("note: %s reports 0x%lx, not 0x%lx\n", f.name, word, f.attributes);
      entered = word == FILE_ATTRIBUTE_DIRECTORY;
    }
    if (entered) expected.push_back(folder + "\\in.jpg");
  }
  for (const auto& f : files) {
    t.SetAttributes(std::string("s\\") + f.name, f.attributes);
    const DWORD kept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    ASSERT_EQ(t.Attributes(std::string("s\\") + f.name) & kept, f.attributes & kept) << f.name;
  }

  Check check(t);
  check.host.dialogFolder = t / "s\\";
  check.engine.SearchTarget = t / "s\\x";
  check.engine.ScanSearchTree();
  auto found = check.SearchPaths();
  std::sort(found.begin(), found.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
}

// The status of name in the folder at path (relative to the tree).
Result<FileStatus> StatIn(const Win32Tree& t, const std::string& folder, const std::string& name) {
  Result<FolderHandle> h = SystemPlatform().OpenRootFolder(t / folder);
  if (!h) return h.error();
  return SystemPlatform().StatAt(**h, name);
}

std::int64_t NsOfTicks(LONGLONG ticks) {
  return (ticks - 116444736000000000) * 100;
}

TEST(Win32Platform, StatusIsTheVolumeSerialFileIndexSizeAndBothTimes) {
  Win32Tree t;
  t.Put("a.jpg", "same");
  t.Put("copy.jpg", "same");
  ASSERT_TRUE(::CreateHardLinkW(win32::Wide(t / "link.jpg").c_str(),
                                win32::Wide(t / "a.jpg").c_str(), nullptr));
  auto a = StatIn(t, "", "a.jpg");
  auto link = StatIn(t, "", "link.jpg");
  auto copy = StatIn(t, "", "copy.jpg");
  ASSERT_TRUE(a && link && copy);
  EXPECT_EQ(a->identity, link->identity);
  EXPECT_NE(a->identity, copy->identity);
  EXPECT_EQ(a->size, 4u);
  EXPECT_EQ(a->links, 2u);
  EXPECT_EQ(copy->links, 1u);

  HANDLE h = ::CreateFileW(win32::Wide(t / "a.jpg").c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  BY_HANDLE_FILE_INFORMATION info;
  ASSERT_TRUE(::GetFileInformationByHandle(h, &info));
  FILE_BASIC_INFO basic;
  ASSERT_TRUE(::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic));
  ::CloseHandle(h);
  EXPECT_EQ(a->identity.device, info.dwVolumeSerialNumber);
  EXPECT_EQ(a->identity.inode, (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow);
  EXPECT_EQ(a->links, info.nNumberOfLinks);
  EXPECT_EQ(a->mtimeNs, NsOfTicks(basic.LastWriteTime.QuadPart));
  EXPECT_EQ(a->ctimeNs, NsOfTicks(basic.ChangeTime.QuadPart));
  EXPECT_GT(a->ctimeNs, 0);

  // The same status by path, from the open file, and in a folder below.
  EXPECT_EQ(SystemPlatform().StatPath(t / "a.jpg"), a);
  FolderHandle root = SystemPlatform().OpenRootFolder(t.root()).value_or(nullptr);
  ASSERT_TRUE(root);
  auto reader = SystemPlatform().OpenFileAt(*root, "a.jpg").value_or(nullptr);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->Status(), a);
  reader.reset();
  t.Folder("sub");
  t.Folder("sub\\deep");
  t.Put("sub\\deep\\b.jpg", "other");
  FolderHandle sub = SystemPlatform().OpenSubfolder(*root, "sub").value_or(nullptr);
  FolderHandle deep = sub ? SystemPlatform().OpenSubfolder(*sub, "deep").value_or(nullptr) : nullptr;
  ASSERT_TRUE(deep);
  auto b = SystemPlatform().StatAt(*deep, "b.jpg");
  ASSERT_TRUE(b);
  EXPECT_EQ(SystemPlatform().StatPath(t / "sub\\deep\\b.jpg"), b);
  reader = SystemPlatform().OpenFileAt(*deep, "b.jpg").value_or(nullptr);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->Status(), b);
  reader.reset();
  sub.reset();
  deep.reset();

  // A folder is no file; nor is a name that is not there.
  EXPECT_FALSE(SystemPlatform().StatAt(*root, "sub"));
  EXPECT_FALSE(SystemPlatform().StatPath(t / "sub"));
  EXPECT_FALSE(SystemPlatform().StatPath(t.root()));
  EXPECT_FALSE(SystemPlatform().StatAt(*root, "missing.jpg"));
  EXPECT_FALSE(SystemPlatform().StatPath(t / "missing.jpg"));
  auto folderOpened = SystemPlatform().OpenFileAt(*root, "sub");
  ASSERT_FALSE(folderOpened);
  EXPECT_EQ(folderOpened.error().kind, ErrorKind::kSystem);
  EXPECT_NE(folderOpened.error().code, 0);
}

// The listing tells each file's status as an open of it would, but for the
// link count: so the walk opens no file for it.
TEST(Win32Walk, ListingTellsEachFilesStatusAsItsOpenWould) {
  Win32Tree t;
  t.Put("a.jpg", "four");
  t.Put("empty.jpg", "");
  t.Put("large.jpg", std::string(70000, 'x'));
  t.Put("hidden.jpg", "h");
  t.SetAttributes("hidden.jpg", FILE_ATTRIBUTE_HIDDEN);
  t.Put("read-only.txt", "r");
  t.SetAttributes("read-only.txt", FILE_ATTRIBUTE_READONLY);
  t.HardLink("a.jpg", "link.jpg");
  t.Folder("sub");
  t.Put("sub\\b.jpg", "below");
  {
    // Times of its own, to the 100 ns, a year back.
    HANDLE h = ::CreateFileW(t.Exact("large.jpg").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER back{{now.dwLowDateTime, now.dwHighDateTime}};
    back.QuadPart -= 365ull * 24 * 3600 * 10000000 + 1234567;
    const FILETIME written{back.LowPart, back.HighPart};
    ASSERT_TRUE(::SetFileTime(h, nullptr, nullptr, &written));
    ::CloseHandle(h);
  }
  FolderHandle root = SystemPlatform().OpenRootFolder(t.root()).value_or(nullptr);
  ASSERT_TRUE(root);
  FolderHandle sub = SystemPlatform().OpenSubfolder(*root, "sub").value_or(nullptr);
  ASSERT_TRUE(sub);
  const std::pair<const FolderHandle*, std::string> folders[] = {{&root, ""}, {&sub, "sub\\"}};
  std::vector<std::string> files;
  for (const auto& [folder, path] : folders) {
    std::vector<FolderEntry> entries;
    ASSERT_TRUE(SystemPlatform().ListFolder(**folder, entries));
    for (const FolderEntry& e : entries) {
      SCOPED_TRACE(path + e.name);
      if (e.kind != EntryKind::kFile) {
        EXPECT_FALSE(e.status);
        continue;
      }
      files.push_back(path + e.name);
      ASSERT_TRUE(e.status);
      EXPECT_EQ(e.status->links, kUnknownLinks);
      // As the file's own open gives it, within its folder and by its path
      // (whose volume is the file's own).
      auto opened = SystemPlatform().StatAt(**folder, e.name);
      ASSERT_TRUE(opened);
      FileStatus listed = *e.status;
      listed.links = opened->links;
      EXPECT_EQ(listed, *opened);
      EXPECT_EQ(SystemPlatform().StatPath(t / (path + e.name)), listed);
      auto reader = SystemPlatform().OpenFileAt(**folder, e.name);
      if (e.name != "read-only.txt") {
        ASSERT_TRUE(reader);
        EXPECT_EQ((*reader)->Status(), listed);
      }
    }
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"a.jpg", "empty.jpg", "hidden.jpg", "large.jpg",
                                             "link.jpg", "read-only.txt", "sub\\b.jpg"}));
}

// Runs a change once, right after the listing of a folder that holds name.
class ChangeAfterListing final : public PlatformWrapper {
 public:
  ChangeAfterListing(std::string name, std::function<void()> change)
      : PlatformWrapper(SystemPlatform()), name_(std::move(name)), change_(std::move(change)) {}
  Result<void> ListFolder(const OpenFolder& folder, std::vector<FolderEntry>& entries) override {
    Result<void> listed = target().ListFolder(folder, entries);
    std::function<void()> change;
    {
      std::lock_guard lock(mutex_);
      if (std::any_of(entries.begin(), entries.end(),
                      [&](const FolderEntry& e) { return e.name == name_; })) {
        change = std::exchange(change_, nullptr);
      }
    }
    if (change) change();
    return listed;
  }

 private:
  std::mutex mutex_;
  std::string name_;
  std::function<void()> change_;
};

// A copy changed after the walk took its status from the listing, before
// it is read: a new file in its place is no copy (its open is not the file
// listed); the same file changed is caught by the check before the removal.
TEST(Win32Deletion, CopyChangedBetweenItsListingAndItsReadIsKept) {
  struct Change {
    const char* name;
    std::function<void(Win32Tree&)> make;
    bool compared;  // the file is still the one listed when read
  };
  const Change changes[] = {
      {"replaced by a new file of the same bytes",
       [](Win32Tree& t) {
         // Made before the old one goes: another file, whatever numbers the
         // file system gives out again.
         t.Put("s\\b.new", "same bytes");
         ASSERT_TRUE(::MoveFileExW(t.Exact("s\\b.new").c_str(), t.Exact("s\\b.jpg").c_str(),
                                   MOVEFILE_REPLACE_EXISTING));
       },
       false},
      {"rewritten with the same bytes, written later",
       [](Win32Tree& t) { t.RewriteLater("s\\b.jpg", "same bytes"); },
       true},
      {"given a new name outside the tree",
       [](Win32Tree& t) { t.HardLink("s\\b.jpg", "elsewhere.jpg"); }, true},
  };
  for (const Change& c : changes) {
    for (unsigned threads : {0u, 2u}) {
      SCOPED_TRACE(::testing::Message() << c.name << ", threads " << threads);
      Win32Tree t;
      t.Folder("s");
      t.Put("s\\a.jpg", "same bytes");
      t.Put("s\\b.jpg", "same bytes");
      ClockPastTheChangeOf(t, "s\\b.jpg");
      ChangeAfterListing platform("b.jpg", [&] { c.make(t); });
      Check check(t, platform);
      check.host.deleteOption = true;
      check.engine.Threads = threads;
      const std::vector<std::string> listed = check.Run("s\\");
      EXPECT_EQ(t.Read("s\\a.jpg"), "same bytes");
      EXPECT_EQ(t.Read("s\\b.jpg"), "same bytes");
      EXPECT_EQ(check.engine.DeletedCount, 0);
      if (c.compared) {
        EXPECT_TRUE(check.host.terminated);
        EXPECT_EQ(check.host.messages, (std::vector<std::pair<std::string, std::string>>{
                                           {std::string(text::kDeleteFailed), t / "s\\b.jpg"}}));
        EXPECT_EQ(check.engine.DeleteFailureReason, "the copy changed since the comparison");
      } else {
        EXPECT_FALSE(check.host.terminated);
        EXPECT_EQ(listed, std::vector<std::string>{});
      }
    }
  }
}

TEST(Win32Platform, LetterCaseOnlyNamesAreOneFile) {
  Win32Tree t;
  t.Folder("Pics");
  t.Put("Pics\\Beach.jpg", "sand");
  auto exact = SystemPlatform().StatPath(t / "Pics\\Beach.jpg");
  auto other = SystemPlatform().StatPath(t / "PICS\\BEACH.JPG");
  ASSERT_TRUE(exact && other);
  EXPECT_EQ(exact->identity, other->identity);
  FolderHandle root = SystemPlatform().OpenRootFolder(t.root()).value_or(nullptr);
  ASSERT_TRUE(root);
  FolderHandle pics = SystemPlatform().OpenSubfolder(*root, "PICS").value_or(nullptr);
  ASSERT_TRUE(pics);
  EXPECT_EQ(SystemPlatform().StatAt(*pics, "beach.JPG"), exact);

  // The same folder as the reference folder, in other letter case: nothing
  // is a copy of itself.
  Check check(t);
  check.engine.ReferencePath = t / "PICS\\";
  EXPECT_EQ(check.Run("Pics\\"), std::vector<std::string>{});
}

TEST(Win32Platform, ReadsAtAnOffsetStopAtTheEndOfTheFile) {
  Win32Tree t;
  t.Put("a.jpg", "0123456789");
  FolderHandle root = SystemPlatform().OpenRootFolder(t.root()).value_or(nullptr);
  ASSERT_TRUE(root);
  auto reader = SystemPlatform().OpenFileAt(*root, "a.jpg").value_or(nullptr);
  ASSERT_TRUE(reader);
  struct Case {
    std::uint64_t offset;
    std::size_t room;
    std::string read;
  };
  for (const Case& c : {Case{0, 10, "0123456789"}, Case{3, 4, "3456"}, Case{6, 64, "6789"},
                        Case{10, 8, ""}, Case{25, 8, ""}}) {
    std::string buffer(c.room, '\0');
    auto n = reader->ReadAt(c.offset, std::as_writable_bytes(std::span(buffer)));
    ASSERT_TRUE(n) << c.offset;
    EXPECT_EQ(buffer.substr(0, *n), c.read) << c.offset;
  }
}

TEST(Win32Platform, FilesAreReadWithoutSharing) {
  Win32Tree t;
  t.Put("a.jpg", "bytes");
  const std::wstring path = win32::Wide(t / "a.jpg");
  FolderHandle root = SystemPlatform().OpenRootFolder(t.root()).value_or(nullptr);
  ASSERT_TRUE(root);
  {
    auto reader = SystemPlatform().OpenFileAt(*root, "a.jpg").value_or(nullptr);
    ASSERT_TRUE(reader);
    HANDLE other = ::CreateFileW(path.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(other, INVALID_HANDLE_VALUE);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (other != INVALID_HANDLE_VALUE) ::CloseHandle(other);
    // Its status can still be had (attributes only), as the walk asks it.
    EXPECT_TRUE(SystemPlatform().StatAt(*root, "a.jpg"));
  }
  // Held open by another program: no reader, and the check names the file.
  HANDLE held = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto heldOpened = SystemPlatform().OpenFileAt(*root, "a.jpg");
  ASSERT_FALSE(heldOpened);
  EXPECT_EQ(heldOpened.error(), Error::System(ERROR_SHARING_VIOLATION));
  root.reset();
  t.Put("b.jpg", "bytes");
  Check check(t);
  std::string message;
  check.host.dialogFolder = t.root();
  try {
    check.engine.RunCheck();
  } catch (const VelmError& e) {
    message = e.what();
  }
  ::CloseHandle(held);
  EXPECT_EQ(message, text::Format(text::kCannotOpenFile, t / "a.jpg"));
}

TEST(Win32Deletion, CopiesAreDeletedAfterTheRecheck) {
  Win32Tree t;
  t.Folder("s");
  t.Put("s\\a.jpg", "same bytes");
  t.Put("s\\b.jpg", "same bytes");
  t.Put("s\\c.jpg", "same bytes");
  Check check(t);
  check.host.deleteOption = true;
  EXPECT_EQ(check.Run("s\\"), (std::vector<std::string>{"s\\a.jpg", "s\\b.jpg", "s\\c.jpg"}));
  EXPECT_EQ(check.engine.DeletedCount, 2);
  EXPECT_TRUE(t.Exists("s\\a.jpg"));
  EXPECT_FALSE(t.Exists("s\\b.jpg"));
  EXPECT_FALSE(t.Exists("s\\c.jpg"));
}

TEST(Win32Deletion, ReadOnlyCopyIsRefusedAndEndsTheProgram) {
  Win32Tree t;
  t.Put("a.jpg", "same bytes");
  t.Put("b.jpg", "same bytes");
  t.SetAttributes("b.jpg", FILE_ATTRIBUTE_READONLY);
  Check check(t);
  check.host.deleteOption = true;
  check.host.dialogFolder = t.root();
  check.engine.RunCheck();
  EXPECT_TRUE(check.host.terminated);
  ASSERT_EQ(check.host.messages.size(), 1u);
  EXPECT_EQ(check.host.messages[0], std::make_pair(std::string(text::kDeleteFailed), t / "b.jpg"));
  EXPECT_TRUE(t.Exists("b.jpg"));
  EXPECT_FALSE(t.Exists("Vellom.ssl"));
}

TEST(Win32Deletion, CopyReplacedSinceTheComparisonIsKept) {
  Win32Tree t;
  t.Put("a.jpg", "same bytes");
  t.Put("b.jpg", "same bytes");
  ReplacingHost host([&] {
    ::DeleteFileW(win32::Wide(t / "b.jpg").c_str());
    t.Put("b.jpg", "other byte");  // a new file: another file index
  });
  host.folder = t.root();
  CheckEngine engine(SystemPlatform(), host);
  engine.ReferencePath = text::kUnsetMarker;
  engine.ResultPath = t / "Vellom.ssl";
  engine.RunCheck();
  EXPECT_TRUE(host.terminated);
  ASSERT_EQ(host.messages.size(), 1u);
  EXPECT_EQ(host.messages[0].second, t / "b.jpg");
  EXPECT_EQ(t.Read("b.jpg"), "other byte");
  EXPECT_EQ(engine.DeletedCount, 0);
}

TEST(Win32Names, NamesTheCodePageCannotHoldAreWalkedComparedAndDeleted) {
  Win32Tree t;
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600
  t.Folder("s");
  t.Folder("s\\" + emoji);
  t.Put("s\\" + emoji + "\\1.jpg", "same bytes");
  t.Put("s\\" + emoji + "\\2.jpg", "same bytes");
  t.Put("s\\写真1.jpg", "other size");
  t.Put("s\\写真2.jpg", "other size");
  Check check(t);
  check.host.deleteOption = true;
  check.Run("s\\");
  EXPECT_EQ(check.engine.DeletedCount, 2);
  EXPECT_TRUE(t.Exists("s\\" + emoji + "\\1.jpg"));
  EXPECT_FALSE(t.Exists("s\\" + emoji + "\\2.jpg"));
  EXPECT_TRUE(t.Exists("s\\写真1.jpg"));
  EXPECT_FALSE(t.Exists("s\\写真2.jpg"));

  // The result file holds ANSI texts: what the code page cannot hold is "?".
  auto lines = SplitListText(t.Read("Vellom.ssl"));
  ASSERT_EQ(lines.size(), 4u);
  std::vector<std::string> expected;
  for (const char* rel : {"s\\写真1.jpg", "s\\写真2.jpg"})
    expected.push_back(win32::AnsiOfText(t / rel));
  for (const char* name : {"1.jpg", "2.jpg"}) {
    expected.push_back(win32::AnsiOfText(t / ("s\\" + emoji + "\\" + name)));
  }
  std::vector<std::string> got(lines.begin(), lines.end());
  std::sort(got.begin(), got.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);
  for (const auto& line : lines) EXPECT_EQ(line.find("\xF0"), std::string::npos) << line;
  // The emoji's two UTF-16 units are "??".
  EXPECT_NE(std::find(lines.begin(), lines.end(), win32::AnsiOfText(t.root()) + "s\\??\\1.jpg"),
            lines.end());
  if (AnsiIsShiftJis()) {
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        win32::AnsiOfText(t.root()) + "s\\\x8E\xCA\x90\x5E"
                                                      "1.jpg"),
              lines.end());
  }
}

TEST(Win32Names, MaskFileIsReadInTheAnsiCodePage) {
  if (!AnsiIsShiftJis()) GTEST_SKIP() << "ANSI code page " << ::GetACP() << ", not 932";
  Win32Tree t;
  t.Folder("s");
  t.Put("Mask.txt", "*.TXT\r\n\x83\x65\x83\x4C\x83\x58\x83\x67\r\n");  // テキスト
  t.Put("s\\a.txt", "12");
  t.Put("s\\b.txt", "12");
  t.Put("s\\x.テスト", "34");  // ends in the same three bytes as テキスト
  t.Put("s\\y.テスト", "34");
  t.Put("s\\c.doc", "56");
  t.Put("s\\d.doc", "56");
  Check check(t);
  check.engine.MaskMode = true;
  check.engine.MaskList = LoadMaskFile(SystemPlatform(), t / "Mask.txt");
  EXPECT_EQ(check.Run("s\\"), (std::vector<std::string>{"s\\c.doc", "s\\d.doc"}));
}

}  // namespace
}  // namespace velm::testing

namespace velm::testing {
namespace {

TEST(Win32Names, NamesTheLocaleComparisonWeighsAlikeAreTwoFiles) {
  // The locale comparison gives a soft hyphen no weight; the file with it
  // must not be dropped from the search as equal to the other.
  Win32Tree t;
  t.Put("ab.jpg", "same bytes");
  t.Put("a\u00ADb.jpg", "same bytes");
  Check check(t);
  EXPECT_EQ(check.Run("").size(), 2u);
  EXPECT_EQ(check.engine.DeleteList.Count(), 1u);
}

}  // namespace
}  // namespace velm::testing
