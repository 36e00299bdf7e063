// The POSIX platform's failures, each of the kind its callers act on: a
// name that is gone or no regular file (kMissing) is told apart from one the
// system refuses (kSystem, with the system's code), and a file that is no
// longer the one checked (kReplaced) from both.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "platform/platform.h"
#include "tests/temp_tree.h"

namespace velm::testing {
namespace {

Platform& P() {
  return SystemPlatform();
}

// One name of each kind the tests need. Both links have relative targets, which the system
// resolves from the folder holding the link; "nowhere" is never made.
struct Tree {
  Tree() {
    t.File("file", "12345");
    t.Folder("folder");
    t.Link("file", "link");
    t.Link("nowhere", "dangling");
    t.Fifo("fifo");
    // A root that cannot be opened becomes null here instead of failing, so a test that
    // dereferences it asserts it first.
    root = P().OpenRootFolder(t.root()).value_or(nullptr);
  }
  // Declared before root, so it is destroyed after it: the folder handle is gone before the tree
  // is.
  TempTree t;
  FolderHandle root;
};

TEST(PlatformErrors, StatusOfWhatIsNoRegularFileIsMissingAndOfAFileItsStatus) {
  Tree tree;
  ASSERT_TRUE(tree.root);
  // StatAt does not follow a link in the last place, so "link" counts as missing although it leads
  // to a regular file. "file/inside" treats a regular file as a folder and must give the same
  // kind.
  for (const char* name : {"gone", "folder", "link", "fifo", "file/inside"}) {
    SCOPED_TRACE(name);
    Result<FileStatus> at = P().StatAt(*tree.root, name);
    ASSERT_FALSE(at);
    EXPECT_EQ(at.error().kind, ErrorKind::kMissing);
  }
  // StatPath follows links, so "link" is left out here and "dangling", whose target does not
  // exist, takes its place.
  for (const char* name : {"gone", "folder", "fifo", "dangling"}) {
    SCOPED_TRACE(name);
    Result<FileStatus> byPath = P().StatPath(tree.t.Path(name));
    ASSERT_FALSE(byPath);
    EXPECT_EQ(byPath.error().kind, ErrorKind::kMissing);
  }
  Result<FileStatus> at = P().StatAt(*tree.root, "file");
  ASSERT_TRUE(at);
  EXPECT_EQ(at->size, 5u);
  EXPECT_EQ(P().StatPath(tree.t.Path("link")), at) << "a path's link is followed";
}

TEST(PlatformErrors, OpensThatFailSayWhy) {
  Tree tree;
  ASSERT_TRUE(tree.root);
  const struct {
    const char* name;
    // An empty Error means that this open is not tried for the name, not that it is expected to
    // succeed. Neither open follows "link": it gives ELOOP as a file and ENOTDIR as a folder. A
    // folder found where a file was expected is kReplaced, without a system code.
    Error file, folder;  // of OpenFileAt, of OpenSubfolder
  } cases[] = {
      {"gone", Error::System(ENOENT), Error::System(ENOENT)},
      {"link", Error::System(ELOOP), Error::System(ENOTDIR)},
      {"folder", Error::Replaced(), Error{}},
      {"file", Error{}, Error::System(ENOTDIR)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.file != Error{}) {
      auto file = P().OpenFileAt(*tree.root, c.name);
      ASSERT_FALSE(file);
      EXPECT_EQ(file.error(), c.file);
    }
    if (c.folder != Error{}) {
      auto folder = P().OpenSubfolder(*tree.root, c.name);
      ASSERT_FALSE(folder);
      EXPECT_EQ(folder.error(), c.folder);
    }
  }
  auto root = P().OpenRootFolder(tree.t.Path("file"));
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error(), Error::System(ENOTDIR));
  // A replaced file has a fixed text of its own, while a system error takes the system's text for
  // its code.
  EXPECT_EQ(P().Reason(Error::Replaced()), "replaced since it was listed");
  EXPECT_EQ(P().Reason(Error::System(ENOENT)), P().ErrorText(ENOENT));
}

TEST(PlatformErrors, ARemovalOfANameNoLongerTheFileCheckedIsReplacedAndRemovesNothing) {
  Tree tree;
  ASSERT_TRUE(tree.root);
  Result<FileStatus> listed = P().StatAt(*tree.root, "file");
  ASSERT_TRUE(listed);
  // Only the expected status is altered, from 5 bytes to 6; the file on disk stays as it was. That
  // difference alone must stop the removal.
  FileStatus other = *listed;
  other.size += 1;
  EXPECT_EQ(P().RemoveFileAt(*tree.root, "file", other), Result<void>(Error::Replaced()));
  EXPECT_EQ(P().RemoveFileAt(*tree.root, "folder", *listed), Result<void>(Error::Replaced()));
  // A name that is gone is reported as replaced here too, not as missing as StatAt would have it.
  EXPECT_EQ(P().RemoveFileAt(*tree.root, "gone", *listed), Result<void>(Error::Replaced()));
  EXPECT_TRUE(tree.t.Exists("file"));
  EXPECT_TRUE(tree.t.Exists("folder"));
  // The unaltered status comes last, since it does remove the file. Its success shows that the
  // first refusal came from the status and not from the name or the folder.
  EXPECT_EQ(P().RemoveFileAt(*tree.root, "file", *listed), Result<void>());
  EXPECT_FALSE(tree.t.Exists("file"));
}

TEST(PlatformErrors, SmallFilesAreReadWholeOrToldWhyNot) {
  Tree tree;
  // The limit is inclusive: 5 bytes pass with a limit of 5 and are too large with 4. "gone" and
  // "dangling" both carry ENOENT but differ in kind, so a caller can tell an absent file from a
  // link that is there and cannot be read.
  const struct {
    const char* name;
    std::size_t limit;
    Result<std::string> read;
  } cases[] = {
      {"file", 5, std::string("12345")},
      {"link", 5, std::string("12345")},
      {"file", 4, Error::TooLarge()},
      {"gone", 5, Error::Missing(ENOENT)},
      {"dangling", 5, Error::System(ENOENT)},  // there, but it cannot be read
      {"folder", 5, Error::Folder()},
      {"fifo", 5, Error::NotAFile()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(P().ReadSmallFile(tree.t.Path(c.name), c.limit), c.read);
  }
}

TEST(PlatformErrors, AWholeFileWriteThatCannotStartLeavesNothing) {
  Tree tree;
  // The code tells what is in the way: the target is itself a folder, its parent folder does not
  // exist, or its parent is a regular file.
  const struct {
    std::string path;
    Error error;
  } cases[] = {
      {tree.t.Path("folder"), Error::CannotCreate(EISDIR)},
      {tree.t.Path("gone/new.ssl"), Error::CannotCreate(ENOENT)},
      {tree.t.Path("file/new.ssl"), Error::CannotCreate(ENOTDIR)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto pending = P().PrepareReplace(c.path, "new");
    // The failure must already show when the write is prepared, and ReplaceFile must pass on the
    // same error.
    ASSERT_FALSE(pending);
    EXPECT_EQ(pending.error(), c.error);
    EXPECT_EQ(P().ReplaceFile(c.path, "new"), Result<void>(c.error));
  }
  // The absent parent folder is not created on the way.
  EXPECT_FALSE(tree.t.Exists("gone"));
  // The same call on an existing regular file replaces the whole content: "12345" becomes "new",
  // with nothing left of the longer text.
  EXPECT_EQ(P().ReplaceFile(tree.t.Path("file"), "new"), Result<void>());
  EXPECT_EQ(tree.t.Read(tree.t.Path("file")), "new");
}

}  // namespace
}  // namespace velm::testing
