// Files with several names (hard links) on a Windows disk: the names of one
// file are one file. The kept file keeps every name, a copy loses every name
// it has in the searched tree, every name is listed, and the deletion goes
// through to the end although each name removed lowers the others' link
// count and moves their change time.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/check_engine.h"
#include "engine/messages.h"
#include "engine/result_groups.h"
#include "platform/platform.h"
#include "platform/text_win32.h"
#include "tests/hard_link_layouts.h"
#include "tests/win32/win32_check.h"
#include "tests/win32/win32_tree.h"

namespace velm::testing {
namespace {


void Make(Win32Tree& t, const Names& make) {
  for (const std::string& m : make) {
    const std::size_t at = m.find_first_of("=>");
    const std::string path = m.substr(0, at);
    for (std::size_t slash = path.find('\\'); slash != std::string::npos;
         slash = path.find('\\', slash + 1)) {
      t.Folder(path.substr(0, slash));
    }
    if (m[at] == '=') {
      t.Put(path, m.substr(at + 1));
    } else {
      t.HardLink(m.substr(at + 1), path);
    }
  }
}

void AddFiles(const Win32Tree& t, const std::string& folder, Names& out) {
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW(t.Exact(folder + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = win32::Narrow(found.cFileName);
    if (name == "." || name == "..") continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      AddFiles(t, folder + name + "\\", out);
    } else {
      out.push_back(folder + name);
    }
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
}

// Every file of the tree but the result, relative to it, in order.
Names FilesIn(const Win32Tree& t) {
  Names out;
  AddFiles(t, "", out);
  out.erase(std::remove(out.begin(), out.end(), "Vellom.ssl"), out.end());
  std::sort(out.begin(), out.end());
  return out;
}

// A check of s\ with the real platform.
struct LinkRun {
  Check check;
  Names listed;
  LinkRun(Win32Tree& t, bool deletion, bool reference, unsigned threads) : check(t) {
    check.host.deleteOption = deletion;
    check.engine.Threads = threads;
    if (reference) check.engine.ReferencePath = t / "r\\";
    listed = check.Run("s\\");
  }
  // The one message of a check that ran to its end.
  std::vector<std::pair<std::string, std::string>> Completed(bool deletion) const {
    std::string text(text::kCompleted);
    if (deletion) {
      text += "\n" + std::to_string(check.engine.DeletedCount) + std::string(text::kDeletedCountSuffix);
    }
    return {{text, std::string(text::kCompletionTitle)}};
  }
};


TEST(Win32HardLinks, NamesOfOneFileAreOneFile) {
  for (const Layout& shared : HardLinkLayouts()) {
    const Layout l = WithSeparator(shared, '\\');
    for (unsigned threads : {0u, 2u}) {
      SCOPED_TRACE(::testing::Message() << l.name << ", threads " << threads);
      {
        Win32Tree t;
        Make(t, l.make);
        t.Folder("s");
        const Names before = FilesIn(t);
        LinkRun run(t, false, l.reference, threads);
        EXPECT_EQ(run.listed, l.listed);
        EXPECT_EQ(run.check.host.messages, run.Completed(false));
        EXPECT_EQ(FilesIn(t), before);
      }
      {
        Win32Tree t;
        Make(t, l.make);
        t.Folder("s");
        LinkRun run(t, true, l.reference, threads);
        EXPECT_EQ(run.check.host.messages, run.Completed(true)) << run.check.engine.DeleteFailureReason;
        EXPECT_FALSE(run.check.host.terminated);
        EXPECT_EQ(run.check.engine.DeletedCount, l.deleted);
        EXPECT_EQ(run.listed, l.listed);
        EXPECT_EQ(FilesIn(t), l.left);
        EXPECT_EQ(CountResult(run.check.engine, static_cast<std::size_t>(run.check.engine.DeletedCount))
                      .freedBytes,
                  l.freed);
        // A second check finds nothing more.
        LinkRun again(t, true, l.reference, threads);
        EXPECT_EQ(again.listed, Names{});
        EXPECT_EQ(again.check.engine.DeletedCount, 0);
        EXPECT_EQ(again.check.host.messages, again.Completed(true));
        EXPECT_EQ(FilesIn(t), l.left);
      }
    }
  }
}

// The names of a copy may differ from their listing only by what the
// removals of the others did; a change of any other kind made between two
// removals still stops the deletion.
TEST(Win32HardLinks, AnyOtherChangeOfACopysNamesStillStopsTheDeletion) {
  struct Change {
    const char* name;
    std::function<void(Win32Tree&)> make;
    std::string bytes;  // of s\c.jpg afterwards
  };
  const Change changes[] = {
      {"replaced by an equal new file",
       [](Win32Tree& t) {
         // Made before the old one goes: another file, whatever numbers the
         // file system gives out again.
         t.Put("s\\c.new", "abcd");
         ASSERT_TRUE(::MoveFileExW(t.Exact("s\\c.new").c_str(), t.Exact("s\\c.jpg").c_str(),
                                   MOVEFILE_REPLACE_EXISTING));
       },
       "abcd"},
      {"a new name made for it", [](Win32Tree& t) { t.HardLink("s\\c.jpg", "s\\new.txt"); },
       "abcd"},
      {"rewritten with bytes of the same length, written later",
       [](Win32Tree& t) { t.RewriteLater("s\\c.jpg", "wxyz"); },
       "wxyz"},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    Win32Tree t;
    Make(t, {"s\\a.jpg=abcd", "s\\b.jpg=abcd", "s\\c.jpg>s\\b.jpg"});
    ClockPastTheChangeOf(t, "s\\c.jpg");
    AfterFirstRemoval platform([&] { c.make(t); });
    Check check(t, platform);
    check.host.deleteOption = true;
    check.Run("s\\");
    EXPECT_TRUE(check.host.terminated);
    EXPECT_EQ(check.host.messages, (std::vector<std::pair<std::string, std::string>>{
                                       {std::string(text::kDeleteFailed), t / "s\\c.jpg"}}));
    EXPECT_EQ(check.engine.DeleteFailureReason, "the copy changed since the comparison");
    EXPECT_EQ(check.engine.DeletedCount, 1);  // b.jpg, removed first
    EXPECT_FALSE(t.Exists("s\\b.jpg"));
    EXPECT_EQ(t.Read("s\\c.jpg"), c.bytes);
    EXPECT_EQ(t.Read("s\\a.jpg"), "abcd");
  }
}

}  // namespace
}  // namespace velm::testing
