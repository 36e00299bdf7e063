// velm's host of the check (cli/console_host.h): the command line in place
// of the dialog and the delete option, the stop request, and the boxes as
// lines on standard error.
#include "cli/console_host.h"

#include <gtest/gtest.h>

#include <string>

#include "cli/options.h"
#include "engine/check_engine.h"
#include "engine/messages.h"
#include "tests/fakes.h"

namespace velm::testing {
namespace {

// The name goes in bare and comes back through the same string with the search directory in front:
// "/photos/" and "Vellom.ssl" give "/photos/Vellom.ssl". Running both values of deleteCopies shows
// that the answer follows the option and is not fixed.
TEST(ConsoleHost, TheCommandLineAnswersTheDialogAndTheDeleteOption) {
  for (bool deleteCopies : {false, true}) {
    cli::Options options;
    options.searchDirs = {"/photos/"};
    options.deleteCopies = deleteCopies;
    cli::ConsoleHost host(options, false);
    std::string fileName = "Vellom.ssl";
    EXPECT_TRUE(host.ExecuteOpenDialog("検索対象にするフォルダを教えて下さい。", fileName));
    EXPECT_EQ(fileName, "/photos/Vellom.ssl");
    EXPECT_EQ(host.DeleteOptionChecked(), deleteCopies);
  }
}

TEST(ConsoleHost, NoStopRequestedLeavesTheCheckRunning) {
  cli::Options options;
  cli::ConsoleHost host(options, false);
  FakePlatform files;
  CheckEngine engine(files, host);
  // The engine is built with the host, so the host can learn of the engine only afterwards,
  // through Attach. ProcessMessages comes after that, so it runs with an engine whose
  // StopRequested it could set.
  host.Attach(engine);
  host.ProcessMessages();
  EXPECT_FALSE(engine.StopRequested);
}

// What a box writes to standard error, and whether the host then counts
// the check completed.
TEST(ConsoleHost, TheCompletionBoxAndAFailedDeletionAreLinesOnStandardError) {
  const std::string completion(velm::text::kCompletionTitle);
  const struct Case {
    const char* name;
    bool quiet;
    // Handed to the constructor, so both settings can be tested wherever the test runs. When true,
    // a line break in the path is expected as a backslash and an n, and the escape byte as \033.
    bool errorIsTerminal;
    std::string text;
    // The completion title marks the end of the check; in the other rows the title is the path of
    // the file that was not deleted.
    std::string title;
    // When empty, the parentheses are left out too.
    std::string reason;  // the engine's DeleteFailureReason
    std::string written;
    bool completed;
  } cases[] = {
      {"completion, a line end added", false, false, "done", completion, "", "done\n", true},
      {"completion whose text ends its line", false, false, "done\n2 deleted\n", completion, "",
       "done\n2 deleted\n", true},
      {"completion with --quiet", true, false, "done", completion, "", "", true},
      {"a failed deletion, with why", false, false, "not deleted", "/s/b.jpg", "it changed",
       "velm: /s/b.jpg (it changed)\nnot deleted\n", false},
      {"a failed deletion, without why", false, false, "not deleted", "/s/b.jpg", "",
       "velm: /s/b.jpg\nnot deleted\n", false},
      {"a failed deletion with --quiet", true, false, "not deleted", "/s/b.jpg", "",
       "velm: /s/b.jpg\nnot deleted\n", false},
      {"on a terminal the path and why escaped", true, true, "not deleted", "/s/a\nb.jpg",
       "\x1b[2J", "velm: /s/a\\nb.jpg (\\033[2J)\nnot deleted\n", false},
      {"elsewhere as they are", true, false, "not deleted", "/s/a\nb.jpg", "\x1b[2J",
       "velm: /s/a\nb.jpg (\x1b[2J)\nnot deleted\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cli::Options options;
    options.quiet = c.quiet;
    // A new host for each row, because completed() must not carry over: the third row ends with
    // true and the fourth expects false.
    cli::ConsoleHost host(options, c.errorIsTerminal);
    FakePlatform files;
    CheckEngine engine(files, host);
    host.Attach(engine);
    // Set before the box is shown, since MessageBox receives only text and title and the reason
    // has to come from the attached engine.
    engine.DeleteFailureReason = c.reason;
    ::testing::internal::CaptureStderr();
    host.MessageBox(c.text, c.title);
    // Ends the capture as well as returning its text, so the next pass can start another.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.written);
    EXPECT_EQ(host.completed(), c.completed);
    EXPECT_FALSE(host.terminated());
  }
}

// Terminate returns and leaves a flag to be read later; it does not count as completion.
TEST(ConsoleHost, TerminateIsKeptForTheEndOfTheCheck) {
  cli::Options options;
  cli::ConsoleHost host(options, false);
  host.Terminate();
  EXPECT_TRUE(host.terminated());
  EXPECT_FALSE(host.completed());
}

TEST(ConsoleHost, NoProgressLineOffATerminalOrWithQuiet) {
  // Progress is shown on a terminal only, and not with --quiet: nothing
  // else reaches standard error, and there is no line to clear.
  const struct {
    bool quiet;
    bool errorIsTerminal;
  } cases[] = {{false, false}, {true, false}, {true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "quiet " << c.quiet << ", terminal " << c.errorIsTerminal);
    cli::Options options;
    options.quiet = c.quiet;
    // No engine is attached here, so SetCaption and ClearLine have to work without one.
    cli::ConsoleHost host(options, c.errorIsTerminal);
    ::testing::internal::CaptureStderr();
    host.SetCaption("ファイルの検索中・・・");
    host.SetCaption("Vellomat");
    host.ClearLine();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  }
}

}  // namespace
}  // namespace velm::testing
