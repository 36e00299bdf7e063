// Which file of a set is kept, which files the walks look at, and several
// search folders: whole checks on real trees.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/check_engine.h"
#include "engine/result_groups.h"
#include "tests/fakes.h"
#include "tests/temp_tree.h"

namespace velm::testing {
namespace {

// The system, with the names of the files it was asked to open.
class OpenedFiles final : public PlatformWrapper {
 public:
  // Calls not overridden below are left to PlatformWrapper, built here over the real system, so
  // the tests work on files on disk.
  OpenedFiles() : PlatformWrapper(SystemPlatform()) {}
  Result<std::unique_ptr<FileReader>> OpenFileAt(const OpenFolder& folder,
                                                 const std::string& name) override {
    {
      // The inner block drops the lock before the file is opened. The engine runs with two
      // threads, and holding the mutex through the open would make them wait for each other.
      // Recording comes first, so an open that fails is still counted.
      std::lock_guard lock(mutex_);
      // The name is relative to the folder: s/skip/c.txt is recorded as "c.txt". Equal names in
      // two folders would merge into one, so a test reading this set needs distinct file names.
      names_.insert(name);
    }
    return target().OpenFileAt(folder, name);
  }
  // Returns a copy made under the lock, so the caller's set does not change if another open is
  // recorded.
  std::set<std::string> names() {
    std::lock_guard lock(mutex_);
    return names_;
  }

 private:
  std::mutex mutex_;
  std::set<std::string> names_;
};

// One check on a tree of its own. Member order matters: engine is built from platform and host, so
// both must be declared before it and outlive it.
struct Check {
  TempTree tree;
  FakeHost host;
  OpenedFiles platform;
  CheckEngine engine{platform, host};
  Check() {
    // The host points back at the engine, a member of this same object, so a Check has to stay
    // where it was built.
    host.engine = &engine;
    host.dialogFolder = tree.Path("s/");
    tree.Folder("s");
    // The result goes beside s/, not into it, so it is no file of the searched folder.
    engine.ResultPath = tree.Path("result.ssl");
    engine.MaskMode = true;
    engine.Threads = 2;
  }
  // The paths of each set's files, below the tree's root, the kept first.
  std::vector<std::vector<std::string>> Sets() {
    std::vector<std::vector<std::string>> out;
    for (const ResultSet& set : ResultGroups(engine)) {
      out.emplace_back();
      for (const ResultMember& m : set.members) {
        // Cuts the root off the front. The root ends in a slash, so what remains is "s/a.jpg",
        // without a leading one.
        out.back().push_back(engine.Entries.Path(m.entry).substr(tree.root().size()));
      }
    }
    return out;
  }
  // Makes the file days older than the check's start.
  void Age(const std::string& relative, int days) {
    std::filesystem::last_write_time(tree.Path(relative), start - std::chrono::days(days));
  }
  // Taken once per Check, so files given the same age get exactly the same time. The tie between
  // y.jpg and z.jpg (10 days each) depends on that. Although declared last, it is set before the
  // constructor's body runs.
  const std::filesystem::file_time_type start = std::filesystem::file_time_type::clock::now();
};

using Sets = std::vector<std::vector<std::string>>;

TEST(KeepRule, ChoosesTheKeptFileWithoutChangingWhatIsFound) {
  struct Case {
    const char* what;
    KeepOrder order;
    std::vector<std::string> preferred;  // below s/
    std::vector<std::string> set;        // below s/, the kept file first
  };
  // In the list's order, with their ages in days: Backup/a 15,
  // "Camera Roll/a" 20, x 30, y 10, z 10.
  const Case cases[] = {
      {"first",
       KeepOrder::kFirst,
       {},
       {"Backup/a.jpg", "Camera Roll/a.jpg", "x.jpg", "y.jpg", "z.jpg"}},
      {"oldest",
       KeepOrder::kOldest,
       {},
       {"x.jpg", "Backup/a.jpg", "Camera Roll/a.jpg", "y.jpg", "z.jpg"}},
      {"newest, ties by the list's order",
       KeepOrder::kNewest,
       {},
       {"y.jpg", "Backup/a.jpg", "Camera Roll/a.jpg", "x.jpg", "z.jpg"}},
      {"preferred",
       KeepOrder::kFirst,
       {"Camera Roll/"},
       {"Camera Roll/a.jpg", "Backup/a.jpg", "x.jpg", "y.jpg", "z.jpg"}},
      {"preferred in the order given",
       KeepOrder::kFirst,
       {"Nowhere/", "Camera Roll/", "Backup/"},
       {"Camera Roll/a.jpg", "Backup/a.jpg", "x.jpg", "y.jpg", "z.jpg"}},
      {"preferred, then newest",
       KeepOrder::kNewest,
       {"Nowhere/"},
       {"y.jpg", "Backup/a.jpg", "Camera Roll/a.jpg", "x.jpg", "z.jpg"}},
      {"a folder whose name begins another's is not that one",
       KeepOrder::kFirst,
       {"Camera/"},
       {"Backup/a.jpg", "Camera Roll/a.jpg", "x.jpg", "y.jpg", "z.jpg"}},
  };
  // Kept in the list's order (equal sizes, so by path), because the expected result text below is
  // built by walking this array.
  const std::pair<const char*, int> ages[] = {
      {"Backup/a.jpg", 15}, {"Camera Roll/a.jpg", 20}, {"x.jpg", 30}, {"y.jpg", 10}, {"z.jpg", 10}};
  for (const auto& c : cases) {
    // The choice of the kept file must come out the same whether or not the copies are deleted.
    for (bool deleting : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (deleting ? ", deleting" : ""));
      Check r;
      for (const auto& [f, days] : ages) {
        r.tree.File(std::string("s/") + f, "same");
        r.Age(std::string("s/") + f, days);
      }
      // As long as the others (4 bytes) but different in content, so equal size alone must not
      // bring it into the set.
      r.tree.File("s/other.jpg", "diff");
      r.engine.Keep.order = c.order;
      for (const auto& p : c.preferred) r.engine.Keep.preferred.push_back(r.tree.Path("s/" + p));
      r.host.deleteOption = deleting;
      r.engine.RunCheck();
      Sets expected{c.set};
      for (auto& f : expected[0]) f = "s/" + f;
      EXPECT_EQ(r.Sets(), expected);
      // The same paths listed, whichever is kept.
      std::string listed;
      for (const auto& [f, days] : ages) listed += r.tree.Path(std::string("s/") + f) + "\r\n";
      EXPECT_EQ(r.tree.Read(r.engine.ResultPath), listed);
      // Where another file is kept than the matching pass kept, every copy
      // is checked against it, which is never deleted.
      ASSERT_EQ(r.engine.DeletePartners.size(), 4u);
      for (EntryIndex p : r.engine.DeletePartners) {
        // With Backup/a.jpg kept, the matching pass's own partners stand, and they need not be the
        // kept file. In LiteralModel's pass z.jpg is paired with y.jpg, y.jpg with x.jpg and so
        // on, so the loop ends without comparing.
        if (c.set[0] == ages[0].first) break;
        EXPECT_EQ(r.engine.Entries.Path(p), r.tree.Path(expected[0][0]));
      }
      if (deleting) {
        EXPECT_EQ(r.engine.DeletedCount, 4);
        // Both sides are true for the kept file and false for the four others, so one line checks
        // survival and deletion.
        for (const auto& f : expected[0]) EXPECT_EQ(r.tree.Exists(f), f == expected[0][0]) << f;
      }
    }
  }
}

TEST(KeepRule, TheReferenceTreeStillWinsAndAKeptFileKeepsItsNames) {
  Check r;
  r.tree.File("s/a.jpg", "same");
  r.tree.File("s/keep/b.jpg", "same");
  r.tree.File("ref/r.jpg", "same");
  r.tree.File("s/x.jpg", "pair");
  r.tree.HardLink("s/x.jpg", "s/y.jpg");  // one file, two names
  r.tree.File("s/keep/z.jpg", "pair");
  r.engine.ReferencePath = r.tree.Path("ref/");
  // s/keep/b.jpg is preferred too, yet the set with ref/r.jpg keeps the reference file. The
  // preference decides in the second set, which has no reference file.
  r.engine.Keep.preferred = {r.tree.Path("s/keep/")};
  r.host.deleteOption = true;
  r.engine.RunCheck();
  EXPECT_EQ(r.Sets(), (Sets{{"ref/r.jpg", "s/a.jpg", "s/keep/b.jpg"},
                            {"s/keep/z.jpg", "s/x.jpg", "s/y.jpg"}}));
  // Names are counted, not files: s/a.jpg, s/keep/b.jpg, and both s/x.jpg and s/y.jpg, which are
  // one file on disk.
  EXPECT_EQ(r.engine.DeletedCount, 4);
  EXPECT_TRUE(r.tree.Exists("ref/r.jpg") && r.tree.Exists("s/keep/z.jpg"));
  EXPECT_FALSE(r.tree.Exists("s/keep/b.jpg") || r.tree.Exists("s/x.jpg") ||
               r.tree.Exists("s/y.jpg"));
}

TEST(Deletion, NothingFurtherIsDeletedOnceTheResultIsNoLongerWanted) {
  // The host says so (velm: the reader of its output left) after two
  // copies: the check ends there as at a stop, with no result written.
  Check r;
  for (const char* f : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}) {
    r.tree.File(std::string("s/") + f, "same");
  }
  r.host.deleteOption = true;
  r.host.wantedFor = 2;
  r.engine.RunCheck();
  EXPECT_EQ(r.engine.DeletedCount, 2);
  EXPECT_TRUE(r.engine.StopRequested);
  // Four of the five are copies. The two deleted before the stop are the last in the list, e.jpg
  // and d.jpg, so c.jpg survives although it is a copy as well.
  EXPECT_TRUE(r.tree.Exists("s/a.jpg") && r.tree.Exists("s/b.jpg") && r.tree.Exists("s/c.jpg"));
  EXPECT_FALSE(r.tree.Exists("result.ssl"));
  EXPECT_TRUE(r.host.messages.empty());
}

TEST(FileLimits, NarrowWhatTheWalksAdmit) {
  struct Case {
    const char* what;
    // Both bounds are inclusive: a minimum of 2048 admits the 2048-byte files, and 4 with 4 admits
    // the 4-byte ones.
    std::uint64_t minSize, maxSize;
    std::vector<std::string> exclude;
    // Sets come in order of size. Leaving out r.txt and p.txt within 1 to 4 bytes leaves q.txt
    // alone, and a single file makes no set.
    Sets sets;
  };
  // The largest 64-bit value, which no size can exceed, so it stands for no upper limit.
  constexpr std::uint64_t kAny = ~std::uint64_t{0};
  // e1, e2 empty; p, q 4 bytes; big/l, big/m 2048; ref/ holds r (4) and rl (2048).
  const Case cases[] = {
      {"nothing narrowed",
       0,
       kAny,
       {},
       {{"s/e1.txt", "s/e2.txt"},
        {"ref/r.txt", "s/p.txt", "s/sub/q.txt"},
        {"ref/rl.txt", "s/big/l.txt", "s/big/m.txt"}}},
      {"no empty files",
       1,
       kAny,
       {},
       {{"ref/r.txt", "s/p.txt", "s/sub/q.txt"}, {"ref/rl.txt", "s/big/l.txt", "s/big/m.txt"}}},
      {"at least 2 KiB", 2048, kAny, {}, {{"ref/rl.txt", "s/big/l.txt", "s/big/m.txt"}}},
      {"at most 4 bytes",
       0,
       4,
       {},
       {{"s/e1.txt", "s/e2.txt"}, {"ref/r.txt", "s/p.txt", "s/sub/q.txt"}}},
      {"exactly 4 bytes", 4, 4, {}, {{"ref/r.txt", "s/p.txt", "s/sub/q.txt"}}},
      {"a folder's files", 0, kAny, {"big/**", "e*"}, {{"ref/r.txt", "s/p.txt", "s/sub/q.txt"}}},
      {"a name at any depth",
       1,
       kAny,
       {"**/q.txt"},
       {{"ref/r.txt", "s/p.txt"}, {"ref/rl.txt", "s/big/l.txt", "s/big/m.txt"}}},
      {"below each walk's root: the reference's files too", 1, 4, {"r.txt", "p.txt"}, {}},
      {"no match: \"*\" stays within a name",
       1,
       4,
       {"*q.txt"},
       {{"ref/r.txt", "s/p.txt", "s/sub/q.txt"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Check r;
    r.tree.File("s/e1.txt", "");
    r.tree.File("s/e2.txt", "");
    r.tree.File("s/p.txt", "four");
    r.tree.File("s/sub/q.txt", "four");
    r.tree.File("s/big/l.txt", std::string(2048, 'l'));
    r.tree.File("s/big/m.txt", std::string(2048, 'l'));
    r.tree.File("ref/r.txt", "four");
    r.tree.File("ref/rl.txt", std::string(2048, 'l'));
    r.engine.ReferencePath = r.tree.Path("ref/");
    r.engine.Limits.minSize = c.minSize;
    r.engine.Limits.maxSize = c.maxSize;
    for (const auto& g : c.exclude) r.engine.Limits.exclude.emplace_back(g);
    r.engine.RunCheck();
    EXPECT_EQ(r.Sets(), c.sets);
  }
}

TEST(FileLimits, AFileLeftOutIsNeverOpened) {
  // Pairs of equal files, each pair of a size of its own: those the
  // limits leave out are not even opened (without the limits, all are).
  for (bool limited : {false, true}) {
    SCOPED_TRACE(limited ? "limited" : "not limited");
    Check r;
    r.tree.File("s/a.txt", "same");
    r.tree.File("s/b.txt", "same");
    r.tree.File("s/big.txt", std::string(100, 'x'));
    r.tree.File("s/big2.txt", std::string(100, 'x'));
    r.tree.File("s/skip/c.txt", "other");
    r.tree.File("s/skip/d.txt", "other");
    if (limited) {
      // One below the 100 bytes of the big pair. The pair in skip/ has 5 bytes and passes this
      // limit, so the pattern alone must keep it out.
      r.engine.Limits.maxSize = 99;
      r.engine.Limits.exclude.emplace_back("skip/**");
    }
    r.engine.RunCheck();
    const std::set<std::string> admitted{"a.txt", "b.txt"};
    const std::set<std::string> all{"a.txt", "b.txt", "big.txt", "big2.txt", "c.txt", "d.txt"};
    // Comparing whole sets checks both directions: nothing left out was opened, and each admitted
    // file was.
    EXPECT_EQ(r.platform.names(), limited ? admitted : all);
  }
}

TEST(SearchFolders, SeveralAreSearchedTogetherAndANestedOneOnce) {
  Check r;
  r.tree.File("s/a.jpg", "same");
  r.tree.File("s/in/b.jpg", "same");
  r.tree.File("t/c.jpg", "same");
  r.tree.File("t/d.jpg", "pair");
  r.tree.File("u/e.jpg", "pair");
  // u/ is given twice and s/in/ lies inside the host's own folder s/. Walking either again would
  // list its files twice. u/ also stands before t/, to show that the order given does not decide
  // the order of the result.
  r.engine.MoreSearchFolders = {r.tree.Path("u/"), r.tree.Path("s/in/"), r.tree.Path("t/"),
                                r.tree.Path("u/")};
  r.engine.RunCheck();
  // One order over all of them (size, then path), each file once.
  EXPECT_EQ(r.Sets(), (Sets{{"s/a.jpg", "s/in/b.jpg", "t/c.jpg"}, {"t/d.jpg", "u/e.jpg"}}));
  const std::string root = r.tree.root();
  EXPECT_EQ(r.tree.Read(r.engine.ResultPath), root + "s/a.jpg\r\n" + root + "s/in/b.jpg\r\n" +
                                                  root + "t/c.jpg\r\n" + root + "t/d.jpg\r\n" +
                                                  root + "u/e.jpg\r\n");
  // "/a/b/" and "/b/c/" fall away as nested, the second "/a/" as a repeat. "/ab/" stays, since the
  // closing slash keeps "/a/" from being its beginning. The roots left keep the order given and
  // are not sorted.
  EXPECT_EQ(SearchRoots("/a/", {"/a/b/", "/b/", "/a/", "/b/c/", "/ab/"}),
            (std::vector<std::string>{"/a/", "/b/", "/ab/"}));
}

}  // namespace
}  // namespace velm::testing
