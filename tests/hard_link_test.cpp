// Files with several names (hard links) on disk: the names of one file are
// one file. The kept file keeps every name, a copy loses every name it has
// in the searched tree, every name is listed, and the deletion goes through
// to the end although each name removed changes the others' link count and
// change time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "engine/check_engine.h"
#include "engine/result_groups.h"
#include "tests/fakes.h"
#include "tests/hard_link_layouts.h"
#include "tests/temp_tree.h"

namespace velm::testing {
namespace {


void Make(TempTree& t, const Names& make) {
  for (const std::string& m : make) {
    if (auto at = m.find('='); at != std::string::npos) {
      t.File(m.substr(0, at), m.substr(at + 1));
    } else {
      at = m.find('>');
      std::filesystem::create_directories(std::filesystem::path(t.Path(m.substr(0, at))).parent_path());
      t.HardLink(m.substr(at + 1), m.substr(0, at));
    }
  }
}

// Every file below the tree but the result, relative to it, in order.
Names FilesIn(TempTree& t) {
  Names out;
  const std::string root = t.Path("");
  for (auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::string p = e.path().string().substr(root.size());
    if (p != "result.ssl") out.push_back(p);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The system's platform with a listing that tells each file's status, as
// Windows' does: without the link count, which the walk then never knows.
// Counts the statuses asked for by name before the first file is read.
class ListingWithStatuses final : public PlatformWrapper {
 public:
  ListingWithStatuses() : PlatformWrapper(SystemPlatform()) {}
  Result<void> ListFolder(const OpenFolder& folder, std::vector<FolderEntry>& entries) override {
    const std::size_t from = entries.size();
    Result<void> listed = target().ListFolder(folder, entries);
    for (std::size_t i = from; i < entries.size(); ++i) {
      FolderEntry& e = entries[i];
      if (e.kind != EntryKind::kFile) continue;
      auto status = target().StatAt(folder, e.name);
      if (!status) continue;
      e.status = std::make_unique<FileStatus>(*status);
      e.status->links = kUnknownLinks;
    }
    return listed;
  }
  Result<FileStatus> StatAt(const OpenFolder& folder, const std::string& name) override {
    if (!reading_) ++statsBeforeReading;
    return target().StatAt(folder, name);
  }
  Result<std::unique_ptr<FileReader>> OpenFileAt(const OpenFolder& folder,
                                                 const std::string& name) override {
    reading_ = true;
    return target().OpenFileAt(folder, name);
  }
  std::atomic<int> statsBeforeReading{0};

 private:
  std::atomic<bool> reading_{false};
};

struct DiskCheck {
  TempTree& tree;
  FakeHost host;
  CheckEngine engine;
  DiskCheck(TempTree& t, bool deletion, bool reference, unsigned threads,
            Platform& platform = SystemPlatform())
      : tree(t), engine(platform, host) {
    host.engine = &engine;
    host.dialogFolder = t.Path("s/");
    host.deleteOption = deletion;
    engine.ResultPath = t.Path("result.ssl");
    engine.Threads = threads;
    if (reference) engine.ReferencePath = t.Path("r/");
    engine.RunCheck();
  }
  Names Listed() const {
    Names out;
    std::istringstream in(tree.Read(engine.ResultPath));
    const std::string root = tree.Path("");
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      out.push_back(line.rfind(root, 0) == 0 ? line.substr(root.size()) : line);
    }
    return out;
  }
};


// Also when the walk took the files' statuses from their folders' listings,
// without link counts: the comparison's opens tell those before the
// deletion checks them.
TEST(HardLinks, NamesOfOneFileAreOneFile) {
  for (const Layout& l : HardLinkLayouts()) {
    for (const bool listedStatuses : {false, true}) {
      for (unsigned threads : {0u, 2u}) {
        SCOPED_TRACE(::testing::Message() << l.name << ", threads " << threads
                                          << (listedStatuses ? ", statuses listed" : ""));
        ListingWithStatuses listing;
        Platform& platform = listedStatuses ? static_cast<Platform&>(listing) : SystemPlatform();
        {
          TempTree t;
          Make(t, l.make);
          t.Folder("s");
          const Names before = FilesIn(t);
          DiskCheck run(t, false, l.reference, threads, platform);
          EXPECT_EQ(run.Listed(), l.listed);
          EXPECT_EQ(FilesIn(t), before);
        }
        TempTree t;
        Make(t, l.make);
        t.Folder("s");
        DiskCheck run(t, true, l.reference, threads, platform);
        EXPECT_TRUE(run.host.messages.size() == 1 && !run.host.terminated)
            << (run.host.messages.empty() ? "" : run.host.messages[0].second) << " "
            << run.engine.DeleteFailureReason;
        EXPECT_EQ(run.engine.DeletedCount, l.deleted);
        EXPECT_EQ(run.Listed(), l.listed);
        EXPECT_EQ(FilesIn(t), l.left);
        EXPECT_EQ(CountResult(run.engine, static_cast<std::size_t>(run.engine.DeletedCount)).freedBytes,
                  l.freed);
        // A second check finds nothing more to delete.
        DiskCheck again(t, true, l.reference, threads, platform);
        EXPECT_EQ(again.engine.DeletedCount, 0);
        EXPECT_EQ(FilesIn(t), l.left);
        if (listedStatuses) EXPECT_EQ(listing.statsBeforeReading, 0);
      }
    }
  }
}

// The names of a copy may differ from their listing only by what the
// removals of the others did; a change of any other kind made between two
// removals still stops the deletion.
TEST(HardLinks, AnyOtherChangeOfACopysNamesStillStopsTheDeletion) {
  struct Change {
    const char* name;
    std::function<void(TempTree&)> make;
  };
  const Change changes[] = {
      {"a new name made for it", [](TempTree& t) { t.HardLink("s/c.jpg", "s/new.txt"); }},
      {"rewritten with bytes of the same length",
       [](TempTree& t) {
         std::ofstream(t.Path("s/c.jpg"), std::ios::binary | std::ios::in) << "wxyz";
         // Its modification time moved, whatever the clock's grain.
         struct stat st;
         ASSERT_EQ(::stat(t.Path("s/c.jpg").c_str(), &st), 0);
         const struct timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 10, st.st_mtim.tv_nsec}};
         ASSERT_EQ(::utimensat(AT_FDCWD, t.Path("s/c.jpg").c_str(), times, 0), 0);
       }},
      {"replaced by an equal file",
       [](TempTree& t) {
         // Made before the old one goes, so that it cannot take its number.
         t.File("s/new.jpg", "abcd");
         std::filesystem::rename(t.Path("s/new.jpg"), t.Path("s/c.jpg"));
       }},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    TempTree t;
    Make(t, {"s/a.jpg=abcd", "s/b.jpg=abcd", "s/c.jpg>s/b.jpg"});
    // A change made now gets a later change time than the listing sees.
    for (struct stat listed{}, probe{}; ::stat(t.Path("s/c.jpg").c_str(), &listed) == 0;) {
      t.File("probe", "");
      ::stat(t.Path("probe").c_str(), &probe);
      if (probe.st_ctim.tv_sec != listed.st_ctim.tv_sec ||
          probe.st_ctim.tv_nsec != listed.st_ctim.tv_nsec) {
        break;
      }
    }
    AfterFirstRemoval platform([&] { c.make(t); });
    FakeHost host;
    CheckEngine engine{platform, host};
    host.engine = &engine;
    host.dialogFolder = t.Path("s/");
    host.deleteOption = true;
    engine.ResultPath = t.Path("result.ssl");
    engine.RunCheck();
    EXPECT_TRUE(host.terminated);
    EXPECT_EQ(engine.DeletedCount, 1);  // b.jpg, removed first
    EXPECT_FALSE(t.Exists("s/b.jpg"));
    EXPECT_TRUE(t.Exists("s/c.jpg"));
    EXPECT_EQ(engine.DeleteFailureReason, "the copy changed since the comparison");
  }
}

// An overlay view of a folder of the tree shows its files again: each view
// and its real file are one file.
TEST(HardLinks, AnOverlayViewAndItsFileAreOneFile) {
  TempTree t;
  t.File("s/lower/a.jpg", "same");
  t.File("s/lower/b.jpg", "same");
  OverlayMount ov(t, "s/lower", "s/a_ov");
  if (!ov.mounted()) GTEST_SKIP() << "overlay mounts are not allowed here (needs root)";
  FakeHost host;
  CheckEngine engine{SystemPlatform(), host};
  host.engine = &engine;
  host.dialogFolder = t.Path("s/");
  host.deleteOption = true;
  engine.ResultPath = t.Path("result.ssl");
  engine.RunCheck();
  EXPECT_FALSE(host.terminated) << engine.DeleteFailureReason;
  EXPECT_EQ(engine.DeletedCount, 2);
  EXPECT_TRUE(t.Exists("s/lower/a.jpg") && t.Exists("s/a_ov/a.jpg"));
  EXPECT_FALSE(t.Exists("s/lower/b.jpg"));
  EXPECT_FALSE(t.Exists("s/a_ov/b.jpg"));
}

}  // namespace
}  // namespace velm::testing
