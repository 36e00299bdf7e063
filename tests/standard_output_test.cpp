// The plain list on standard output (cli/standard_output.h): each path and
// its end, escaped for a terminal, written once whether prepared first or
// not, and the progress line cleared first.
#include "cli/standard_output.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace velm::testing {
namespace {

using namespace std::string_literals;

struct Written {
  std::string out;
  int cleared = 0;
};

Written WriteList(bool nulEnded, bool escaped, const std::vector<std::string_view>& paths,
                  bool prepared) {
  Written w;
  cli::StandardOutput output(nulEnded, escaped, [&w] { ++w.cleared; });
  ::testing::internal::CaptureStdout();
  // Gets the same arguments as Write below, so text made ready here must come out once and not
  // again.
  if (prepared) output.Prepare("", paths);
  output.Write("", paths);
  // Ends the capture as well as returning the text. gtest allows one capture of standard output at
  // a time, so each call has to close its own.
  w.out = ::testing::internal::GetCapturedStdout();
  return w;
}

TEST(StandardOutput, EachPathAndItsEndOnce) {
  const std::vector<std::string_view> paths{"/s/a.jpg", "/s/a\nb.jpg", "/s/c.jpg"};
  const struct Case {
    const char* name;
    bool nulEnded;
    bool escaped;
    // The NUL case needs the s suffix: a plain literal would be cut at its first NUL byte when
    // turned into a string.
    std::string out;
  } cases[] = {
      {"line ends", false, false, "/s/a.jpg\n/s/a\nb.jpg\n/s/c.jpg\n"},
      {"NUL ends", true, false, "/s/a.jpg\0/s/a\nb.jpg\0/s/c.jpg\0"s},
      {"escaped on a terminal", false, true, "/s/a.jpg\n/s/a\\nb.jpg\n/s/c.jpg\n"},
  };
  for (const Case& c : cases) {
    for (bool prepared : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (prepared ? ", prepared first" : ""));
      const Written w = WriteList(c.nulEnded, c.escaped, paths, prepared);
      EXPECT_EQ(w.out, c.out);
      EXPECT_EQ(w.cleared, 1);
    }
  }
}

TEST(StandardOutput, AListLongerThanOnePieceIsWrittenWholeInItsOrder) {
  std::vector<std::string> names;
  std::vector<std::string_view> paths;
  std::string expected;
  for (int i = 0; i < 20000; ++i) names.push_back("/s/" + std::to_string(100000 + i) + ".jpg");
  // The views are taken after names is complete, since a growing vector moves its strings and
  // would leave earlier views dangling.
  for (const std::string& n : names) {
    paths.push_back(n);
    expected += n + "\n";
  }
  // Each path takes 14 bytes with its line end, so 20000 make 280000, above the 196608 required
  // here.
  ASSERT_GT(expected.size(), std::size_t{3} << 16);
  const Written w = WriteList(false, false, paths, false);
  EXPECT_EQ(w.out.size(), expected.size());
  // A plain comparison keeps the two long texts out of the failure message; the size check above
  // gives a first hint instead.
  EXPECT_TRUE(w.out == expected);
  EXPECT_EQ(w.cleared, 1);
}

TEST(StandardOutput, AnEmptyListWritesNothing) {
  const Written w = WriteList(false, false, {}, false);
  EXPECT_EQ(w.out, "");
}

}  // namespace
}  // namespace velm::testing
