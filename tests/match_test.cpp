// The matching pass against the step-by-step model, on an in-memory file
// system: named cases first, then a randomized comparison.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "base/run_parts.h"
#include "engine/check_engine.h"
#include "engine/messages.h"
#include "tests/fakes.h"
#include "tests/groups_model.h"
#include "tests/literal_model.h"

namespace velm::testing {
namespace {

using namespace std::chrono_literals;

// Holds the first thread that opens a file of the watched size until a
// second thread opens one too: the reading of that size's group, when it is
// shared out at all, is then done on two threads at least, however the
// threads are scheduled. Waits 30 s at most (nothing shared), once.
class SharingWatch final : public PlatformWrapper {
 public:
  explicit SharingWatch(Platform& target) : PlatformWrapper(target) {}

  void Watch(std::optional<std::uint64_t> size) {
    std::lock_guard lock(mutex_);
    watched_ = size;
    threads_.clear();
    gaveUp_ = false;
  }
  // The threads that opened a file of the watched size.
  std::size_t Threads() {
    std::lock_guard lock(mutex_);
    return threads_.size();
  }

  Result<std::unique_ptr<FileReader>> OpenFileAt(const OpenFolder& folder,
                                                 const std::string& name) override {
    auto reader = PlatformWrapper::OpenFileAt(folder, name);
    if (!reader) return reader;
    auto status = target().StatAt(folder, name);
    std::unique_lock lock(mutex_);
    if (!watched_ || !status || status->size != *watched_) return reader;
    threads_.insert(std::this_thread::get_id());
    joined_.notify_all();
    if (!gaveUp_ && !joined_.wait_for(lock, 30s, [&] { return threads_.size() >= 2; })) {
      gaveUp_ = true;
    }
    return reader;
  }

 private:
  std::mutex mutex_;
  std::condition_variable joined_;
  std::optional<std::uint64_t> watched_;
  std::set<std::thread::id> threads_;
  bool gaveUp_ = false;
};

struct Scenario {
  FakePlatform files;
  SharingWatch watch{files};
  FakeHost host;
  CheckEngine engine{watch, host};
  std::vector<EntryIndex> search, reference;

  Scenario() { host.engine = &engine; }

  // A file and its entry; reference-only entries are not in SearchList.
  EntryIndex Add(const std::string& path, const std::string& bytes, bool inSearch = true,
                 std::uint64_t inode = 0) {
    files.Put(path, bytes, inode);
    EntryIndex e = engine.Entries.Add(path, files.StatusOf(path));
    (inSearch ? search : reference).push_back(e);
    added.push_back(path);
    return e;
  }

  // The entries listed again as the files stand now (a file that got
  // another name since has another link count), with the same indices.
  void Relist() {
    engine.Entries.Clear();
    for (const std::string& p : added) engine.Entries.Add(p, files.StatusOf(p));
  }
  std::vector<std::string> added;

  void MakeLists() {
    engine.SearchList.Clear();
    engine.ReferenceList.Clear();
    engine.DeleteList.Clear();
    engine.ResultList.Clear();
    engine.DeletePartners.clear();
    engine.SearchList.SetSorted(true);
    engine.ReferenceList.SetSorted(true);
    engine.ResultList.SetSorted(true);
    for (EntryIndex e : search) engine.SearchList.Add(e);
    for (EntryIndex e : search) engine.ReferenceList.Add(e);
    for (EntryIndex e : reference) engine.ReferenceList.Add(e);
  }

  std::vector<std::string> Paths(const std::vector<EntryIndex>& list) const {
    std::vector<std::string> out;
    for (EntryIndex e : list) out.emplace_back(engine.Entries.Path(e));
    return out;
  }

  // Runs the real pass; the error message, if one was raised.
  std::optional<std::string> Match() {
    MakeLists();
    try {
      engine.MatchDuplicates();
    } catch (const VelmError& e) {
      return std::string(e.what());
    }
    return std::nullopt;
  }

  // The real pass's lists against the model's (of a pass that ended
  // without an error).
  void ExpectListsAs(const ModelOutcome& model) const {
    EXPECT_EQ(Paths(engine.DeleteList.Items()), Paths(model.deleteList));
    EXPECT_EQ(Paths(engine.DeletePartners), Paths(model.partners));
    EXPECT_EQ(Paths(engine.ResultList.Items()), Paths(model.resultList));
  }

  ModelOutcome Model() {
    MakeLists();
    LiteralModel model(engine.Entries, files, host, engine.StopRequested);
    return model.Match(engine.ReferenceList.Items(), engine.SearchList.Items());
  }
};

using Paths = std::vector<std::string>;

TEST(MatchDuplicates, ThreeEqualFilesKeepTheFirst) {
  Scenario s;
  s.Add("/s/a.jpg", "same");
  s.Add("/s/b.jpg", "same");
  s.Add("/s/c.jpg", "same");
  ASSERT_FALSE(s.Match());
  EXPECT_EQ(s.Paths(s.engine.DeleteList.Items()), (Paths{"/s/c.jpg", "/s/b.jpg"}));
  EXPECT_EQ(s.Paths(s.engine.DeletePartners), (Paths{"/s/b.jpg", "/s/a.jpg"}));
  EXPECT_EQ(s.Paths(s.engine.ResultList.Items()), (Paths{"/s/a.jpg", "/s/b.jpg"}));
  EXPECT_EQ(s.host.captions, (Paths{"0/3チェック中", "1/3チェック中", "2/3チェック中"}));
  EXPECT_EQ(s.host.polls, 3);
}

struct ReferenceOrderCase {
  std::string reference;  // where r stands in list order
  Paths deleteList;
  Paths result;
};

TEST(MatchDuplicates, ReferenceCopyKeptInBothOrders) {
  for (const auto& c : {ReferenceOrderCase{"/t/r.jpg", {"/s/b.jpg", "/s/a.jpg"}, {"/t/r.jpg"}},
                        ReferenceOrderCase{"/a/r.jpg", {"/s/b.jpg", "/s/a.jpg"},
                                           {"/a/r.jpg", "/s/a.jpg"}}}) {
    SCOPED_TRACE(c.reference);
    Scenario s;
    s.Add("/s/a.jpg", "pic");
    s.Add("/s/b.jpg", "pic");
    s.Add(c.reference, "pic", false);
    ASSERT_FALSE(s.Match());
    EXPECT_EQ(s.Paths(s.engine.DeleteList.Items()), c.deleteList);
    EXPECT_EQ(s.Paths(s.engine.ResultList.Items()), c.result);
    auto real = s.engine.DeleteList.Items();
    EXPECT_EQ(s.Model().deleteList, real);
  }
}

TEST(MatchDuplicates, ReferenceOnlyFilesAreNeverComparedWithEachOther) {
  Scenario s;
  s.Add("/s/a.jpg", "other");
  s.Add("/r/x.jpg", "equal", false);
  s.Add("/r/y.jpg", "equal", false);
  ASSERT_FALSE(s.Match());
  EXPECT_EQ(s.engine.DeleteList.Count(), 0u);
  EXPECT_EQ(s.engine.ResultList.Count(), 0u);
}

TEST(MatchDuplicates, StopOnTheThirdOfFiveVisits) {
  Scenario s;
  for (const char* name : {"/s/a.jpg", "/s/b.jpg", "/s/c.jpg", "/s/d.jpg", "/s/e.jpg"}) {
    s.Add(name, "five");
  }
  s.host.stopAtPoll = 3;  // pressed during the second visit, seen at the third
  ASSERT_FALSE(s.Match());
  EXPECT_EQ(s.host.captions,
            (Paths{"0/5チェック中", "1/5チェック中", "2/5チェック中", "Vellomat"}));
  EXPECT_EQ(s.Paths(s.engine.DeleteList.Items()), (Paths{"/s/e.jpg"}));
  EXPECT_TRUE(s.engine.StopRequested);
}

TEST(MatchDuplicates, EmptyListsTouchNothing) {
  Scenario s;
  s.Add("/r/x.jpg", "x", false);
  ASSERT_FALSE(s.Match());
  EXPECT_TRUE(s.host.captions.empty());
  EXPECT_EQ(s.host.polls, 0);
}

TEST(MatchDuplicates, OneFileReachedTwiceOrHardLinkedIsNoCopy) {
  Scenario s;
  s.Add("/s/a.jpg", "data", true, 7);
  s.Add("/s/b.jpg", "data", true, 7);  // a hard link of a.jpg
  ASSERT_FALSE(s.Match());
  EXPECT_EQ(s.engine.DeleteList.Count(), 0u);
  // A real copy beside the two links is found, and one name of the file stays.
  s.Add("/s/c.jpg", "data");
  ASSERT_FALSE(s.Match());
  EXPECT_EQ(s.Paths(s.engine.DeleteList.Items()), (Paths{"/s/c.jpg"}));
  auto real = s.engine.DeleteList.Items();
  EXPECT_EQ(s.Model().deleteList, real);
}

TEST(MatchDuplicates, FileThatGrewSinceListedIsNoCopy) {
  Scenario s;
  s.Add("/s/a.jpg", "0123456789");
  s.Add("/s/b.jpg", "0123456789");
  s.files.At("/s/b.jpg").bytes += "more";  // the first ten bytes still agree
  ASSERT_FALSE(s.Match());
  EXPECT_EQ(s.engine.DeleteList.Count(), 0u);
}

struct ErrorCase {
  const char* name;
  std::vector<std::string> openFails, readFails;
  std::optional<std::string> error;
};

TEST(MatchDuplicates, ErrorsWhereTheComparisonMeetsTheFile) {
  const std::string kOpen(text::kCannotOpenFile);
  const ErrorCase cases[] = {
      {"the visited file is named first", {"/s/b.jpg", "/s/c.jpg"}, {},
       text::Format(kOpen, "/s/b.jpg")},
      {"the compared file", {"/s/c.jpg"}, {}, text::Format(kOpen, "/s/c.jpg")},
      {"a short read", {}, {"/s/a.jpg"}, std::string(text::kStreamReadError)},
      {"a file compared with nothing", {"/s/lone.jpg"}, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    s.Add("/s/a.jpg", "123");
    s.Add("/s/b.jpg", "456");
    s.Add("/s/c.jpg", "789");
    s.Add("/s/lone.jpg", "12345");
    for (const auto& p : c.openFails) s.files.At(p).openFails = true;
    for (const auto& p : c.readFails) s.files.At(p).readFails = true;
    EXPECT_EQ(s.Match(), c.error);
    EXPECT_EQ(s.Model().error, c.error);
  }
}

TEST(MatchDuplicates, StopWhileALargeGroupIsReadEndsTheReading) {
  Scenario s;
  const std::string big(8u << 20, 'x');
  s.Add("/s/a.jpg", big);
  s.Add("/s/b.jpg", big);
  s.engine.Threads = 1;
  // The reader is held after the files' first blocks until the stop button
  // is clicked, at the second time the check lets the events through while
  // it waits for the group.
  std::mutex mutex;
  std::condition_variable clicked;
  bool stopped = false;
  s.files.beforeRead = [&](std::uint64_t offset) {
    if (offset == 0) return;
    std::unique_lock lock(mutex);
    clicked.wait_for(lock, 60s, [&] { return stopped; });
  };
  s.host.onPoll = [&](int poll) {
    if (poll < 2) return;
    s.engine.StopRequested = true;
    std::lock_guard lock(mutex);
    stopped = true;
    clicked.notify_all();
  };
  ASSERT_FALSE(s.Match());
  EXPECT_EQ(s.host.captions, (Paths{"0/2チェック中", "Vellomat"}));
  EXPECT_EQ(s.engine.DeleteList.Count(), 0u);
  EXPECT_LT(s.files.bytesRead.load(), 2 * big.size()) << "the reading was given up";
}

// Groups of hundreds of files of one size, read in parts that the readers
// take between groups: the lists are the step-by-step pass's, and a file
// that cannot be read stops the pass as it does there. The last of the
// large groups the readers come to, the smallest (the visits go from the
// largest size down), is shared among the readers that come free: its
// reader is held at its first file until another one opens a file of it.
// Small groups beside a large one give the readers something else to do
// first.
TEST(MatchDuplicates, LargeGroupsReadInPartsAsTheStepByStepPass) {
  struct LargeCase {
    const char* name;
    int groups, filesPerGroup;
    std::size_t size;
    int contents;
    bool unreadable;
    int smallGroups;
  };
  const LargeCase cases[] = {
      {"two groups of several classes", 2, 300, 700, 6, false, 0},
      {"more groups than readers", 20, 256, 64, 3, false, 0},
      {"much left to read in many classes", 1, 260, 160u << 10, 130, false, 3},
      // The error ends the pass, and with it the reading of the group
      // still read: nothing is held.
      {"a file that cannot be opened", 3, 280, 900, 4, true, 0},
  };
  std::mt19937 rng(20261221);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scenario s;
    std::vector<std::string> paths;
    for (int g = 0; g < c.groups; ++g) {
      const std::size_t size = c.size + static_cast<std::size_t>(g);
      for (int i = 0; i < c.filesPerGroup; ++i) {
        std::string bytes(size, static_cast<char>('a' + rng() % 26));
        bytes.back() = static_cast<char>('0' + rng() % static_cast<unsigned>(c.contents));
        std::string path = "/s/" + std::to_string(g) + "/" + std::to_string(i) + ".jpg";
        s.Add(path, bytes, rng() % 4 != 0);
        paths.push_back(path);
      }
    }
    for (int g = 0; g < c.smallGroups; ++g) {
      for (int i = 0; i < 4; ++i) {
        s.Add("/s/small" + std::to_string(g) + "/" + std::to_string(i) + ".jpg",
              std::string(10 + static_cast<std::size_t>(g), static_cast<char>('a' + i % 2)));
      }
    }
    if (c.unreadable) s.files.At(paths[paths.size() / 2]).openFails = true;
    ModelOutcome model = s.Model();
    for (unsigned threads : {0u, 4u, 15u}) {
      SCOPED_TRACE(threads);
      s.host = FakeHost();
      s.host.engine = &s.engine;
      s.engine.Threads = threads;
      const bool held = threads > 0 && !c.unreadable;
      s.watch.Watch(held ? std::optional(static_cast<std::uint64_t>(c.size)) : std::nullopt);
      auto error = s.Match();
      ASSERT_EQ(error, model.error);
      if (!error) s.ExpectListsAs(model);
      if (held) {
        EXPECT_GE(s.watch.Threads(), 2u) << "the group of " << c.size << " bytes is read in parts";
      }
    }
    s.watch.Watch(std::nullopt);
    if (!c.unreadable) {
      EXPECT_FALSE(model.deleteList.empty());
    }
  }
}

TEST(MatchDuplicates, ManyEntriesSharedAmongThreadsKeepEachSizeWhole) {
  // Enough entries for the size groups to be found on two threads, cut
  // near the middle, which falls within the first size: its two copies,
  // its first entry and its last, are still compared.
  Scenario s;
  auto digits = [](int n, int width) {
    std::string text = std::to_string(n);
    return std::string(static_cast<std::size_t>(width) - text.size(), '0') + text;
  };
  for (int i = 0; i < 20000; ++i) {
    s.Add("/s/" + digits(i, 5) + ".jpg", digits(i == 19999 ? 0 : i, 8));
  }
  for (int i = 0; i < 14000; ++i) s.Add("/s/n" + digits(i, 5) + ".jpg", digits(i, 9));
  s.engine.Threads = 4;
  static std::atomic<int> twoPartRuns;
  twoPartRuns = 0;
  gSharedRunSeen = [](std::size_t parts) { twoPartRuns += parts == 2 ? 1 : 0; };
  const auto error = s.Match();
  gSharedRunSeen = nullptr;
  ASSERT_EQ(error, std::nullopt);
  EXPECT_GE(twoPartRuns.load(), 1) << "the size groups are found in two parts";
  EXPECT_EQ(s.Paths(s.engine.DeleteList.Items()), Paths{"/s/19999.jpg"});
  EXPECT_EQ(s.Paths(s.engine.ResultList.Items()), Paths{"/s/00000.jpg"});
}

// Random cases: a few sizes, a few contents per size, reference-only
// entries, hard links, names differing in letter case only, unreadable and
// changed files, and stops.
TEST(MatchDuplicates, SameListsAsTheStepByStepPass) {
  std::mt19937 rng(20261220);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  int withError = 0, withDeletions = 0, withLinkedDeletions = 0;
  GroupsSeen groups;
  for (int round = 0; round < 3000; ++round) {
    Scenario s;
    const int files = 1 + pick(14);
    const bool failures = pick(4) == 0;
    const int sizes = 1 + pick(3), contents = 1 + pick(3), links = 2 + pick(6);
    std::vector<std::string> paths;
    for (int i = 0; i < files; ++i) {
      int size = 1 + pick(sizes) * 300;  // 1, 301 or 601 bytes
      std::string bytes(static_cast<std::size_t>(size), static_cast<char>('a' + pick(contents)));
      if (pick(3) == 0) bytes.back() = 'z';  // differs in the last byte only
      bool inSearch = pick(3) != 0;
      std::string name = std::string(1, static_cast<char>('a' + pick(6))) + ".jpg";
      if (pick(4) == 0) name[0] = static_cast<char>(name[0] - 'a' + 'A');
      std::string path = (inSearch ? "/s/" : "/r/") + std::to_string(pick(3)) + "/" + name;
      if (s.files.Exists(path)) continue;
      if (!paths.empty() && pick(links) == 0) {
        // A hard link of an earlier file, in either tree.
        const std::string& other = paths[static_cast<std::size_t>(pick(static_cast<int>(paths.size())))];
        auto& f = s.files.At(other);
        s.Add(path, f.bytes, inSearch, f.identity.inode);
      } else {
        s.Add(path, bytes, inSearch);
      }
      paths.push_back(path);
    }
    s.Relist();
    if (failures) {
      for (const auto& p : paths) {
        int f = pick(12);
        if (f == 0) s.files.At(p).openFails = true;
        if (f == 1) s.files.At(p).readFails = true;
        if (f == 2) s.files.At(p).bytes += "!";  // changed since listed
      }
    }
    // Files of one identity share their state.
    for (const auto& p : paths) {
      for (const auto& q : paths) {
        if (s.files.At(p).identity == s.files.At(q).identity) s.files.At(q) = s.files.At(p);
      }
    }
    const int stopAt = pick(3) == 0 ? 1 + pick(files + 1) : -1;

    s.host.stopAtPoll = stopAt;
    ModelOutcome model = s.Model();
    auto modelCaptions = s.host.captions;
    int modelPolls = s.host.polls;

    for (unsigned threads : {0u, 3u}) {
      if (threads != 0 && stopAt != -1) continue;  // waiting may poll more often
      SCOPED_TRACE(::testing::Message() << "round " << round << " threads " << threads);
      s.host = FakeHost();
      s.host.engine = &s.engine;
      s.host.stopAtPoll = stopAt;
      s.engine.StopRequested = false;
      s.engine.Threads = threads;
      auto error = s.Match();
      ASSERT_EQ(error, model.error);
      if (!error) {
        s.ExpectListsAs(model);
        ASSERT_FALSE(::testing::Test::HasFailure());
        ExpectGroupsAsTheModel(s.engine, model, s.search, s.files, groups);
      }
      ASSERT_EQ(s.host.captions, modelCaptions);
      if (threads == 0) {
        ASSERT_EQ(s.host.polls, modelPolls);
      }
    }
    s.engine.StopRequested = false;
    if (!failures && !model.error && stopAt == -1) {
      // The deletion goes through whatever names the files have: every
      // name of a copy goes, every name of a kept file stays.
      ASSERT_TRUE(s.engine.DeleteDuplicates()) << s.engine.DeleteFailureReason;
      EXPECT_EQ(s.engine.DeletedCount, static_cast<std::int32_t>(model.deleteList.size()));
      for (EntryIndex e : model.deleteList) EXPECT_FALSE(s.files.Exists(s.engine.Entries.Path(e)));
      for (EntryIndex e : model.resultList) {
        if (std::find(model.deleteList.begin(), model.deleteList.end(), e) == model.deleteList.end()) {
          EXPECT_TRUE(s.files.Exists(s.engine.Entries.Path(e)));
        }
      }
      withLinkedDeletions += std::any_of(model.deleteList.begin(), model.deleteList.end(),
                                         [&](EntryIndex e) { return s.engine.Entries.Status(e).links > 1; });
    }
    withError += model.error ? 1 : 0;
    withDeletions += model.deleteList.empty() ? 0 : 1;
  }
  // The generator must reach both kinds of outcome often.
  EXPECT_GT(withError, 100);
  EXPECT_GT(withDeletions, 1000);
  EXPECT_GT(withLinkedDeletions, 100);
  EXPECT_GT(groups.chains, 500);
  EXPECT_GT(groups.keptByReference, 500);
}

}  // namespace
}  // namespace velm::testing
