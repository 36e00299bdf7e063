// Deletion of the copies, and the re-check that protects replaced files.
#include <gtest/gtest.h>

#include <cerrno>

#include "engine/check_engine.h"
#include "tests/fakes.h"

namespace velm::testing {
namespace {

// Runs the engine's deletion against an in-memory platform and a host that records messages, so
// each test can compare what was removed, what was reported and what is left. The fixture
// registers one kept file and a number of copies with equal bytes, then lists each copy for
// deletion beside the kept file as its partner. Tests then make a removal fail, alter a file
// between two removals, or hand the engine a plan of their own. The statuses stored during setup
// are the state that later changes are measured against.
struct Deleter {
  FakePlatform files;
  FakeHost host;
  CheckEngine engine{files, host};
  EntryIndex kept;

  explicit Deleter(int copies) {
    files.Put("/s/kept.jpg", "same");
    kept = engine.Entries.Add("/s/kept.jpg", files.StatusOf("/s/kept.jpg"));
    for (int i = 1; i <= copies; ++i) {
      std::string p = "/s/copy" + std::to_string(i) + ".jpg";
      files.Put(p, "same");
      engine.DeleteList.Add(engine.Entries.Add(p, files.StatusOf(p)));
      // Partners match the delete list by position, so both grow in the same pass: two copies give
      // copy1, copy2 beside kept, kept.
      engine.DeletePartners.push_back(kept);
    }
  }
};

TEST(DeleteDuplicates, EmptyListDeletesNothing) {
  Deleter d(0);
  EXPECT_TRUE(d.engine.DeleteDuplicates());
  EXPECT_EQ(d.engine.DeletedCount, 0);
  EXPECT_TRUE(d.host.messages.empty());
}

TEST(DeleteDuplicates, FailureAtTheThirdOfFiveEndsEverything) {
  Deleter d(5);
  // Only the third removal fails, so copies 1 and 2 are already gone and counted when the run
  // stops.
  d.files.removeFails = [](const std::string& p) { return p == "/s/copy3.jpg"; };
  EXPECT_FALSE(d.engine.DeleteDuplicates());
  EXPECT_EQ(d.files.removed, (std::vector<std::string>{"/s/copy1.jpg", "/s/copy2.jpg"}));
  EXPECT_EQ(d.engine.DeletedCount, 2);
  ASSERT_EQ(d.host.messages.size(), 1u);
  EXPECT_EQ(d.host.messages[0].first, "ファイルを削除できませんでした。\n全ての処理を中止します。");
  EXPECT_EQ(d.host.messages[0].second, "/s/copy3.jpg");
  EXPECT_TRUE(d.host.terminated);
  // The last two still exist, which shows that the run ends at the failure and does not skip past
  // it.
  EXPECT_TRUE(d.files.Exists("/s/copy4.jpg") && d.files.Exists("/s/copy5.jpg"));
}

TEST(DeleteDuplicates, NothingChangedSinceTheComparisonIsRemoved) {
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> change;
  };
  // Each change touches copy2 or the kept file. The first puts back the same bytes, so equal
  // contents alone must not let the deletion go on; the date changes are a single nanosecond.
  const Case cases[] = {
      {"copy replaced by another file", [](FakePlatform& f) { f.Put("/s/copy2.jpg", "same"); }},
      {"copy rewritten", [](FakePlatform& f) { f.At("/s/copy2.jpg").mtimeNs += 1; }},
      {"copy edited, its dates put back",
       [](FakePlatform& f) { f.At("/s/copy2.jpg").ctimeNs += 1; }},
      {"kept file edited, its dates put back",
       [](FakePlatform& f) { f.At("/s/kept.jpg").ctimeNs += 1; }},
      {"copy gone",
       [](FakePlatform& f) {
         f.RemoveFile("/s/copy2.jpg");
         // Takes the test's own removal off the record, leaving copy1 as the one the engine made.
         f.removed.pop_back();
       }},
      {"kept file gone",
       [](FakePlatform& f) {
         f.RemoveFile("/s/kept.jpg");
         f.removed.pop_back();
       }},
      {"kept file grew", [](FakePlatform& f) { f.At("/s/kept.jpg").bytes += "!"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Deleter d(3);
    // Changed after copy1 is gone: copy2 is where the deletion stops.
    d.files.afterRemove = [&](const std::string&) { c.change(d.files); };
    EXPECT_FALSE(d.engine.DeleteDuplicates());
    EXPECT_EQ(d.files.removed, (std::vector<std::string>{"/s/copy1.jpg"}));
    ASSERT_EQ(d.host.messages.size(), 1u);
    // The message names the copy about to go, even where the kept file is what changed.
    EXPECT_EQ(d.host.messages[0].second, "/s/copy2.jpg");
    EXPECT_EQ(d.engine.DeletedCount, 1);
  }
}

}  // namespace
}  // namespace velm::testing

namespace velm::testing {
namespace {

// The kept file's folder can no longer be searched: the failure says so
// rather than calling the file changed.
class UnsearchableKept final : public PlatformWrapper {
 public:
  using PlatformWrapper::PlatformWrapper;
  // Fails for the kept file alone; other names go through to the wrapped platform.
  Result<FileStatus> StatAt(const OpenFolder& folder, const std::string& name) override {
    if (name.ends_with("kept.jpg")) {  // the whole path where a folder ends in "\\"
      return Error::System(EACCES);
    }
    return target().StatAt(folder, name);
  }
};

TEST(DeleteDuplicates, AKeptFileThatCannotBeLookedAtIsSaidSo) {
  FakePlatform files;
  UnsearchableKept platform(files);
  FakeHost host;
  // The engine sees the wrapper, while the statuses below are taken from the fake directly, so
  // setup succeeds and the lookup fails only during deletion.
  CheckEngine engine{platform, host};
  files.Put("/s/kept.jpg", "same");
  files.Put("/s/copy.jpg", "same");
  const EntryIndex kept = engine.Entries.Add("/s/kept.jpg", files.StatusOf("/s/kept.jpg"));
  engine.DeleteList.Add(engine.Entries.Add("/s/copy.jpg", files.StatusOf("/s/copy.jpg")));
  engine.DeletePartners.push_back(kept);
  EXPECT_FALSE(engine.DeleteDuplicates());
  EXPECT_TRUE(files.Exists("/s/copy.jpg"));
  EXPECT_EQ(engine.DeleteFailureReason,
            "the file it equals, /s/kept.jpg, could not be checked (error " +
                std::to_string(EACCES) + ")");
}

}  // namespace
}  // namespace velm::testing

namespace velm::testing {
namespace {

// A caller's own choice of what goes and what is kept: a kept file that is
// itself to go, or a copy of another set, is refused and never touched.
TEST(ActOn, RefusesAKeptFileThatIsItselfToGoAndACopyOfAnotherSet) {
  Deleter d(2);
  d.files.Put("/s/lone.jpg", "lone");
  const EntryIndex lone = d.engine.Entries.Add("/s/lone.jpg", d.files.StatusOf("/s/lone.jpg"));
  d.engine.ResultList.Add(d.kept);
  const EntryIndex copy1 = d.engine.DeleteList.Items()[0], copy2 = d.engine.DeleteList.Items()[1];
  // The first pair would keep copy2, which the second pair deletes, so the plan has to be judged
  // as a whole and not pair by pair.
  const PlannedAction plan[] = {{copy1, copy2}, {copy2, d.kept}, {lone, d.kept}};
  const ActionReport r = d.engine.ActOn({ActionKind::kDelete, false, false}, plan);
  // One result for each pair, in plan order, refused pairs included.
  ASSERT_EQ(r.results.size(), 3u);
  EXPECT_EQ(r.results[0].outcome, ActionOutcome::kNotPossible) << "copy2 is to go";
  EXPECT_EQ(r.results[1].outcome, ActionOutcome::kDone);
  EXPECT_EQ(r.results[2].outcome, ActionOutcome::kNotPossible) << "not found equal";
  EXPECT_EQ(d.files.removed, (std::vector<std::string>{"/s/copy2.jpg"}));
}

}  // namespace
}  // namespace velm::testing
