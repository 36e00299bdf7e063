// velm's closing lines (cli/summary.h): the figures of the summary line
// from the engine's lists as a check leaves them, the byte counts for
// people, and the report of what the walks passed over.
#include "cli/summary.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/check_engine.h"
#include "tests/fakes.h"

namespace velm::testing {
namespace {

// A file of a set as the matching pass leaves it: its names (the second
// and later ones hard links of the first), and how many more names it has
// outside the checked trees.
struct FileSpec {
  // Must hold at least one name for a kept file, as its copies are joined to the first.
  std::vector<std::string> names;
  std::size_t bytes = 4;
  int namesElsewhere = 0;
};

struct SetSpec {
  FileSpec kept;
  std::vector<FileSpec> copies;
};

// The engine's lists for the sets: the kept files' names in ResultList,
// every copy's names one after another in DeleteList, each joined to the
// kept file's first name.
struct Result {
  FakePlatform files;
  FakeHost host;
  // Declared after files and host because members are built in this order and the engine is
  // constructed from both.
  CheckEngine engine{files, host};
  std::uint64_t nextInode = 1000;

  Result(const std::vector<SetSpec>& sets, int deleted) {
    for (const SetSpec& set : sets) {
      const std::vector<EntryIndex> kept = Add(set.kept);
      for (EntryIndex e : kept) engine.ResultList.Add(e);
      for (const FileSpec& copy : set.copies) {
        for (EntryIndex e : Add(copy)) {
          engine.DeleteList.Add(e);
          // Pushed together with each DeleteList entry, so the same index in both lists gives a
          // copy's name and its kept file. A copy of two names adds two pairs with the same
          // partner.
          engine.DeletePartners.push_back(kept.front());
        }
      }
    }
    // Only the count is set; no file is removed from the fake file system. The summary has to work
    // out the freed bytes from the lists and this number.
    engine.DeletedCount = deleted;
  }

  std::vector<EntryIndex> Add(const FileSpec& file) {
    // One inode for all names of a file makes them hard links of each other. Separate files get
    // separate inodes even when their bytes are equal, as copies do.
    const std::uint64_t inode = ++nextInode;
    const std::string bytes(file.bytes, 'x');
    for (const std::string& name : file.names) files.Put(name, bytes, inode);
    // These names share the inode but get no entry in the engine, so they are not in its lists
    // although they keep the file's bytes in use. Inode and counter together make each name
    // unique, as in "/elsewhere/1002-0".
    for (int i = 0; i < file.namesElsewhere; ++i) {
      files.Put("/elsewhere/" + std::to_string(inode) + "-" + std::to_string(i), bytes, inode);
    }
    std::vector<EntryIndex> entries;
    for (const std::string& name : file.names) {
      // The status is taken after every name has been put, so that it describes the file with all
      // its links.
      entries.push_back(engine.Entries.Add(name, files.StatusOf(name)));
    }
    return entries;
  }
};

TEST(SummaryLine, CountsSetsCopiesBytesOnceAFileAndWhatTheDeletionFreed) {
  const FileSpec a{{"/s/a.jpg"}};
  const FileSpec b{{"/s/b.jpg"}};
  const FileSpec c{{"/s/c.jpg"}};
  // Copies are counted by name, their bytes by file, and bytes count as freed only when the last
  // name goes. A 4-byte copy of two names gives "2 copies, 4 bytes"; deleting one name frees 0,
  // deleting both frees 4. With b also linked outside the trees and c not, deleting both gives 8
  // bytes in copies but 4 freed. A kept file of two names puts two entries in ResultList and is
  // still one set.
  const struct Case {
    const char* name;
    std::vector<SetSpec> sets;
    int deleted;
    std::string line;      // without the deletion
    std::string deletion;  // what the deletion adds
  } cases[] = {
      {"nothing found",
       {},
       0,
       "0 sets of equal files, 0 copies, 0 bytes in copies",
       ", 0 deleted (0 bytes)"},
      {"one copy, not deleted",
       {{a, {b}}},
       0,
       "1 set of equal files, 1 copy, 4 bytes in copies",
       ", 0 deleted (0 bytes)"},
      {"one copy, deleted",
       {{a, {b}}},
       1,
       "1 set of equal files, 1 copy, 4 bytes in copies",
       ", 1 deleted (4 bytes)"},
      {"two copies of 1.5 KiB, deleted",
       {{{{"/s/a"}, 1536}, {{{"/s/b"}, 1536}, {{"/s/c"}, 1536}}}},
       2,
       "1 set of equal files, 2 copies, 3.0 KiB in copies",
       ", 2 deleted (3.0 KiB)"},
      {"the deletion stopped after the first of three",
       {{a, {b, c, {{"/s/d.jpg"}}}}},
       1,
       "1 set of equal files, 3 copies, 12 bytes in copies",
       ", 1 deleted (4 bytes)"},
      {"two sets",
       {{{{"/s/big/a"}, 100}, {{{"/s/big/b"}, 100}}},
        {{{"/s/one/a"}, 1}, {{{"/s/one/b"}, 1}, {{"/s/one/c"}, 1}}}},
       3,
       "2 sets of equal files, 3 copies, 102 bytes in copies",
       ", 3 deleted (102 bytes)"},
      {"a kept file of two names is one set",
       {{{{"/s/a.jpg", "/s/a2.jpg"}}, {b}}},
       1,
       "1 set of equal files, 1 copy, 4 bytes in copies",
       ", 1 deleted (4 bytes)"},
      {"a copy of two names: two copies, its bytes once, freed with both",
       {{a, {{{"/s/b.jpg", "/s/b2.jpg"}}}}},
       2,
       "1 set of equal files, 2 copies, 4 bytes in copies",
       ", 2 deleted (4 bytes)"},
      {"a copy of two names, one of them deleted: nothing freed",
       {{a, {{{"/s/b.jpg", "/s/b2.jpg"}}}}},
       1,
       "1 set of equal files, 2 copies, 4 bytes in copies",
       ", 1 deleted (0 bytes)"},
      {"a copy with a name outside the trees frees nothing",
       {{a, {{{"/s/b.jpg"}, 4, 1}, c}}},
       2,
       "1 set of equal files, 2 copies, 8 bytes in copies",
       ", 2 deleted (4 bytes)"},
      {"copies of 5 MiB",
       {{{{"/s/a"}, 5u << 20}, {{{"/s/b"}, 5u << 20}}}},
       0,
       "1 set of equal files, 1 copy, 5.0 MiB in copies",
       ", 0 deleted (0 bytes)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result r(c.sets, c.deleted);
    // The same engine is asked twice, so the flag alone decides whether the deletion part appears,
    // even for a count of zero.
    EXPECT_EQ(cli::SummaryLine(r.engine, false), "velm: " + c.line + "\n");
    EXPECT_EQ(cli::SummaryLine(r.engine, true), "velm: " + c.line + c.deletion + "\n");
  }
}

TEST(HumanBytes, BytesUpToOneKiBThenOneDecimalOfTheUnitBelow1024) {
  // The unit is chosen after rounding. 1048524 / 1024 is 1023.949, shown as 1023.9 KiB; one byte
  // more is 1023.9502, which would round to 1024.0, so it moves on to 1.0 MiB. 10 KiB and 51 bytes
  // is 10.0498 and stays at 10.0. The largest 64-bit number lies just under 16 EiB and rounds up
  // to it, so no unit beyond EiB is needed.
  const struct {
    std::uint64_t n;
    const char* shown;
  } cases[] = {
      {0, "0 bytes"},
      {1, "1 byte"},
      {2, "2 bytes"},
      {1023, "1023 bytes"},
      {1024, "1.0 KiB"},
      {1536, "1.5 KiB"},
      {10 * 1024 + 51, "10.0 KiB"},
      {1048524, "1023.9 KiB"},  // below 1023.95 KiB
      {1048525, "1.0 MiB"},     // never "1024.0 KiB"
      {std::uint64_t{1} << 20, "1.0 MiB"},
      {(std::uint64_t{12} << 20) + (std::uint64_t{1} << 19), "12.5 MiB"},
      {std::uint64_t{1} << 30, "1.0 GiB"},
      {std::uint64_t{3} << 40, "3.0 TiB"},
      {std::uint64_t{1} << 50, "1.0 PiB"},
      {std::uint64_t{1} << 60, "1.0 EiB"},
      {std::numeric_limits<std::uint64_t>::max(), "16.0 EiB"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cli::HumanBytes(c.n), c.shown) << c.n;
  }
}

TEST(Plural, TheWordForOneOnlyForOne) {
  EXPECT_EQ(cli::Plural(0, "copy", "copies"), "0 copies");
  EXPECT_EQ(cli::Plural(1, "copy", "copies"), "1 copy");
  EXPECT_EQ(cli::Plural(2, "copy", "copies"), "2 copies");
}

TEST(PassedOverReport, TellsPathsWithALineBreakAndFoldersNotListed) {
  const struct Case {
    const char* name;
    // The full count, which can exceed the number of paths kept below. With 3 counted and 2 kept,
    // the report says "the first 2"; when all are kept it leaves that out.
    std::size_t lineBreakCount;
    std::vector<std::string> lineBreakPaths;
    // At most three folders are named, and the rest is this count less those named: 5 with five
    // kept gives "2 more", and 4 with two kept also gives "2 more".
    std::size_t unlistedCount;
    std::vector<std::string> unlisted;
    std::string report;
  } cases[] = {
      {"nothing passed over", 0, {}, 0, {}, ""},
      {"one path",
       1,
       {"/s/a\nb.jpg"},
       0,
       {},
       "velm: 1 path was passed over, as it holds a line break:\n  /s/a\\nb.jpg\n"},
      {"more paths than were kept",
       3,
       {"/s/1\n", "/s/2\r"},
       0,
       {},
       "velm: 3 paths were passed over, as they hold a line break; the first 2:\n"
       "  /s/1\\n\n  /s/2\\r\n"},
      {"one folder", 0, {}, 1, {"/s/x/"}, "velm: 1 folder could not be listed: /s/x/\n"},
      {"two folders",
       0,
       {},
       2,
       {"/s/x/", "/s/y/"},
       "velm: 2 folders could not be listed: /s/x/ and /s/y/\n"},
      {"three folders",
       0,
       {},
       3,
       {"/s/x/", "/s/y/", "/s/z/"},
       "velm: 3 folders could not be listed: /s/x/, /s/y/ and /s/z/\n"},
      {"five folders: three named",
       0,
       {},
       5,
       {"/1/", "/2/", "/3/", "/4/", "/5/"},
       "velm: 5 folders could not be listed: /1/, /2/, /3/ and 2 more\n"},
      {"four folders, two kept",
       0,
       {},
       4,
       {"/1/", "/2/"},
       "velm: 4 folders could not be listed: /1/, /2/ and 2 more\n"},
      {"a folder's name escaped",
       0,
       {},
       1,
       {"/s/\x1b[2J/"},
       "velm: 1 folder could not be listed: /s/\\033[2J/\n"},
      {"both, paths first",
       1,
       {"/s/a\nb"},
       1,
       {"/s/x/"},
       "velm: 1 path was passed over, as it holds a line break:\n  /s/a\\nb\n"
       "velm: 1 folder could not be listed: /s/x/\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No sets are needed, as the cases vary just the four fields set below.
    Result r({}, 0);
    r.engine.LineBreakPathCount = c.lineBreakCount;
    r.engine.LineBreakPaths = c.lineBreakPaths;
    r.engine.UnlistedFolderCount = c.unlistedCount;
    r.engine.UnlistedFolders = c.unlisted;
    EXPECT_EQ(cli::PassedOverReport(r.engine), c.report);
  }
}

}  // namespace
}  // namespace velm::testing
