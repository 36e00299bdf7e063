#include "engine/entry.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/error.h"
#include "engine/work_list.h"
#include "tests/fakes.h"

namespace velm {
namespace {

TEST(Entry, SizeKeyIsTenDigitsAndNeverCut) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0000000000"},
      {1234, "0000001234"},
      {2147483647, "2147483647"},
      {4294967296, "4294967296"},    // 4 GiB: not cut to 32 bits
      {12345678901, "12345678901"},  // wider than ten digits
  };
  for (auto [size, key] : cases) EXPECT_EQ(SizeKey(size), key) << size;
}

TEST(Entry, EntrySizeReadsTheKeyBack) {
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"0000000000/a.jpg", 0},
      {"0000012345/a.jpg", 12345},
      {"2147483647/a.jpg", 2147483647},
      {"2147483648/a.jpg", 2147483648},  // beyond 32 bits: the size is 64-bit
      {"12345678901/a.jpg", 12345678901},
  };
  for (auto [text, size] : cases) EXPECT_EQ(EntrySize(text), size) << text;
  try {
    EntrySize("00000x1234/a.jpg");
    FAIL();
  } catch (const VelmError& e) {
    EXPECT_STREQ(e.what(), "'x1234' は整数ではありません");
  }
}

TEST(Entry, OrderBySizeThenPathIgnoringAsciiCase) {
  EntryTable t;
  auto add = [&](std::uint64_t size, const char* path) {
    return t.Add(path, FileStatus{size, {}, 0});
  };
  EntryIndex ten = add(10, "/a.jpg"), nine = add(9, "/z.jpg");
  EXPECT_TRUE(CompareEntries(t, nine, ten) < 0) << "9 bytes before 10, whatever the paths";
  // Symbols before letters; letter case folded; then the exact bytes.
  const char* ordered[] = {"/p/_x.jpg", "/p/A.jpg", "/p/a.jpg", "/p/b.jpg", "/p/B2.jpg"};
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_TRUE(ComparePaths(ordered[i], ordered[i + 1]) < 0)
        << ordered[i] << " " << ordered[i + 1];
  }
  EXPECT_TRUE(ComparePaths("/p/a.jpg", "/p/a.jpg") == 0);
  EXPECT_TRUE(ComparePaths("/p/\x7f", "/p/\xc3\xa9") < 0) << "bytes compare unsigned";
}

TEST(Entry, SplitPathsAndSortWordsKeepTheOrderOfJoinedPaths) {
  // Random folders and names from letters of both cases, symbols around
  // them, the separator and bytes above ASCII, long shared beginnings.
  const std::string alphabet = "aAbBzZ@[`{_./0\x7f\x80\xc3\xa9";
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  auto next = [&] { return x ^= x << 13, x ^= x >> 7, x ^= x << 17; };
  auto text = [&](std::size_t most) {
    std::string s = next() % 2 ? "/photos/2024/album/" : "";
    for (std::size_t n = next() % most; n-- > 0;) s += alphabet[next() % alphabet.size()];
    return s;
  };
  auto sign = [](std::weak_ordering o) { return o < 0 ? -1 : o > 0 ? 1 : 0; };
  for (int i = 0; i < 100000; ++i) {
    std::string folderA = text(20) + "/", nameA = text(14);
    std::string folderB = next() % 3 ? folderA : text(20) + "/", nameB = text(14);
    if (next() % 4 == 0) {
      // The same path but for the case of a letter.
      folderB = folderA, nameB = nameA;
      for (char& c : nameB) c = c == 'a' ? 'A' : c;
    }
    ASSERT_EQ(sign(CompareSplitPaths(folderA, nameA, folderB, nameB)),
              sign(ComparePaths(folderA + nameA, folderB + nameB)))
        << folderA << nameA << " : " << folderB << nameB;
    // The words of two names: when they differ, in the order of the names.
    for (std::size_t offset : {std::size_t{0}, std::size_t{3}}) {
      if (nameA.substr(0, offset) != nameB.substr(0, offset)) continue;
      const std::uint64_t a = SortWord(nameA, offset), b = SortWord(nameB, offset);
      if (a != b) {
        ASSERT_EQ(a < b, ComparePaths(nameA, nameB) < 0) << nameA << " : " << nameB;
      }
    }
  }
}

TEST(Entry, TailsAndFolders) {
  const std::pair<const char*, bool> normal[] = {
      {"/x/a.jpg", true},  {"/x/a.jpeg", true},  {"/x/a.jpe", true}, {"/x/a.JPG", true},
      {"/x/a.gif", true},  {"/x/a.png", true},   {"/x/a.bmp", true}, {"/x/a.tif", true},
      {"/x/a.mag", true},  {"/x/a.pic", true},   {"/x/a.pi", true},  {"/x/a.p2", true},
      {"/x/a.q4", true},   {"/x/a.mpeg", true},  {"/x/xbmp", true},  {"/x/a.tiff", false},
      {"/x/a.txt", false}, {"/x/a.jpg ", false}, {"/x/PI", false},
  };
  for (auto [path, admitted] : normal) EXPECT_EQ(IsImageTail(LowerTail(path)), admitted) << path;
  EXPECT_EQ(FolderPart("/a/b/ファイル名無効"), "/a/b/");
  EXPECT_EQ(FolderPart("/a/b/"), "/a/b/");
}

TEST(Entry, NamesSharedWithTheTableAreReadWhereTheyLie) {
  // Two folders' listings in one piece, as a walk keeps them; a third
  // folder with names of its own, added to one at a time.
  auto piece = std::make_shared<std::string>(std::string("a.jpg\0bb.png\0", 13) + "c.gif");
  EntryTable table;
  FolderId x = table.AddFolder("/x/", kNoFolder, std::nullopt);
  FolderId y = table.AddFolder("/x/y/", x, std::nullopt);
  FolderId z = table.AddFolder("/z/");
  table.ShareNames(x, std::string_view(*piece).substr(0, 13), piece);
  table.ShareNames(y, std::string_view(*piece).substr(13), piece);
  FileStatus st;
  EntryIndex b = table.AddShared(x, 6, 6, st);
  EntryIndex own = table.Add(z, "d.jpg", st);
  EntryIndex a = table.AddShared(x, 0, 5, st);
  EntryIndex c = table.AddShared(y, 0, 5, st);
  EntryIndex own2 = table.Add(z, "e.jpg", st);
  EXPECT_EQ(table.Path(a), "/x/a.jpg");
  EXPECT_EQ(table.Path(b), "/x/bb.png");
  EXPECT_EQ(table.Path(c), "/x/y/c.gif");
  EXPECT_EQ(table.Path(own), "/z/d.jpg");
  EXPECT_EQ(table.Path(own2), "/z/e.jpg");
  EXPECT_EQ(table.NameBytes(), 5u + 6 + 5 + 5 + 5);
  // The table keeps the piece: the walk lets its listings go.
  piece.reset();
  EXPECT_EQ(table.Path(c), "/x/y/c.gif");
  // A name beyond the folder's names, or names shared twice, are refused.
  EXPECT_THROW(table.AddShared(y, 1, 5, st), std::logic_error);
  EXPECT_THROW(table.ShareNames(x, "f.jpg", nullptr), std::logic_error);
  // Names added to a shared folder go to names of its own; the shared
  // ones are not written to.
  auto other = std::make_shared<const std::string>("g.jpg");
  FolderId w = table.AddFolder("/w/", kNoFolder, std::nullopt);
  table.ShareNames(w, *other, other);
  EntryIndex g = table.AddShared(w, 0, 5, st);
  EntryIndex h = table.Add(w, "h.jpg", st);
  EXPECT_EQ(table.Path(g), "/w/g.jpg");
  EXPECT_EQ(table.Path(h), "/w/h.jpg");
  EXPECT_EQ(*other, "g.jpg");
}

// An entry gives back the status it was added with, its link count too
// (up to kManyLinks, beyond which every count reads the same), beside the
// longest name a system has.
TEST(Entry, StatusComesBackWithItsLinkCount) {
  EntryTable t;
  const std::string longest(255 * 3, 'n');  // 255 UTF-16 units, each three bytes in UTF-8
  struct Case {
    std::uint32_t links, stored;
  };
  for (const Case c : {Case{1, 1}, Case{2, 2}, Case{kManyLinks, kManyLinks},
                       Case{kManyLinks + 1, kManyLinks}, Case{0xFFFFFFFFu, kManyLinks}}) {
    FileStatus s{123456789012ull, {7, 99}, 5, 6, c.links};
    const EntryIndex e = t.Add("/f/" + longest, s);
    s.links = c.stored;
    EXPECT_EQ(t.Status(e), s) << c.links;
    EXPECT_EQ(t.Name(e), longest);
  }
}

// Values beyond what an entry holds in its own word (a size from 64 GiB, a
// device after the fifteenth, a name of 255 bytes or more) come back whole,
// beside entries that hold theirs, whether added one at a time or written
// on several threads and moved down by DropEmpty; a later link count
// leaves the rest as it was.
TEST(Entry, ValuesBeyondThePackedWordComeBackWhole) {
  struct Case {
    std::uint64_t size, device;
    std::size_t nameLength;
  };
  std::vector<Case> cases;
  for (std::uint64_t size : {std::uint64_t{0}, (std::uint64_t{1} << 36) - 1, std::uint64_t{1} << 36,
                             ~std::uint64_t{0}}) {
    for (std::size_t length : {std::size_t{1}, std::size_t{254}, std::size_t{255}}) {
      cases.push_back({size, 1, length});
    }
  }
  // Twenty devices, each met once, in turn: the later ones get slots
  // beyond the packed field.
  for (std::uint64_t d = 0; d < 20; ++d) cases.push_back({d + 7, 0xFD00 + d, 3});
  auto statusOf = [](const Case& c, std::size_t i) {
    return FileStatus{c.size,
                      {c.device, 1000 + i},
                      -5 - std::int64_t(i),
                      std::int64_t(i) << 40,
                      static_cast<std::uint32_t>(1 + i % 3)};
  };
  auto nameOf = [](const Case& c, std::size_t i) {
    return std::string(c.nameLength - 1, 'a' + static_cast<char>(i % 26)) + "j";
  };

  EntryTable one;
  FolderId f = one.AddFolder("/f/");
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const EntryIndex e = one.Add(f, nameOf(cases[i], i), statusOf(cases[i], i));
    EXPECT_EQ(one.Status(e), statusOf(cases[i], i)) << i;
    EXPECT_EQ(one.Name(e), nameOf(cases[i], i)) << i;
    one.SetLinks(e, 9);
    FileStatus linked = statusOf(cases[i], i);
    linked.links = 9;
    EXPECT_EQ(one.Status(e), linked) << i;
    EXPECT_EQ(one.Name(e), nameOf(cases[i], i)) << i;
  }

  // Each case after an empty place, written on threads of their own.
  std::string names;
  std::vector<std::uint32_t> offsets;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    offsets.push_back(static_cast<std::uint32_t>(names.size()));
    names += nameOf(cases[i], i) + '\0';
  }
  auto held = std::make_shared<std::string>(names);
  EntryTable shared;
  FolderId g = shared.AddFolder("/g/", kNoFolder, std::nullopt);
  shared.ShareNames(g, *held, held);
  const EntryIndex first = shared.AddUnwritten(2 * cases.size());
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    threads.emplace_back([&, i] {
      EntryTable::DeviceCache cache;
      shared.WriteEmpty(first + static_cast<EntryIndex>(2 * i));
      shared.WriteShared(first + static_cast<EntryIndex>(2 * i + 1), g, offsets[i],
                         static_cast<std::uint32_t>(cases[i].nameLength), statusOf(cases[i], i),
                         cache);
    });
  }
  for (std::thread& t : threads) t.join();
  ASSERT_EQ(shared.DropEmpty(first), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const EntryIndex e = first + static_cast<EntryIndex>(i);
    EXPECT_EQ(shared.Status(e), statusOf(cases[i], i)) << i;
    EXPECT_EQ(shared.Path(e), "/g/" + nameOf(cases[i], i)) << i;
  }
}

// For each status, the first one of the same file; an overlay's view of a
// file (another device, the same inode and times) is the same file.
TEST(Entry, FirstNamesJoinTheNamesOfOneFile) {
  const FileStatus a{4, {1, 10}, 1, 1, 2}, b{4, {1, 11}, 1, 1, 1}, aView{4, {9, 10}, 1, 1, 2},
      otherOnView{4, {8, 10}, 2, 1, 1};
  EntryTable t;
  std::vector<EntryIndex> entries;
  for (const FileStatus& s : {b, a, otherOnView, aView, a, b}) {
    entries.push_back(t.Add("/f/" + std::to_string(entries.size()) + ".jpg", s));
  }
  EXPECT_EQ(FirstNames(t, entries), (std::vector<std::uint32_t>{0, 1, 2, 1, 1, 0}));
}

TEST(EntryList, SortedListDropsOnlyByteIdenticalEntries) {
  EntryTable t;
  EntryList list(t);
  list.SetSorted(true);
  EntryIndex a = t.Add("/s/a.jpg", {5, {1, 1}, 0});
  EntryIndex upper = t.Add("/s/A.jpg", {5, {1, 2}, 0});  // another file on this file system
  EntryIndex again = t.Add("/s/a.jpg", {5, {1, 1}, 0});
  EntryIndex small = t.Add("/s/z.jpg", {4, {1, 3}, 0});
  for (EntryIndex e : {a, upper, again, small}) list.Add(e);
  EXPECT_EQ(list.Items(), (std::vector<EntryIndex>{small, upper, a}));

  EntryList unsorted(t);
  unsorted.Add(a);
  unsorted.Add(again);
  EXPECT_EQ(unsorted.Count(), 2u) << "an unsorted list keeps both";
  EXPECT_THROW(unsorted[2], VelmError);
  EXPECT_THROW(unsorted.Delete(5), VelmError);
}

// A sorted list that takes all of another holds the other's items, not a
// copy of them; whichever of the two is changed afterwards, the other
// keeps what it held.
TEST(EntryList, ListsSharingTheirItemsChangeApart) {
  EntryTable t;
  std::vector<EntryIndex> e;
  for (int i = 0; i < 6; ++i) e.push_back(t.Add("/s/" + std::to_string(i) + ".jpg", {5, {1, 1}}));
  using Change = std::function<void(EntryList&)>;
  const Change changes[] = {
      [&](EntryList& l) { l.Add(e[5]); },
      [&](EntryList& l) { l.Add(e[1]); },  // equal to one held: no change but the sort
      [](EntryList& l) { l.Delete(0); },
      [](EntryList& l) { l.Clear(); },
      [&](EntryList& l) {
        l.SetSorted(false);
        l.Add(e[0]);
      },
      [&](EntryList& l) {
        l.SetSorted(false);
        l.AddRun(e[4], 2);
      },
  };
  const std::vector<EntryIndex> held{e[0], e[1], e[2], e[3]};
  for (std::size_t c = 0; c < std::size(changes); ++c) {
    for (bool changeTaker : {false, true}) {
      SCOPED_TRACE(::testing::Message() << c << (changeTaker ? " taker" : " giver"));
      EntryList giver(t), taker(t);
      giver.SetSorted(true);
      taker.SetSorted(true);
      for (EntryIndex x : {e[3], e[1], e[0], e[2]}) giver.Add(x);
      taker.AddAll(giver);
      EXPECT_EQ(taker.Items().data(), giver.Items().data());
      const std::vector<EntryIndex> changedCopy = [&] {
        EntryList alone(t);
        alone.SetSorted(true);
        for (EntryIndex x : held) alone.Add(x);
        changes[c](alone);
        return alone.Items();
      }();
      changes[c](changeTaker ? taker : giver);
      EXPECT_EQ((changeTaker ? giver : taker).Items(), held);
      EXPECT_EQ((changeTaker ? taker : giver).Items(), changedCopy);
    }
  }
}

TEST(EntryList, ManyAdditionsSortAlikeOnOneThreadAndOnSeveral) {
  // Enough entries for the runs of one size to be shared among threads:
  // names alike for long stretches and differing in letter case only, sizes
  // with long and short runs, and entries added twice. Sizes from a few
  // hundred and a few thousand values (counted, and each put straight into
  // its place), thirty thousand (so many places that fewer threads count
  // them) and a wide range (sorted a byte at a time). Folders within
  // folders, folders differing in letter case only, and names that sort
  // among a sibling folder's files.
  for (std::uint64_t sizes :
       {std::uint64_t{500}, std::uint64_t{3000}, std::uint64_t{30000}, std::uint64_t{1} << 40}) {
    SCOPED_TRACE(sizes);
    EntryTable t;
    std::vector<EntryIndex> added;
    std::uint64_t x = 88172645463325252ull;
    auto next = [&] { return x ^= x << 13, x ^= x >> 7, x ^= x << 17; };
    const std::string folders[] = {"/photos/2024/",         "/photos/2024/album_3/",
                                   "/photos/2024/Album_3/",   "/photos/2024/album_3/sub/",
                                   "/photos/2024/album_3.x/", "/photos/2024/album_3_/",
                                   "/photos/2024/album_30/",  "/photos/",
                                   "/photos/2024/album_4/",   "/photos/2024/ALBUM_4/SUB/"};
    const std::string odd[] = {"album_3", "album_3.jpg", "Album_3", "sub", "album_3_", "2024"};
    for (int i = 0; i < 150000; ++i) {
      std::uint64_t r = next();
      std::string folder = r % 11 < 7 ? "/photos/2024/album_" + std::to_string(r % 7) + "/"
                                      : folders[(r >> 8) % std::size(folders)];
      std::string name = (r >> 12) % 50 == 0
                             ? odd[(r >> 16) % std::size(odd)]
                             : "IMG_00000" + std::to_string(r % 5000) + ((r >> 20) % 3 ? ".jpg" : ".JPG");
      // Wide sizes still come in runs: a tenth of the entries share a few.
      const std::uint64_t size = (r >> 24) % 10 == 0 ? (r >> 32) % 4 : (r >> 20) % sizes;
      added.push_back(t.Add(folder + name, {size, {1, r}, 0}));
      if (i % 10 == 0) added.push_back(added.back());
    }
    auto sorted = [&](unsigned threads) {
      EntryList list(t);
      list.SetSortThreads(threads);
      list.SetSorted(true);
      for (EntryIndex e : added) list.Add(e);
      return list.Items();
    };
    const std::vector<EntryIndex> one = sorted(1);
    EXPECT_EQ(sorted(6), one);
    for (std::size_t i = 1; i < one.size(); ++i) {
      ASSERT_TRUE(CompareEntries(t, one[i - 1], one[i]) < 0) << t.Text(one[i - 1]) << " then "
                                                             << t.Text(one[i]);
    }
    // Nothing but the entries added twice is dropped.
    std::set<std::string> texts;
    for (EntryIndex e : added) texts.insert(t.Text(e));
    EXPECT_EQ(one.size(), texts.size());
  }
}

struct SplitCase {
  std::string bytes;
  std::vector<std::string> lines;
};

TEST(ListText, ReadingCutsAtEveryLineBreakAndStopsAtNul) {
  const SplitCase cases[] = {
      {"x\r\n\r\ny", {"x", "", "y"}},
      {"x\n\ry", {"x", "", "y"}},
      {"x\ry\nz", {"x", "y", "z"}},
      {"x\r\ny\r\n", {"x", "y"}},
      {"last", {"last"}},
      {std::string("ab\0cd\r\nef", 9), {"ab"}},
      {std::string("\0x", 2), {}},
      {"", {}},
      {"\r\n", {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitListText(c.bytes), c.lines) << c.bytes;
  EXPECT_EQ(JoinListText({"a", "", "b"}), "a\r\n\r\nb\r\n");
  EXPECT_EQ(JoinListText({}), "");
}

TEST(ListText, FilesThatCannotBeWrittenOrRead) {
  testing::FakePlatform files;
  try {
    SaveListToFile(files, "/missing/r.ssl", {"a"});
    FAIL();
  } catch (const VelmError& e) {
    EXPECT_STREQ(e.what(), "ﾌｧｲﾙ /missing/r.ssl を作成できません");
  }
  try {
    LoadListFromFile(files, "Mask.txt");
    FAIL();
  } catch (const VelmError& e) {
    EXPECT_STREQ(e.what(), "ﾌｧｲﾙ Mask.txt は開けません");
  }
}

}  // namespace
}  // namespace velm
