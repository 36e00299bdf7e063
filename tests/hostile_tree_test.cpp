// Checks with deletion on trees that change under the check or hold traps:
// folders swapped for links, overlay mounts, the result file inside the
// tree, copies edited with their dates put back, result destinations that
// cannot be written, names with line breaks, memory that runs out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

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
  std::function<void(const std::string& name)> beforeOpenSubfolder;
  std::function<void(const std::string& name)> beforeRemove;
  std::function<void()> beforePrepare;
  std::function<void()> onOpenFile;

  FolderHandle OpenSubfolder(const OpenFolder& parent, const std::string& name,
                             int* error) override {
    if (beforeOpenSubfolder) std::exchange(beforeOpenSubfolder, nullptr)(name);
    return target().OpenSubfolder(parent, name, error);
  }
  RemoveOutcome RemoveFileAt(const OpenFolder& folder, const std::string& name,
                             const FileStatus& expected, int* error) override {
    if (beforeRemove) std::exchange(beforeRemove, nullptr)(name);
    return target().RemoveFileAt(folder, name, expected, error);
  }
  std::unique_ptr<PendingWrite> PrepareReplace(const std::string& path, const std::string& bytes,
                                               WriteOutcome& outcome, int* error) override {
    if (beforePrepare) std::exchange(beforePrepare, nullptr)();
    return target().PrepareReplace(path, bytes, outcome, error);
  }
  std::unique_ptr<FileReader> OpenFileAt(const OpenFolder& folder, const std::string& name,
                                         int* error) override {
    if (onOpenFile) onOpenFile();
    return target().OpenFileAt(folder, name, error);
  }
};

struct Check {
  TempTree tree;
  HookedPlatform platform;
  FakeHost host;
  CheckEngine engine{platform, host};
  explicit Check(unsigned threads = 2) {
    host.engine = &engine;
    host.dialogFolder = tree.Path("s/");
    host.deleteOption = true;
    tree.Folder("s");
    tree.Folder("outside");
    engine.ResultPath = tree.Path("result.ssl");
    engine.Threads = threads;
  }
  // Swaps two names of the tree at once (both must exist).
  void Exchange(const std::string& a, const std::string& b) {
    ASSERT_EQ(::renameat2(AT_FDCWD, tree.Path(a).c_str(), AT_FDCWD, tree.Path(b).c_str(),
                          RENAME_EXCHANGE),
              0)
        << a << " <-> " << b;
  }
};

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
        if (name == "sub") c.Exchange("s/sub", "swap");
      };
      c.engine.RunCheck();
      EXPECT_TRUE(c.tree.Exists("outside/copy.jpg") && c.tree.Exists("s/a.jpg"));
      EXPECT_TRUE(forALink || c.tree.Exists("s/sub/copy.jpg"));
      EXPECT_EQ(c.engine.SearchList.Count(), 1u) << "nothing listed in what came in its place";
      EXPECT_EQ(c.engine.UnlistedFolderCount, 1u);
      ASSERT_EQ(c.engine.UnlistedFolders.size(), 1u);
      EXPECT_EQ(c.engine.UnlistedFolders[0], c.tree.Path("s/sub/"));
      EXPECT_EQ(c.tree.Read(c.engine.ResultPath), "");
    }
  }
}

TEST(HostileTree, ACopysFolderSwappedForALinkJustBeforeTheRemovalRemovesNothingOutside) {
  Check c;
  c.tree.File("s/a.jpg", "same");
  c.tree.File("s/sub/copy.jpg", "same");
  c.tree.File("outside/copy.jpg", "same");
  c.tree.Link(c.tree.Path("outside"), "s-link");
  c.platform.beforeRemove = [&](const std::string&) { c.Exchange("s/sub", "s-link"); };
  c.engine.RunCheck();
  EXPECT_TRUE(c.tree.Exists("outside/copy.jpg")) << "the link is not followed";
  EXPECT_FALSE(c.tree.Exists("s-link/copy.jpg")) << "the compared copy, moved, is what went";
  EXPECT_TRUE(c.tree.Exists("s/a.jpg"));
  EXPECT_EQ(c.engine.DeletedCount, 1);
}

TEST(HostileTree, ACopyEditedInPlaceWithItsDatesPutBackIsNotDeleted) {
  for (const char* edited : {"s/b.jpg", "s/a.jpg"}) {  // the copy, then the kept file
    SCOPED_TRACE(edited);
    Check c;
    c.tree.File("s/a.jpg", "same");
    c.tree.File("s/b.jpg", "same");
    c.platform.beforePrepare = [&] {
      struct stat before;
      ASSERT_EQ(::stat(c.tree.Path(edited).c_str(), &before), 0);
      c.tree.File(edited, "edit");  // same size
      const struct timespec times[2] = {before.st_atim, before.st_mtim};
      ASSERT_EQ(::utimensat(AT_FDCWD, c.tree.Path(edited).c_str(), times, 0), 0);
    };
    c.engine.RunCheck();
    EXPECT_TRUE(c.tree.Exists("s/a.jpg") && c.tree.Exists("s/b.jpg"));
    EXPECT_EQ(c.engine.DeletedCount, 0);
    ASSERT_EQ(c.host.messages.size(), 1u);
    EXPECT_EQ(c.host.messages[0].second, c.tree.Path("s/b.jpg"));
    EXPECT_NE(c.engine.DeleteFailureReason.find("changed"), std::string::npos)
        << c.engine.DeleteFailureReason;
  }
}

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
    const bool regular = std::filesystem::is_regular_file(c.engine.ResultPath);
    std::string before = regular ? c.tree.Read(c.engine.ResultPath) : "";
    try {
      c.engine.RunCheck();
      ADD_FAILURE() << "no error";
    } catch (const VelmError& e) {
      EXPECT_EQ(std::string(e.what()), text::Format(k.message, c.engine.ResultPath));
    }
    EXPECT_TRUE(c.tree.Exists("s/a.jpg") && c.tree.Exists("s/b.jpg"));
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
  EXPECT_FALSE(c.tree.Exists("result.ssl"));
  for (const auto& e : std::filesystem::directory_iterator(c.tree.root())) {
    EXPECT_EQ(e.path().filename().string().find("result.ssl"), std::string::npos)
        << e.path() << " left behind";
  }
}

TEST(HostileTree, PathsWithLineBreaksAreNeverCandidates) {
  Check c;
  c.tree.File("s/a.jpg", "same");
  c.tree.File("s/x\n/a.jpg", "same");  // a folder "x" + LF
  c.tree.File("s/b\r.jpg", "same");
  c.tree.File("s/c\n.txt", "same");  // no candidate anyway
  c.engine.RunCheck();
  EXPECT_EQ(c.engine.SearchList.Count(), 1u);
  EXPECT_EQ(c.engine.LineBreakPathCount, 2u);
  EXPECT_EQ(c.engine.LineBreakPaths,
            (std::vector<std::string>{c.tree.Path("s/x\n/"), c.tree.Path("s/b\r.jpg")}));
  EXPECT_TRUE(c.tree.Exists("s/x\n/a.jpg") && c.tree.Exists("s/b\r.jpg"));
  EXPECT_EQ(c.tree.Read(c.engine.ResultPath), "");
}

TEST(HostileTree, MemoryThatRunsOutEndsTheCheckWithItsMessage) {
  for (unsigned threads : {0u, 3u}) {
    SCOPED_TRACE(threads);
    Check c(threads);
    c.tree.File("s/a.jpg", "same");
    c.tree.File("s/b.jpg", "same");
    c.platform.onOpenFile = [] { throw std::bad_alloc(); };
    try {
      c.engine.RunCheck();
      ADD_FAILURE() << "no error";
    } catch (const VelmError& e) {
      EXPECT_EQ(std::string(e.what()), text::kOutOfMemory);
    }
    EXPECT_TRUE(c.tree.Exists("s/a.jpg") && c.tree.Exists("s/b.jpg"));
  }
}

TEST(HostileTree, AFolderMountedInsideItselfIsWalkedOnce) {
  Check c;
  c.tree.File("s/a.jpg", "same");
  c.tree.File("s/sub/b.jpg", "same");
  std::string loop = c.tree.Folder("s/sub/loop");
  if (::mount(c.tree.Path("s").c_str(), loop.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "bind mounts are not allowed here (needs root)";
  }
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{loop};
  c.engine.RunCheck();
  EXPECT_EQ(c.engine.SearchList.Count(), 2u) << "the files once, not once a level";
  EXPECT_EQ(c.engine.DeletedCount, 1);
  EXPECT_TRUE(c.tree.Exists("s/a.jpg"));
}

// An overlay mount for the length of a test; unmounted however it ends.
class OverlayMount {
 public:
  OverlayMount(TempTree& t, const std::string& lower, const std::string& at) : at_(t.Path(at)) {
    std::string upper = t.Folder("ovl-upper"), work = t.Folder("ovl-work");
    t.Folder(at);
    std::string options = "lowerdir=" + t.Path(lower) + ",upperdir=" + upper + ",workdir=" + work;
    mounted_ = ::mount("overlay", at_.c_str(), "overlay", 0, options.c_str()) == 0;
  }
  ~OverlayMount() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  OverlayMount(const OverlayMount&) = delete;
  OverlayMount& operator=(const OverlayMount&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string at_;
  bool mounted_ = false;
};

TEST(HostileTree, AFileSeenAgainThroughAnOverlayIsNoCopyOfItself) {
  {
    // The overlay inside the searched tree.
    Check c;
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
    ASSERT_TRUE(ov.mounted());
    c.engine.ReferencePath = c.tree.Path("ref/");
    c.engine.RunCheck();
    EXPECT_EQ(c.engine.DeletedCount, 0);
    EXPECT_TRUE(c.tree.Exists("s/a.jpg") && c.tree.Exists("s/b.jpg"));
  }
}

}  // namespace
}  // namespace velm::testing
