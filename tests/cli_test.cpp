// velm end to end: the real program on real trees.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/options.h"
#include "tests/temp_tree.h"

namespace velm::testing {
namespace {

struct Outcome {
  int status = -1;
  std::string out, err;
};

// Starts velm in cwd; returns its pid with stdout and stderr going to files.
pid_t Start(const std::vector<std::string>& args, const std::string& cwd, const std::string& out,
            const std::string& err) {
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(99);
    int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(o, 1);
    ::dup2(e, 2);
    std::vector<char*> argv{const_cast<char*>(VELM_BINARY)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(VELM_BINARY, argv.data());
    ::_exit(98);
  }
  return pid;
}

Outcome Finish(pid_t pid, TempTree& t) {
  Outcome r;
  int ws = 0;
  ::waitpid(pid, &ws, 0);
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  r.out = t.Read(t.Path(".out"));
  r.err = t.Read(t.Path(".err"));
  return r;
}

Outcome Velm(TempTree& t, std::vector<std::string> args) {
  return Finish(Start(args, t.root(), t.Path(".out"), t.Path(".err")), t);
}

TEST(Velm, ListsDuplicatesOnStandardOutput) {
  TempTree t;
  t.File("s/a.jpg", "same");
  t.File("s/b/c.JPG", "same");
  t.File("s/d.png", "diff");
  auto r = Velm(t, {"s"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, t.Path("s/a.jpg") + "\n" + t.Path("s/b/c.JPG") + "\n");
  EXPECT_EQ(r.err, "チェックを完了しました。\n");
}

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
  EXPECT_EQ(r.err, "チェックを完了しました。\n2個のファイルを削除しました。\n");
  EXPECT_FALSE(t.Exists("s/a.jpg") || t.Exists("s/b.jpg"));
  EXPECT_TRUE(t.Exists("ref/r.jpg"));
}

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
  r = Velm(t, {"--mask", "--mask-file", "missing.msk", "s"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "velm: ﾌｧｲﾙ missing.msk は開けません.\n");
}

TEST(Velm, ErrorsAndUsage) {
  TempTree t;
  t.File("s/a.jpg", "same");
  t.File("s/b.jpg", "same");
  t.File("plain", "x");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string errStart;
  };
  const Case cases[] = {
      {{}, 2, "velm: no search folder given\nusage:"},
      {{"nowhere"}, 2, "velm: not a folder: " + t.Path("nowhere/")},
      {{"plain"}, 2, "velm: not a folder"},
      {{"--reference", "nowhere", "s"}, 2, "velm: not a folder"},
      {{"--bogus", "s"}, 2, "velm: unknown option --bogus"},
      {{"--threads", "0", "s"}, 2, "velm: --threads"},
      {{"--result", "no/such/dir/r.ssl", "s"},
       1,
       "velm: ﾌｧｲﾙ no/such/dir/r.ssl を作成できません.\n"},
  };
  for (const auto& c : cases) {
    auto r = Velm(t, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.substr(0, c.errStart.size()), c.errStart);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(Velm(t, {"--version"}).status, 0);
  EXPECT_EQ(Velm(t, {"--help"}).out.substr(0, 6), "usage:");
}

TEST(Velm, SignalsAreTheStopButtonAlsoWhileAWriteWaits) {
  for (int sig : {SIGINT, SIGTERM}) {
    TempTree t;
    // More result than a pipe holds, into a pipe that is never read on:
    // velm waits in its write until the signal ends the wait.
    std::string name(150, 'n');
    for (int i = 0; i < 600; ++i) t.File("s/" + name + std::to_string(i) + ".jpg", "same");
    std::string fifo = t.Fifo("result");
    int r = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(r, 0);
    pid_t pid = Start({"--result", fifo, "s"}, t.root(), t.Path(".out"), t.Path(".err"));
    // Once velm writes, it soon waits for room (no writer yet reads as 0).
    char first;
    for (int tries = 0; ::read(r, &first, 1) != 1 && tries < 10000; ++tries) ::usleep(1000);
    ::usleep(50000);
    ::kill(pid, sig);
    auto out = Finish(pid, t);
    ::close(r);
    EXPECT_EQ(out.status, sig == SIGINT ? 130 : 143) << out.err;
    EXPECT_TRUE(t.Exists("s/" + name + "1.jpg"));
  }
}

TEST(VelmOptions, FoldersAreMadeAbsoluteAndNormalised) {
  const std::pair<const char*, const char*> cases[] = {
      {"x", "/w/d/x/"}, {"./x/../y//z/", "/w/d/y/z/"}, {"/", "/"}, {"..", "/w/"},
      {"/../..", "/"},  {"/a/./b/.", "/a/b/"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(cli::AbsoluteFolder(in, "/w/d"), out) << in;
}

}  // namespace
}  // namespace velm::testing
