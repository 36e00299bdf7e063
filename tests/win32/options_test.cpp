// velm's folders on Windows: made absolute against the current folder; and
// how a name shows on the console.
#include "cli/options.h"

#include <gtest/gtest.h>

#include "cli/escape.h"

namespace velm::testing {
namespace {

// The current folder is passed in as text, so the cases need neither these drives and shares nor
// the process's own folder.
TEST(Win32Options, FoldersAreMadeAbsoluteDrivePathsOrShares) {
  struct Case {
    const char* path;
    const char* cwd;
    // Ends in one backslash in every case, given or not. "..\Pics\.\2024\" in C:\Users\ann drops
    // "ann" and the ".", giving C:\Users\Pics\2024\; a ".." too many stops at the root, C:\.
    const char* folder;
  } cases[] = {
      {"Pics", "C:\\Users\\ann", "C:\\Users\\ann\\Pics\\"},
      {"..\\Pics\\.\\2024\\", "C:\\Users\\ann", "C:\\Users\\Pics\\2024\\"},
      {"D:\\Pics", "C:\\Users\\ann", "D:\\Pics\\"},
      {"d:/Pics//x/", "C:\\", "d:\\Pics\\x\\"},
      {"\\Pics", "C:\\Users\\ann", "C:\\Pics\\"},
      {"..\\..\\..", "C:\\Users\\ann", "C:\\"},
      {"C:Pics", "c:\\Users", "c:\\Users\\Pics\\"},  // the current folder's drive
      {"D:Pics", "C:\\Users", "D:\\Pics\\"},
      {"\\\\server\\share\\Pics\\..\\x", "C:\\", "\\\\server\\share\\x\\"},
      {"x", "\\\\server\\share\\a", "\\\\server\\share\\a\\x\\"},
      {"\\x", "\\\\server\\share\\a", "\\\\server\\share\\x\\"},
      {"/tmp/s", "Z:\\home", "Z:\\tmp\\s\\"},  // a POSIX path under wine
      {"写真", "C:\\表", "C:\\表\\写真\\"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cli::AbsoluteFolder(c.path, c.cwd), c.folder) << c.path << " in " << c.cwd;
  }
}

TEST(Win32Options, SearchFolderOfTheCommandLine) {
  std::string error;
  auto o = cli::ParseOptions({"--reference", "R", "--delete", "S"}, "C:\\w", error);
  ASSERT_TRUE(o) << error;
  // "--delete" takes no value, so "S" after it is the search folder; comparing the whole list also
  // shows that "R" went to the reference alone.
  EXPECT_EQ(o->searchDirs, std::vector<std::string>{"C:\\w\\S\\"});
  EXPECT_EQ(o->reference, "C:\\w\\R\\");
}

TEST(Win32Options, BackslashesSeparateAndStayOnTheConsole) {
  // The input holds a real tab between "a" and "b", shown as backslash and "t"; the separators are
  // not doubled.
  EXPECT_EQ(cli::Escaped("C:\\Pics\\a\tb.jpg"), "C:\\Pics\\a\\tb.jpg");
}

}  // namespace
}  // namespace velm::testing
