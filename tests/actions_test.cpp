// The actions on the copies on real trees: hard links, the trash, shared
// data on btrfs and XFS made on loop devices, dry runs; a copy changed just
// before its action is left as it is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <random>

#include "engine/check_engine.h"
#include "tests/fakes.h"
#include "tests/temp_tree.h"

namespace velm::testing {
namespace {

// The system's file system, with a hook before the actions' calls.
class HookedPlatform final : public PlatformWrapper {
 public:
  HookedPlatform() : PlatformWrapper(SystemPlatform()) {}
  // Called with the copy's own name, without its folder, right before the real call. While it is
  // empty the platform acts as the system's does.
  std::function<void(const std::string& name)> beforeAction;

  Result<FileStatus> LinkOver(const OpenFolder& folder, const std::string& name,
                              const FileStatus& expected, const OpenFolder& keptFolder,
                              const std::string& keptName,
                              const FileStatus& keptExpected) override {
    // The hook runs first and expected is passed on unchanged, so whatever the hook does to the
    // file shows up as a difference from the status the engine saw.
    if (beforeAction) beforeAction(name);
    return target().LinkOver(folder, name, expected, keptFolder, keptName, keptExpected);
  }
  Result<void> ShareData(const OpenFolder& folder, const std::string& name,
                         const FileStatus& expected, const OpenFolder& keptFolder,
                         const std::string& keptName, const FileStatus& keptExpected) override {
    if (beforeAction) beforeAction(name);
    return target().ShareData(folder, name, expected, keptFolder, keptName, keptExpected);
  }
  Result<void> TrashAt(const OpenFolder& folder, const std::string& name, const std::string& path,
                       const FileStatus& expected, TrashCan& trash) override {
    if (beforeAction) beforeAction(name);
    return target().TrashAt(folder, name, path, expected, trash);
  }
};

// XDG_DATA_HOME set for the time of a test, and put back.
struct DataHome {
  // Nothing when the variable was not set, which is not the same as set to an empty text: the
  // destructor unsets it in the first case and writes the text back in the second.
  std::optional<std::string> old;
  explicit DataHome(const std::string& path) {
    // The text is copied before setenv runs, since the pointer from getenv may not outlive a
    // change of the environment.
    if (const char* v = std::getenv("XDG_DATA_HOME")) old = v;
    ::setenv("XDG_DATA_HOME", path.c_str(), 1);
  }
  ~DataHome() {
    if (old) {
      ::setenv("XDG_DATA_HOME", old->c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }
};

// One run of the engine on a tree of its own. Members are destroyed in reverse order: the engine
// goes before the platform and the host it was given, and the tree goes last.
struct Check {
  TempTree tree;
  HookedPlatform platform;
  FakeHost host;
  CheckEngine engine{platform, host};
  // search is the folder to check, relative to the tree and ending in a slash. The result file is
  // put at the top of the tree, outside that folder, so it is not among the files searched.
  explicit Check(const std::string& search = "s/") {
    host.engine = &engine;
    host.dialogFolder = tree.Path(search);
    host.deleteOption = true;
    engine.MaskMode = true;
    engine.ResultPath = tree.Path("result.ssl");
  }
  // Taken with lstat, so a symbolic link gives its own number and not its target's. A name that
  // does not exist gives 0, as st starts zeroed.
  ino_t Inode(const std::string& relative) const {
    struct stat st {};
    ::lstat(tree.Path(relative).c_str(), &st);
    return st.st_ino;
  }
  // The copies' outcomes, by their names below the tree.
  std::map<std::string, ActionOutcome> Outcomes() const {
    std::map<std::string, ActionOutcome> out;
    // results and actions run in parallel: result i is the outcome of action i, whose copy is an
    // index into Entries. The loop goes by results, so an action without one is left out.
    for (std::size_t i = 0; i < engine.LastActions.results.size(); ++i) {
      const std::string path = engine.Entries.Path(engine.LastActions.actions[i].copy);
      // Cutting off the root leaves keys such as "s/sub/c.jpg", the same form the tests pass to
      // tree.File.
      out[path.substr(tree.root().size())] = engine.LastActions.results[i].outcome;
    }
    return out;
  }
};

// What a desktop's trash reader finds in a freedesktop.org trash folder:
// for every trashed name, the path its .trashinfo record gives (decoded).
std::map<std::string, std::string> TrashContents(const std::string& trash) {
  std::map<std::string, std::string> found;
  std::error_code ec;
  // With an error code given, a missing info folder yields an empty range instead of an exception.
  // The tests use this to state that nothing was trashed, even where no trash was made.
  for (const auto& e : std::filesystem::directory_iterator(trash + "/info", ec)) {
    const std::string info = e.path().filename().string();
    if (!info.ends_with(".trashinfo")) continue;
    std::ifstream in(e.path());
    std::string line, path, date;
    std::getline(in, line);
    EXPECT_EQ(line, "[Trash Info]");
    // Path and DeletionDate are accepted in either order, and other lines are passed over.
    while (std::getline(in, line)) {
      if (line.starts_with("Path=")) path = line.substr(5);
      if (line.starts_with("DeletionDate=")) date = line.substr(13);
    }
    EXPECT_EQ(date.size(), 19u) << date;  // YYYY-MM-DDThh:mm:ss
    std::string decoded;
    for (std::size_t i = 0; i < path.size(); ++i) {
      // Undoes percent encoding: "b%20c%25.jpg" becomes "b c%.jpg". The bound makes sure two
      // characters follow the "%"; the loop's own step then moves past the second digit.
      if (path[i] == '%' && i + 2 < path.size()) {
        decoded += static_cast<char>(std::stoi(path.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        decoded += path[i];
      }
    }
    // Drops the 10 characters of ".trashinfo", so "b.jpg.2.trashinfo" stands for the trashed name
    // "b.jpg.2", which has to exist under files as well.
    const std::string name = info.substr(0, info.size() - 10);
    EXPECT_TRUE(std::filesystem::exists(trash + "/files/" + name)) << name;
    found[name] = decoded;
  }
  return found;
}

// Four runs, each on a fresh tree: linking and trashing, both real and dry. a.jpg is the file
// kept, and the other three names with the same bytes are the copies.
TEST(Actions, EachKindDoesWhatItSaysToEveryNameOfEachCopy) {
  for (ActionKind kind : {ActionKind::kLink, ActionKind::kTrash}) {
    for (bool dryRun : {false, true}) {
      SCOPED_TRACE(::testing::Message() << ActionName(kind) << (dryRun ? ", dry run" : ""));
      Check c;
      DataHome home(c.tree.Path("data"));
      c.tree.File("s/a.jpg", "same");
      c.tree.File("s/b c%.jpg", "same");
      c.tree.File("s/sub/c.jpg", "same");
      // d.jpg becomes a second name of the file sub/c.jpg. The copies are then two files with
      // three names, and each name must get an outcome of its own.
      ASSERT_EQ(::link(c.tree.Path("s/sub/c.jpg").c_str(), c.tree.Path("s/d.jpg").c_str()), 0);
      c.tree.File("s/other.jpg", "different");
      c.engine.Action = {kind, dryRun};
      c.engine.RunCheck();
      const ActionOutcome want = dryRun ? ActionOutcome::kWouldDo : ActionOutcome::kDone;
      EXPECT_EQ(c.Outcomes(), (std::map<std::string, ActionOutcome>{
                                  {"s/b c%.jpg", want}, {"s/d.jpg", want}, {"s/sub/c.jpg", want}}));
      // Names are counted, not files, and a linked name counts like a trashed one: 3 here,
      // although only two files were copies.
      EXPECT_EQ(c.engine.DeletedCount, dryRun ? 0 : 3);
      const ino_t kept = c.Inode("s/a.jpg");
      for (const char* copy : {"s/b c%.jpg", "s/d.jpg", "s/sub/c.jpg"}) {
        SCOPED_TRACE(copy);
        if (dryRun) {
          // After a dry run the copy is still a file apart from the kept one.
          EXPECT_NE(c.Inode(copy), kept);
        } else if (kind == ActionKind::kLink) {
          EXPECT_EQ(c.Inode(copy), kept);
          EXPECT_EQ(c.tree.Read(c.tree.Path(copy)), "same");
        } else {
          EXPECT_FALSE(c.tree.Exists(copy));
        }
      }
      EXPECT_TRUE(c.tree.Exists("s/a.jpg") && c.tree.Exists("s/other.jpg"));
      for (const auto& e : std::filesystem::recursive_directory_iterator(c.tree.Path("s"))) {
        // Names starting with ".velm" must not remain in the searched folders after an action.
        EXPECT_FALSE(e.path().filename().string().starts_with(".velm")) << e.path();
      }
      if (kind == ActionKind::kTrash) {
        const auto trash = TrashContents(c.tree.Path("data/Trash"));
        if (dryRun) {
          EXPECT_TRUE(trash.empty());
          EXPECT_FALSE(c.tree.Exists("data/Trash")) << "a dry run makes no trash";
          // The checks below read the trash and restore from it, which only a real run can
          // satisfy.
          continue;
        }
        // The names of one file, trashed one after the other, keep their names.
        EXPECT_EQ(trash,
                  (std::map<std::string, std::string>{{"b c%.jpg", c.tree.Path("s/b c%.jpg")},
                                                      {"c.jpg", c.tree.Path("s/sub/c.jpg")},
                                                      {"d.jpg", c.tree.Path("s/d.jpg")}}));
        // Restored as a reader of the trash does: the file back where it was.
        std::filesystem::rename(c.tree.Path("data/Trash/files/b c%.jpg"), trash.at("b c%.jpg"));
        // The rename used the path decoded from the record, so this shows that a name with a blank
        // and a "%" survives the way there and back.
        EXPECT_EQ(c.tree.Read(c.tree.Path("s/b c%.jpg")), "same");
        struct stat st {};
        ASSERT_EQ(::stat(c.tree.Path("data/Trash/info").c_str(), &st), 0);
        // The trash folder the run created is open to its owner alone.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
      }
    }
  }
}

TEST(Actions, ATrashedNameTakesTheNextFreeNameInTheTrash) {
  Check c;
  DataHome home(c.tree.Path("data"));
  // The name b.jpg is taken both as a record and as a file, so the new copy must get another name
  // in both folders and leave the earlier file as it was.
  c.tree.File("data/Trash/info/b.jpg.trashinfo", "[Trash Info]\n");
  c.tree.File("data/Trash/files/b.jpg", "earlier");
  std::filesystem::permissions(c.tree.Path("data/Trash/info"), std::filesystem::perms::owner_all);
  std::filesystem::permissions(c.tree.Path("data/Trash/files"), std::filesystem::perms::owner_all);
  c.tree.File("s/a.jpg", "same");
  c.tree.File("s/b.jpg", "same");
  c.engine.Action = {ActionKind::kTrash};
  c.engine.RunCheck();
  EXPECT_EQ(c.tree.Read(c.tree.Path("data/Trash/files/b.jpg")), "earlier");
  // The number goes after the whole name, and the record carries the same one: files/b.jpg.2
  // belongs to info/b.jpg.2.trashinfo.
  EXPECT_EQ(c.tree.Read(c.tree.Path("data/Trash/files/b.jpg.2")), "same");
  EXPECT_TRUE(c.tree.Exists("data/Trash/info/b.jpg.2.trashinfo"));
}

// A copy changed after its check, just before its action: never replaced,
// linked or trashed; the actions stop there, as a deletion does.
TEST(Actions, ACopyChangedJustBeforeItsActionIsLeft) {
  for (ActionKind kind : {ActionKind::kLink, ActionKind::kTrash}) {
    SCOPED_TRACE(ActionName(kind));
    Check c;
    DataHome home(c.tree.Path("data"));
    c.tree.File("s/a.jpg", "same");
    c.tree.File("s/b.jpg", "same");
    c.engine.Action = {kind};
    // Runs inside the engine's call, after the files were compared. Appending a byte takes b.jpg
    // from 4 bytes to 5, so the change is visible in the size even if the clock of the file system
    // has not moved on.
    c.platform.beforeAction = [&](const std::string&) {
      std::ofstream(c.tree.Path("s/b.jpg"), std::ios::app) << "!";
    };
    c.engine.RunCheck();
    EXPECT_EQ(c.Outcomes(),
              (std::map<std::string, ActionOutcome>{{"s/b.jpg", ActionOutcome::kChanged}}));
    EXPECT_EQ(c.tree.Read(c.tree.Path("s/b.jpg")), "same!");
    // For linking, this shows that the changed copy was not replaced by a name of a.jpg.
    EXPECT_NE(c.Inode("s/b.jpg"), c.Inode("s/a.jpg"));
    EXPECT_TRUE(c.host.terminated);
    EXPECT_TRUE(TrashContents(c.tree.Path("data/Trash")).empty()) << "its record taken back";
    for (const auto& e : std::filesystem::directory_iterator(c.tree.Path("s"))) {
      EXPECT_FALSE(e.path().filename().string().starts_with(".velm")) << e.path();
    }
  }
}

// A mount of its own for a test (root only); unmounted at the end.
struct Mounted {
  std::string at;
  // Set by the test once its mount has succeeded, so that a failed mount is not followed by an
  // unmount.
  bool ok = false;
  ~Mounted() {
    // A lazy unmount works even while something in the mount is still open. A Mounted is declared
    // after its Check and so is destroyed first, before the tree is removed.
    if (ok) ::umount2(at.c_str(), MNT_DETACH);
  }
};

// The trash of another file system than the home trash's: $topdir/.Trash/$uid
// only where .Trash is a real folder with the sticky bit; else .Trash-$uid.
TEST(Actions, OnAnotherFileSystemTheTrashIsItsTopFoldersOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  // The four states of .Trash at the top of the mount: absent, a folder with the sticky bit, a
  // folder without it, and a symbolic link to a sticky folder.
  enum Shared { kNone, kSticky, kNotSticky, kALink };
  for (Shared shared : {kNone, kSticky, kNotSticky, kALink}) {
    SCOPED_TRACE(shared);
    Check c("m/s/");
    DataHome home(c.tree.Path("data"));
    // The mount point is created first and the files only after the mount, so that they lie on the
    // tmpfs and not in the folder beneath it.
    Mounted m{c.tree.Folder("m")};
    m.ok = ::mount("tmpfs", m.at.c_str(), "tmpfs", 0, "size=4m") == 0;
    ASSERT_TRUE(m.ok) << std::strerror(errno);
    c.tree.File("m/s/a.jpg", "same");
    c.tree.File("m/s/b.jpg", "same");
    const std::string uid = std::to_string(::getuid());
    if (shared == kSticky || shared == kNotSticky) {
      c.tree.Folder("m/.Trash");
      ::chmod(c.tree.Path("m/.Trash").c_str(), shared == kSticky ? 01777 : 0777);
    } else if (shared == kALink) {
      // The link's target would qualify by its mode, so this case fails if the link is followed
      // instead of being examined itself.
      c.tree.Folder("m/elsewhere");
      ::chmod(c.tree.Path("m/elsewhere").c_str(), 01777);
      c.tree.Link(c.tree.Path("m/elsewhere"), "m/.Trash");
    }
    c.engine.Action = {ActionKind::kTrash};
    c.engine.RunCheck();
    // For user id 0 this is m/.Trash/0 in the sticky case and m/.Trash-0 in the other three.
    const std::string trash = shared == kSticky ? "m/.Trash/" + uid : "m/.Trash-" + uid;
    // The record is expected to hold the full path of the file, not one relative to the top of the
    // mount.
    EXPECT_EQ(TrashContents(c.tree.Path(trash)),
              (std::map<std::string, std::string>{{"b.jpg", c.tree.Path("m/s/b.jpg")}}));
    EXPECT_FALSE(c.tree.Exists("m/s/b.jpg"));
    EXPECT_FALSE(c.tree.Exists("data/Trash/files/b.jpg")) << "never moved across";
    EXPECT_FALSE(c.tree.Exists("m/elsewhere/" + uid));
  }
}

// Runs a command; true when it ended with status 0.
bool Run(const std::string& command) {
  // system gives the wait status, which is 0 only for a command that exited normally with status
  // 0.
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A file system of kind made on a loop device and mounted at at; skipped
// (ok false, why set) where loop devices cannot be set up.
struct LoopFileSystem {
  // device and ok are separate because setup can stop between them: a device that was attached but
  // could not be mounted still has to be detached.
  std::string image, device, at, why;
  bool ok = false;
  LoopFileSystem(TempTree& tree, const std::string& kind, const std::string& mkfs) {
    if (::geteuid() != 0) {
      why = "loop devices need root";
      return;
    }
    image = tree.Path(kind + ".img");
    at = tree.Folder(kind);
    // truncate makes a sparse image, which takes up disk space only as it is written.
    if (!Run("truncate -s 320M " + image) || !Run(mkfs + " " + image)) {
      why = mkfs + " failed (is it installed? scripts/deps.sh)";
      return;
    }
    // losetup attaches the image to the first free device and prints its name; the pipe is how
    // that name is learned.
    FILE* p = ::popen(("losetup -f --show " + image + " 2>/dev/null").c_str(), "r");
    char line[256] = {};
    if (p != nullptr) {
      if (std::fgets(line, sizeof line, p) == nullptr) line[0] = 0;
      ::pclose(p);
    }
    device = line;
    while (!device.empty() && device.back() == '\n') device.pop_back();
    if (device.empty()) {
      why = "no loop device could be set up";
      return;
    }
    // kind serves as the name of the mount point and of the image, and also as the type given to
    // mount.
    if (::mount(device.c_str(), at.c_str(), kind.c_str(), 0, nullptr) != 0) {
      why = "the " + kind + " file system could not be mounted: " + std::strerror(errno);
      return;
    }
    ok = true;
  }
  ~LoopFileSystem() {
    if (ok) ::umount2(at.c_str(), MNT_DETACH);
    // Detached after the unmount, since a mounted device is in use.
    if (!device.empty()) Run("losetup -d " + device);
  }
};

// Whether every extent of the file at path is shared with another file.
bool AllShared(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  // The kernel writes a header followed by an array of extents, so one block holds the header and
  // room for 64, aligned for the type it is then read as.
  alignas(fiemap) unsigned char buffer[sizeof(fiemap) + 64 * sizeof(fiemap_extent)] = {};
  auto* map = reinterpret_cast<fiemap*>(buffer);
  map->fm_length = FIEMAP_MAX_OFFSET;
  // Data still waiting to be written may have no place on the disk yet, so the file is flushed
  // before its extents are mapped.
  map->fm_flags = FIEMAP_FLAG_SYNC;
  map->fm_extent_count = 64;
  const bool asked = ::ioctl(fd, FS_IOC_FIEMAP, map) == 0;
  ::close(fd);
  // Without an extent there is nothing to share. The loop below would otherwise call an empty file
  // shared.
  if (!asked || map->fm_mapped_extents == 0) return false;
  for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
    if ((map->fm_extents[i].fe_flags & FIEMAP_EXTENT_SHARED) == 0) return false;
  }
  return true;
}

TEST(Actions, ReflinkSharesTheDataOnBtrfsAndXfsAndIsNotPossibleElsewhere) {
  struct Case {
    const char* kind;
    const char* mkfs;
  };
  for (const Case& k :
       {Case{"btrfs", "mkfs.btrfs -q -f"}, Case{"xfs", "mkfs.xfs -q -f -m reflink=1"}}) {
    SCOPED_TRACE(k.kind);
    // The searched folder lies inside the mount point. fs is declared after c, so the file system
    // is unmounted before the tree around it is removed.
    Check c(std::string(k.kind) + "/s/");
    LoopFileSystem fs(c.tree, k.kind, k.mkfs);
    if (!fs.ok) {
      std::printf("skipped %s: %s\n", k.kind, fs.why.c_str());
      // Goes on instead of skipping the test, so the other file system and the last part still
      // run.
      continue;
    }
    // More than one piece of the call, and a tail shorter than a block.
    std::string bytes(40 * 1024 * 1024 + 123, '\0');
    // A fixed seed gives the same bytes in each run: 41943163 of them, 123 more than a whole
    // number of 4096-byte blocks.
    std::mt19937 random(7);
    for (char& b : bytes) b = static_cast<char>(random());
    const std::string s = std::string(k.kind) + "/s/";
    c.tree.File(s + "a.jpg", bytes);
    c.tree.File(s + "b.jpg", bytes);
    ::chmod(c.tree.Path(s + "b.jpg").c_str(), 0444);
    ::sync();
    // Taken after the copy was made read-only, so that sharing is seen to work on such a file and
    // to keep its mode.
    struct stat before {};
    ::stat(c.tree.Path(s + "b.jpg").c_str(), &before);
    c.engine.Action = {ActionKind::kReflink};
    c.engine.RunCheck();
    EXPECT_EQ(c.Outcomes(),
              (std::map<std::string, ActionOutcome>{{s + "b.jpg", ActionOutcome::kDone}}))
        << c.engine.LastActions.results.at(0).reason;
    EXPECT_TRUE(AllShared(c.tree.Path(s + "b.jpg")));
    struct stat after {};
    ::stat(c.tree.Path(s + "b.jpg").c_str(), &after);
    // Unlike a hard link, a reflink leaves two files that merely use the same blocks.
    EXPECT_NE(after.st_ino, c.Inode(s + "a.jpg")) << "its own file";
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(c.tree.Read(c.tree.Path(s + "b.jpg")), bytes);
    // Only that a figure was found is checked, not its size.
    ASSERT_TRUE(c.engine.LastActions.freedBytes.has_value());
  }
  // A file system that cannot share data: not possible, nothing changed.
  Check c;
  c.tree.File("s/a.jpg", "same");
  c.tree.File("s/b.jpg", "same");
  struct stat st {};
  ::stat(c.tree.Path("s").c_str(), &st);
  c.engine.Action = {ActionKind::kReflink};
  c.engine.RunCheck();
  const ActionResult& r = c.engine.LastActions.results.at(0);
  // Where the temporary folder is itself on a file system with reflinks, the action succeeds and
  // this part has nothing to show.
  if (r.outcome == ActionOutcome::kDone) GTEST_SKIP() << "the temporary folder shares data";
  EXPECT_EQ(r.outcome, ActionOutcome::kNotPossible);
  EXPECT_NE(r.reason.find("cannot share data"), std::string::npos) << r.reason;
  // An impossible action does not end the run, whereas a copy found changed does.
  EXPECT_FALSE(c.host.terminated) << "the next copy would go on";
  EXPECT_EQ(c.tree.Read(c.tree.Path("s/b.jpg")), "same");
}

TEST(Actions, ALinkAcrossFileSystemsLeavesTheCopy) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  Check c;
  // Mounted inside the searched folder, so one search meets files of both file systems.
  Mounted m{c.tree.Folder("s/m")};
  m.ok = ::mount("tmpfs", m.at.c_str(), "tmpfs", 0, "size=4m") == 0;
  ASSERT_TRUE(m.ok);
  c.tree.File("s/a.jpg", "same");
  c.tree.File("s/m/b.jpg", "same");
  c.tree.File("s/m/c.jpg", "same");
  c.engine.Action = {ActionKind::kLink};
  c.engine.RunCheck();
  // Each is linked to the set's kept file, a.jpg: across, so both are left.
  EXPECT_EQ(c.Outcomes(),
            (std::map<std::string, ActionOutcome>{{"s/m/b.jpg", ActionOutcome::kNotPossible},
                                                  {"s/m/c.jpg", ActionOutcome::kNotPossible}}));
  // The reason must name the cause, since the outcome alone would also fit other obstacles.
  EXPECT_NE(c.engine.LastActions.results[0].reason.find("another file system"), std::string::npos);
  EXPECT_TRUE(c.tree.Exists("s/m/b.jpg") && c.tree.Exists("s/m/c.jpg"));
  EXPECT_FALSE(c.host.terminated);
}

}  // namespace
}  // namespace velm::testing
