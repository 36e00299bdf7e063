// Content classes: equal only when every byte is, read no further than needed.
#include "engine/content.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "platform/platform.h"
#include "tests/fakes.h"
#include "tests/temp_tree.h"

namespace velm::testing {
namespace {

std::vector<ContentVerdict> SettleFiles(Platform& platform, const std::vector<std::string>& paths,
                                        std::size_t budget = 16u << 20) {
  std::atomic<bool> cancel{false};
  PathOpener opener(platform, paths);
  ContentSettler settler(opener, cancel, budget);
  std::vector<ContentFile> files;
  for (const auto& p : paths) {
    auto st = platform.StatPath(p);
    EXPECT_TRUE(st) << p;
    files.push_back({st->size, st->identity, static_cast<EntryIndex>(files.size())});
  }
  return settler.Settle(files);
}

bool SameClass(const std::vector<ContentVerdict>& v, std::size_t a, std::size_t b) {
  return v[a].contentClass >= 0 && v[a].contentClass == v[b].contentClass;
}

TEST(Content, BlocksOnDisk) {
  struct Case {
    std::size_t size;
    long differAt;  // -1: equal files
  };
  // The last block of a file of 512 KiB or more is read right after its
  // first: the cases from 524,287 bytes on fall around it.
  const Case cases[] = {{0, -1},          {100, -1},
                        {100, 59},        {255, -1},
                        {255, 254},       {256, -1},
                        {256, 255},       {300, 299},
                        {300, -1},        {1000, 0},
                        {1000, 999},      {1000, -1},
                        {5000, 4096},     {3u << 20, (3 << 20) - 1},
                        {3u << 20, -1},   {524287, 524286},
                        {524288, 520191}, {524288, 520192},
                        {524288, -1},     {600000, 300000},
                        {600000, 4096},   {600000, 595903},
                        {600000, 595904}};
  for (auto c : cases) {
    SCOPED_TRACE(::testing::Message() << c.size << " bytes, differing at " << c.differAt);
    TempTree t;
    std::string bytes(c.size, '\0');
    for (std::size_t i = 0; i < c.size; ++i) bytes[i] = static_cast<char>((i * 7919) >> 3);
    std::string other = bytes;
    if (c.differAt >= 0) other[static_cast<std::size_t>(c.differAt)] ^= 0x01;
    auto v = SettleFiles(SystemPlatform(), {t.File("a", bytes), t.File("b", other)});
    EXPECT_EQ(SameClass(v, 0, 1), c.differAt < 0);
  }
}

TEST(Content, ManyFilesSmallBuffers) {
  // More files than are kept open, and a budget small enough for 4 KiB blocks.
  FakePlatform files;
  std::vector<std::string> paths;
  for (int i = 0; i < 90; ++i) {
    std::string bytes(50000, static_cast<char>('a' + i % 30));  // 30 classes of 3
    if (i >= 60) bytes[49999] = static_cast<char>('0' + i);     // ten now unique
    paths.push_back("/f" + std::to_string(i));
    files.Put(paths.back(), bytes);
  }
  auto v = SettleFiles(files, paths, 8192);
  for (int i = 0; i < 90; ++i) {
    for (int j = 0; j < 90; ++j) {
      bool equal = i % 30 == j % 30 && (i == j || (i < 60 && j < 60));
      ASSERT_EQ(SameClass(v, i, j), equal) << i << " " << j;
    }
  }
}

TEST(Content, ReadsNoFurtherThanNeeded) {
  // Three files of 1 MiB that differ in their first or their last byte,
  // kept open or opened block by block.
  struct Case {
    std::size_t differAt;
    std::size_t keepOpen;
    std::uint64_t mostRead;
  };
  const std::size_t big = 1u << 20;
  for (auto c :
       {Case{0, 64, 3 * 4096}, Case{big - 1, 64, 3 * 2 * 4096}, Case{big - 1, 2, 3 * 2 * 4096}}) {
    SCOPED_TRACE(::testing::Message()
                 << "differing at " << c.differAt << ", " << c.keepOpen << " kept open");
    FakePlatform files;
    std::vector<std::string> paths;
    std::vector<ContentFile> list;
    for (char mark : {'A', 'B', 'C'}) {
      std::string bytes(big, 'x');
      bytes[c.differAt] = mark;
      paths.push_back(std::string("/") + mark);
      files.Put(paths.back(), std::move(bytes));
      list.push_back(
          {big, files.StatusOf(paths.back()).identity, static_cast<EntryIndex>(list.size())});
    }
    std::atomic<bool> cancel{false};
    PathOpener opener(files, paths);
    auto v = ContentSettler(opener, cancel, 16u << 20, c.keepOpen).Settle(list);
    EXPECT_FALSE(SameClass(v, 0, 1));
    EXPECT_FALSE(SameClass(v, 1, 2));
    EXPECT_LE(files.bytesRead.load(), c.mostRead) << "files are read no further than they differ";
  }
}

// Runs every part but the first on a thread started for it, the first on
// the calling thread, and counts what it was given: the work a settler
// shares out is then run on several threads, however busy the machine.
class ThreadPerPartRunner final : public PartRunner {
 public:
  void Run(std::size_t parts, const std::function<void(std::size_t)>& part) override {
    {
      std::lock_guard lock(mutex_);
      ++runs;
      mostParts = std::max(mostParts, parts);
    }
    std::vector<std::exception_ptr> failures(parts);
    std::set<std::thread::id> threads;  // that ran a part of this run
    auto run = [&](std::size_t p) {
      try {
        part(p);
      } catch (...) {
        failures[p] = std::current_exception();
      }
      std::lock_guard lock(mutex_);
      threads.insert(std::this_thread::get_id());
    };
    std::vector<std::thread> started;
    for (std::size_t p = 1; p < parts; ++p) started.emplace_back(run, p);
    run(0);
    for (std::thread& t : started) t.join();
    {
      std::lock_guard lock(mutex_);
      mostThreads = std::max(mostThreads, threads.size());
    }
    for (auto& f : failures) {
      if (f) std::rethrow_exception(f);
    }
  }
  int runs = 0;
  std::size_t mostParts = 0;
  std::size_t mostThreads = 0;  // that ran the parts of one run

 private:
  std::mutex mutex_;
};

TEST(Content, AGroupWithMuchLeftToReadIsSharedAmongThreadsAlike) {
  // 24 files of 3 MiB that share their first 64 KiB: pairs after that,
  // and in each pair a last-byte difference for every third one. Shared
  // among 4 threads, the pairs are read on threads of their own.
  FakePlatform files;
  std::vector<std::string> paths;
  const std::string header(64 << 10, 'h');
  for (int i = 0; i < 24; ++i) {
    std::string bytes =
        header + std::string((3 << 20) - header.size(), static_cast<char>('a' + i / 2));
    if (i % 6 == 5) bytes.back() = '!';
    paths.push_back("/f" + std::to_string(i));
    files.Put(paths.back(), std::move(bytes));
  }
  std::vector<ContentFile> list;
  for (const auto& p : paths) {
    list.push_back({3u << 20, files.StatusOf(p).identity, static_cast<EntryIndex>(list.size())});
  }
  std::atomic<bool> cancel{false};
  PathOpener opener(files, paths);
  ThreadPerPartRunner aloneRunner, sharedRunner;
  ContentSettler aloneSettler(opener, cancel, 1u << 20, 64, 1u << 20, 0);
  aloneSettler.SetPartRunner(&aloneRunner);
  auto alone = aloneSettler.Settle(list);
  ContentSettler sharedSettler(opener, cancel, 1u << 20, 64, 1u << 20, 4);
  sharedSettler.SetPartRunner(&sharedRunner);
  auto shared = sharedSettler.Settle(list);
  EXPECT_EQ(aloneRunner.runs, 0) << "nothing is shared by a settler that may not";
  EXPECT_GE(sharedRunner.runs, 1) << "the group's reading is shared out";
  EXPECT_EQ(sharedRunner.mostParts, 4u);
  EXPECT_EQ(sharedRunner.mostThreads, 4u);
  for (int i = 0; i < 24; ++i) {
    for (int j = 0; j < 24; ++j) {
      bool equal = i == j || (i / 2 == j / 2 && i % 6 != 5 && j % 6 != 5);
      ASSERT_EQ(SameClass(alone, i, j), equal) << i << " " << j;
      ASSERT_EQ(SameClass(shared, i, j), equal) << i << " " << j;
    }
  }
}

TEST(Content, ManyFilesAreReadOnSeveralThreadsAlike) {
  // 600 files sharing their first 8 KiB, then 200 classes of 3 (ten of them
  // parted by a last byte), read with the first blocks kept and not kept.
  FakePlatform files;
  std::vector<std::string> paths;
  for (int i = 0; i < 600; ++i) {
    std::string bytes(8192, 's');
    bytes += std::string(12000, static_cast<char>(i % 200));
    if (i >= 570) bytes.back() = static_cast<char>(0x80 | (i - 570));
    paths.push_back("/f" + std::to_string(i));
    files.Put(paths.back(), std::move(bytes));
  }
  std::vector<ContentFile> list;
  for (const auto& p : paths) {
    list.push_back({20192, files.StatusOf(p).identity, static_cast<EntryIndex>(list.size())});
  }
  std::atomic<bool> cancel{false};
  PathOpener opener(files, paths);
  for (std::size_t budget : {std::size_t{16} << 20, std::size_t{64} << 10}) {
    SCOPED_TRACE(budget);
    ThreadPerPartRunner runner;
    ContentSettler settler(opener, cancel, budget, 64, 1u << 20, 6);
    settler.SetPartRunner(&runner);
    auto v = settler.Settle(list);
    EXPECT_EQ(runner.mostParts, 6u) << "the files are shared among the 6 threads";
    EXPECT_EQ(runner.mostThreads, 6u);
    for (int i = 0; i < 600; ++i) {
      for (int j = 0; j < 600; ++j) {
        bool equal = i == j || (i % 200 == j % 200 && i < 570 && j < 570);
        ASSERT_EQ(SameClass(v, i, j), equal) << i << " " << j;
      }
    }
  }
}

// Counts the opens, and the files open at once.
class CountingOpener final : public FileOpener {
 public:
  explicit CountingOpener(FileOpener& inner) : inner_(inner) {}
  std::atomic<int> opens{0}, open{0}, mostOpen{0};
  Result<std::unique_ptr<FileReader>> Open(const ContentFile& file) override {
    auto reader = inner_.Open(file);
    if (!reader) return reader;
    ++opens;
    int now = ++open;
    for (int most = mostOpen; now > most && !mostOpen.compare_exchange_weak(most, now);) {
    }
    return std::make_unique<Counted>(std::move(*reader), open);
  }

 private:
  struct Counted final : FileReader {
    Counted(std::unique_ptr<FileReader> r, std::atomic<int>& o) : reader(std::move(r)), open(o) {}
    ~Counted() override { --open; }
    Result<FileStatus> Status() override { return reader->Status(); }
    Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::byte> b) override {
      return reader->ReadAt(offset, b);
    }
    std::unique_ptr<FileReader> reader;
    std::atomic<int>& open;
  };
  FileOpener& inner_;
};

TEST(Content, AGroupTooLargeToKeepOpenOpensEachFileOfASmallClassOnce) {
  // 200 files of 40 KiB in 70 classes of 2 or 3 (some parted at their
  // last byte), read in 4 KiB blocks with 8 files kept open at most: each
  // file is opened for its first block and once more for the rest, with
  // the first blocks kept or not, alone or on 3 threads.
  FakePlatform files;
  std::vector<std::string> paths;
  for (int i = 0; i < 200; ++i) {
    std::string bytes(40960, static_cast<char>(i % 70));
    if (i % 50 == 49) bytes.back() = '!';
    paths.push_back("/f" + std::to_string(i));
    files.Put(paths.back(), std::move(bytes));
  }
  std::vector<ContentFile> list;
  for (const auto& p : paths) {
    list.push_back({40960, files.StatusOf(p).identity, static_cast<EntryIndex>(list.size())});
  }
  std::atomic<bool> cancel{false};
  PathOpener pathOpener(files, paths);
  for (std::size_t budget : {std::size_t{16} << 20, std::size_t{64} << 10}) {
    for (unsigned threads : {0u, 3u}) {
      SCOPED_TRACE(::testing::Message() << budget << " bytes, " << threads << " threads");
      CountingOpener opener(pathOpener);
      auto v = ContentSettler(opener, cancel, budget, 8, 8192, threads).Settle(list);
      for (int i = 0; i < 200; ++i) {
        for (int j = 0; j < 200; ++j) {
          bool equal = i == j || (i % 70 == j % 70 && i % 50 != 49 && j % 50 != 49);
          ASSERT_EQ(SameClass(v, i, j), equal) << i << " " << j;
        }
      }
      EXPECT_LE(opener.opens.load(), 2 * 200);
      EXPECT_LE(opener.mostOpen.load(), threads == 0 ? 8 : 3 * 8);
      EXPECT_EQ(opener.open.load(), 0) << "every file closed at the end";
    }
  }
}

// Readers whose blocks are, on the first ask, not in memory for every
// other file and offset: ReadAtIfCached then reads nothing.
class ColdOpener final : public FileOpener {
 public:
  explicit ColdOpener(FileOpener& inner) : inner_(inner) {}
  std::atomic<int> refused{0}, readLater{0};
  Result<std::unique_ptr<FileReader>> Open(const ContentFile& file) override {
    auto reader = inner_.Open(file);
    if (!reader) return reader;
    return std::make_unique<Cold>(std::move(*reader), file.entry, *this);
  }

 private:
  struct Cold final : FileReader {
    Cold(std::unique_ptr<FileReader> r, EntryIndex e, ColdOpener& o)
        : reader(std::move(r)), entry(e), opener(o) {}
    Result<FileStatus> Status() override { return reader->Status(); }
    Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::byte> b) override {
      std::lock_guard lock(opener.mutex_);
      if (opener.refusedAt_.count({entry, offset})) ++opener.readLater;
      return reader->ReadAt(offset, b);
    }
    std::optional<Result<std::size_t>> ReadAtIfCached(std::uint64_t offset,
                                                      std::span<std::byte> b) override {
      {
        std::lock_guard lock(opener.mutex_);
        if ((entry + offset / 4096) % 2 == 1 && opener.refusedAt_.insert({entry, offset}).second) {
          ++opener.refused;
          return std::nullopt;
        }
      }
      return reader->ReadAt(offset, b);
    }
    std::unique_ptr<FileReader> reader;
    EntryIndex entry;
    ColdOpener& opener;
  };
  FileOpener& inner_;
  std::mutex mutex_;
  std::set<std::pair<EntryIndex, std::uint64_t>> refusedAt_;
};

TEST(Content, BlocksNotYetInMemoryAreReadAfterTheOthersAlike) {
  // Groups of 9 files of 3,000 bytes (read whole at once), 40 KiB (block by
  // block) and 600 KiB (the last block first), in classes of 3, one file
  // of each class differing from the others first at its start, its middle
  // or its end: with half the blocks not in memory when first asked for,
  // the classes are those of a settling that finds every block in memory,
  // read as far and no further, alone or on 3 threads.
  for (std::size_t size : {std::size_t{3000}, std::size_t{40} << 10, std::size_t{600} << 10}) {
    FakePlatform files;
    std::vector<std::string> paths;
    std::vector<ContentFile> list;
    for (int i = 0; i < 9; ++i) {
      std::string bytes(size, static_cast<char>('a' + i / 3));
      if (i % 3 == 2) bytes[(size - 1) * static_cast<std::size_t>(i / 3) / 2] = '!';
      paths.push_back("/f" + std::to_string(i));
      files.Put(paths.back(), std::move(bytes));
      list.push_back({size, files.StatusOf(paths.back()).identity, static_cast<EntryIndex>(i)});
    }
    std::atomic<bool> cancel{false};
    PathOpener opener(files, paths);
    for (unsigned threads : {0u, 3u}) {
      SCOPED_TRACE(::testing::Message() << size << " bytes, " << threads << " threads");
      files.bytesRead = 0;
      auto warm = ContentSettler(opener, cancel, 16u << 20, 64, 64u << 10, threads).Settle(list);
      const std::uint64_t warmBytes = files.bytesRead.exchange(0);
      ColdOpener cold(opener);
      auto v = ContentSettler(cold, cancel, 16u << 20, 64, 64u << 10, threads).Settle(list);
      EXPECT_GT(cold.refused.load(), 0);
      EXPECT_EQ(cold.readLater.load(), cold.refused.load()) << "each block refused read after";
      EXPECT_EQ(files.bytesRead.load(), warmBytes);
      for (int i = 0; i < 9; ++i) {
        for (int j = 0; j < 9; ++j) {
          const bool equal = i == j || (i / 3 == j / 3 && i % 3 != 2 && j % 3 != 2);
          ASSERT_EQ(SameClass(warm, i, j), equal) << i << " " << j;
          ASSERT_EQ(SameClass(v, i, j), equal) << i << " " << j;
        }
      }
    }
  }
}

TEST(Content, FailuresAndChangedFiles) {
  FakePlatform files;
  files.Put("/ok1", "same bytes");
  files.Put("/ok2", "same bytes");
  files.Put("/locked", "same bytes").openFails = true;
  files.Put("/bad", "same bytes").readFails = true;
  files.Put("/grew", "same bytes");
  const std::vector<std::string> paths{"/ok1", "/ok2", "/locked", "/bad", "/grew"};
  std::vector<ContentFile> list;
  for (const auto& p : paths) {
    list.push_back({10, files.StatusOf(p).identity, static_cast<EntryIndex>(list.size())});
  }
  files.At("/grew").bytes += "!";
  std::atomic<bool> cancel{false};
  PathOpener opener(files, paths);
  auto v = ContentSettler(opener, cancel).Settle(list);
  EXPECT_TRUE(SameClass(v, 0, 1));
  EXPECT_EQ(v[2].failure, ReadFailure::kOpen);
  EXPECT_EQ(v[3].failure, ReadFailure::kRead);
  EXPECT_EQ(v[4].failure, ReadFailure::kNone);
  EXPECT_FALSE(SameClass(v, 0, 4)) << "a file no longer of its listed size equals nothing";
}

}  // namespace
}  // namespace velm::testing
