// The folder walks on real trees in a temporary folder.
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "engine/check_engine.h"
#include "engine/messages.h"
#include "tests/fakes.h"
#include "tests/temp_tree.h"

namespace velm::testing {
namespace {

// The system's file system, with chosen folders (by name) that cannot be opened.
class FailingFolders final : public PlatformWrapper {
 public:
  FailingFolders() : PlatformWrapper(SystemPlatform()) {}
  std::set<std::string> unlistable;
  Result<FolderHandle> OpenSubfolder(const OpenFolder& parent, const std::string& name) override {
    if (unlistable.count(name)) return Error::System(EACCES);
    return target().OpenSubfolder(parent, name);
  }
};

struct Walker {
  TempTree tree;
  FailingFolders platform;
  FakeHost host;
  CheckEngine engine{platform, host};
  Walker() {
    host.engine = &engine;
    engine.SearchTarget = tree.root() + "ファイル名無効";
  }
  // Paths of a list relative to the tree.
  std::vector<std::string> Names(const EntryList& list) {
    std::vector<std::string> out;
    for (EntryIndex e : list.Items()) {
      out.emplace_back(engine.Entries.Path(e).substr(tree.root().size()));
    }
    return out;
  }
};

using Names = std::vector<std::string>;

void MakeMixedTree(TempTree& t) {
  for (const char* f : {"a.jpg", "b.JPG", "c.jpeg", "d.mpeg", "xbmp", "e.tiff", "f.txt",
                        ".hidden.jpg", "sub/h.png", "sub/.hid/g.jpg", "sub/deep/i.gif"}) {
    t.File(f, f);
  }
  t.Link(t.Path("a.jpg"), "link.jpg");
  t.Link(t.Path("sub"), "linkdir.jpg");
  t.Link(t.Path("sub"), "linkdir");
  t.Fifo("fifo.jpg");
}

TEST(Walk, NormalModeTakesVisibleImageFilesOnly) {
  Walker w;
  MakeMixedTree(w.tree);
  w.engine.ScanSearchTree();
  // Ordered by size (each file holds its own name), then path.
  EXPECT_EQ(w.Names(w.engine.SearchList),
            (Names{"xbmp", "a.jpg", "b.JPG", "c.jpeg", "d.mpeg", "sub/h.png", "sub/deep/i.gif"}));
  auto e = w.engine.SearchList[0];
  EXPECT_EQ(w.engine.Entries.Status(e), *SystemPlatform().StatPath(w.tree.Path("xbmp")))
      << "size and identity recorded at listing time";
}

TEST(Walk, MaskModeLeavesOutMaskedTails) {
  Walker w;
  MakeMixedTree(w.tree);
  w.engine.MaskMode = true;
  w.engine.MaskList = {"txt", "peg"};
  w.engine.ScanSearchTree();
  EXPECT_EQ(w.Names(w.engine.SearchList),
            (Names{"xbmp", "a.jpg", "b.JPG", "e.tiff", "sub/h.png", "sub/deep/i.gif"}));
  w.engine.MaskList.clear();
  w.engine.ScanSearchTree();
  EXPECT_EQ(w.engine.SearchList.Count(), 9u) << "an empty mask list admits every visible file";
}

TEST(Walk, CaptionsAndPollsFollowTheFolders) {
  Walker w;
  w.tree.File("one/x.jpg", "x");
  w.tree.File("one/two/y.jpg", "y");
  w.tree.Folder("three");
  w.engine.ScanSearchTree();
  EXPECT_EQ(w.host.captions,
            (Names{"検索フォルダ(1)", "検索フォルダ(2)", "検索フォルダ(3)", "検索フォルダ(4)",
                   "検索ファイル(0)", "検索ファイル(1)", "検索ファイル(2)", "検索ファイル(3)"}));
  EXPECT_EQ(w.host.polls, 1 + 4 + 1 + 4);
  ASSERT_EQ(w.engine.FolderQueue.size(), 4u);
  EXPECT_EQ(w.engine.FolderQueue.back(), w.tree.root() + "one/two/") << "breadth-first";

  Walker flat;
  flat.engine.ScanSearchTree();
  EXPECT_EQ(flat.host.captions, (Names{"検索フォルダ(1)", "検索ファイル(0)"}));
}

TEST(Walk, StopInEachPhase) {
  struct Case {
    int stopAtPoll;
    std::size_t entries;
  };
  // Polls: 1 start, 2-3 after each folder, 4 after the folders, 5-6 before each folder's files.
  for (auto c : {Case{1, 0}, Case{2, 0}, Case{4, 0}, Case{5, 0}, Case{6, 1}}) {
    SCOPED_TRACE(c.stopAtPoll);
    Walker w;
    w.tree.File("a.jpg", "a");
    w.tree.File("sub/b.jpg", "b");
    w.host.stopAtPoll = c.stopAtPoll;
    w.engine.ScanSearchTree();
    EXPECT_EQ(w.host.polls, c.stopAtPoll);
    EXPECT_EQ(w.host.captions.back(), "Vellomat");
    EXPECT_EQ(w.engine.SearchList.Count(), c.entries);
  }
}

TEST(Walk, AFolderThatCannotBeListedYieldsNothing) {
  Walker w;
  w.tree.File("a.jpg", "a");
  w.tree.File("locked/b.jpg", "b");
  w.tree.File("locked/inner/c.jpg", "c");
  w.tree.File("open/d.jpg", "d");
  w.platform.unlistable.insert("locked");
  w.engine.ScanSearchTree();
  EXPECT_EQ(w.Names(w.engine.SearchList), (Names{"a.jpg", "open/d.jpg"}));
  EXPECT_EQ(w.engine.UnlistedFolderCount, 1u);
  EXPECT_EQ(w.engine.UnlistedFolders, (Names{w.tree.root() + "locked/"}));
}

// The calling thread's rights to the files are those of "nobody" while it
// lives, when the tests run as root (who may read and search any folder,
// whatever its mode): the tree is handed to that user, and the thread's
// file system user and group are set to it, which leaves the thread
// without root's rights to files (the other threads keep them). Runs the
// walk on this thread alone (no workers).
class AsNobody {
 public:
  static constexpr uid_t kNobody = 65534;
  explicit AsNobody(const TempTree& t) {
    if (::geteuid() != 0) return;
    std::error_code ec;
    ::lchown(t.root().c_str(), kNobody, kNobody);
    for (auto& e : std::filesystem::recursive_directory_iterator(t.root(), ec)) {
      ::lchown(e.path().c_str(), kNobody, kNobody);
    }
    ::setfsgid(kNobody);
    ::setfsuid(kNobody);
    changed_ = true;
    failed_ = static_cast<uid_t>(::setfsuid(static_cast<uid_t>(-1))) != kNobody;
  }
  ~AsNobody() {
    if (!changed_) return;
    ::setfsuid(0);
    ::setfsgid(0);
  }
  AsNobody(const AsNobody&) = delete;
  AsNobody& operator=(const AsNobody&) = delete;
  bool failed() const { return failed_; }

 private:
  bool changed_ = false, failed_ = false;
};

TEST(Walk, AFolderThatMayBeReadButNotSearchedCannotBeListed) {
  // Its names can be read, but nothing inside can be asked for its status
  // or opened: it yields nothing, and is told as a folder that could not
  // be listed, with the system's reason. Modes 000 and 311 cannot be
  // opened at all; 755 and 555 are listed as usual.
  struct Case {
    const char* what;
    const char* folder;  // the one whose mode is set, "" for the search folder
    mode_t mode;
    Names found, unlisted;  // unlisted: relative to the search folder
  };
  const Case cases[] = {
      {"a subfolder of files and folders, 644", "peek", 0644, {"a.jpg", "open/d.jpg"}, {"peek/"}},
      {"a subfolder of files alone, 644", "peek/inner", 0644,
       {"a.jpg", "peek/b.jpg", "open/d.jpg"}, {"peek/inner/"}},
      {"a subfolder of folders alone, 644", "empty-but", 0644,
       {"a.jpg", "peek/b.jpg", "peek/inner/c.jpg", "open/d.jpg"}, {"empty-but/"}},
      {"the search folder, 644", "", 0644, {}, {""}},
      {"a subfolder, 000", "peek", 0000, {"a.jpg", "open/d.jpg"}, {"peek/"}},
      {"a subfolder, 311", "peek", 0311, {"a.jpg", "open/d.jpg"}, {"peek/"}},
      {"the search folder, 311", "", 0311, {}, {""}},
      {"a subfolder, 555", "peek", 0555,
       {"a.jpg", "peek/b.jpg", "peek/inner/c.jpg", "open/d.jpg"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Walker w;
    w.tree.File("s/a.jpg", "a");
    w.tree.File("s/peek/b.jpg", "bb");
    w.tree.File("s/peek/inner/c.jpg", "ccc");
    w.tree.File("s/open/d.jpg", "dddd");
    w.tree.Folder("s/empty-but/sub");
    const std::string search = w.tree.Path("s/");
    const std::string locked = search + c.folder;
    w.engine.SearchTarget = search + "ファイル名無効";
    {
      AsNobody nobody(w.tree);
      if (nobody.failed()) GTEST_SKIP() << "the file system user cannot be changed here";
      ASSERT_EQ(::chmod(locked.c_str(), c.mode), 0);
      w.engine.ScanSearchTree();
      if (c.mode == 0644) {
        // The platform's own word: the listing fails, with nothing of it kept.
        Result<FolderHandle> root = SystemPlatform().OpenRootFolder(locked);
        ASSERT_TRUE(root);
        std::vector<FolderEntry> entries;
        Result<void> listed = SystemPlatform().ListFolder(**root, entries);
        ASSERT_FALSE(listed);
        EXPECT_EQ(listed.error(), Error::System(EACCES));
        EXPECT_TRUE(entries.empty());
        // Listed in parts of one entry: none handed on either.
        std::size_t handed = 0;
        listed = SystemPlatform().ListFolderInParts(**root, entries, 1,
                                                    [&](std::vector<FolderEntry>& part) {
                                                      handed += part.size();
                                                      part.clear();
                                                    });
        ASSERT_FALSE(listed);
        EXPECT_EQ(listed.error(), Error::System(EACCES));
        EXPECT_EQ(handed, 0u);
        EXPECT_TRUE(entries.empty());
      }
      ::chmod(locked.c_str(), 0755);
    }
    Names found;
    for (EntryIndex e : w.engine.SearchList.Items()) {
      found.push_back(w.engine.Entries.Path(e).substr(search.size()));
    }
    EXPECT_EQ(found, c.found);
    Names unlisted;
    for (const auto& f : w.engine.UnlistedFolders) unlisted.push_back(f.substr(search.size()));
    EXPECT_EQ(unlisted, c.unlisted);
    EXPECT_EQ(w.engine.UnlistedFolderCount, c.unlisted.size());
  }
}

TEST(Walk, ReferenceTree) {
  Walker w;
  w.tree.File("s/a.jpg", "aaa");
  w.tree.File("r/b.jpg", "bbb");
  w.tree.HardLink("s/a.jpg", "r/a-link.jpg");  // the same file: the search entry stands for it
  w.tree.Link(w.tree.Path("s"), "via-link");
  w.engine.SearchTarget = w.tree.Path("s/") + "ファイル名無効";
  w.engine.ScanSearchTree();
  auto captions = w.host.captions;

  w.engine.ScanReferenceTree();
  EXPECT_EQ(w.engine.ReferenceList.Items(), w.engine.SearchList.Items()) << "unset: a copy";
  EXPECT_EQ(w.host.captions, captions) << "and no caption";

  w.engine.ReferencePath = w.tree.Path("r/");
  w.engine.ScanReferenceTree();
  EXPECT_EQ(w.Names(w.engine.ReferenceList), (Names{"r/b.jpg", "s/a.jpg"}));
  EXPECT_EQ(w.host.captions.back(), "参照ファイル(0)");

  // The search tree again, given with another spelling, adds nothing.
  for (const char* other : {"s/", "via-link/"}) {
    w.engine.ReferencePath = w.tree.Path(other);
    w.engine.ScanReferenceTree();
    EXPECT_EQ(w.Names(w.engine.ReferenceList), (Names{"s/a.jpg"})) << other;
  }

  w.engine.SearchList.Clear();
  w.host.captions.clear();
  w.engine.ScanReferenceTree();
  EXPECT_EQ(w.engine.ReferenceList.Count(), 0u) << "no search entries: the tree is not walked";
  EXPECT_TRUE(w.host.captions.empty());
}

}  // namespace
}  // namespace velm::testing

namespace velm::testing {
namespace {

TEST(Walk, AFolderListedInPartsHandsOnEveryEntryOnceInTheListingsOrder) {
  TempTree t;
  for (int i = 0; i < 3000; ++i) t.File("big/f" + std::to_string(i), "");
  t.Folder("big/sub");
  t.Link("f1", "big/link");
  Result<FolderHandle> big = SystemPlatform().OpenRootFolder(t.Path("big/"));
  ASSERT_TRUE(big);
  std::vector<FolderEntry> whole, parts;
  ASSERT_TRUE(SystemPlatform().ListFolder(**big, whole));
  std::vector<std::size_t> sizes;
  ASSERT_TRUE(
      SystemPlatform().ListFolderInParts(**big, parts, 1000, [&](std::vector<FolderEntry>& part) {
        sizes.push_back(part.size());
        for (FolderEntry& e : part) {
          whole.push_back(std::move(e));
        }
        part.clear();
      }));
  // whole holds the plain listing, then the parts and the rest after them.
  for (FolderEntry& e : parts) whole.push_back(std::move(e));
  ASSERT_EQ(whole.size(), 2 * 3002u);
  for (std::size_t i = 0; i < 3002; ++i) {
    EXPECT_EQ(whole[i].name, whole[3002 + i].name);
    EXPECT_EQ(whole[i].kind, whole[3002 + i].kind);
    EXPECT_EQ(std::optional<FileIdentity>(whole[i].identity),
              std::optional<FileIdentity>(whole[3002 + i].identity));
  }
  ASSERT_FALSE(sizes.empty());
  for (std::size_t n : sizes) EXPECT_GE(n, 1000u);
}

TEST(Walk, AFolderOfManyFilesIsTakenWholeAndInOrder) {
  // 5000 names in one folder (listed in parts and shared among the workers
  // in parts), with names that are not candidates and names a line cannot
  // carry on either side of the parts' borders.
  Names expected, lineBreaks;
  TempTree t;
  for (int i = 0; i < 5000; ++i) {
    char name[32];
    if (i == 63 || i == 64 || i == 200 || i == 2047 || i == 2048 || i == 4999) {
      std::snprintf(name, sizeof name, "big/x\ny%03d.jpg", i);
      lineBreaks.push_back(name);
    } else if (i % 7 == 0) {
      std::snprintf(name, sizeof name, "big/f%03d.txt", i);
    } else {
      std::snprintf(name, sizeof name, "big/f%03d.jpg", i);
      expected.push_back(name);
    }
    t.File(name, std::string(static_cast<std::size_t>(i) + 1, 'x'));  // sizes in name order
  }
  t.File("big/sub/z.jpg", std::string(6000, 'z'));
  expected.push_back("big/sub/z.jpg");
  std::sort(lineBreaks.begin(), lineBreaks.end());
  // Without workers; with workers that ask for the parts' files while the
  // folder is listed; with workers but nothing statted with its listing.
  for (auto [threads, withListing] :
       {std::pair{0u, std::size_t{1} << 18}, {4u, std::size_t{1} << 18}, {4u, std::size_t{0}}}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads, " << withListing);
    Walker w;
    w.engine.Threads = threads;
    w.engine.StatWithListing = withListing;
    w.engine.SearchTarget = t.root() + "ファイル名無効";
    w.engine.ScanSearchTree();
    Names found;
    for (EntryIndex e : w.engine.SearchList.Items()) {
      found.emplace_back(w.engine.Entries.Path(e).substr(t.root().size()));
    }
    EXPECT_EQ(found, expected);
    Names passedOver;
    for (const std::string& p : w.engine.LineBreakPaths) {
      passedOver.push_back(p.substr(t.root().size()));
    }
    std::sort(passedOver.begin(), passedOver.end());
    EXPECT_EQ(passedOver, lineBreaks);
    EXPECT_EQ(w.engine.LineBreakPathCount, 6u);
  }
}

// The system's file system, with a hold before each part of a listing is
// handed on: the tree is changed there, while the folder is still listed.
class HeldListing final : public PlatformWrapper {
 public:
  HeldListing() : PlatformWrapper(SystemPlatform()) {}
  std::function<void(const std::vector<FolderEntry>& part)> beforePart;
  Result<void> ListFolderInParts(
      const OpenFolder& folder, std::vector<FolderEntry>& entries, std::size_t part,
      const std::function<void(std::vector<FolderEntry>&)>& take) override {
    return target().ListFolderInParts(folder, entries, part, [&](std::vector<FolderEntry>& got) {
      if (beforePart) beforePart(got);
      take(got);
    });
  }
};

TEST(Walk, NamesRemovedAndTheFolderSwappedWhileItIsListedInPartsLeadToNoOtherFile) {
  // While a large folder is listed, a file of the part just read is
  // removed, so is one not read yet, and the folder is renamed and another
  // put in its place: the walk takes the listed folder's other files,
  // under the path it was listed by, and nothing of the newcomer.
  for (auto [threads, withListing] :
       {std::pair{0u, std::size_t{1} << 18}, {4u, std::size_t{1} << 18}, {4u, std::size_t{0}}}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads, " << withListing);
    TempTree t;
    std::set<std::string> names;
    for (int i = 0; i < 5000; ++i) {
      const std::string name = std::string("f").append(std::to_string(i)).append(".jpg");
      t.File("s/big/" + name, std::to_string(i));
      names.insert(name);
    }
    HeldListing platform;
    FakeHost host;
    CheckEngine engine{platform, host};
    host.engine = &engine;
    engine.Threads = threads;
    engine.StatWithListing = withListing;
    engine.SearchTarget = t.Path("s/") + "ファイル名無効";
    int parts = 0;
    std::string gone[2];
    platform.beforePart = [&](const std::vector<FolderEntry>& part) {
      if (parts++ > 0) return;
      std::set<std::string> unread = names;
      for (const FolderEntry& e : part) unread.erase(e.name);
      ASSERT_FALSE(unread.empty());
      gone[0] = part.front().name;
      gone[1] = *unread.begin();
      for (const std::string& g : gone) ASSERT_EQ(::unlink(t.Path("s/big/" + g).c_str()), 0);
      ASSERT_EQ(::rename(t.Path("s/big").c_str(), t.Path("s/old").c_str()), 0);
      t.File("s/big/new.jpg", "new");
      t.File("s/big/" + *names.rbegin(), "newcomer");
    };
    engine.ScanSearchTree();
    EXPECT_GE(parts, 1);
    Names expected, found;
    for (const std::string& n : names) {
      if (n != gone[0] && n != gone[1]) expected.push_back("big/" + n);
    }
    std::sort(expected.begin(), expected.end());
    for (EntryIndex e : engine.SearchList.Items()) {
      found.push_back(engine.Entries.Path(e).substr(t.Path("s/").size()));
      // The status is the listed folder's file's, not the newcomer's.
      EXPECT_NE(engine.Entries.Size(e), 8u) << found.back();
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
  }
}

TEST(Walk, ManyMoreFoldersThanTheWorkersMayRunAheadOfAreAllTaken) {
  // 1,100 folders, each a part of its own, well past what the status
  // workers hold at once; mask mode switched on at the 700th in the queue.
  // The files statted with their listing: none, those of some folders
  // (the rest asked for in the file phase), all.
  TempTree t;
  for (int i = 0; i < 1100; ++i) {
    char folder[16];
    std::snprintf(folder, sizeof folder, "d%04d/", i);
    t.File(std::string(folder) + "a.jpg", std::string(static_cast<std::size_t>(i) + 1, 'j'));
    t.File(std::string(folder) + "a.txt", std::string(static_cast<std::size_t>(i) + 1, 't'));
  }
  const std::pair<unsigned, std::size_t> runs[] = {{0, 0},  {4, 0},    {4, 600},
                                                   {15, 0}, {15, 600}, {15, 100000}};
  for (auto [threads, withListing] : runs) {
    SCOPED_TRACE(threads);
    SCOPED_TRACE(withListing);
    Walker w;
    w.engine.Threads = threads;
    w.engine.StatWithListing = withListing;
    w.engine.SearchTarget = t.root() + "ファイル名無効";
    w.host.onPoll = [&](int) {
      if (w.host.LastCaption() == "検索ファイル(700)") w.engine.MaskMode = true;
    };
    w.engine.ScanSearchTree();
    ASSERT_EQ(w.engine.FolderQueue.size(), 1101u);
    Names expected;
    for (std::size_t i = 1; i < w.engine.FolderQueue.size(); ++i) {
      std::string folder = w.engine.FolderQueue[i].substr(t.root().size());
      expected.push_back(folder + "a.jpg");
      if (i >= 700) expected.push_back(folder + "a.txt");
    }
    std::sort(expected.begin(), expected.end());
    Names found;
    for (EntryIndex e : w.engine.SearchList.Items()) {
      found.emplace_back(w.engine.Entries.Path(e).substr(t.root().size()));
    }
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
  }
}

TEST(Walk, EveryEntryOfAFilePhaseOnManyThreadsIsItsOwnFile) {
  // 200 folders of 100 files each, statted with their listing: the file
  // phase adds them many folders at a time, on several threads. Each entry
  // must be its own file (its name and status), in the order of the queue,
  // also when mask mode comes on at a poll (its files from that folder on)
  // or a stop ends the file phase (only the folders before it).
  Walker w;
  for (int d = 0; d < 200; ++d) {
    for (int f = 0; f < 100; ++f) {
      char name[32];
      std::snprintf(name, sizeof name, "d%03d/f%03d.jpg", d, f);
      w.tree.File(name, "x");
    }
    char text[32];
    std::snprintf(text, sizeof text, "d%03d/t.txt", d);
    w.tree.File(text, "t");
  }
  // And one folder of many files, its names asked for in several pieces
  // when not statted with its listing, a name no candidate among them.
  for (int f = 0; f < 5000; ++f) {
    w.tree.File("big/b" + std::to_string(f) + (f % 10 == 3 ? ".txt" : ".png"), "b");
  }
  struct Case {
    unsigned threads;
    std::size_t maskFrom, stopAt;  // folders of the queue; 0: never
    std::size_t statWithListing = std::size_t{1} << 18;  // 0: all in the file phase
  };
  for (const Case c : {Case{15, 0, 0}, Case{1, 0, 0}, Case{15, 120, 0}, Case{15, 0, 150},
                       Case{4, 60, 170}, Case{15, 0, 0, 0}, Case{1, 120, 0, 0},
                       Case{4, 60, 170, 0}, Case{15, 0, 0, 6000}}) {
    SCOPED_TRACE(::testing::Message() << c.threads << " " << c.maskFrom << " " << c.stopAt << " "
                                      << c.statWithListing);
    Walker run;
    run.engine.SearchTarget = w.tree.root() + "ファイル名無効";
    run.engine.Threads = c.threads;
    run.engine.StatWithListing = c.statWithListing;
    run.host.onPoll = [&](int) {
      const std::string caption = run.host.LastCaption();
      if (c.maskFrom != 0 && caption == "検索ファイル(" + std::to_string(c.maskFrom) + ")") {
        run.engine.MaskMode = true;
      }
      if (c.stopAt != 0 && caption == "検索ファイル(" + std::to_string(c.stopAt) + ")") {
        run.engine.StopRequested = true;
      }
    };
    run.engine.ScanSearchTree();
    ASSERT_EQ(run.engine.FolderQueue.size(), 202u);
    const EntryTable& table = run.engine.Entries;
    const std::size_t folders = c.stopAt != 0 ? c.stopAt : 202;
    std::size_t expected = 0, nameBytes = 0;
    for (std::size_t q = 1; q < folders; ++q) {
      const bool mask = c.maskFrom != 0 && q >= c.maskFrom;
      const bool big = run.engine.FolderQueue[q] == w.tree.Path("big/");
      expected += big ? 4500 + (mask ? 500 : 0) : 100 + (mask ? 1 : 0);
    }
    ASSERT_EQ(table.Count(), expected);
    std::size_t lastQueued = 0;
    for (EntryIndex e = 0; e < table.Count(); ++e) {
      const std::string path = table.Path(e);
      struct stat st;
      ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
      EXPECT_EQ(table.Identity(e).inode, static_cast<std::uint64_t>(st.st_ino)) << path;
      EXPECT_EQ(table.Identity(e).device, static_cast<std::uint64_t>(st.st_dev)) << path;
      EXPECT_EQ(table.Size(e), static_cast<std::uint64_t>(st.st_size)) << path;
      const std::size_t queued = static_cast<std::size_t>(std::find(run.engine.FolderQueue.begin(),
                                                                    run.engine.FolderQueue.end(),
                                                                    std::string(table.Folder(e))) -
                                                          run.engine.FolderQueue.begin());
      EXPECT_GE(queued, lastQueued) << path;
      lastQueued = queued;
      nameBytes += table.Name(e).size();
    }
    EXPECT_EQ(table.NameBytes(), nameBytes);
    EXPECT_EQ(run.engine.SearchList.Count(), expected);
  }
}

// The system's file system, where the first status a worker thread asks
// for in the folder "slow" waits until the walk has asked for every file of
// that folder itself (a thread that lost its processor for that long).
class SlowWorker final : public PlatformWrapper {
 public:
  SlowWorker() : PlatformWrapper(SystemPlatform()) {}
  const std::thread::id walkThread = std::this_thread::get_id();
  std::atomic<bool> slept{false}, awake{false};
  std::thread::id sleeper;  // set before awake
  std::atomic<int> askedAfterWaking{0}, askedByTheWalk{0};
  Result<FileStatus> StatAt(const OpenFolder& folder, const std::string& name) override {
    const bool walk = std::this_thread::get_id() == walkThread;
    if (!walk) {
      std::lock_guard lock(mutex_);
      foldersOfWorkers_.insert(folder.Identity());
      changed_.notify_all();
    }
    if (name.rfind("s_", 0) == 0 && walk) {
      std::lock_guard lock(mutex_);
      ++askedByTheWalk;
      changed_.notify_all();
    }
    if (name.rfind("s_", 0) == 0 && !walk) {
      if (awake && std::this_thread::get_id() == sleeper) {
        ++askedAfterWaking;
      } else if (!slept.exchange(true)) {
        std::unique_lock lock(mutex_);
        sleeper = std::this_thread::get_id();
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(60), [&] { return askedByTheWalk == 5; });
        awake = true;
      }
    }
    return target().StatAt(folder, name);
  }
  // Until a worker stalls in "slow" and the workers have asked in folders
  // folders.
  void WaitForTheStall(std::size_t folders) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(60),
                      [&] { return slept && foldersOfWorkers_.size() >= folders; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<FileIdentity> foldersOfWorkers_;
};

TEST(Walk, AWorkerThatStallsHoldsNothingUp) {
  // The reference walk's status workers: every part is taken by a worker
  // while the walk waits at its first poll; the worker on "slow" then
  // stalls: the walk asks for that part itself, and the worker, once
  // awake, still reads the folder's names.
  TempTree t;
  t.File("search/only.jpg", "o");
  Names expected{"search/only.jpg"};
  for (int i = 0; i < 40; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "ref/d%02d/x.jpg", i);
    t.File(name, std::string(static_cast<std::size_t>(i) + 1, 'x'));
    expected.push_back(name);
  }
  for (int i = 0; i < 5; ++i) {
    std::string name = "ref/slow/s_" + std::to_string(i) + ".jpg";
    t.File(name, std::string(static_cast<std::size_t>(i) + 100, 's'));
    expected.push_back(name);
  }
  std::sort(expected.begin(), expected.end());
  SlowWorker platform;
  FakeHost host;
  CheckEngine engine{platform, host};
  host.engine = &engine;
  engine.Threads = 4;
  engine.StatWithListing = 0;  // every file's status asked for in the file phase
  engine.SearchTarget = t.Path("search/") + "ファイル名無効";
  engine.ReferencePath = t.Path("ref/");
  engine.ScanSearchTree();
  // The walk waits at its first poll of the file phase until every
  // folder's part is taken by a worker and the one on "slow" stalls.
  host.onPoll = [&](int) {
    if (host.LastCaption() == "参照ファイル(1)") platform.WaitForTheStall(41);
  };
  engine.ScanReferenceTree();
  Names found;
  for (EntryIndex e : engine.ReferenceList.Items()) {
    found.emplace_back(engine.Entries.Path(e).substr(t.root().size()));
  }
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, expected);
  EXPECT_TRUE(platform.slept);
  EXPECT_EQ(platform.askedByTheWalk, 5);
  EXPECT_EQ(platform.askedAfterWaking, 4);
}

TEST(Walk, AFilterChangedAtAPollAppliesFromTheNextFolderOfTheFilePhase) {
  // Mask mode switched by the settings dialog at a poll. The files asked
  // for with their listing were taken under the filter the walk started
  // with: a change in the folder phase applies to every folder.
  struct Switch {
    std::string caption;
    bool maskMode;
  };
  struct FilterCase {
    const char* name;
    std::vector<Switch> switches;
    Names expected;
  };
  const FilterCase cases[] = {
      {"on before the second folder of the file phase",
       {{"検索ファイル(1)", true}},
       {"a.jpg", "sub/b.txt", "sub/b.jpg", "sub/deeper/c.txt", "sub/deeper/c.jpg"}},
      {"on in the folder phase, off before the third folder of the file phase",
       {{"検索フォルダ(1)", true}, {"検索ファイル(2)", false}},
       {"a.txt", "a.jpg", "sub/b.txt", "sub/b.jpg", "sub/deeper/c.jpg"}},
  };
  for (const auto& c : cases) {
    for (unsigned threads : {0u, 3u}) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(threads);
      Walker w;
      w.engine.Threads = threads;
      w.tree.File("a.txt", "a");
      w.tree.File("a.jpg", "aa");
      w.tree.File("sub/b.txt", "bbb");
      w.tree.File("sub/b.jpg", "bbbb");
      w.tree.File("sub/deeper/c.txt", "ccccc");
      w.tree.File("sub/deeper/c.jpg", "cccccc");
      w.host.onPoll = [&](int) {
        for (const Switch& s : c.switches) {
          if (w.host.LastCaption() == s.caption) w.engine.MaskMode = s.maskMode;
        }
      };
      w.engine.ScanSearchTree();
      EXPECT_EQ(w.Names(w.engine.SearchList), c.expected);
    }
  }
}

}  // namespace
}  // namespace velm::testing

namespace velm::testing {
namespace {

TEST(Walk, FilesOfFourGibibytesAndMoreKeepTheirSize) {
  Walker w;
  const std::uint64_t big = (std::uint64_t{4} << 30) + 5;  // beyond 32 bits
  for (const char* name : {"a.jpg", "b.jpg"}) {
    std::string p = w.tree.File(name, name);  // they differ in their first bytes
    std::filesystem::resize_file(p, big);     // sparse: no disk space taken
  }
  w.engine.Threads = 2;
  w.host.dialogFolder = w.tree.root();
  w.engine.ResultPath = w.tree.Path("r.ssl");
  w.engine.RunCheck();
  ASSERT_EQ(w.engine.SearchList.Count(), 2u);
  EXPECT_EQ(w.engine.Entries.Size(w.engine.SearchList[0]), big);
  EXPECT_EQ(w.engine.Entries.Text(w.engine.SearchList[0]).substr(0, 10), "4294967301");
  EXPECT_EQ(w.tree.Read(w.engine.ResultPath), "") << "same size, other bytes";
}

}  // namespace
}  // namespace velm::testing
