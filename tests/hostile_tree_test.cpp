// Checks with deletion on trees that change under the check or hold traps:
// folders swapped for links, overlay mounts, the result file inside the
// tree, copies edited with their dates put back, result destinations that
// cannot be written, names with line breaks, memory that runs out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <new>

#include "engine/check_engine.h"
#include "engine/error.h"
#include "engine/messages.h"
#include "tests/fakes.h"
#include "tests/temp_tree.h"

namespace velm::testing {
namespace {

// The system's file system, with a hook at chosen calls.
class HookedPlatform final : public PlatformWrapper {
 public:
  HookedPlatform() : PlatformWrapper(SystemPlatform()) {}
  // The three before-hooks are spent by their first call: the override swaps the member for
  // nullptr and then runs what it held. A test gets one change at one moment, and later calls pass
  // straight to the system.
  std::function<void(const std::string& name)> beforeOpenSubfolder;
  std::function<void(const std::string& name)> beforeRemove;
  std::function<void()> beforePrepare;
  // The on-hooks stay set and run at every call of their kind, on the thread that makes the call.
  // With workers that can be several threads at once, so such a hook must not touch unguarded
  // shared state.
  std::function<void()> onOpenFile;
  std::function<void()> onList;
  std::function<void()> onStat;

  Result<FolderHandle> OpenSubfolder(const OpenFolder& parent, const std::string& name) override {
    // The first subfolder opened uses up the hook, whatever its name, so a test that waits for one
    // name has to make sure that folder is opened first.
    if (beforeOpenSubfolder) std::exchange(beforeOpenSubfolder, nullptr)(name);
    return target().OpenSubfolder(parent, name);
  }
  Result<void> RemoveFileAt(const OpenFolder& folder, const std::string& name,
                            const FileStatus& expected) override {
    // Runs when the engine has already decided to remove this name: expected was taken earlier, so
    // a change made by the hook is one that only the removal itself can notice.
    if (beforeRemove) std::exchange(beforeRemove, nullptr)(name);
    return target().RemoveFileAt(folder, name, expected);
  }
  Result<std::unique_ptr<PendingWrite>> PrepareReplace(const std::string& path,
                                                       const std::string& bytes) override {
    // A check prepares its new result file before its deletions, so this hook falls after the
    // comparison and before the first removal.
    if (beforePrepare) std::exchange(beforePrepare, nullptr)();
    return target().PrepareReplace(path, bytes);
  }
  Result<std::unique_ptr<FileReader>> OpenFileAt(const OpenFolder& folder,
                                                 const std::string& name) override {
    if (onOpenFile) onOpenFile();
    return target().OpenFileAt(folder, name);
  }
  Result<void> ListFolder(const OpenFolder& folder, std::vector<FolderEntry>& entries) override {
    if (onList) onList();
    return target().ListFolder(folder, entries);
  }
  Result<FileStatus> StatAt(const OpenFolder& folder, const std::string& name) override {
    if (onStat) onStat();
    return target().StatAt(folder, name);
  }
};

// One check with deletion on, over the folder s/ of a fresh tree. The order of the members
// matters: the engine is built on platform and host, so it comes after them and is destroyed
// before them, and the tree outlives all three.
struct Check {
  TempTree tree;
  HookedPlatform platform;
  FakeHost host;
  CheckEngine engine{platform, host};
  explicit Check(unsigned threads = 2) {
    // The host points back at the engine inside this same object, so a Check has to stay where it
    // was built.
    host.engine = &engine;
    host.dialogFolder = tree.Path("s/");
    host.deleteOption = true;
    tree.Folder("s");
    // Stands beside s/, not in it, so the walk of s/ has no business here: a file missing from it
    // after a check means that the check left its tree.
    tree.Folder("outside");
    // Beside s/ as well, so by default the result file is not among the searched files. Tests that
    // want it elsewhere set ResultPath again before RunCheck.
    engine.ResultPath = tree.Path("result.ssl");
    engine.Threads = threads;
  }
  // Swaps two names of the tree at once (both must exist).
  void Exchange(const std::string& a, const std::string& b) {
    // RENAME_EXCHANGE swaps both names in one step, so there is no moment at which either is
    // missing. A failed assertion leaves only this function, and the calling test goes on with the
    // names unswapped.
    ASSERT_EQ(::renameat2(AT_FDCWD, tree.Path(a).c_str(), AT_FDCWD, tree.Path(b).c_str(),
                          RENAME_EXCHANGE),
              0)
        << a << " <-> " << b;
  }
};

// If the engine went by path alone, it would list what now stands at s/sub, find copy.jpg equal to
// s/a.jpg and delete it. The folder opened must be the one that was listed, or else be reported as
// unlisted.
TEST(HostileTree, AFolderSwappedBeforeItIsListedLeadsNowhere) {
  for (bool forALink : {true, false}) {
    for (unsigned threads : {0u, 2u}) {
      SCOPED_TRACE(::testing::Message()
                   << (forALink ? "link" : "other folder") << ", threads " << threads);
      Check c(threads);
      c.tree.File("s/a.jpg", "same");
      c.tree.File("s/sub/keep.jpg", "other");
      c.tree.File("outside/copy.jpg", "same");
      if (forALink) {
        c.tree.Link(c.tree.Path("outside"), "swap");
      } else {
        c.tree.File("swap/copy.jpg", "same");
      }
      // Between the listing of s/ and the opening of s/sub/, s/sub becomes a
      // link to a folder outside the tree, or another folder.
      c.platform.beforeOpenSubfolder = [&](const std::string& name) {
        // After the swap the real folder, with keep.jpg, is at "swap" and the link or the other
        // folder is at s/sub.
        if (name == "sub") c.Exchange("s/sub", "swap");
      };
      c.engine.RunCheck();
      EXPECT_TRUE(c.tree.Exists("outside/copy.jpg") && c.tree.Exists("s/a.jpg"));
      // Asked only for the other folder: with the link, s/sub/copy.jpg is outside/copy.jpg, which
      // the line above has checked.
      EXPECT_TRUE(forALink || c.tree.Exists("s/sub/copy.jpg"));
      // The one entry is s/a.jpg. keep.jpg moved away with its folder before it could be listed,
      // and copy.jpg must not be taken in.
      EXPECT_EQ(c.engine.SearchList.Count(), 1u) << "nothing listed in what came in its place";
      EXPECT_EQ(c.engine.UnlistedFolderCount, 1u);
      ASSERT_EQ(c.engine.UnlistedFolders.size(), 1u);
      EXPECT_EQ(c.engine.UnlistedFolders[0], c.tree.Path("s/sub/"));
      // A single candidate has no partner, so the list is written but empty.
      EXPECT_EQ(c.tree.Read(c.engine.ResultPath), "");
    }
  }
}

// At the removal the path s/sub/copy.jpg leads to outside/copy.jpg, a file with the same bytes.
// The test holds only if the removal works from the folder that was opened and not from the path.
TEST(HostileTree, ACopysFolderSwappedForALinkJustBeforeTheRemovalRemovesNothingOutside) {
  Check c;
  c.tree.File("s/a.jpg", "same");
  c.tree.File("s/sub/copy.jpg", "same");
  c.tree.File("outside/copy.jpg", "same");
  c.tree.Link(c.tree.Path("outside"), "s-link");
  c.platform.beforeRemove = [&](const std::string&) { c.Exchange("s/sub", "s-link"); };
  c.engine.RunCheck();
  EXPECT_TRUE(c.tree.Exists("outside/copy.jpg")) << "the link is not followed";
  // The exchange moved the real folder to the name s-link, so the compared copy is looked for
  // there.
  EXPECT_FALSE(c.tree.Exists("s-link/copy.jpg")) << "the compared copy, moved, is what went";
  EXPECT_TRUE(c.tree.Exists("s/a.jpg"));
  EXPECT_EQ(c.engine.DeletedCount, 1);
}

// Size and modification time are as before the edit, so neither can give it away. What still
// differs is the change time, which utimensat cannot set back and itself moves forward.
TEST(HostileTree, ACopyEditedInPlaceWithItsDatesPutBackIsNotDeleted) {
  // The kept file matters as much as the copy: once s/a.jpg holds "edit", s/b.jpg is the last file
  // with the bytes "same", and deleting it would lose them.
  for (const char* edited : {"s/b.jpg", "s/a.jpg"}) {  // the copy, then the kept file
    SCOPED_TRACE(edited);
    Check c;
    c.tree.File("s/a.jpg", "same");
    c.tree.File("s/b.jpg", "same");
    c.platform.beforePrepare = [&] {
      struct stat before;
      ASSERT_EQ(::stat(c.tree.Path(edited).c_str(), &before), 0);
      c.tree.File(edited, "edit");  // same size
      // Access time first, then modification time, the order utimensat expects.
      const struct timespec times[2] = {before.st_atim, before.st_mtim};
      ASSERT_EQ(::utimensat(AT_FDCWD, c.tree.Path(edited).c_str(), times, 0), 0);
    };
    c.engine.RunCheck();
    EXPECT_TRUE(c.tree.Exists("s/a.jpg") && c.tree.Exists("s/b.jpg"));
    EXPECT_EQ(c.engine.DeletedCount, 0);
    ASSERT_EQ(c.host.messages.size(), 1u);
    // The message names s/b.jpg in both rounds, also when s/a.jpg was the one edited, because it
    // tells which deletion did not take place.
    EXPECT_EQ(c.host.messages[0].second, c.tree.Path("s/b.jpg"));
    EXPECT_NE(c.engine.DeleteFailureReason.find("changed"), std::string::npos)
        << c.engine.DeleteFailureReason;
  }
}

// The old list, its equal old-copy.ssl and its second name linked.ssl would make a set if the
// result file counted as a candidate. As neither of its names does, old-copy.ssl is left without a
// partner and stays.
TEST(HostileTree, TheResultFileIsNeverACandidate) {
  Check c;
  c.engine.MaskMode = true;  // every visible file is a candidate
  c.engine.ResultPath = c.tree.Path("s/Vellom.ssl");
  c.tree.File("s/Vellom.ssl", "the last list\r\n");
  c.tree.File("s/old-copy.ssl", "the last list\r\n");
  c.tree.HardLink("s/Vellom.ssl", "s/linked.ssl");
  c.tree.File("s/a.jpg", "same");
  c.tree.File("s/b.jpg", "same");
  c.engine.RunCheck();
  // Only the two pictures are listed, and the single deletion counted below is s/b.jpg.
  EXPECT_EQ(c.tree.Read(c.engine.ResultPath),
            c.tree.Path("s/a.jpg") + "\r\n" + c.tree.Path("s/b.jpg") + "\r\n");
  EXPECT_TRUE(c.tree.Exists("s/old-copy.ssl") && c.tree.Exists("s/linked.ssl"));
  EXPECT_EQ(c.engine.DeletedCount, 1);
}

TEST(HostileTree, AResultDestinationThatCannotBeWrittenStopsTheCheckBeforeAnyDeletion) {
  struct Case {
    const char* name;
    std::function<std::string(TempTree&)> destination;
    std::string_view message;
  };
  // The destinations fail at different steps. /dev/full can be opened but refuses each write for
  // lack of space, hence the write error, while the others already fail as files that cannot be
  // created. The pipe also shows that the check does not wait for a reader, as a plain blocking
  // open would.
  const Case cases[] = {
      {"missing folder", [](TempTree& t) { return t.Path("missing/r.ssl"); },
       text::kCannotCreateFile},
      {"read-only file",
       [](TempTree& t) {
         std::string p = t.File("r.ssl", "the last list\r\n");
         ::chmod(p.c_str(), 0444);
         return p;
       },
       text::kCannotCreateFile},
      {"full device", [](TempTree&) { return std::string("/dev/full"); }, text::kStreamWriteError},
      {"pipe without a reader", [](TempTree& t) { return t.Fifo("r.fifo"); },
       text::kCannotCreateFile},
      {"a folder", [](TempTree& t) { return t.Folder("r.ssl"); }, text::kCannotCreateFile},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Check c;
    c.tree.File("s/a.jpg", "same");
    c.tree.File("s/b.jpg", "same");
    c.engine.ResultPath = k.destination(c.tree);
    // Only a regular file is read back: reading the pipe would block, and /dev/full gives zero
    // bytes without end.
    const bool regular = std::filesystem::is_regular_file(c.engine.ResultPath);
    std::string before = regular ? c.tree.Read(c.engine.ResultPath) : "";
    try {
      c.engine.RunCheck();
      ADD_FAILURE() << "no error";
    } catch (const VelmError& e) {
      // The message must carry the path as it was set in ResultPath.
      EXPECT_EQ(std::string(e.what()), text::Format(k.message, c.engine.ResultPath));
    }
    EXPECT_TRUE(c.tree.Exists("s/a.jpg") && c.tree.Exists("s/b.jpg"));
    // The destination is tried before the first removal, so a list that cannot be written costs no
    // file.
    EXPECT_EQ(c.engine.DeletedCount, 0);
    if (regular) {
      EXPECT_EQ(c.tree.Read(c.engine.ResultPath), before) << "the old file as it was";
    }
  }
}

TEST(HostileTree, NothingOfAStoppedOrFailedCheckIsLeftBesideTheResultFile) {
  Check c;
  c.tree.File("s/a.jpg", "same");
  c.tree.File("s/b.jpg", "same");
  // A deletion that fails (the copy changed just before its removal).
  c.platform.beforeRemove = [&](const std::string& name) { c.tree.File("s/" + name, "edit"); };
  c.engine.RunCheck();
  EXPECT_TRUE(c.host.terminated);
  // There was no result file before the check, so finding one here would mean that the prepared
  // list was put in place although the deletion failed.
  EXPECT_FALSE(c.tree.Exists("result.ssl"));
  // The prepared file lies beside the result file under a longer name such as
  // result.ssl.velm-1234-0, so the search is for the name anywhere in each entry, not for an exact
  // match.
  for (const auto& e : std::filesystem::directory_iterator(c.tree.root())) {
    EXPECT_EQ(e.path().filename().string().find("result.ssl"), std::string::npos)
        << e.path() << " left behind";
  }
}

// The result list holds one path to a line, so a path with CR or LF in it could not be read back
// as one path.
TEST(HostileTree, PathsWithLineBreaksAreNeverCandidates) {
  Check c;
  c.tree.File("s/a.jpg", "same");
  c.tree.File("s/x\n/a.jpg", "same");  // a folder "x" + LF
  c.tree.File("s/b\r.jpg", "same");
  c.tree.File("s/c\n.txt", "same");  // no candidate anyway
  c.engine.RunCheck();
  EXPECT_EQ(c.engine.SearchList.Count(), 1u);
  // Two, not three: the folder "x" + LF counts once, for itself and not for the file in it, "b" +
  // CR + ".jpg" counts once, and the .txt file would not have been a candidate under any name.
  EXPECT_EQ(c.engine.LineBreakPathCount, 2u);
  EXPECT_EQ(c.engine.LineBreakPaths,
            (std::vector<std::string>{c.tree.Path("s/x\n/"), c.tree.Path("s/b\r.jpg")}));
  EXPECT_TRUE(c.tree.Exists("s/x\n/a.jpg") && c.tree.Exists("s/b\r.jpg"));
  // With the other equal files left out, s/a.jpg stands alone and there is nothing to list.
  EXPECT_EQ(c.tree.Read(c.engine.ResultPath), "");
}

// Memory that runs out while a folder is listed, a file's status is asked
// for or a file is opened, on whichever thread does it (a lister's, a
// status worker's, a reader's, or the check's own with no workers), ends
// the check with its message, and nothing is removed.
TEST(HostileTree, MemoryThatRunsOutEndsTheCheckWithItsMessage) {
  // A pointer to member, so that one loop can set a different hook of the platform in each case.
  const struct {
    const char* where;
    std::function<void()> HookedPlatform::*hook;
  } cases[] = {
      {"listing a folder", &HookedPlatform::onList},
      {"asking for a file's status", &HookedPlatform::onStat},
      {"opening a file to read it", &HookedPlatform::onOpenFile},
  };
  for (const auto& where : cases) {
    // With 0 the exception rises on the check's own thread. With 3 it can rise on a worker, where
    // letting it escape would end the whole process, so it has to be carried over to the thread
    // that called RunCheck.
    for (unsigned threads : {0u, 3u}) {
      SCOPED_TRACE(std::string(where.where) + ", threads " + std::to_string(threads));
      Check c(threads);
      // Pairs of equal files of six sizes in six folders: work for every
      // kind of worker.
      for (int d = 0; d < 6; ++d) {
        // Folder d3, for example, holds two files of four bytes "xxxx". Each size occurs exactly
        // twice, so each file has a possible partner and size alone settles nothing: the files
        // have to be opened.
        const std::string bytes(static_cast<std::size_t>(d + 1), 'x');
        c.tree.File("s/d" + std::to_string(d) + "/a.jpg", bytes);
        c.tree.File("s/d" + std::to_string(d) + "/b.jpg", bytes);
      }
      // The member access binds first: this is c.platform.*(where.hook). The lambda holds no
      // state, so several workers may throw from it at the same time.
      c.platform.*where.hook = [] { throw std::bad_alloc(); };
      try {
        c.engine.RunCheck();
        ADD_FAILURE() << "no error";
      } catch (const VelmError& e) {
        EXPECT_EQ(std::string(e.what()), text::kOutOfMemory);
      }
      for (int d = 0; d < 6; ++d) {
        EXPECT_TRUE(c.tree.Exists("s/d" + std::to_string(d) + "/a.jpg") &&
                    c.tree.Exists("s/d" + std::to_string(d) + "/b.jpg"));
      }
    }
  }
}

// A child process that prepares the new content of path as a check does
// before its deletions (PrepareReplace: the new file beside it), and then
// is killed (alive: held until this ends). Its new file's name, or empty.
class PreparingChild {
 public:
  // Two pipes keep parent and child in step. Over ready the child sends one byte when its
  // preparation has ended; over hold it waits until the parent closes its end. If no pipe can be
  // made, name() stays empty, which the tests check before relying on it.
  PreparingChild(const std::string& path, bool alive) {
    int ready[2], hold[2];
    if (::pipe(ready) != 0 || ::pipe(hold) != 0) return;
    pid_ = ::fork();
    // The child leaves this block only by SIGKILL. It must not return into the test, where it
    // would run the rest of it a second time, and pending must not be destroyed.
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(hold[1]);
      auto pending = SystemPlatform().PrepareReplace(path, "prepared\r\n");
      char done = pending ? 'y' : 'n';
      (void)!::write(ready[1], &done, 1);
      // A living child goes on to the read below, which blocks until the parent closes hold,
      // returns at end of file, and is followed by the kill.
      if (!alive) ::raise(SIGKILL);  // no destructor runs: the file stays
      (void)!::read(hold[0], &done, 1);
      ::raise(SIGKILL);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    char done = 0;
    // Waits until the file is there or the attempt has failed. Since the parent has closed its own
    // copy of the writing end, a child that dies early gives end of file here instead of a wait
    // without end.
    const bool prepared = ::read(ready[0], &done, 1) == 1 && done == 'y';
    ::close(ready[0]);
    // Reaped before the test goes on: until then a killed process still holds its number and would
    // pass for an existing one.
    if (!alive) End();
    if (!prepared) return;
    // Its one new file, found beside the file or beside the one it leads to.
    const std::string start = ".velm-" + std::to_string(pid_) + "-";
    // For a path that is no link both entries usually name the same folder, and the same file is
    // simply found twice.
    for (const std::filesystem::path& p : {std::filesystem::path(path),
                                           std::filesystem::weakly_canonical(path)}) {
      // With an error code a folder that cannot be opened gives an empty loop instead of an
      // exception.
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator(p.parent_path(), ec)) {
        const std::string n = e.path().filename().string();
        if (n.starts_with(p.filename().string() + start)) name_ = n;
      }
    }
  }
  ~PreparingChild() { End(); }
  // A copy would close the same descriptor and wait for the same child a second time.
  PreparingChild(const PreparingChild&) = delete;
  PreparingChild& operator=(const PreparingChild&) = delete;
  pid_t pid() const { return pid_; }
  // Its new file's name (in the folder it went to).
  const std::string& name() const { return name_; }

 private:
  void End() {
    // Closing comes before waiting: a living child ends only when it sees this pipe closed, so the
    // other order would wait for ever. The -1 lets the destructor call End again after the
    // constructor has.
    if (hold_ >= 0) ::close(std::exchange(hold_, -1));
    if (pid_ > 0 && !reaped_) {
      ::waitpid(pid_, nullptr, 0);
      // pid_ keeps its value, because pid() still gives the number to the tests after the child is
      // gone. This flag is what prevents a second wait.
      reaped_ = true;
    }
  }
  pid_t pid_ = -1;
  int hold_ = -1;
  bool reaped_ = false;
  std::string name_;
};

// The names in a folder of the tree that start with prefix.
std::vector<std::string> NamesStarting(const TempTree& t, const std::string& folder,
                                       const std::string& prefix) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(t.Path(folder))) {
    const std::string n = e.path().filename().string();
    if (n.starts_with(prefix)) names.push_back(n);
  }
  // A directory iterator gives names in no fixed order, and the callers compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(HostileTree, WhatAKilledCheckLeftBesideTheResultFileGoesWithTheNextCheck) {
  Check c;
  c.tree.File("s/a.jpg", "same");
  c.tree.File("s/b.jpg", "same");
  c.tree.File("result.ssl", "old\r\n");
  // Declared after c, so the living child is ended before the tree is destroyed.
  PreparingChild killed(c.engine.ResultPath, false), alive(c.engine.ResultPath, true);
  ASSERT_FALSE(killed.name().empty());
  ASSERT_FALSE(alive.name().empty());
  // Signal 0 sends nothing and only asks whether the process exists; ESRCH says that it does not.
  ASSERT_TRUE(::kill(killed.pid(), 0) != 0 && errno == ESRCH) << "its number is free";
  const std::string gone = std::to_string(killed.pid());
  const std::string live = std::to_string(alive.pid()), self = std::to_string(::getpid());
  // Named as a leftover of this result file, of a process that is gone.
  const std::vector<std::string> leftovers = {
      "result.ssl.velm-" + gone + "-0",
      "result.ssl.velm-" + gone + "-16777215",
  };
  // Names that are not, or of a process that exists, or no file.
  const std::vector<std::string> others = {
      "result.ssl.velm-" + gone,
      "result.ssl.velm-" + gone + "-",
      "result.ssl.velm-" + gone + "-12.bak",
      "result.ssl.velm-" + gone + "-12a",
      "result.ssl.velm-" + gone + "-012",
      "result.ssl.velm-" + gone + "-16777216",
      "result.ssl.velm-0" + gone + "-12",
      "result.ssl.velm--" + gone + "-12",
      "result.ssl.velm-+" + gone + "-12",
      "result.ssl.velm-0-12",
      "result.ssl.velm-99999999999-12",
      "result.ssl.VELM-" + gone + "-12",
      "result.ssl-velm-" + gone + "-12",
      "result.sslx.velm-" + gone + "-12",
      "xresult.ssl.velm-" + gone + "-12",
      "other.ssl.velm-" + gone + "-12",
      "result.ssl.velm-" + live + "-12",
      "result.ssl.velm-" + self + "-12",
  };
  for (const auto& n : leftovers) c.tree.File(n, "left");
  // The near misses differ in one part each: no counter or an empty one, text after it, a leading
  // zero or a sign, another letter case, another file name. 16777215 above must go and 16777216
  // must stay, which pins the largest counter accepted.
  for (const auto& n : others) c.tree.File(n, "other");
  // These two names fit in full, but a folder and a link are no regular files and must stay. The
  // link leads to s/a.jpg, the file the check keeps.
  c.tree.Folder("result.ssl.velm-" + gone + "-13");
  c.tree.Link(c.tree.Path("s/a.jpg"), "result.ssl.velm-" + gone + "-14");
  // The name fits here too, but in another folder: the clearing looks beside the result file only.
  c.tree.File("outside/result.ssl.velm-" + gone + "-12", "elsewhere");

  c.engine.RunCheck();
  EXPECT_EQ(c.engine.DeletedCount, 1);
  EXPECT_EQ(c.tree.Read(c.engine.ResultPath), c.tree.Path("s/a.jpg") + "\r\n" +
                                                  c.tree.Path("s/b.jpg") + "\r\n");
  EXPECT_FALSE(c.tree.Exists(killed.name())) << "the killed check's";
  EXPECT_EQ(c.tree.Read(c.tree.Path(alive.name())), "prepared\r\n") << "the live one's";
  for (const auto& n : leftovers) EXPECT_FALSE(c.tree.Exists(n)) << n;
  // Reading the content shows that each file was neither removed nor written over.
  for (const auto& n : others) EXPECT_EQ(c.tree.Read(c.tree.Path(n)), "other") << n;
  EXPECT_TRUE(std::filesystem::is_directory(c.tree.Path("result.ssl.velm-" + gone + "-13")));
  EXPECT_TRUE(std::filesystem::is_symlink(c.tree.Path("result.ssl.velm-" + gone + "-14")));
  EXPECT_TRUE(c.tree.Exists("s/a.jpg"));
  EXPECT_TRUE(c.tree.Exists("outside/result.ssl.velm-" + gone + "-12"));
}

TEST(HostileTree, LeftoversOfAResultFileThatIsALinkGoFromBesideTheLinkAndItsFile) {
  // The new file goes beside the file a link leads to, or beside the link
  // when it leads nowhere yet.
  for (bool targetThere : {true, false}) {
    SCOPED_TRACE(targetThere ? "the link leads to a file" : "the link leads nowhere");
    Check c;
    c.tree.File("s/a.jpg", "same");
    c.tree.File("s/b.jpg", "same");
    c.tree.Folder("real");
    if (targetThere) c.tree.File("real/r.ssl", "old\r\n");
    c.tree.Link(c.tree.Path("real/r.ssl"), "link.ssl");
    c.engine.ResultPath = c.tree.Path("link.ssl");
    PreparingChild killed(c.engine.ResultPath, false);
    const std::string gone = std::to_string(killed.pid());
    const std::string where = targetThere ? "real" : "";
    const std::string beside = targetThere ? "r.ssl.velm-" : "link.ssl.velm-";
    // Confirms where the preparation put its file before the clearing is judged: in real/ when the
    // target exists, otherwise in the tree's root.
    EXPECT_EQ(NamesStarting(c.tree, where, beside),
              std::vector<std::string>{killed.name()}) << "the killed check's";
    c.tree.File(where + "/" + beside + gone + "-7", "left");
    // With the target there, new files go beside it, yet a leftover can also lie beside the link,
    // for instance from a time when the link led nowhere. Both places have to be cleared.
    if (targetThere) c.tree.File("link.ssl.velm-" + gone + "-7", "left");
    c.engine.RunCheck();
    EXPECT_EQ(c.engine.DeletedCount, 1);
    EXPECT_TRUE(NamesStarting(c.tree, "real", "r.ssl.velm-").empty());
    EXPECT_TRUE(NamesStarting(c.tree, "", "link.ssl.velm-").empty());
    // The file the link leads to is replaced; a link that leads nowhere, itself.
    EXPECT_EQ(c.tree.Read(c.tree.Path(targetThere ? "real/r.ssl" : "link.ssl")),
              c.tree.Path("s/a.jpg") + "\r\n" + c.tree.Path("s/b.jpg") + "\r\n");
  }
}

TEST(HostileTree, AFolderMountedInsideItselfIsWalkedOnce) {
  Check c;
  c.tree.File("s/a.jpg", "same");
  c.tree.File("s/sub/b.jpg", "same");
  std::string loop = c.tree.Folder("s/sub/loop");
  // The mount shows s/ again at s/sub/loop, so a.jpg and b.jpg can be reached by a second path
  // each.
  if (::mount(c.tree.Path("s").c_str(), loop.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "bind mounts are not allowed here (needs root)";
  }
  // Declared after c, so the mount is taken off before the tree is destroyed. MNT_DETACH works
  // even while something below is still open.
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{loop};
  c.engine.RunCheck();
  EXPECT_EQ(c.engine.SearchList.Count(), 2u) << "the files once, not once a level";
  // s/sub/b.jpg goes as the copy of s/a.jpg. Had the second paths counted as files of their own,
  // there would be more to delete, and removing them would remove the real files.
  EXPECT_EQ(c.engine.DeletedCount, 1);
  EXPECT_TRUE(c.tree.Exists("s/a.jpg"));
}

TEST(HostileTree, AFileSeenAgainThroughAnOverlayIsNoCopyOfItself) {
  {
    // The overlay inside the searched tree.
    Check c;
    // The contents differ, so the only equal partner either file could find is itself, seen
    // through the overlay. Both have four bytes, so size does not keep them apart.
    c.tree.File("s/lower/a.jpg", "same");
    c.tree.File("s/lower/unique.jpg", "uniq");
    OverlayMount ov(c.tree, "s/lower", "s/view");
    if (!ov.mounted()) GTEST_SKIP() << "overlay mounts are not allowed here (needs root)";
    c.engine.RunCheck();
    EXPECT_EQ(c.engine.DeletedCount, 0);
    EXPECT_TRUE(c.tree.Exists("s/lower/a.jpg") && c.tree.Exists("s/lower/unique.jpg"));
    EXPECT_EQ(c.tree.Read(c.engine.ResultPath), "");
  }
  {
    // An overlay over the searched folder as the reference tree.
    Check c;
    c.tree.File("s/a.jpg", "aaaa");
    c.tree.File("s/b.jpg", "bbbb");
    OverlayMount ov(c.tree, "s", "ref");
    // An assertion and not a skip, because the first part has already shown that overlays can be
    // mounted here.
    ASSERT_TRUE(ov.mounted());
    // Each searched file now has an equal under the reference folder, which is that same file.
    // Taken for two files, a.jpg and b.jpg would both be deleted as copies of what the reference
    // holds.
    c.engine.ReferencePath = c.tree.Path("ref/");
    c.engine.RunCheck();
    EXPECT_EQ(c.engine.DeletedCount, 0);
    EXPECT_TRUE(c.tree.Exists("s/a.jpg") && c.tree.Exists("s/b.jpg"));
  }
}

}  // namespace
}  // namespace velm::testing
