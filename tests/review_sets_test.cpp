// The review's shared part on real trees: the sets rebuilt from listed
// files by the exact comparison, the marking rules, the action plan, its
// outcomes and the report.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/review_sets.h"
#include "engine/error.h"
#include "tests/fakes.h"
#include "tests/temp_tree.h"

namespace velm::testing {
namespace {

using app::FileOutcome;
using app::ReviewAction;
using app::ReviewSets;

// A temporary tree with an engine on the real platform. The host is declared before the engine
// that is built on it, and then gets a pointer back to that engine, so a Review must stay where it
// was made: a copy's host would still point to the first one's engine.
struct Review {
  TempTree tree;
  FakeHost host;
  CheckEngine engine{SystemPlatform(), host};
  Review() { host.engine = &engine; }
  // Turns names within the tree into listed search files; the false is the reference flag. The
  // files need not exist, which lets a test list one that is gone.
  std::vector<ListedFile> Listed(const std::vector<std::string>& relative) {
    std::vector<ListedFile> out;
    for (const std::string& r : relative) out.push_back({tree.Path(r), false});
    return out;
  }
  ReviewSets Check(const std::vector<ListedFile>& files) {
    engine.KeepFolders = true;
    return app::CheckListed(engine, files);
  }
};

// The index of the name with that path in set s.
std::size_t NameAt(const ReviewSets& sets, std::size_t s, const std::string& path) {
  const auto& names = sets.Set(s).names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i].Path() == path) return i;
  }
  // The failure is recorded but does not end the test. The caller goes on with index 0, so later
  // failures in the same test may be about the wrong name.
  ADD_FAILURE() << path << " is not in set " << s;
  return 0;
}

TEST(ReviewSets, ListedFilesAreComparedAgainAndWhatChangedIsShownApart) {
  Review r;
  r.tree.File("a/big1.jpg", "large photo bytes");
  r.tree.File("b/big2.jpg", "large photo bytes");
  r.tree.File("a/small1.png", "tiny");
  r.tree.File("b/small2.png", "tiny");
  r.tree.File("b/small3.png", "tiny");
  // With 17 bytes like the two big files, it can be told apart only by its content. It equals no
  // other listed file, so it ends up among the changed ones.
  r.tree.File("a/edited.jpg", "EDITED photo byte");  // was equal to big1, same size
  // The small files are listed first although their set comes second, and b/big2.jpg is listed
  // twice.
  const auto listed = r.Listed({"a/small1.png", "b/small2.png", "b/small3.png", "a/big1.jpg",
                                "b/big2.jpg", "a/edited.jpg", "a/gone.jpg", "b/big2.jpg"});
  const ReviewSets sets = r.Check(listed);

  ASSERT_EQ(sets.Count(), 2u);
  // Largest saving first: two copies of 4 bytes save less than one of 17.
  EXPECT_EQ(sets.Set(0).size, 17u);
  // The file listed twice is still a single name in its set.
  EXPECT_EQ(sets.Set(0).names.size(), 2u);
  EXPECT_EQ(sets.Set(1).names.size(), 3u);
  // The engine's kept file: the first in size-then-path order; the rest marked.
  EXPECT_TRUE(sets.Kept(0, NameAt(sets, 0, r.tree.Path("a/big1.jpg"))));
  EXPECT_TRUE(sets.Marked(0, NameAt(sets, 0, r.tree.Path("b/big2.jpg"))));
  // Listed files that ended up in no set. The gone flag separates a file that no longer exists
  // from one that is there but matches nothing.
  ASSERT_EQ(sets.changed().size(), 2u);
  EXPECT_EQ(sets.changed()[0].path, r.tree.Path("a/edited.jpg"));
  EXPECT_FALSE(sets.changed()[0].gone);
  EXPECT_EQ(sets.changed()[1].path, r.tree.Path("a/gone.jpg"));
  EXPECT_TRUE(sets.changed()[1].gone);

  // The totals count what is marked, not what is kept: one big copy and two small ones make 3
  // files and 17 + 2 * 4 = 25 bytes.
  const app::ReviewTotals t = sets.Totals();
  EXPECT_EQ(t.sets, 2u);
  EXPECT_EQ(t.files, 3u);
  EXPECT_EQ(t.bytes, 17u + 2 * 4u);
}

TEST(ReviewSets, AListedReferenceFileIsKeptAndNeverMarked) {
  Review r;
  r.tree.File("ref/z.jpg", "same");
  r.tree.File("s/a.jpg", "same");
  std::vector<ListedFile> listed = r.Listed({"s/a.jpg"});
  listed.push_back({r.tree.Path("ref/z.jpg"), true});
  ReviewSets sets = r.Check(listed);
  ASSERT_EQ(sets.Count(), 1u);
  const std::size_t ref = NameAt(sets, 0, r.tree.Path("ref/z.jpg"));
  const std::size_t copy = NameAt(sets, 0, r.tree.Path("s/a.jpg"));
  EXPECT_TRUE(sets.Kept(0, ref));
  EXPECT_TRUE(sets.Marked(0, copy));
  // Keeping the search file instead leaves the reference file unmarked.
  EXPECT_TRUE(sets.Keep(0, copy));
  EXPECT_FALSE(sets.Marked(0, ref));
  EXPECT_FALSE(sets.Toggle(0, ref));
  EXPECT_FALSE(sets.Mark(0, ref));
  // One name is kept and the other is a reference file, so no file is left to act on.
  EXPECT_TRUE(sets.Plan(ReviewAction::kTrash).files.empty());
}

TEST(ReviewSets, MarkingRules) {
  Review r;
  r.tree.File("s/1.jpg", "photo");
  r.tree.File("s/2.jpg", "photo");
  r.tree.File("s/3.jpg", "photo");
  r.tree.HardLink("s/3.jpg", "s/4.jpg");  // one file, two names
  ReviewSets sets = r.Check(r.Listed({"s/1.jpg", "s/2.jpg", "s/3.jpg", "s/4.jpg"}));
  ASSERT_EQ(sets.Count(), 1u);
  // Looks the index up by path on each call, so the steps do not depend on the order of the names
  // in the set.
  auto at = [&](const char* name) { return NameAt(sets, 0, r.tree.Path(std::string("s/") + name)); };
  // Files are counted, not names: 3.jpg and 4.jpg are one file, so four names give three.
  EXPECT_EQ(sets.Set(0).Files(), 3u);

  // One operation with its expected effect. The value returned by act tells whether any mark or
  // the kept file changed.
  struct Step {
    const char* what;
    std::function<bool()> act;
    bool changes;
    std::vector<bool> marked;  // 1, 2, 3, 4
    // One name of the kept file is enough. After 4.jpg is kept, one step checks 3.jpg and the next
    // 4.jpg, as both names of the linked file must count as kept.
    const char* kept;
  };
  // The steps run in this order on the same sets, each starting from the marks the last one left,
  // so moving or adding one changes what the later ones must expect. For example, keeping 2.jpg
  // turns {false, false, true, true} into {true, false, true, true}; keeping 4.jpg then marks
  // 2.jpg and clears both linked names, giving {true, true, false, false}.
  const std::vector<Step> steps = {
      {"the kept file does not toggle", [&] { return sets.Toggle(0, at("1.jpg")); }, false,
       {false, true, true, true}, "1.jpg"},
      {"a copy toggles off", [&] { return sets.Toggle(0, at("2.jpg")); }, true,
       {false, false, true, true}, "1.jpg"},
      {"a name toggles its whole file", [&] { return sets.Toggle(0, at("4.jpg")); }, true,
       {false, false, false, false}, "1.jpg"},
      {"Delete marks", [&] { return sets.Mark(0, at("3.jpg")); }, true,
       {false, false, true, true}, "1.jpg"},
      {"Delete on a marked copy changes nothing", [&] { return sets.Mark(0, at("4.jpg")); },
       false, {false, false, true, true}, "1.jpg"},
      {"another kept file: the former one is marked", [&] { return sets.Keep(0, at("2.jpg")); },
       true, {true, false, true, true}, "2.jpg"},
      {"keeping a marked linked file unmarks both names", [&] { return sets.Keep(0, at("4.jpg")); },
       true, {true, true, false, false}, "3.jpg"},
      {"the kept file is not marked by Delete", [&] { return sets.Mark(0, at("3.jpg")); }, false,
       {true, true, false, false}, "4.jpg"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(step.act(), step.changes);
    const char* names[] = {"1.jpg", "2.jpg", "3.jpg", "4.jpg"};
    // All four marks are compared after every step, so a refused operation that still changed
    // something is noticed.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(sets.Marked(0, at(names[i])), step.marked[i]) << names[i];
    EXPECT_TRUE(sets.Kept(0, at(step.kept)));
  }
}

// Acts as the engine's checks would: a file named in changed is skipped.
class ScriptedRunner final : public app::ActionRunner {
 public:
  // Entries to be treated as changed since the check. One listed name is enough to skip its whole
  // file.
  std::vector<EntryIndex> changed;
  // Every planned file that was handed over, with its action, including those that were then
  // skipped.
  std::vector<std::pair<ReviewAction, app::PlannedFile>> runs;
  // Gives one result per file, in the order of the files.
  std::vector<app::StepResult> Run(ReviewAction action,
                                   std::span<const app::PlannedFile> files) override {
    std::vector<app::StepResult> out;
    for (const app::PlannedFile& file : files) out.push_back(One(action, file));
    return out;
  }
  app::StepResult One(ReviewAction action, const app::PlannedFile& file) {
    // Recorded before the check for changes, so a skipped file counts as a run too.
    runs.emplace_back(action, file);
    for (EntryIndex e : file.names) {
      if (std::find(changed.begin(), changed.end(), e) != changed.end()) {
        return {FileOutcome::kSkippedChanged, {}};
      }
    }
    switch (action) {
      case ReviewAction::kTrash: return {FileOutcome::kTrashed, {}};
      case ReviewAction::kDelete: return {FileOutcome::kDeleted, {}};
      case ReviewAction::kHardLink: return {FileOutcome::kLinked, {}};
    }
    // Reached only with a value that is none of the three actions; each case above returns.
    return {};
  }
};

TEST(ReviewSets, ThePlanTakesTheChosenActionAndKeptFileAndOutcomesAreRecorded) {
  // Each action starts from a new tree and a new check, since applying a plan leaves outcomes in
  // the sets.
  for (ReviewAction action : {ReviewAction::kTrash, ReviewAction::kDelete, ReviewAction::kHardLink}) {
    SCOPED_TRACE(static_cast<int>(action));
    Review r;
    r.tree.File("s/a.jpg", "photo");
    r.tree.File("s/b.jpg", "photo");
    r.tree.File("s/c.jpg", "photo");
    r.tree.File("s/x.png", "other picture");
    r.tree.File("s/y.png", "other picture");
    ReviewSets sets = r.Check(r.Listed({"s/a.jpg", "s/b.jpg", "s/c.jpg", "s/x.png", "s/y.png"}));
    ASSERT_EQ(sets.Count(), 2u);
    // The set is found by its size, not by a fixed position. Sets are ordered by what they save,
    // and here the pictures come out ahead: one copy of 13 bytes saves more than two of 5.
    const std::size_t photos = sets.Set(0).size == 5 ? 0 : 1;
    const std::size_t b = NameAt(sets, photos, r.tree.Path("s/b.jpg"));
    const std::size_t c = NameAt(sets, photos, r.tree.Path("s/c.jpg"));
    // Must come before Plan, which takes the marks and the kept file as they stand. It also marks
    // a.jpg, the file kept until now, which is why a.jpg is in the plan.
    ASSERT_TRUE(sets.Keep(photos, c));

    const app::ActionPlan plan = sets.Plan(action);
    EXPECT_EQ(plan.action, action);
    EXPECT_EQ(plan.totals.files, 3u);  // a.jpg, b.jpg, one of the pngs
    EXPECT_EQ(plan.totals.sets, 2u);
    EXPECT_EQ(plan.totals.bytes, 5u + 5u + 13u);
    for (const app::PlannedFile& f : plan.files) {
      if (f.set == photos) {
        // The plan holds entry indices, so paths are looked up in the engine that made the sets.
        // Each photo to be removed must refer to c.jpg, the file chosen above, and not to the one
        // the engine kept.
        EXPECT_EQ(r.engine.Entries.Path(f.kept), r.tree.Path("s/c.jpg"));
      }
    }
    // Planning changed nothing on disk.
    EXPECT_TRUE(r.tree.Exists("s/a.jpg") && r.tree.Exists("s/b.jpg"));

    ScriptedRunner runner;
    // Makes the runner report b.jpg as changed, so that one of the three planned files is skipped.
    runner.changed = {sets.Set(photos).names[b].entry};
    std::vector<std::size_t> progress;
    const app::ReviewTotals done =
        sets.Apply(plan, runner, [&](std::size_t n) { progress.push_back(n); });
    EXPECT_EQ(runner.runs.size(), 3u);
    // Progress is reported once, with all three files, the skipped one included.
    EXPECT_EQ(progress, (std::vector<std::size_t>{3}));
    // Only files acted on are counted: three planned less the skipped b.jpg.
    EXPECT_EQ(done.files, 2u);
    EXPECT_EQ(sets.Set(photos).names[b].outcome, FileOutcome::kSkippedChanged);
    const FileOutcome acted = action == ReviewAction::kTrash    ? FileOutcome::kTrashed
                              : action == ReviewAction::kDelete ? FileOutcome::kDeleted
                                                                : FileOutcome::kLinked;
    EXPECT_EQ(sets.Set(photos).names[NameAt(sets, photos, r.tree.Path("s/a.jpg"))].outcome, acted);
    // The kept file was never handed to the runner, so its outcome stays at none.
    EXPECT_EQ(sets.Set(photos).names[c].outcome, FileOutcome::kNone);
    // What was acted on, or skipped, is out of the next plan, and cannot be
    // kept instead.
    EXPECT_TRUE(sets.Plan(action).files.empty());
    EXPECT_FALSE(sets.Keep(photos, NameAt(sets, photos, r.tree.Path("s/a.jpg"))));

    // The report is parsed again, so the test depends on its fields and not on its layout.
    const auto report = nlohmann::json::parse(app::ReportJson(sets, action, "vellomat-review"));
    std::map<std::string, std::string> outcomes;
    for (const auto& set : report["sets"]) {
      for (const auto& f : set["files"]) outcomes[f["path"]] = f["outcome"];
    }
    EXPECT_EQ(outcomes[r.tree.Path("s/b.jpg")], "skipped_changed");
    EXPECT_EQ(outcomes[r.tree.Path("s/c.jpg")], "none");
    // a.jpg and one of the pictures. This counts names; it equals the number of files here because
    // no file has a second name.
    EXPECT_EQ(report["summary"]["names_acted_on"], 2);
  }
}

TEST(ReviewSets, TheEngineSkipsACopyChangedSinceTheCheckAndDeletesTheOthers) {
  Review r;
  r.tree.File("s/a.jpg", "photo");
  r.tree.File("s/b.jpg", "photo");
  r.tree.File("s/c.jpg", "photo");
  ReviewSets sets = r.Check(r.Listed({"s/a.jpg", "s/b.jpg", "s/c.jpg"}));
  ASSERT_EQ(sets.Count(), 1u);
  // The sets still hold b.jpg as a marked copy, so the plan will include it. The change can come
  // to light only when the engine looks at the file again before deleting it.
  r.tree.File("s/b.jpg", "PHOTO");  // edited after the check, same size
  // The runner works on the engine that made the sets, because the names in a plan are indices
  // into that engine's entries.
  app::EngineActionRunner runner(r.engine);
  const app::ReviewTotals done = sets.Apply(sets.Plan(ReviewAction::kDelete), runner);
  // Only c.jpg counts: a.jpg is the kept file and b.jpg was skipped.
  EXPECT_EQ(done.files, 1u);
  EXPECT_TRUE(r.tree.Exists("s/a.jpg"));
  EXPECT_TRUE(r.tree.Exists("s/b.jpg"));
  EXPECT_FALSE(r.tree.Exists("s/c.jpg"));
  EXPECT_EQ(sets.Set(0).names[NameAt(sets, 0, r.tree.Path("s/b.jpg"))].outcome,
            FileOutcome::kSkippedChanged);
  EXPECT_EQ(sets.Set(0).names[NameAt(sets, 0, r.tree.Path("s/c.jpg"))].outcome,
            FileOutcome::kDeleted);
}

TEST(ReviewSets, VelmJsonGivesItsKeptFilesReferenceFilesAndCopiesNotDeleted) {
  // Four files of which three are to be listed: d.jpg is marked as deleted and is left out. The
  // last copy has a name that is not valid UTF-8, which JSON text cannot carry, so its bytes stand
  // in path_hex and path holds only a placeholder.
  const std::string doc = R"({"format_version": 1, "sets": [
    {"size": 5, "kept": [{"path": "/r/k.jpg", "file": 0, "reference": true}],
     "copies": [{"path": "/s/c.jpg", "file": 0, "deleted": false},
                {"path": "/s/d.jpg", "file": 1, "deleted": true},
                {"path": "?", "path_hex": "2f732f80", "file": 2, "deleted": false}]}]})";
  const std::vector<ListedFile> listed = app::ListedOfJson(doc, "sets.json");
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].path, "/r/k.jpg");
  EXPECT_TRUE(listed[0].reference);
  EXPECT_EQ(listed[1].path, "/s/c.jpg");
  EXPECT_FALSE(listed[1].reference);
  // The bytes are taken from path_hex, two digits each: 2f 73 2f is "/s/" and 80 is the last byte.
  // The "?" in path is not used.
  EXPECT_EQ(listed[2].path, std::string("/s/\x80"));

  // An empty text, an array at the top, sets that is no array, a kept file without a path, and a
  // result file given in place of JSON.
  for (const char* bad : {"", "[1, 2]", "{\"sets\": 3}", "{\"sets\": [{\"kept\": [{}]}]}",
                          "/home/user/Vellom.ssl\r\n"}) {
    SCOPED_TRACE(bad);
    try {
      app::ListedOfJson(bad, "x.json");
      // Reached only if the call returns. An exception of another type is not caught below and
      // fails the test as well, so the JSON library's own errors must not get through.
      ADD_FAILURE() << "no error";
    } catch (const VelmError& e) {
      // Searching backwards from position 0 can match only at the start, so this checks how the
      // message begins and leaves the rest of it open.
      EXPECT_EQ(std::string(e.what()).rfind("ファイル x.json は velm の JSON ではありません", 0), 0u);
    }
  }
}

TEST(ReviewSets, TheResultFileGivesOnePathALine) {
  // The empty third line gives no file, and the last path counts although no line end follows it.
  const auto listed = app::ListedOfResultFile("/a/1.jpg\r\n/b/2.jpg\r\n\r\n/c/3.jpg");
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[2].path, "/c/3.jpg");
}

TEST(ReviewSets, ReportPathAndTexts) {
  // The extension is replaced, whatever it was. The dot that begins .hidden starts no extension,
  // so there the new ending is added to the whole name.
  EXPECT_EQ(app::ReportPath("/home/u/Vellom.ssl"), "/home/u/Vellom.review.json");
  EXPECT_EQ(app::ReportPath("/x/sets.json"), "/x/sets.review.json");
  EXPECT_EQ(app::ReportPath("/x/.hidden"), "/x/.hidden.review.json");
  // Placeholders are filled by number and may stand in any order; one without a value, such as %3
  // here, stays in the text.
  EXPECT_EQ(app::Fill("%2 と %1 (%3)", {"a", "b"}), "b と a (%3)");
  EXPECT_EQ(app::ShownBytes(999), "999 バイト");
  EXPECT_EQ(app::ShownBytes(1500), "1.5 KB");
  // Units go by thousands: 23,400,000 bytes are 23.4 MB, where steps of 1024 would give 22. The
  // decimal is shown for 1.5 but dropped here.
  EXPECT_EQ(app::ShownBytes(23'400'000), "23 MB");
}

}  // namespace
}  // namespace velm::testing
