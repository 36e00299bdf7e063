// Reader threads with tables of descriptors of their own: what they open is
// theirs alone, a descriptor never reaches another thread's file of the same
// number, and such a thread is not kept for later tasks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/kept_threads.h"
#include "engine/folder_access.h"
#include "platform/platform.h"
#include "tests/temp_tree.h"

namespace velm::testing {
namespace {

std::string ReadAll(FileReader& reader) {
  std::string bytes(64, '\0');
  auto n = reader.ReadAt(0, std::as_writable_bytes(std::span<char>(bytes)));
  return n ? bytes.substr(0, *n) : "(read failed)";
}

// The lowest descriptor number free in this thread's table: the next open's.
int LowestFree() {
  int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ::close(fd);
  return fd;
}

TEST(FileReader, ReadsTheSameWhetherTheBytesAreInMemoryOrNot) {
  // A file's pages dropped from memory (where the system lets them go) or
  // not: a read that does not wait either gives the bytes or says they are
  // not there yet, and a read after it gives them; of a file shorter than
  // asked for, the bytes there are.
  TempTree t;
  std::string bytes(100000, 'x');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 23);
  t.File("f", bytes);
  Platform& platform = SystemPlatform();
  FolderHandle root = platform.OpenRootFolder(t.root()).value_or(nullptr);
  ASSERT_TRUE(root);
  for (bool dropped : {false, true}) {
    for (std::size_t want : {std::size_t{4096}, bytes.size(), bytes.size() + 5000}) {
      SCOPED_TRACE(::testing::Message() << (dropped ? "dropped, " : "") << want << " bytes");
      if (dropped) {
        int fd = ::open(t.Path("f").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
      }
      auto reader = platform.OpenFileAt(*root, "f");
      ASSERT_TRUE(reader) << reader.error().code;
      const std::size_t there = std::min(want, bytes.size());
      std::string got(want, '\0');
      auto buffer = std::as_writable_bytes(std::span<char>(got));
      if (std::optional<Result<std::size_t>> n = (*reader)->ReadAtIfCached(0, buffer)) {
        ASSERT_TRUE(*n);
        EXPECT_EQ(**n, there);
      } else {
        Result<std::size_t> later = (*reader)->ReadAt(0, buffer);
        ASSERT_TRUE(later);
        EXPECT_EQ(*later, there);
      }
      EXPECT_EQ(got.substr(0, there), bytes.substr(0, there));
    }
  }
}

TEST(DescriptorTable, AFileOpenedOnAThreadOfItsOwnTableIsNeverReadThroughAnother) {
  TempTree t;
  t.File("a", "AAAA");
  t.File("b", "BBBB");
  Platform& platform = SystemPlatform();
  FolderHandle root = platform.OpenRootFolder(t.root()).value_or(nullptr);
  ASSERT_TRUE(root);
  EXPECT_FALSE(OnKeptThread());

  std::unique_ptr<FileReader> fromThere;
  bool own = false;
  int numberThere = -1;
  Error errorOfTheProcesssFolder;
  bool processFolderOpened = true;
  TaskGroup group;
  group.Run([&] {
    EXPECT_TRUE(OnKeptThread());
    const OpenFolder* open[] = {root.get()};
    auto copies = platform.OwnDescriptors(open);
    if (!copies) return;  // a system without tables of one's own
    EndThreadAfterTask();
    own = true;
    ASSERT_EQ(copies->size(), 1u);
    // Its copy of the folder opens and reads the right file; the process's
    // handle of the same folder is of no use here.
    auto opened = platform.OpenFileAt(*root, "a");
    processFolderOpened = static_cast<bool>(opened);
    if (!opened) errorOfTheProcesssFolder = opened.error();
    numberThere = LowestFree();
    EXPECT_EQ((*copies)[0]->Identity(), root->Identity());
    fromThere = platform.OpenFileAt(*(*copies)[0], "a").value_or(nullptr);
    ASSERT_TRUE(fromThere);
    EXPECT_EQ(ReadAll(*fromThere), "AAAA");
  });
  group.Wait();
  if (!own) GTEST_SKIP() << "no table of descriptors of one's own here";
  EXPECT_FALSE(processFolderOpened);
  EXPECT_EQ(errorOfTheProcesssFolder, Error::System(EBADF));

  // Here the same number is another file: the reader from the other table
  // must not read it, nor close it.
  ASSERT_EQ(LowestFree(), numberThere);
  std::unique_ptr<FileReader> here = platform.OpenFileAt(*root, "b").value_or(nullptr);
  ASSERT_TRUE(here);
  EXPECT_EQ(ReadAll(*fromThere), "(read failed)");
  EXPECT_FALSE(fromThere->Status());
  fromThere.reset();
  EXPECT_EQ(ReadAll(*here), "BBBB");
  EXPECT_TRUE(here->Status());
}

bool ThreadRuns(pid_t tid) {
  struct stat st;
  return ::stat(("/proc/self/task/" + std::to_string(tid)).c_str(), &st) == 0;
}

// Waits until the thread is gone: true when it went within the limit (an
// ended thread goes as soon as the system runs it again; a busy machine
// may take a while to).
bool GoneWithin(pid_t tid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (ThreadRuns(tid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(DescriptorTable, AThreadEndedAfterItsTaskTakesNoOther) {
  for (bool end : {true, false}) {
    SCOPED_TRACE(end ? "ended" : "kept");
    TaskGroup group;
    pid_t tid = 0;
    group.Run([&] {
      tid = ::gettid();
      if (end) EndThreadAfterTask();
    });
    group.Wait();
    // An ended thread is gone soon after its task; a kept one waits for
    // the next task for seconds (10), and is still there half a second on.
    if (end) {
      EXPECT_TRUE(GoneWithin(tid, std::chrono::seconds(10)));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      EXPECT_TRUE(ThreadRuns(tid));
    }
  }
}

TEST(DescriptorTable, AThreadsOwnFolderCacheOpensWhatItWasNotGiven) {
  TempTree t;
  t.File("top.txt", "top");
  t.File("sub/deep/x.txt", "deep");
  Platform& platform = SystemPlatform();
  auto folderIdentity = [&](const std::string& rel) {
    struct stat st;
    ::stat(t.Path(rel).c_str(), &st);
    return FileIdentity{static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino)};
  };
  EntryTable table;
  FolderId root = table.AddFolder(t.root(), kNoFolder, folderIdentity(""));
  FolderId sub = table.AddFolder(t.Path("sub/"), root, folderIdentity("sub"));
  FolderId deep = table.AddFolder(t.Path("sub/deep/"), sub, folderIdentity("sub/deep"));
  EntryIndex top = table.Add(root, "top.txt", *platform.StatPath(t.Path("top.txt")));
  EntryIndex x = table.Add(deep, "x.txt", *platform.StatPath(t.Path("sub/deep/x.txt")));

  FolderAccess access(platform, table);
  access.Remember(root, platform.OpenRootFolder(t.root()).value());  // sub and deep not open
  // The table emptied at once, or left to the thread's end: either way
  // nothing of it is of use any more, and what is let go after closes
  // nothing.
  for (bool leave : {false, true}) {
    SCOPED_TRACE(leave ? "left to the thread's end" : "closed at once");
    bool own = false;
    std::string readTop, readX;
    pid_t tid = 0;
    TaskGroup group;
    group.Run([&] {
      std::unique_ptr<FolderAccess> mine = access.OwnCopy();
      if (!mine) return;
      EndThreadAfterTask();
      own = true;
      tid = ::gettid();
      auto a = mine->OpenFile(top);
      auto b = mine->OpenFile(x);
      readTop = a ? ReadAll(**a) : "(not opened)";
      readX = b ? ReadAll(**b) : "(not opened)";
      if (leave) {
        platform.LeaveOwnDescriptors();
      } else {
        platform.CloseOwnDescriptors();
      }
      EXPECT_EQ(ReadAll(**a), "(read failed)");
      EXPECT_FALSE(mine->OpenFile(top));
    });
    group.Wait();
    if (!own) GTEST_SKIP() << "no table of descriptors of one's own here";
    EXPECT_EQ(readTop, "top");
    EXPECT_EQ(readX, "deep");
    // The process's cache is as it was, and still of use here.
    auto again = access.OpenFile(x);
    ASSERT_TRUE(again);
    EXPECT_EQ(ReadAll(**again), "deep");
    // And the thread, with what was left in its table, is gone soon after.
    EXPECT_TRUE(GoneWithin(tid, std::chrono::seconds(10)));
  }
}

TEST(DescriptorTable, TasksAThreadOfItsOwnTableStartsOpenInTheProcessTable) {
  // Files opened by tasks that a thread of its own table starts: on threads
  // of the process's table, however many had to be started for them (a
  // thread shares the table of the thread that starts it).
  TempTree t;
  t.File("f", "FILE");
  Platform& platform = SystemPlatform();
  FolderHandle root = platform.OpenRootFolder(t.root()).value_or(nullptr);
  ASSERT_TRUE(root);
  constexpr int kTasks = 64;  // more than the kept threads idle by now
  std::vector<std::unique_ptr<FileReader>> readers(kTasks);
  bool own = false;
  std::atomic<bool> allAtOnce{true};
  TaskGroup outer;
  outer.Run([&] {
    const OpenFolder* open[] = {root.get()};
    if (!platform.OwnDescriptors(open)) return;
    EndThreadAfterTask();
    own = true;
    std::mutex m;
    std::condition_variable cv;
    int running = 0;
    TaskGroup inner;
    for (int i = 0; i < kTasks; ++i) {
      inner.Run([&, i] {
        readers[i] = platform.OpenFileAt(*root, "f").value_or(nullptr);
        // Every task holds its thread until all run at once (on a busy
        // machine the last may take a while to start).
        std::unique_lock lock(m);
        ++running;
        cv.notify_all();
        if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return running == kTasks; })) {
          allAtOnce = false;
        }
      });
    }
    inner.Wait();
  });
  outer.Wait();
  if (!own) GTEST_SKIP() << "no table of descriptors of one's own here";
  EXPECT_TRUE(allAtOnce) << "the tasks ran at once, each on a thread";
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_TRUE(readers[i]) << i;
    EXPECT_EQ(ReadAll(*readers[i]), "FILE") << i;
  }
}

}  // namespace
}  // namespace velm::testing
