// velm end to end: the real program on real trees.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "cli/escape.h"
#include "cli/options.h"
#include "tests/temp_tree.h"

namespace velm::testing {
namespace {

// What one run of velm left behind. Start forks the program, Wait turns its end into status, and
// Finish reads the two output files into out and err; Velm chains these for the plain case.
// OnTerminal fills out alone, because there both streams arrive mixed on one terminal, and err
// stays empty. A status of -1 means that no run took place, -2 that the run was killed after
// hanging.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs in the child between its set-up and the exec: another standard
// output, a limit, another user.
using ChildStep = std::function<void()>;

// Does not return: either velm replaces the child's image, or the child ends with 98. _exit skips
// the exit handlers and stdio buffers inherited from the test process, which would otherwise run
// or be flushed twice. The codes 96 to 99 mark a failed set-up in the child and differ from the
// statuses the tests expect of velm, so such a failure shows up as a wrong status.
[[noreturn]] void Exec(const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(VELM_BINARY)};
  // argv points into the strings of args, so args has to live until the exec; execv also needs the
  // null pointer that ends the list.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(VELM_BINARY, argv.data());
  ::_exit(98);
}

// Starts velm in cwd; returns its pid with stdout and stderr going to files.
pid_t Start(const std::vector<std::string>& args, const std::string& cwd, const std::string& out,
            const std::string& err, const ChildStep& step = {}) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // The change of folder comes first, so relative names in args, such as "s" or "out.ssl", are
    // resolved against cwd by velm.
    if (::chdir(cwd.c_str()) != 0) ::_exit(99);
    // Both files are opened before step runs. Step may change to a user who could not open a file
    // of mode 0600 left by an earlier run in the same tree, while a descriptor that is already
    // open keeps working after the change.
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::close(o);
    ::close(e);
    // Last thing before the exec, with 1 and 2 already pointing at the files: a step can put a
    // pipe in place of 1, or close it, and standard error still lands in its file.
    if (step) step();
    Exec(args);
  }
  // The parent does not wait here, so a test can fill a pipe, send a signal or close a reader
  // while velm runs. The pid then goes to Finish, which collects the child.
  return pid;
}

// Waits for velm; one that has not ended after a minute hangs: it is
// killed, and the outcome says so.
int Wait(pid_t pid) {
  int ws = 0;
  // Polls without blocking, one millisecond of sleep per try: 60000 tries make at least 60
  // seconds.
  for (int tries = 0; tries < 60000; ++tries) {
    if (::waitpid(pid, &ws, WNOHANG) == pid) {
      // The shell's way of telling a death by signal: SIGINT (2) gives 130, SIGPIPE (13) gives 141
      // and SIGTERM (15) gives 143. A program that exits with such a number itself looks the same
      // here.
      return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    }
    ::usleep(1000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &ws, 0);
  // Marks the test as failed but lets it go on, as a fatal failure could not return from a
  // function with a result. The blocking wait just before it comes back because SIGKILL cannot be
  // caught or ignored.
  ADD_FAILURE() << "velm hung";
  return -2;
}

// The wait has to come before the reads, or the files might hold part of the output. The names
// must match those given to Start; both files lie beside the searched folders, not in them, so
// they do not turn up as candidates.
Outcome Finish(pid_t pid, TempTree& t) {
  Outcome r;
  r.status = Wait(pid);
  r.out = t.Read(t.Path(".out"));
  r.err = t.Read(t.Path(".err"));
  return r;
}

// Can be called repeatedly on one tree: Start truncates .out and .err, so an Outcome holds the
// output of its own run alone.
Outcome Velm(TempTree& t, std::vector<std::string> args, const ChildStep& step = {}) {
  return Finish(Start(args, t.root(), t.Path(".out"), t.Path(".err"), step), t);
}

// Rights only bind a user who is not root: as root the tree is handed to
// "nobody" and velm runs as that user.
ChildStep AsPlainUser(TempTree& t) {
  // An empty step for a test run that is not root already: callers that call the step themselves
  // must check it first, as Start does.
  if (::geteuid() != 0) return {};
  constexpr uid_t kNobody = 65534;
  std::error_code ec;
  ::lchown(t.root().c_str(), kNobody, kNobody);
  // Call this once the tree is complete, since files made later would still belong to root. lchown
  // changes a link and not its target, so a link to /dev/zero in the tree leaves the device's
  // owner alone. The walk uses an error code in place of an exception when it cannot start.
  for (auto& e : std::filesystem::recursive_directory_iterator(t.root(), ec)) {
    ::lchown(e.path().c_str(), kNobody, kNobody);
  }
  // Runs in the child, so the test process stays root. The order matters: once setuid has given up
  // root, the process may no longer change its groups, so the extra groups and the group id go
  // first.
  return [] {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) {
      ::_exit(97);
    }
  };
}

// velm with standard output and standard error on a terminal (a pseudo
// terminal without line-end translation); what it showed there.
Outcome OnTerminal(TempTree& t, const std::vector<std::string>& args,
                   const char* term = "xterm-256color") {
  int master = -1, slave = -1;
  Outcome r;
  // The Outcome returned here still has status -1, so the caller's check of the status fails as
  // well.
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "openpty failed";
    return r;
  }
  // Raw mode is set before the fork, so it is in force when velm writes its first byte. Without it
  // the terminal would turn "\n" into "\r\n", and the byte-for-byte comparisons of the callers
  // would fail.
  struct termios raw;
  ::tcgetattr(slave, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(slave, TCSANOW, &raw);
  pid_t pid = ::fork();
  // The child gives up the master side, keeps the slave as 1 and 2, and inherits standard input
  // unchanged. TERM is set or removed after the fork, so the test process keeps its own
  // environment.
  if (pid == 0) {
    ::close(master);
    if (::chdir(t.root().c_str()) != 0) ::_exit(99);
    ::dup2(slave, 1);
    ::dup2(slave, 2);
    ::close(slave);
    if (term != nullptr) {
      ::setenv("TERM", term, 1);
    } else {
      ::unsetenv("TERM");
    }
    Exec(args);
  }
  ::close(slave);
  char buf[4096];
  // Reading comes before Wait: a terminal buffers little, and velm would block in a write if
  // nobody took its output. The loop can end because the parent has closed its own slave
  // descriptor; with that still open, the read would go on waiting after velm had gone.
  for (;;) {
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once velm has ended
    r.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(master);
  r.status = Wait(pid);
  return r;
}

// Takes paths relative to the tree's root, as Exists does; an empty list counts as all there.
bool AllThere(const TempTree& t, const std::vector<std::string>& files) {
  for (const auto& f : files) {
    if (!t.Exists(f)) return false;
  }
  return true;
}

// The kept file is listed first and is not counted as a copy, hence 1 copy of 4 bytes for two
// equal files. d.png has the same size but other content, so size alone must not make a match. The
// paths go to standard output, the messages to standard error.
TEST(Velm, ListsDuplicatesOnStandardOutput) {
  TempTree t;
  t.File("s/a.jpg", "same");
  t.File("s/b/c.JPG", "same");
  t.File("s/d.png", "diff");
  auto r = Velm(t, {"s"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, t.Path("s/a.jpg") + "\n" + t.Path("s/b/c.JPG") + "\n");
  EXPECT_EQ(r.err,
            "チェックを完了しました。\nvelm: 1 set of equal files, 1 copy, 4 bytes in copies\n");
}

// With a file in the reference folder, both files in s are copies: 2 copies of 4 bytes make 8. The
// list still names them after they are deleted, its lines end in "\r\n" unlike those on standard
// output, and "./s/../s" comes out as the plain folder s.
TEST(Velm, ResultFileReferenceAndDeletion) {
  TempTree t;
  t.File("s/a.jpg", "same");
  t.File("s/b.jpg", "same");
  t.File("ref/r.jpg", "same");
  auto r = Velm(t, {"--reference", "ref", "--delete", "--result", "out.ssl", "./s/../s"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(t.Read(t.Path("out.ssl")),
            t.Path("ref/r.jpg") + "\r\n" + t.Path("s/a.jpg") + "\r\n" + t.Path("s/b.jpg") + "\r\n");
  EXPECT_EQ(r.err,
            "チェックを完了しました。\n2個のファイルを削除しました。\n"
            "velm: 1 set of equal files, 2 copies, 8 bytes in copies, 2 deleted (8 bytes)\n");
  EXPECT_FALSE(t.Exists("s/a.jpg") || t.Exists("s/b.jpg"));
  EXPECT_TRUE(t.Exists("ref/r.jpg"));
}

// Masks name what is left out, whatever the case of the letters: "*.TXT" hides a.txt and b.txt, so
// the .doc pair remains. When --mask-file names another file, Mask.txt no longer counts and the
// .txt pair is back. The mask "x.doc" hides c.doc and d.doc too, so the part before the dot makes
// no difference here.
TEST(Velm, MaskModeAndMaskFiles) {
  TempTree t;
  t.File("s/a.txt", "same");
  t.File("s/b.txt", "same");
  t.File("s/c.doc", "DOCS");
  t.File("s/d.doc", "DOCS");
  t.File("Mask.txt", "*.TXT\r\n");
  t.File("other.msk", "x.doc\n");
  auto r = Velm(t, {"--mask", "--quiet", "s"});
  EXPECT_EQ(r.out, t.Path("s/c.doc") + "\n" + t.Path("s/d.doc") + "\n") << "Mask.txt: no txt";
  EXPECT_EQ(r.err, "");
  r = Velm(t, {"--mask", "--mask-file", "other.msk", "--quiet", "s"});
  EXPECT_EQ(r.out, t.Path("s/a.txt") + "\n" + t.Path("s/b.txt") + "\n");
  // A mask file that was asked for and is missing ends the run with status 1, not with a check
  // that has no masks.
  r = Velm(t, {"--mask", "--mask-file", "missing.msk", "s"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "velm: ﾌｧｲﾙ missing.msk は開けません (No such file or directory).\n");
}

// Status 2 stands for a command line that cannot be used, including folders that do not exist, and
// 1 for a result file that cannot be made.
TEST(Velm, ErrorsAndUsage) {
  TempTree t;
  t.File("s/a.jpg", "same");
  t.File("s/b.jpg", "same");
  t.File("plain", "x");
  struct Case {
    std::vector<std::string> args;
    int status;
    // Only the start of standard error is compared, as a usage text may follow the message.
    std::string errStart;
  };
  const Case cases[] = {
      {{}, 2, "velm: no search folder given\nusage:"},
      {{"nowhere"}, 2, "velm: not a folder: " + t.Path("nowhere/") + " (No such file or directory)\n"},
      {{"plain"}, 2, "velm: not a folder: " + t.Path("plain/") + " (Not a directory)\n"},
      {{"--reference", "nowhere", "s"},
       2,
       "velm: not a folder: " + t.Path("nowhere/") + " (No such file or directory)\n"},
      {{"--bogus", "s"}, 2, "velm: unknown option --bogus"},
      {{"--threads", "0", "s"}, 2, "velm: --threads"},
      {{"--format", "xml", "s"}, 2, "velm: --format takes lines, groups or json\nusage:"},
      {{"--format", "json", "-0", "s"}, 2, "velm: -0 does not go with --format json\n"},
      {{"--result", "no/such/dir/r.ssl", "s"},
       1,
       "velm: ﾌｧｲﾙ no/such/dir/r.ssl を作成できません (No such file or directory).\n"},
  };
  for (const auto& c : cases) {
    auto r = Velm(t, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // If standard error is shorter than errStart, substr returns what there is and the comparison
    // fails without an exception.
    EXPECT_EQ(r.err.substr(0, c.errStart.size()), c.errStart);
    EXPECT_EQ(r.out, "");
  }
  // Both options work without a search folder, which is otherwise an error of status 2, and the
  // help asked for goes to standard output.
  EXPECT_EQ(Velm(t, {"--version"}).status, 0);
  EXPECT_EQ(Velm(t, {"--help"}).out.substr(0, 6), "usage:");
}

TEST(Velm, SignalsAreTheStopButtonAlsoWhileAWriteWaits) {
  for (bool toStandardOutput : {false, true}) {
    for (int sig : {SIGINT, SIGTERM}) {
      SCOPED_TRACE(toStandardOutput ? "standard output" : "--result FIFO");
      TempTree t;
      // More result than a pipe holds, into a pipe that is never read on:
      // velm waits in its write until the signal ends the wait.
      std::string name(150, 'n');
      // A line takes at least 158 bytes: "s/", 150 letters, a digit, ".jpg" and the line end. 600
      // of them make more than 94800 bytes, beyond the 65536 a Linux pipe holds by default. The
      // long names save having to make many more files.
      for (int i = 0; i < 600; ++i) t.File("s/" + name + std::to_string(i) + ".jpg", "same");
      int r = -1;
      pid_t pid;
      // Compares the bytes queued in the pipe (FIONREAD) with its capacity. Equal means that
      // velm's next write has to wait, so the signal sent afterwards meets it there. Gives up
      // after 10000 tries, at least ten seconds, and then reports a failure.
      auto WaitUntilFull = [](int pipe) {
        const int size = ::fcntl(pipe, F_GETPIPE_SZ);
        int queued = 0;
        for (int tries = 0; queued < size && tries < 10000; ++tries) {
          ::usleep(1000);
          ::ioctl(pipe, FIONREAD, &queued);
        }
        EXPECT_EQ(queued, size);
      };
      if (toStandardOutput) {
        // With the deletion on: the list is written before the first copy
        // goes, so the stop comes while nothing is deleted yet.
        int p[2];
        ASSERT_EQ(::pipe(p), 0);
        r = p[0];
        int w = p[1];
        // The step puts the pipe in place of the .out file that Start opened as standard output,
        // so .out stays empty and the list goes into the pipe. The parent closes its own write end
        // afterwards.
        pid = Start({"--delete", "s"}, t.root(), t.Path(".out"), t.Path(".err"), [w] {
          ::dup2(w, 1);
          ::close(w);
        });
        ::close(w);
        WaitUntilFull(r);  // velm then waits for room
      } else {
        std::string fifo = t.Fifo("result");
        // The reader has to be open before velm starts, since velm refuses a FIFO without one.
        // O_NONBLOCK lets this open return at once although no writer is there yet.
        r = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(r, 0);
        pid = Start({"--result", fifo, "s"}, t.root(), t.Path(".out"), t.Path(".err"));
        WaitUntilFull(r);  // velm then waits for room
      }
      ::kill(pid, sig);
      // The read end stays open and unread until velm has ended. The wait can therefore end
      // through the signal alone, not through room in the pipe or a broken pipe.
      auto out = Finish(pid, t);
      ::close(r);
      // 128 + 2 for SIGINT and 128 + 15 for SIGTERM, see Wait.
      EXPECT_EQ(out.status, sig == SIGINT ? 130 : 143) << out.err;
      for (int i = 0; i < 600; ++i) {
        ASSERT_TRUE(t.Exists("s/" + name + std::to_string(i) + ".jpg")) << i;
      }
    }
  }
}

// An empty read-only file system at a folder for the length of a test.
class ReadOnlyMount {
 public:
  // Mounting needs root. A failure is no error here: it leaves mounted() false, and the caller
  // skips its case. The folder must already exist.
  explicit ReadOnlyMount(std::string at) : at_(std::move(at)) {
    mounted_ = ::mount("velm-test", at_.c_str(), "tmpfs", MS_RDONLY, "size=64k") == 0;
  }
  // Takes away only a mount this object made. MNT_DETACH removes it from the tree at once even if
  // something still uses it, so the folder can be deleted afterwards.
  ~ReadOnlyMount() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  // A copy would unmount the same place a second time.
  ReadOnlyMount(const ReadOnlyMount&) = delete;
  ReadOnlyMount& operator=(const ReadOnlyMount&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string at_;
  bool mounted_ = false;
};

TEST(Velm, NothingIsDeletedWhenTheResultCannotBeWritten) {
  // Says what velm gets as standard output: kFile keeps the .out file from Start, kClosed closes
  // the descriptor, kFull puts /dev/full there, and kNoReader a pipe whose read end is closed.
  enum Output { kFile, kClosed, kFull, kNoReader };
  struct Case {
    const char* what;
    std::vector<std::string> args;
    Output output;
    std::string err;
  };
  // The message as the program has it, and why: for a result file the
  // system's words (with the file's name where the message has none).
  const std::string writeError = "velm: ｽﾄﾘｰﾑへの書き込みｴﾗｰ (standard output: ";
  // The texts after the colon are the system's words for the error each case provokes: a write to
  // a closed descriptor gives "Bad file descriptor", /dev/full gives "No space left on device",
  // and opening a FIFO for writing without waiting, with no reader there, gives "No such device or
  // address". err is compared whole, so no summary or other line may follow.
  const Case cases[] = {
      {"standard output closed", {}, kClosed, writeError + "Bad file descriptor).\n"},
      {"standard output full", {}, kFull, writeError + "No space left on device).\n"},
      {"standard output a pipe nobody reads", {}, kNoReader, ""},  // quiet, as other tools
      {"folder missing",
       {"--result", "nodir/r.ssl"},
       kFile,
       "velm: ﾌｧｲﾙ nodir/r.ssl を作成できません (No such file or directory).\n"},
      {"folder read-only",
       {"--result", "ro/r.ssl"},
       kFile,
       "velm: ﾌｧｲﾙ ro/r.ssl を作成できません (Permission denied).\n"},
      {"file read-only",
       {"--result", "old.ssl"},
       kFile,
       "velm: ﾌｧｲﾙ old.ssl を作成できません (Permission denied).\n"},
      {"a folder", {"--result", "ro"}, kFile, "velm: ﾌｧｲﾙ ro を作成できません (Is a directory).\n"},
      {"read-only mount",
       {"--result", "rofs/r.ssl"},
       kFile,
       "velm: ﾌｧｲﾙ rofs/r.ssl を作成できません (Read-only file system).\n"},
      {"device full",
       {"--result", "/dev/full"},
       kFile,
       "velm: ｽﾄﾘｰﾑへの書き込みｴﾗｰ (/dev/full: No space left on device).\n"},
      {"FIFO without a reader",
       {"--result", "fifo"},
       kFile,
       "velm: ﾌｧｲﾙ fifo を作成できません (No such device or address).\n"},
  };
  // Every form of the result is made ready (or written) before the first deletion.
  for (const char* format : {"lines", "groups", "json"}) {
    for (const auto& c : cases) {
      // Ten cases in three forms make 30 runs; the trace names the one that failed.
      SCOPED_TRACE(std::string(c.what) + ", --format " + format);
      TempTree t;
      t.File("s/a.jpg", "same");
      t.File("s/b.jpg", "same");
      t.File("s/c/d.jpg", "same");
      t.Folder("ro");
      t.File("old.ssl", "old\r\n");
      t.Fifo("fifo");
      // Declared after t, so it is destroyed first: the mount goes away before the tree under it
      // is removed.
      std::optional<ReadOnlyMount> rofs;
      // args[1] is the value of --result. The mount is made here in the test process, which may
      // still be root, and before AsPlainUser prepares the change of user.
      if (c.args.size() > 1 && c.args[1].starts_with("rofs/")) {
        rofs.emplace(t.Folder("rofs"));
        if (!rofs->mounted()) continue;  // mounts need root
      }
      // Comes after the last file is made, so the whole tree changes hands. Without the change of
      // user the modes 0555 and 0444 would not stop root, and the two "Permission denied" cases
      // would succeed.
      ChildStep asUser = AsPlainUser(t);
      ::chmod(t.Path("ro").c_str(), 0555);
      ::chmod(t.Path("old.ssl").c_str(), 0444);
      std::vector<std::string> args = c.args;
      // For "a folder" and lines this gives: --delete --format lines --result ro s.
      args.insert(args.begin(), {"--delete", "--format", format});
      args.push_back("s");
      // Runs in the forked child, so capturing by reference is fine: the child has its own copy of
      // these variables, and Velm does not return before the run is over. The change of user comes
      // last, after the descriptors are set up.
      auto r = Velm(t, args, [&] {
        if (c.output == kClosed) ::close(1);
        if (c.output == kFull) ::dup2(::open("/dev/full", O_WRONLY), 1);
        int p[2];
        if (c.output == kNoReader && ::pipe(p) == 0) {
          ::close(p[0]);
          ::dup2(p[1], 1);
        }
        if (asUser) asUser();
      });
      // 141 is 128 + SIGPIPE (13): a pipe without a reader ends velm silently, while the other
      // failures are reported with status 1.
      EXPECT_EQ(r.status, c.output == kNoReader ? 141 : 1);
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(AllThere(t, {"s/a.jpg", "s/b.jpg", "s/c/d.jpg"}));
      // The old result must survive the failed attempt with its content, neither truncated nor
      // replaced.
      EXPECT_EQ(t.Read(t.Path("old.ssl")), "old\r\n");
      EXPECT_FALSE(t.Exists("ro/r.ssl"));
      ::chmod(t.Path("ro").c_str(), 0755);
    }
  }
}

// link.ssl shares its file with the result and backup.ssl holds the same bytes, yet neither may be
// listed or deleted: with the result and its hard link left out, the backup has no partner. --mask
// is there because .ssl and .txt files are not looked at by default.
TEST(Velm, TheResultFileInTheSearchedFolderIsNoCandidate) {
  TempTree t;
  // The old result, a hard link of it and a backup copy of it; and one
  // pair of ordinary duplicates.
  t.File("s/Vellom.ssl", "old list\r\n");
  t.HardLink("s/Vellom.ssl", "s/link.ssl");
  t.File("s/backup.ssl", "old list\r\n");
  t.File("s/a.txt", "same");
  t.File("s/b.txt", "same");
  auto r = Velm(t, {"--mask", "--delete", "--quiet", "--result", "s/Vellom.ssl", "s"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(t.Read(t.Path("s/Vellom.ssl")),
            t.Path("s/a.txt") + "\r\n" + t.Path("s/b.txt") + "\r\n");
  EXPECT_TRUE(AllThere(t, {"s/link.ssl", "s/backup.ssl", "s/a.txt"}));
  // The hard link still has the old text, so the new list must go to a new file under the old
  // name. Writing into the existing file would have changed link.ssl too.
  EXPECT_EQ(t.Read(t.Path("s/link.ssl")), "old list\r\n");
  EXPECT_FALSE(t.Exists("s/b.txt"));
}

// Two sets: a reference file and its copy (5 bytes), and three equal files
// of 1.5 KiB in the search folder, whose copies are found as a chain (each
// matched by the one before it). A file of a size of its own stays out.
void MakeTwoSets(TempTree& t) {
  // The sizes feed the expected sums: one copy of 5 bytes and two of 1536 make 5 + 3072 = 3077
  // bytes, shown as 3.0 KiB.
  const std::string photo(1536, 'p');
  t.File("s/a.jpg", photo);
  t.File("s/c.jpg", photo);
  t.File("s/d/b.jpg", photo);
  t.File("r/x.jpg", "other");
  t.File("s/y.jpg", "other");
  t.File("s/lone.png", "lone");
}

// The JSON document of MakeTwoSets, the copies deleted or not.
nlohmann::json TwoSetsDocument(TempTree& t, bool deleted) {
  auto path = [&](const char* p) { return t.Path(p); };
  // file is the position within its set: the kept file has 0 and the copies count up from 1.
  // deleted and action change together with the flag given to TwoSetsDocument.
  auto copy = [&](const char* p, int file) {
    return nlohmann::json{{"path", path(p)},
                          {"file", file},
                          {"deleted", deleted},
                          {"action", deleted ? "deleted" : "none"}};
  };
  auto kept = [&](const char* p, bool reference) {
    return nlohmann::json{{"path", path(p)}, {"file", 0}, {"reference", reference}};
  };
  // The smaller size comes first in sets. action is null, not absent, when no deletion was asked
  // for, because a default-made json value is null. The order of the keys here does not matter, as
  // objects are compared by key, but the order within the arrays does.
  return nlohmann::json{
      {"format_version", 1},
      {"program", "velm " VELM_VERSION},
      {"search", t.Path("s/")},
      {"reference", t.Path("r/")},
      {"mode", "normal"},
      {"delete", deleted},
      {"action", deleted ? nlohmann::json("delete") : nlohmann::json()},
      {"dry_run", false},
      {"sets",
       {{{"size", 5}, {"kept", {kept("r/x.jpg", true)}}, {"copies", {copy("s/y.jpg", 1)}}},
        {{"size", 1536},
         {"kept", {kept("s/a.jpg", false)}},
         {"copies", {copy("s/c.jpg", 1), copy("s/d/b.jpg", 2)}}}}},
      {"summary",
       {{"sets", 2},
        {"copies", 3},
        {"bytes_in_copies", 3077},
        {"deleted", deleted ? 3 : 0},
        {"deleted_bytes", deleted ? 3077 : 0},
        {"acted", deleted ? 3 : 0},
        {"not_acted", 0},
        {"freed_bytes", nullptr}}},
      {"complete", true}};
}

// Runs velm on the tree of MakeTwoSets once per case, in a fresh tree, and checks standard output,
// the result file, the messages and the deletion together.
TEST(Velm, ResultFormats) {
  struct Case {
    std::vector<std::string> args;
    // Functions, because the paths are not known until a case has its tree. An empty one means
    // that nothing is expected: no standard output, or no out.txt at all.
    std::function<std::string(TempTree&)> out, file;  // file: out.txt, when written
    std::string summary;
  };
  const std::string found = "velm: 2 sets of equal files, 3 copies, 3.0 KiB in copies";
  auto lines = [](const char* end) {
    // end is captured by value, since the returned function is called after lines has returned.
    return [end](TempTree& t) {
      std::string out;
      for (const char* p : {"r/x.jpg", "s/y.jpg", "s/a.jpg", "s/c.jpg", "s/d/b.jpg"}) {
        out += t.Path(p) + end;
      }
      return out;
    };
  };
  // The kept file first, then its copies; an empty line after each set.
  auto groups = [](char end) {
    return [end](TempTree& t) {
      return t.Path("r/x.jpg") + end + t.Path("s/y.jpg") + end + end + t.Path("s/a.jpg") + end +
             t.Path("s/c.jpg") + end + t.Path("s/d/b.jpg") + end + end;
    };
  };
  auto json = [](bool deleted) {
    return [deleted](TempTree& t) { return TwoSetsDocument(t, deleted).dump(); };
  };
  const std::function<std::string(TempTree&)> none;
  // A plain list goes into a result file with "\r\n" line ends but to standard output with "\n",
  // while groups uses "\n" in both places. With -0 the line ends of groups become NUL bytes, the
  // one that closes a set included.
  const Case cases[] = {
      {{}, lines("\n"), none, found},
      {{"--format", "lines", "--result", "out.txt"}, none, lines("\r\n"), found},
      {{"--format", "groups"}, groups('\n'), none, found},
      {{"--format", "groups", "-0"}, groups('\0'), none, found},
      {{"--format", "groups", "--result", "out.txt"}, none, groups('\n'), found},
      {{"--format", "groups", "--delete"}, groups('\n'), none, found + ", 3 deleted (3.0 KiB)"},
      {{"--format", "json"}, json(false), none, found},
      {{"--format", "json", "--delete"}, json(true), none, found + ", 3 deleted (3.0 KiB)"},
      {{"--format", "json", "--delete", "--result", "out.txt"},
       none,
       json(true),
       found + ", 3 deleted (3.0 KiB)"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    TempTree t;
    MakeTwoSets(t);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--reference", "r", "s"});
    auto r = Velm(t, args);
    EXPECT_EQ(r.status, 0) << r.err;
    const bool isJson = std::find(args.begin(), args.end(), "json") != args.end();
    // A JSON document is compared as what it says; and it ends its last line.
    auto same = [&](const std::string& got, const std::string& want) {
      // Forms other than JSON, and output expected to be empty, have to match byte for byte.
      if (!isJson || want.empty()) {
        EXPECT_EQ(got, want);
        return;
      }
      // Parsed without exceptions: text that is no JSON gives a discarded value, which compares
      // unequal, so the test fails and shows the text.
      EXPECT_EQ(nlohmann::json::parse(got, nullptr, false), nlohmann::json::parse(want)) << got;
      EXPECT_TRUE(!got.empty() && got.back() == '\n');
    };
    same(r.out, c.out ? c.out(t) : "");
    if (c.file) {
      same(t.Read(t.Path("out.txt")), c.file(t));
    } else {
      EXPECT_FALSE(t.Exists("out.txt"));
    }
    const bool deletion = std::find(args.begin(), args.end(), "--delete") != args.end();
    EXPECT_EQ(r.err, std::string("チェックを完了しました。\n") +
                         (deletion ? "3個のファイルを削除しました。\n" : "") + c.summary + "\n");
    // s/c.jpg stands for the copies: gone after a deletion, still there otherwise.
    EXPECT_EQ(t.Exists("s/c.jpg"), !deletion);
    // With --quiet, no summary.
    if (!deletion) {
      // Runs again in the same tree, and only without a deletion: after one the copies would be
      // gone and a second run would check something else.
      args.insert(args.begin(), "--quiet");
      EXPECT_EQ(Velm(t, args).err, "");
    }
  }
}

// Copies are deleted from the last to the first. s/e.jpg, file 2, goes; s/d/b.jpg, file 1, then
// fails, and the run ends with status 1. The document must still be whole JSON and tell of both.
TEST(Velm, JsonTellsWhatADeletionThatFailedLeft) {
  TempTree t;
  t.File("s/a.jpg", "same");
  t.File("s/d/b.jpg", "same");  // in a folder velm may not change
  t.File("s/e.jpg", "same");    // the copy deleted first
  ChildStep asUser = AsPlainUser(t);
  ::chmod(t.Path("s/d").c_str(), 0555);
  // Removing a file needs write permission on its folder, not on the file, so 0555 on s/d is
  // enough. It binds because velm runs as a plain user.
  auto r = Velm(t, {"--format", "json", "--delete", "s"}, asUser);
  ::chmod(t.Path("s/d").c_str(), 0755);
  EXPECT_EQ(r.status, 1);
  auto doc = nlohmann::json::parse(r.out, nullptr, false);
  // Must stop the test here: indexing a discarded value below would make no sense.
  ASSERT_FALSE(doc.is_discarded()) << r.out;
  EXPECT_EQ(doc["complete"], false);
  EXPECT_EQ(
      doc["sets"][0]["copies"],
      (nlohmann::json{
          {{"path", t.Path("s/d/b.jpg")},
           {"file", 1},
           {"deleted", false},
           {"action", "failed"},
           {"reason", "Permission denied"}},
          {{"path", t.Path("s/e.jpg")}, {"file", 2}, {"deleted", true}, {"action", "deleted"}}}));
  EXPECT_EQ(doc["summary"]["deleted"], 1);
  EXPECT_FALSE(t.Exists("s/e.jpg"));
  const std::string last =
      "velm: 1 set of equal files, 2 copies, 8 bytes in copies, 1 deleted (4 bytes)\n";
  // Needed before the subtraction: if standard error were shorter than last, the unsigned
  // difference would wrap round and substr would throw.
  ASSERT_GE(r.err.size(), last.size());
  EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last);
}

// Waits (a minute at most) until ready says so; false if it never did.
bool AwaitState(const std::function<bool()>& ready) {
  // ready is asked before the first sleep, so a state already reached costs no wait. It may be
  // called up to 60000 times and should be cheap and without side effects.
  for (int tries = 0; tries < 60000; ++tries) {
    if (ready()) return true;
    ::usleep(1000);
  }
  return false;
}

TEST(Velm, CopiesDeletedBeforeTheOutputWentAwayAreTold) {
  // The JSON document on a pipe: its head is written before the first
  // deletion, the rest (more than the pipe holds) once every copy is
  // deleted. Nobody reads; once the copies are gone, the reader leaves
  // (as "| head -c 100" does) or a stop comes. Either way what was
  // deleted is told, also with --quiet.
  enum End { kReaderLeaves, kInterrupt, kTerminate };
  struct Case {
    const char* what;
    End end;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"the reader leaves", kReaderLeaves, 141, ""},
      {"SIGINT", kInterrupt, 130, ""},
      {"SIGTERM", kTerminate, 143, ""},
  };
  constexpr int kFiles = 600;
  const std::string name(150, 'n');
  for (const auto& c : cases) {
    for (bool quiet : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (quiet ? ", --quiet" : ""));
      TempTree t;
      for (int i = 0; i < kFiles; ++i) t.File("s/" + name + std::to_string(i) + ".jpg", "same");
      int p[2];  // velm holds no end but its standard output
      // With O_CLOEXEC both pipe ends vanish from velm at the exec, while the duplicate made by
      // dup2 on 1 lacks that flag and stays. So closing p[0] in the test really removes the last
      // reader.
      ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
      // The document names 600 files of more than 150 bytes, at least 90000 bytes. A pipe of that
      // size or more would take it all, velm would end by itself, and the test would prove
      // nothing.
      ASSERT_LT(::fcntl(p[0], F_GETPIPE_SZ), kFiles * 150) << "the rest would fit in the pipe";
      const int w = p[1];
      std::vector<std::string> args{"--delete", "--format", "json", "s"};
      if (quiet) args.insert(args.begin(), "--quiet");
      pid_t pid = Start(args, t.root(), t.Path(".out"), t.Path(".err"), [w] {
        ::dup2(w, 1);
        ::close(w);
      });
      ::close(w);
      // Counts the files still there. All 600 are equal, so one remaining file means that the 599
      // copies are gone.
      auto left = [&] {
        int n = 0;
        for (int i = 0; i < kFiles; ++i) n += t.Exists("s/" + name + std::to_string(i) + ".jpg");
        return n;
      };
      // The leaving reader or the signal must come after this point; earlier, a part of the copies
      // would still be there and the expected counts would be wrong.
      EXPECT_TRUE(AwaitState([&] { return left() == 1; })) << "the copies are deleted";
      if (c.end == kReaderLeaves) {
        ::close(p[0]);
      } else {
        ::kill(pid, c.end == kInterrupt ? SIGINT : SIGTERM);
      }
      auto r = Finish(pid, t);
      // For the two signals the read end stays open until velm has ended, or a broken pipe could
      // decide the status before the signal does. In the other case it was closed above already.
      if (c.end != kReaderLeaves) ::close(p[0]);
      EXPECT_EQ(r.status, c.status);
      // 599 copies of 4 bytes are 2396 bytes, shown as 2.3 KiB.
      EXPECT_EQ(r.err, c.error + "velm: 1 set of equal files, 599 copies, 2.3 KiB in copies, " +
                           "599 deleted (2.3 KiB)\n");
      EXPECT_EQ(left(), 1);
    }
  }
}

TEST(Velm, AResultFileWhoseReaderLeavesIsNamedWithWhy) {
  // A FIFO as the result file, its reader gone once the pipe is full: the
  // message has no name of the file, the reason names it. With the
  // deletion on, nothing is deleted.
  for (bool deleting : {false, true}) {
    SCOPED_TRACE(deleting ? "--delete" : "no deletion");
    TempTree t;
    const std::string name(150, 'n');
    for (int i = 0; i < 600; ++i) t.File("s/" + name + std::to_string(i) + ".jpg", "same");
    const std::string fifo = t.Fifo("fifo");
    // Opened before velm starts, so that velm finds a reader, and with O_CLOEXEC, so that velm
    // does not inherit one. The close further down then leaves the FIFO without any reader.
    const int r = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(r, 0);
    const int size = ::fcntl(r, F_GETPIPE_SZ);
    std::vector<std::string> args{"--quiet", "--result", "fifo", "s"};
    if (deleting) args.insert(args.begin(), "--delete");
    pid_t pid = Start(args, t.root(), t.Path(".out"), t.Path(".err"));
    // True once the queued bytes equal the pipe's capacity: velm has filled it and has more to
    // write, so its next write fails when the reader goes.
    EXPECT_TRUE(AwaitState([&] {
      int queued = 0;
      return ::ioctl(r, FIONREAD, &queued) == 0 && queued == size;
    })) << "velm waits for room";
    ::close(r);
    auto out = Finish(pid, t);
    // A result file that breaks off is an error with status 1 and a message, unlike standard
    // output, where a lost reader ends velm silently with 141. The message gives the name as it
    // stood on the command line.
    EXPECT_EQ(out.status, 1);
    EXPECT_EQ(out.err, "velm: ｽﾄﾘｰﾑへの書き込みｴﾗｰ (fifo: Broken pipe).\n");
    for (int i = 0; i < 600; ++i) {
      ASSERT_TRUE(t.Exists("s/" + name + std::to_string(i) + ".jpg")) << i;
    }
  }
}

// A path that is no UTF-8 (here a Latin-1 "é", and a stray byte in the
// searched folder's name) comes back byte for byte from the _hex members;
// the reference file's path is UTF-8 and stands alone.
TEST(Velm, JsonPathsThatAreNoUtf8RoundTrip) {
  TempTree t;
  const std::string folder = "s\xff/";
  t.File(folder + "caf\xe9.jpg", "same");
  t.File("r/cafe.jpg", "same");
  auto r = Velm(t, {"--format", "json", "--quiet", "--reference", "r", folder});
  ASSERT_EQ(r.status, 0) << r.err;
  // This parse throws on bytes that are not UTF-8, which fails the test, so reaching the next line
  // shows that the document is well formed.
  auto doc = nlohmann::json::parse(r.out);  // valid UTF-8 throughout
  // Turns pairs of hex digits back into bytes: "73ff" gives 's' (0x73 = 115) and then the byte
  // 0xff. A single digit left at the end is ignored.
  auto bytes = [](const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
  };
  EXPECT_EQ(bytes(doc["search_hex"]), t.Path(folder));
  // path and search keep a readable form in which an invalid byte is replaced by U+FFFD (EF BF
  // BD). That form cannot lead back to the file, which is why the _hex member stands beside it.
  EXPECT_EQ(doc["search"], t.Path("s\xef\xbf\xbd/"));  // U+FFFD for the byte
  const auto& set = doc["sets"][0];
  EXPECT_EQ(set["kept"][0]["path"], t.Path("r/cafe.jpg"));
  EXPECT_FALSE(set["kept"][0].contains("path_hex")) << "only where the path is no UTF-8";
  const std::string copy = bytes(set["copies"][0]["path_hex"]);
  EXPECT_EQ(copy, t.Path(folder + "caf\xe9.jpg"));
  // Opening the file by the decoded name shows that the hex form is the real path and not merely a
  // similar one.
  EXPECT_EQ(t.Read(copy), "same");
  EXPECT_EQ(set["copies"][0]["path"], t.Path("s\xef\xbf\xbd/caf\xef\xbf\xbd.jpg"));
}

TEST(Velm, ResultsStartOnAClearedLine) {
  // Standard output and standard error on one terminal: the progress line
  // is cleared ("\r" and erase to the end of the line) before the first
  // path, whatever the form, also when the result is written before the
  // deletion.
  for (std::vector<std::string> args :
       {std::vector<std::string>{}, {"--format", "groups"}, {"--format", "json"}, {"--delete"}}) {
    // Taken before "s" is added, so the label is the last option given, or "lines" for the run
    // without options.
    SCOPED_TRACE(args.empty() ? "lines" : args.back());
    TempTree t;
    t.File("s/a.jpg", "same");
    t.File("s/b.jpg", "same");
    args.push_back("s");
    auto r = OnTerminal(t, args);
    EXPECT_EQ(r.status, 0);
    // What the result begins with. args has at least "s" in it by now, and args[1] is read only
    // after --format, where a value follows.
    const std::string first = args[0] == "--format" && args[1] == "json" ? "{" : t.Path("s/a.jpg");
    const std::size_t at = r.out.find(first);
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string before = r.out.substr(0, at);
    ASSERT_NE(before.find("ファイルの検索中"), std::string::npos)
        << "progress was shown: " << r.out;
    // The text from the last "\r" or "\n" before the result must be exactly the clearing sequence:
    // no caption left on the line, and nothing printed between the clearing and the first path.
    const std::size_t lineStart = before.find_last_of("\r\n");
    ASSERT_NE(lineStart, std::string::npos) << r.out;
    EXPECT_EQ(before.substr(lineStart), "\r\x1b[K") << r.out;
  }
}

TEST(Velm, ATerminalWithoutEscapeSequencesGetsNone) {
  // TERM=dumb (or none): the progress line is written over with blanks and
  // the cursor taken back, so the result still starts on a cleared line.
  for (const char* term : {"dumb", static_cast<const char*>(nullptr)}) {
    // A null pointer must not reach SCOPED_TRACE as a string, so it gets a label of its own.
    SCOPED_TRACE(term ? term : "no TERM");
    TempTree t;
    t.File("s/a.jpg", "same");
    t.File("s/b.jpg", "same");
    auto r = OnTerminal(t, {"s"}, term);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    const std::size_t at = r.out.find(t.Path("s/a.jpg"));
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string before = r.out.substr(0, at);
    ASSERT_NE(before.find("ファイルの検索中"), std::string::npos)
        << "progress was shown: " << r.out;
    // The last caption, blanked out: "\r", as many blanks as it took, "\r".
    ASSERT_GE(before.size(), 2u);
    EXPECT_EQ(before.back(), '\r');
    // Searches backwards from just before the final "\r" for something other than a blank. If
    // before ends in "\r", three blanks and "\r", with size n, the search starts at n - 2 and
    // stops at n - 5. The number of blanks is then n - 2 - (n - 5) = 3, which the last check wants
    // above zero.
    const std::size_t blanks = before.find_last_not_of(' ', before.size() - 2);
    ASSERT_NE(blanks, std::string::npos);
    EXPECT_EQ(before[blanks], '\r') << r.out;
    EXPECT_GT(before.size() - 2 - blanks, 0u) << r.out;
  }
}

TEST(Velm, AReaderThatLeavesEndsVelmQuietlyAndNothingIsDeleted) {
  // As "velm --delete ... | head -c 100" ends once head has its bytes: the
  // rest of the list (more than the pipe holds), written before the first
  // deletion, finds no reader.
  for (const char* format : {"lines", "groups"}) {
    SCOPED_TRACE(format);
    TempTree t;
    const std::string name(150, 'n');
    for (int i = 0; i < 600; ++i) t.File("s/" + name + std::to_string(i) + ".jpg", "same");
    int p[2];
    // O_CLOEXEC keeps the read end out of velm. If velm held a copy of it, the close below would
    // not break the pipe, and velm would wait in its write.
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    const int w = p[1];
    pid_t pid =
        Start({"--delete", "--format", format, "s"}, t.root(), t.Path(".out"), t.Path(".err"), [w] {
          ::dup2(w, 1);
          ::close(w);
        });
    ::close(w);
    char first[100];
    // Blocks until velm has written something, so the list has been started when the reader goes
    // away. The remainder does not fit in the pipe, and a later write must meet the closed end.
    ASSERT_EQ(::read(p[0], first, sizeof first), static_cast<ssize_t>(sizeof first));
    ::close(p[0]);
    auto r = Finish(pid, t);
    EXPECT_EQ(r.status, 141);
    EXPECT_EQ(r.err, "");
    for (int i = 0; i < 600; ++i) {
      ASSERT_TRUE(t.Exists("s/" + name + std::to_string(i) + ".jpg")) << i;
    }
  }
}

TEST(Velm, KeepRulesAndFiltersFromTheCommandLine) {
  TempTree t;
  t.File("s/Backup/IMG_0001.jpg", "same");
  t.File("s/Camera Roll/IMG_0001.jpg", "same");
  t.File("s/IMG_0001 (copy).jpg", "same");
  t.File("s/e1.jpg", "");
  t.File("s/e2.jpg", "");
  t.File("s/big1.txt", std::string(3000, 'b'));
  t.File("s/big2.txt", std::string(3000, 'b'));
  // This file and t/y.jpg are equal but lie under different search folders, so they form a set
  // only when both s and t are searched.
  t.File("s/t/cache/x.jpg", "xx");
  t.File("t/y.jpg", "xx");
  const std::string backup = t.Path("s/Backup/IMG_0001.jpg"),
                    camera = t.Path("s/Camera Roll/IMG_0001.jpg"),
                    copy = t.Path("s/IMG_0001 (copy).jpg");
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // Sets come with the smaller size first. In the first case the two empty files lead, and
  // big1.txt and big2.txt are missing because .txt is not looked at by default. --prefer then
  // moves the Camera Roll file to the front, as the one kept. A range of 1 to 2 bytes leaves the
  // "xx" pair alone, and 2K, which is 2048, lets the files of 3000 bytes through once --all is
  // given.
  const Case cases[] = {
      {{"s"},
       t.Path("s/e1.jpg") + "\n" + t.Path("s/e2.jpg") + "\n\n" + backup + "\n" + camera + "\n" +
           copy + "\n\n"},
      {{"--skip-empty", "--prefer", "s/Camera Roll", "--exclude=t/**", "s"},
       camera + "\n" + backup + "\n" + copy + "\n\n"},
      {{"--min-size=1", "--max-size", "2", "s", "t"},
       t.Path("s/t/cache/x.jpg") + "\n" + t.Path("t/y.jpg") + "\n\n"},
      {{"--all", "--min-size", "2K", "s"},
       t.Path("s/big1.txt") + "\n" + t.Path("s/big2.txt") + "\n\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"-q", "--format=groups"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = Velm(t, args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << c.args.front();
  }
}

// A folder with a line break in its name counts as one path, and what lies in it is not listed.
// Such names are passed over with -0 too, where they would not confuse the list.
TEST(Velm, NamesWithALineBreakArePassedOverAndNamed) {
  TempTree t;
  t.File("s/a.jpg", "same");
  t.File("s/x\n/a.jpg", "same");  // would list as "…/s/x" and "a.jpg"
  t.File("s/c\r.jpg", "same");
  t.File("s/b.jpg", "same");
  const std::string a = t.Path("s/a.jpg"), b = t.Path("s/b.jpg");
  const std::string told = "velm: 2 paths were passed over, as they hold a line break:\n";
  // The report shows the break as the two characters \n or \r, so a name keeps to one line of it.
  const std::string folder = "  " + t.Path("s/x\\n/") + "\n";
  const std::string file = "  " + t.Path("s/c\\r.jpg") + "\n";
  struct Case {
    std::vector<std::string> args;
    std::string out, result;
  };
  const Case cases[] = {
      {{"--quiet", "s"}, a + "\n" + b + "\n", ""},
      {{"--quiet", "-0", "s"}, a + '\0' + b + '\0', ""},
      {{"--quiet", "--null", "--delete", "--result", "r.ssl", "s"}, "", a + '\0' + b + '\0'},
  };
  // The cases share one tree and run in order. The one with --delete comes last, since it removes
  // s/b.jpg, which the others expect to find.
  for (const auto& c : cases) {
    auto r = Velm(t, c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
    if (!c.result.empty()) {
      EXPECT_EQ(t.Read(t.Path("r.ssl")), c.result);
    }
    // Told also with --quiet, in the walk's order.
    EXPECT_TRUE(r.err == told + folder + file || r.err == told + file + folder) << r.err;
    EXPECT_TRUE(AllThere(t, {"s/a.jpg", "s/x\n/a.jpg", "s/c\r.jpg"}));
  }
  EXPECT_FALSE(t.Exists("s/b.jpg"));
}

TEST(Velm, ManyNamesWithALineBreakAreCounted) {
  TempTree t;
  for (int i = 0; i < 150; ++i) t.File("s/" + std::to_string(i) + "\n.jpg", "same");
  auto r = Velm(t, {"--quiet", "s"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  const std::string head =
      "velm: 150 paths were passed over, as they hold a line break; the first 100:\n";
  ASSERT_EQ(r.err.substr(0, head.size()), head);
  // One line for the head and one for each of the 100 names shown. The count also shows that the
  // breaks within the names were escaped, or there would be more lines.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 101);
}

TEST(Velm, FoldersThatCannotBeListedAreNamedAtTheEnd) {
  for (int locked : {1, 5}) {
    TempTree t;
    t.File("s/a.jpg", "same");
    t.File("s/b.jpg", "same");
    std::vector<std::string> names, shown;
    for (int i = 0; i < locked; ++i) {
      // The digit is added as a separate string, because in one literal a digit after \x1b would
      // become part of the hex escape. In the shown form the byte is three octal digits, so folder
      // 0 reads \0330: the escape \033, then the name's 0.
      names.push_back(t.Path("s/l\x1b" + std::to_string(i) + "/"));
      shown.push_back(t.Path("s/l\\033" + std::to_string(i) + "/"));
      t.File("s/l\x1b" + std::to_string(i) + "/c.jpg", "same");
    }
    ChildStep asUser = AsPlainUser(t);
    // Done after AsPlainUser and in the test process; mode 0 keeps a plain user from listing the
    // folder, but not root. The modes are put back right after the run, before a check can leave
    // the loop or the test early.
    for (const auto& n : names) ::chmod(n.c_str(), 0);
    auto r = Velm(t, {"--quiet", "s"}, asUser);
    for (const auto& n : names) ::chmod(n.c_str(), 0755);
    // Folders that cannot be listed are reported but do not make the run fail.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, t.Path("s/a.jpg") + "\n" + t.Path("s/b.jpg") + "\n");
    if (locked == 1) {
      EXPECT_EQ(r.err, "velm: 1 folder could not be listed: " + t.Path("s/l\\0330/") + "\n");
      continue;
    }
    // The first three (in the walk's order), escaped, and the count.
    const std::string head = "velm: 5 folders could not be listed: ", tail = " and 2 more\n";
    // Makes sure that head and tail fit without overlapping, so that the lengths computed below
    // cannot wrap round.
    ASSERT_GT(r.err.size(), head.size() + tail.size()) << r.err;
    EXPECT_EQ(r.err.substr(0, head.size()), head);
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
    std::set<std::string> named;
    std::string list = r.err.substr(head.size(), r.err.size() - head.size() - tail.size());
    // Splits at ", ". For "a, b": p = 0 and q = 1 give "a", then p = 3; nothing more is found, so
    // q becomes the size 4 and gives "b", and p = 6 ends the loop.
    for (std::size_t p = 0; p <= list.size();) {
      std::size_t q = std::min(list.find(", ", p), list.size());
      named.insert(list.substr(p, q - p));
      p = q + 2;
    }
    // A set, so a folder named twice would count once and fail this check. Which three are named
    // is left open, but each must be one of the locked ones.
    EXPECT_EQ(named.size(), 3u) << list;
    for (const auto& n : named) {
      EXPECT_NE(std::find(shown.begin(), shown.end(), n), shown.end()) << n;
    }
  }
}

// Without the search bit on a folder its names can be read but its entries cannot be examined, so
// files and the subfolder inner are both out of reach. One message names the locked folder; inner
// gets none of its own.
TEST(Velm, AFolderThatMayBeReadButNotSearchedIsNamedAtTheEnd) {
  // Mode 644: its names can be read, nothing inside reached. A subfolder,
  // and the search folder itself; with workers and without.
  for (const char* locked : {"s/peek", "s"}) {
    for (const char* threads : {"1", "4"}) {
      SCOPED_TRACE(std::string(locked) + ", --threads " + threads);
      TempTree t;
      t.File("s/a.jpg", "same");
      t.File("s/b.jpg", "same");
      t.File("s/peek/c.jpg", "same");
      t.File("s/peek/inner/d.jpg", "same");
      ChildStep asUser = AsPlainUser(t);
      ::chmod(t.Path(locked).c_str(), 0644);
      auto r = Velm(t, {"--quiet", "--threads", threads, "s"}, asUser);
      ::chmod(t.Path(locked).c_str(), 0755);
      EXPECT_EQ(r.status, 0) << r.err;
      const bool root = std::string(locked) == "s";
      // With the search folder itself locked nothing is found, yet the status stays 0 as for a
      // subfolder.
      EXPECT_EQ(r.out, root ? "" : t.Path("s/a.jpg") + "\n" + t.Path("s/b.jpg") + "\n");
      EXPECT_EQ(r.err, "velm: 1 folder could not be listed: " + t.Path(locked) + "/\n");
    }
  }
}

TEST(Velm, MaskFilesOfOtherKindsAreErrorsInMaskModeOnly) {
  struct Case {
    const char* what;
    // Makes the mask file under the given name, in whatever odd form the case is about.
    std::function<void(TempTree&, const std::string&)> make;
    std::string reason;  // empty: read, following the link
  };
  // 2 << 20 is 2 MiB, above the limit of 1024 KiB that the message names. The link to /dev/zero
  // must be refused for its kind, because reading from it would not come to an end.
  const Case cases[] = {
      {"link to a file",
       [](TempTree& t, const std::string& n) {
         t.File("masks/real.txt", "*.TXT\r\n");
         t.Link(t.Path("masks/real.txt"), n);
       },
       ""},
      {"folder", [](TempTree& t, const std::string& n) { t.Folder(n); }, "a folder"},
      {"FIFO", [](TempTree& t, const std::string& n) { t.Fifo(n); }, "not a regular file"},
      {"link to a device", [](TempTree& t, const std::string& n) { t.Link("/dev/zero", n); },
       "not a regular file"},
      {"dangling link", [](TempTree& t, const std::string& n) { t.Link(t.Path("gone"), n); },
       "No such file or directory"},
      {"too large", [](TempTree& t, const std::string& n) { t.File(n, std::string(2 << 20, 'x')); },
       "larger than 1024 KiB"},
      {"unreadable",
       [](TempTree& t, const std::string& n) {
         t.File(n, "txt\n");
         ::chmod(t.Path(n).c_str(), 0);
       },
       "Permission denied"},
  };
  for (const auto& c : cases) {
    for (bool named : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (named ? ", --mask-file" : ", Mask.txt"));
      TempTree t;
      t.File("s/a.txt", "same");
      t.File("s/b.txt", "same");
      t.File("s/c.jpg", "JPEG");
      t.File("s/d.jpg", "JPEG");
      const std::string name = named ? "odd" : "Mask.txt";
      // Before AsPlainUser, so what is made here changes owner too. Mode 0 on the unreadable file
      // then binds, as velm runs without root's rights.
      c.make(t, name);
      ChildStep asUser = AsPlainUser(t);
      std::vector<std::string> mask{"--mask", "--delete", "--quiet", "s"};
      // Inserted after --mask, giving: --mask --mask-file odd --delete --quiet s.
      if (named) mask.insert(mask.begin() + 1, {"--mask-file", name});
      auto r = Velm(t, mask, asUser);
      if (c.reason.empty()) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, t.Path("s/c.jpg") + "\n" + t.Path("s/d.jpg") + "\n") << "txt masked";
        EXPECT_FALSE(t.Exists("s/d.jpg"));
      } else {
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "velm: ﾌｧｲﾙ " + name + " は開けません (" + c.reason + ").\n");
        EXPECT_EQ(r.out, "");
        // An unusable mask file has to stop the run before a deletion: without the masks, files
        // meant to be left out would be candidates.
        EXPECT_TRUE(AllThere(t, {"s/a.txt", "s/b.txt", "s/c.jpg", "s/d.jpg"}));
      }
      // Normal mode uses no masks: the mask file is not even looked at.
      if (!named) {
        // Second run in the same tree. Where the first run could read the masks it has deleted
        // s/d.jpg, so s/c.jpg has no partner and the output is empty; otherwise the .jpg pair is
        // still listed.
        r = Velm(t, {"--quiet", "s"}, asUser);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out,
                  c.reason.empty() ? "" : t.Path("s/c.jpg") + "\n" + t.Path("s/d.jpg") + "\n");
        EXPECT_EQ(r.err, "");
      }
    }
  }
}

TEST(Velm, ErrorLinesSayWhy) {
  struct Case {
    const char* what;
    std::function<void(TempTree&)> make;
    std::vector<std::string> args;
    std::function<std::string(TempTree&)> err;
  };
  // Both texts are compared whole. A file that cannot be opened ends the run with no summary,
  // while a deletion that failed still gets one, with 0 deleted. s/d/b.jpg is the copy because
  // s/a.jpg comes first.
  const Case cases[] = {
      {"a file that cannot be opened",
       [](TempTree& t) { ::chmod(t.Path("s/d/b.jpg").c_str(), 0); },
       {"s"},
       [](TempTree& t) {
         return "velm: ﾌｧｲﾙ " + t.Path("s/d/b.jpg") + " は開けません (Permission denied).\n";
       }},
      {"a copy that cannot be deleted",
       [](TempTree& t) { ::chmod(t.Path("s/d").c_str(), 0555); },
       {"--delete", "s"},
       [](TempTree& t) {
         return "velm: " + t.Path("s/d/b.jpg") +
                " (Permission "
                "denied)\nファイルを削除できませんでした。\n全ての処理を中止します。\n"
                "velm: 1 set of equal files, 1 copy, 4 bytes in copies, 0 deleted (0 bytes)\n";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree t;
    t.File("s/a.jpg", "same");
    t.File("s/d/b.jpg", "same");
    // The tree changes hands before make takes the rights away; without the change of user, root
    // could open and delete the file regardless.
    ChildStep asUser = AsPlainUser(t);
    c.make(t);
    auto r = Velm(t, c.args, asUser);
    ::chmod(t.Path("s/d").c_str(), 0755);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err(t));
    EXPECT_TRUE(AllThere(t, {"s/a.jpg", "s/d/b.jpg"}));
  }
}

TEST(Velm, ControlCharactersAreEscapedOnATerminalOnly) {
  TempTree t;
  const std::string crafted = "s/e\x1b[2J\x1b[1;1Hok\x07.jpg";
  t.File(crafted, "same");
  t.File("s/a.jpg", "same");
  const std::string shown = t.Path("s/e\\033[2J\\033[1;1Hok\\a.jpg");
  // On a terminal (progress included): every name escaped; the only
  // escape sequence is the one that clears the progress line.
  auto r = OnTerminal(t, {"s"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(t.Path("s/a.jpg") + "\n" + shown + "\n"), std::string::npos) << r.out;
  // Goes through all the escape bytes in the output and accepts only those that begin "erase to
  // the end of the line", so an escape from a file name cannot slip by.
  for (std::size_t p = r.out.find('\x1b'); p != std::string::npos; p = r.out.find('\x1b', p + 1)) {
    EXPECT_EQ(r.out.substr(p, 3), "\x1b[K") << p;
  }
  EXPECT_EQ(r.out.find('\x07'), std::string::npos);
  // An error line on a terminal.
  r = OnTerminal(t, {"--mask", "--mask-file", "m\x1b]0;x\x07", "s"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "velm: ﾌｧｲﾙ m\\033]0;x\\a は開けません (No such file or directory).\n");
  // To a file: the bytes as they are.
  r = Velm(t, {"s"});
  // The same name without a terminal: programs reading the list need the real bytes to find the
  // file.
  EXPECT_EQ(r.out, t.Path("s/a.jpg") + "\n" + t.Path(crafted) + "\n");
}

TEST(Velm, OutOfMemoryIsAnErrorNotACrash) {
#if defined(__SANITIZE_ADDRESS__)
  // Two tests of the preprocessor lead here, as compilers announce AddressSanitizer either by a
  // macro or through __has_feature.
  GTEST_SKIP() << "AddressSanitizer cannot run under a small address space limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  GTEST_SKIP() << "AddressSanitizer cannot run under a small address space limit";
#endif
#endif
  // Eight reader threads with stacks of 8 MiB each cannot fit, whatever
  // else fails first; nor can the half million masks of a mask file of
  // 1 MiB, read before the check starts.
  struct Case {
    rlim_t mib;
    bool masks;
  };
  // Eight stacks of 8 MiB need 64 MiB, more than the largest limit of 24. The smaller limits make
  // memory run out at other, earlier points, and the last case does so while the masks are read.
  for (Case c : {Case{8, false}, Case{16, false}, Case{24, false}, Case{16, true}}) {
    SCOPED_TRACE(std::to_string(c.mib) + (c.masks ? " MiB, mask file" : " MiB"));
    TempTree t;
    std::vector<std::string> files;
    for (int i = 0; i < 60; ++i) {
      // Sizes run from 1000 to 18700 in steps of 300, so each i makes a pair that matches nothing
      // else, even when the letters start again after 26. That gives the check 60 sets to work on.
      std::string bytes(1000 + i * 300, static_cast<char>('a' + i % 26));
      // Cut down to the part after the root, because AllThere takes paths relative to it.
      files.push_back(t.File("s/a" + std::to_string(i) + ".jpg", bytes).substr(t.root().size()));
      files.push_back(t.File("s/d/b" + std::to_string(i) + ".jpg", bytes).substr(t.root().size()));
    }
    std::vector<std::string> args{"--delete", "--threads", "8", "s"};
    if (c.masks) {
      std::string lines;
      // 500000 lines of 2 bytes are 1000000 bytes, just below the 1048576 at which a mask file is
      // refused as too large; the failure must come from memory, not from that limit.
      for (int i = 0; i < 500000; ++i) lines += "a\n";
      t.File("many.msk", lines);
      args.insert(args.begin(), {"--mask", "--mask-file", "many.msk"});
    }
    // Limits set in the child outlive the exec and leave the test process alone. The stack limit
    // matters because it is also the default stack size of new threads under glibc; the limit on
    // address space makes allocations fail.
    auto r = Velm(t, args, [mib = c.mib] {
      struct rlimit stack {
        8 << 20, 8 << 20
      };
      struct rlimit space {
        mib << 20, mib << 20
      };
      if (::setrlimit(RLIMIT_STACK, &stack) != 0 || ::setrlimit(RLIMIT_AS, &space) != 0) {
        ::_exit(96);
      }
    });
    // An uncaught exception would abort the program and show as 128 + 6 = 134; a status of 1 means
    // that velm handled the lack of memory itself.
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string message = "velm: ﾒﾓﾘｽﾄﾘｰﾑの拡大中にﾒﾓﾘが足りなくなりました";
    EXPECT_EQ(r.err.substr(0, message.size()), message) << r.err;
    EXPECT_TRUE(AllThere(t, files));
  }
}

TEST(VelmEscape, ShowsWhatWouldSteerATerminal) {
  // Bytes without a short form become a backslash and three octal digits, 0x1b for example \033. A
  // backslash is doubled, so an escape differs from a name that really holds those characters.
  // Invalid UTF-8 is escaped byte by byte, and a plain letter after a cut-off character stays.
  // Some literals are split because a hex escape would swallow a following 2 or a, and the one
  // with a NUL needs its length given.
  const std::pair<std::string, std::string> cases[] = {
      {"plain/path.jpg", "plain/path.jpg"},
      {"\x1b[2J", "\\033[2J"},
      {"\a\b\t\n\v\f\r", "\\a\\b\\t\\n\\v\\f\\r"},
      {std::string("a\0b", 3), "a\\000b"},
      {"\x01\x1f\x7f", "\\001\\037\\177"},
      {"a\\n", "a\\\\n"},                                        // a backslash, then n
      {"日本ﾌｧｲﾙ\u00e9\U0001F600", "日本ﾌｧｲﾙ\u00e9\U0001F600"},  // characters stay
      {"\xc2\x9b"
       "2J",
       "\\302\\2332J"},                     // C1 control (CSI)
      {"\xc2\x85", "\\302\\205"},           // C1 next line
      {"\xff", "\\377"},                    // no UTF-8 at all
      {"\xc0\xaf", "\\300\\257"},           // overlong "/"
      {"\xed\xa0\x80", "\\355\\240\\200"},  // surrogate
      {"\xe6\x97", "\\346\\227"},           // cut short
      {"\xe6\x97"
       "a",
       "\\346\\227a"},
      {"\xf4\x90\x80\x80", "\\364\\220\\200\\200"},  // above U+10FFFF
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(cli::Escaped(in), out) << out;
}

// Parses directly, without starting velm; "/w" plays the current folder.
TEST(VelmOptions, TakesThemAsGnuToolsDo) {
  std::string error;
  // -q0 is two short options in one word, values follow after "=" or as the next word, and options
  // may come after a folder. Everything behind "--" is a folder, so -t and --all are names there.
  auto o = cli::ParseOptions({"-q0", "--format=groups", "--threads=2", "--exclude", "a/**",
                              "--prefer=p", "s", "--exclude=*.tmp", "--prefer", "/q", "--keep",
                              "oldest", "--min-size=1K", "--max-size", "2M", "--", "-t", "--all"},
                             "/w", error);
  ASSERT_TRUE(o) << error;
  EXPECT_TRUE(o->quiet && o->nulEnded && !o->all);
  EXPECT_EQ(o->format, cli::Format::kGroups);
  EXPECT_EQ(o->threads, 2u);
  // Options that may be repeated collect their values in the order given. Exclude patterns stay as
  // written, while prefer folders are made absolute and end in a slash.
  EXPECT_EQ(o->exclude, (std::vector<std::string>{"a/**", "*.tmp"}));
  EXPECT_EQ(o->prefer, (std::vector<std::string>{"/w/p/", "/q/"}));
  EXPECT_EQ(o->keep, cli::Keep::kOldest);
  EXPECT_EQ(o->minSize, 1024u);
  EXPECT_EQ(o->maxSize, 2u << 20);
  EXPECT_EQ(o->searchDirs, (std::vector<std::string>{"/w/s/", "/w/-t/", "/w/--all/"}));
  // A single option given twice: the last counts.
  o = cli::ParseOptions({"--format", "json", "--format", "lines", "s"}, "/w", error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->format, cli::Format::kLines);

  // An option without a value and one with an empty value get the same message. In "-qx" just the
  // unknown letter is named. 2K is 2048, one more than 2047, the narrowest case of a minimum above
  // the maximum.
  const std::pair<std::vector<std::string>, std::string> errors[] = {
      {{"--bogus", "s"}, "unknown option --bogus"},
      {{"-qx", "s"}, "unknown option -x"},
      {{"s", "--result"}, "option --result needs a value"},
      {{"--result=", "s"}, "option --result needs a value"},
      {{"--exclude=", "s"}, "option --exclude needs a value"},
      {{"--keep", "last", "s"}, "--keep takes first, oldest or newest"},
      {{"--min-size", "1T", "s"},
       "--min-size takes a number of bytes, with K, M or G (of 1024) after it"},
      {{"--max-size=-1", "s"},
       "--max-size takes a number of bytes, with K, M or G (of 1024) after it"},
      {{"--min-size=2K", "--max-size=2047", "s"}, "--min-size is larger than --max-size"},
      {{"--all", "--mask", "s"}, "--all does not go with --mask or --mask-file"},
      {{"--all", "--mask-file=m", "s"}, "--all does not go with --mask or --mask-file"},
      {{"-q"}, "no search folder given"},
  };
  for (const auto& [args, message] : errors) {
    // A failed parse returns an empty result and leaves its reason in error, without the "velm: "
    // that the program puts in front.
    EXPECT_FALSE(cli::ParseOptions(args, "/w", error)) << args.front();
    EXPECT_EQ(error, message);
  }
}

TEST(VelmOptions, SizesCountInUnitsOf1024) {
  // The upper end is 2^64 - 1. One more is refused, and so is 17179869184G, which is 2^34 times
  // 2^30 and thus exactly 2^64: the multiplication by the unit must be checked too, not just the
  // digits. Signs, fractions, a unit alone and letters after the unit give no value.
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"0", 0},
      {"10", 10},
      {"1K", 1024},
      {"1k", 1024},
      {"3M", 3u << 20},
      {"2G", 2ull << 30},
      {"", std::nullopt},
      {"K", std::nullopt},
      {"1KB", std::nullopt},
      {"1.5M", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"18446744073709551615", ~0ull},
      {"18446744073709551616", std::nullopt},
      {"17179869184G", std::nullopt},
  };
  for (const auto& [text, size] : cases) EXPECT_EQ(cli::ParseSize(text), size) << text;
}

TEST(VelmOptions, FoldersAreMadeAbsoluteAndNormalised) {
  // Works on the text of the path: "./x/../y//z/" under "/w/d" drops ".", lets ".." cancel x,
  // skips the empty part between the slashes and gives "/w/d/y/z/". ".." at the root stays at the
  // root. The results end in one slash, so file names can be joined on directly.
  const std::pair<const char*, const char*> cases[] = {
      {"x", "/w/d/x/"}, {"./x/../y//z/", "/w/d/y/z/"}, {"/", "/"}, {"..", "/w/"},
      {"/../..", "/"},  {"/a/./b/.", "/a/b/"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(cli::AbsoluteFolder(in, "/w/d"), out) << in;
}

}  // namespace
}  // namespace velm::testing
