// Whole check runs on real trees, driven by a scripted host.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "base/kept_threads.h"
#include "base/run_parts.h"
#include "engine/check_engine.h"
#include "engine/error.h"
#include "tests/fakes.h"
#include "tests/temp_tree.h"

namespace velm::testing {
namespace {

// Runs whole checks over temporary folders and compares the result file, the messages, the
// captions and what is left on disk. A test builds its tree, sets the host's answers and the
// engine's settings, calls RunCheck and then looks at what came out. Host and engine know each
// other: the engine is built on the host, and the host then gets the engine's address, so the
// tree, host and engine must be declared in that order. Tests that step in during a run do so
// through the host's poll callback, which sets engine fields while RunCheck is under way.
struct CheckFixture {
  TempTree tree;
  FakeHost host;
  CheckEngine engine{SystemPlatform(), host};
  CheckFixture() {
    host.engine = &engine;
    host.dialogFolder = tree.Path("s/");
    tree.Folder("s");
    engine.ResultPath = tree.Path("out/result.ssl");
    tree.Folder("out");
  }
  std::string Result() { return tree.Read(engine.ResultPath); }
};

TEST(CheckRun, ListsKeptFilesAndCopiesAndDeletesTheCopies) {
  CheckFixture r;
  r.tree.File("s/a.jpg", "photo");
  r.tree.File("s/sub/b.jpg", "photo");
  r.tree.File("s/c.jpg", "other");  // same size, other bytes
  r.tree.File("s/d.png", "pic");
  r.tree.File("ref/d.png", "pic");
  r.engine.ReferencePath = r.tree.Path("ref/");
  r.host.deleteOption = true;
  r.engine.Threads = 2;
  r.engine.RunCheck();

  const std::string s = r.tree.Path("s/");
  // The 3-byte pair comes before the 5-byte one, and in each the kept file stands before its copy.
  // The reference file is the kept one, so s/d.png is the copy; c.jpg shares only its size with
  // the photos and gets no line. Deleted copies stay listed.
  EXPECT_EQ(r.Result(), r.tree.Path("ref/d.png") + "\r\n" + s + "d.png\r\n" + s + "a.jpg\r\n" + s +
                            "sub/b.jpg\r\n");
  EXPECT_FALSE(r.tree.Exists("s/sub/b.jpg"));
  EXPECT_FALSE(r.tree.Exists("s/d.png"));
  EXPECT_TRUE(r.tree.Exists("s/a.jpg") && r.tree.Exists("s/c.jpg") && r.tree.Exists("ref/d.png"));
  EXPECT_EQ(r.engine.DeletedCount, 2);
  ASSERT_EQ(r.host.messages.size(), 1u);
  EXPECT_EQ(r.host.messages[0].first, "チェックを完了しました。\n2個のファイルを削除しました。\n");
  EXPECT_EQ(r.host.messages[0].second, "終了");
  EXPECT_EQ(r.host.dialogTitle, "検索対象にするフォルダを教えて下さい。");
  EXPECT_EQ(r.host.captions.front(), "ファイルの検索中・・・");
  EXPECT_EQ(r.host.captions.back(), "Vellomat");
  EXPECT_NE(std::find(r.host.captions.begin(), r.host.captions.end(), "削除処理中・・・"),
            r.host.captions.end());
}

// Counts the memory given back, and says the process holds what it is told.
class MemoryPlatform final : public PlatformWrapper {
 public:
  // The real platform does the work; only the two memory calls are replaced, so the check itself
  // runs on real files.
  MemoryPlatform() : PlatformWrapper(SystemPlatform()) {}
  std::size_t held = 0;
  int returned = 0;
  void ReturnFreeMemory() override { ++returned; }
  std::size_t HeldMemory() override { return held; }
};

TEST(CheckRun, MemoryIsGivenBackAfterTheMatchingWhenTheResultMayNeedIt) {
  // After the walk and after the sort it always is; after the matching
  // only when the result may take a fair part of what the process holds,
  // or when the system does not say what it holds.
  const struct {
    std::size_t held;
    int returned;
  } cases[] = {{0, 3}, {1000, 3}, {std::size_t{1} << 40, 2}};
  // Two short paths weigh something against 1000 held bytes but nothing against 1 << 40, which is
  // 1 TiB, so the third call is left out there. The shift needs std::size_t, as 40 is too far for
  // an int.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.held);
    TempTree tree;
    tree.File("s/a.jpg", "photo");
    tree.File("s/b.jpg", "photo");
    MemoryPlatform platform;
    platform.held = c.held;
    FakeHost host;
    CheckEngine engine(platform, host);
    host.engine = &engine;
    host.dialogFolder = tree.Path("s/");
    engine.ResultPath = tree.Path("result.ssl");
    engine.RunCheck();
    EXPECT_EQ(tree.Read(engine.ResultPath),
              tree.Path("s/a.jpg") + "\r\n" + tree.Path("s/b.jpg") + "\r\n");
    EXPECT_EQ(platform.returned, c.returned);
  }
}

// The runs of work cut into parts (their numbers of parts) since the last
// poll of the check: those of the result, which is written after it.
std::mutex gRunsMutex;
std::vector<std::size_t> gRunsSincePoll;

TEST(CheckRun, ALongResultIsPutTogetherInPartsInItsOrder) {
  // Enough pairs of copies for the result's paths to be put together on
  // several threads: every path once, in the sorted list's order.
  CheckFixture r;
  r.host.onPoll = [](int) {
    std::lock_guard lock(gRunsMutex);
    gRunsSincePoll.clear();
  };
  gSharedRunSeen = [](std::size_t parts) {
    std::lock_guard lock(gRunsMutex);
    gRunsSincePoll.push_back(parts);
  };
  struct Unset {
    ~Unset() { gSharedRunSeen = nullptr; }
  } unset;
  constexpr int kPairs = 8200;
  std::string expected;
  for (int i = 0; i < kPairs; ++i) {
    std::string n = std::to_string(100000 + i);
    for (const char* copy : {"a", "b"}) {
      r.tree.File("s/p" + n + copy + ".jpg", n);
      expected += r.tree.Path("s/p" + n + copy + ".jpg") + "\r\n";
    }
  }
  r.engine.Threads = 4;
  r.engine.RunCheck();
  EXPECT_EQ(r.Result(), expected);
  std::lock_guard lock(gRunsMutex);
  EXPECT_NE(std::find(gRunsSincePoll.begin(), gRunsSincePoll.end(), 4u), gRunsSincePoll.end())
      << "the result's paths are put together in 4 parts";
}

std::atomic<int> gTasksStarted{0};

TEST(CheckRun, WithoutWorkersNoThreadIsStarted) {
  // A check with every step that may share its work (folders to list,
  // files to stat, groups to read, copies to delete, a result to write)
  // on the check's thread alone; with workers, tasks are started.
  for (unsigned threads : {0u, 2u}) {
    SCOPED_TRACE(threads);
    CheckFixture r;
    for (int d = 0; d < 40; ++d) {
      for (int f = 0; f < 30; ++f) {
        const std::string n = std::to_string(d * 100 + f);
        r.tree.File("s/d" + std::to_string(d) + "/f" + n + ".jpg", f % 3 ? n : "same");
      }
    }
    r.host.deleteOption = true;
    r.engine.Threads = threads;
    gTasksStarted = 0;
    gTaskStartSeen = [] { ++gTasksStarted; };
    struct Unset {
      ~Unset() { gTaskStartSeen = nullptr; }
    } unset;
    r.engine.RunCheck();
    EXPECT_EQ(r.engine.DeletedCount, 40 * 10 - 1);
    if (threads == 0) {
      EXPECT_EQ(gTasksStarted.load(), 0);
    } else {
      EXPECT_GT(gTasksStarted.load(), 0);
    }
  }
}

TEST(CheckRun, NoCandidatesGiveAnEmptyFileAndTheMessage) {
  for (bool deleteOption : {false, true}) {
    CheckFixture r;
    r.tree.File("s/notes.txt", "x");
    r.host.deleteOption = deleteOption;
    r.engine.RunCheck();
    EXPECT_EQ(r.Result(), "");
    // Asked separately, so that an empty read cannot pass for a file that was never made.
    EXPECT_TRUE(r.tree.Exists("out/result.ssl"));
    ASSERT_EQ(r.host.messages.size(), 1u);
    EXPECT_EQ(r.host.messages[0].first, deleteOption
                                            ? "チェックを完了しました。\n0個のファイルを削除しました。\n"
                                            : "チェックを完了しました。");
  }
}

TEST(CheckRun, CancelledDialogOnlyResets) {
  CheckFixture r;
  // Leftovers of an earlier run, which must be cleared even though the dialog is cancelled.
  r.engine.DeletedCount = 5;
  r.engine.StopRequested = true;
  r.host.dialogAnswers = false;
  r.engine.RunCheck();
  EXPECT_EQ(r.engine.DeletedCount, 0);
  EXPECT_FALSE(r.engine.StopRequested);
  EXPECT_TRUE(r.host.captions.empty());
  EXPECT_TRUE(r.host.messages.empty());
  EXPECT_FALSE(r.tree.Exists("out/result.ssl"));
}

TEST(CheckRun, ResultFileInAMissingFolder) {
  CheckFixture r;
  r.tree.File("s/a.jpg", "x");
  r.engine.ResultPath = r.tree.Path("nowhere/result.ssl");
  try {
    r.engine.RunCheck();
    // Reached only if RunCheck returns instead of throwing.
    FAIL();
  } catch (const VelmError& e) {
    EXPECT_EQ(std::string(e.what()), "ﾌｧｲﾙ " + r.engine.ResultPath + " を作成できません");
  }
  EXPECT_TRUE(r.host.messages.empty());
  EXPECT_EQ(r.host.captions.back(), "0/1チェック中") << "the last progress text stays";
}

TEST(CheckRun, StopsKeepTheEarlierResultFile) {
  struct Case {
    const char* name;
    std::function<bool(const FakeHost&)> pressNow;
  };
  const Case cases[] = {
      {"during the walk", [](const FakeHost& h) { return h.LastCaption() == "検索フォルダ(1)"; }},
      {"during the deletion, seen after it",
       [](const FakeHost& h) { return h.LastCaption() == "削除処理中・・・"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CheckFixture r;
    r.tree.File("s/a.jpg", "same");
    r.tree.File("s/b.jpg", "same");
    r.tree.File("out/result.ssl", "earlier");
    r.host.deleteOption = true;
    // The stop is pressed from inside the run, at the first poll that finds the awaited caption,
    // so the moment depends on the engine's progress and not on timing.
    r.host.onPoll = [&](int) {
      if (c.pressNow(r.host)) r.engine.StopRequested = true;
    };
    r.engine.RunCheck();
    // A stopped run writes no result, even when the deletion had already begun.
    EXPECT_EQ(r.Result(), "earlier");
    EXPECT_TRUE(r.host.messages.empty());
    EXPECT_EQ(r.host.captions.back(), "Vellomat");
  }
}

TEST(CheckRun, DeleteOptionIsReadTwice) {
  CheckFixture r;
  r.tree.File("s/a.jpg", "same");
  r.tree.File("s/b.jpg", "same");
  r.host.deleteAnswers = {true, false};  // on for the deletion, off for the message
  r.engine.RunCheck();
  EXPECT_FALSE(r.tree.Exists("s/b.jpg"));
  ASSERT_EQ(r.host.messages.size(), 1u);
  // The line with the count is missing although a copy was deleted, as the second answer decides
  // the wording.
  EXPECT_EQ(r.host.messages[0].first, "チェックを完了しました。");
}

TEST(CheckRun, SettingsChangedAtAPollApplyToLaterSteps) {
  CheckFixture r;
  r.tree.File("s/a.jpg", "same");
  r.tree.File("s/b.jpg", "same");
  const std::string later = r.tree.Path("out/later.ssl");
  r.host.onPoll = [&](int) {
    // This caption belongs to the matching, so the path changes after the walk and before the
    // result is written; the engine must read ResultPath late.
    if (r.host.LastCaption() == "0/2チェック中") {
      r.engine.ResultPath = later;
    }
  };
  r.engine.RunCheck();
  EXPECT_FALSE(r.tree.Exists("out/result.ssl"));
  EXPECT_EQ(r.tree.Read(later), r.tree.Path("s/a.jpg") + "\r\n" + r.tree.Path("s/b.jpg") + "\r\n");
}

}  // namespace
}  // namespace velm::testing
