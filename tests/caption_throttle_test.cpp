// The rule that decides which captions the front ends show, on a clock of
// its own: every step is a caption set at a time, or a timer that fires.
#include "front/caption_throttle.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "engine/messages.h"

namespace velm {
namespace {

using Clock = CaptionThrottle::Clock;
using std::chrono::milliseconds;

const std::string kIdle(text::kProductName);
const std::string kSearching(text::kSearching);
const std::string kDeleting(text::kDeleting);

struct Step {
  int atMs;
  std::string caption;  // empty: the timer fires (the host flushes what is due)
};

struct Case {
  const char* name;
  std::vector<Step> steps;
  std::vector<std::string> shown;  // "MS text": what the window system gets, when
};

// Plays the steps as a host does: a caption is shown when Set says so, the
// pending one when the timer finds it due.
std::vector<std::string> Play(const std::vector<Step>& steps) {
  CaptionThrottle throttle;
  const Clock::time_point start{};
  std::vector<std::string> shown;
  for (const Step& s : steps) {
    Clock::time_point now = start + milliseconds(s.atMs);
    if (s.caption.empty()) {
      if (auto text = throttle.TakeDue(now)) shown.push_back(std::to_string(s.atMs) + " " + *text);
    } else if (throttle.Set(s.caption, now)) {
      shown.push_back(std::to_string(s.atMs) + " " + s.caption);
    }
  }
  return shown;
}

void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class CaptionThrottleTest : public testing::TestWithParam<Case> {};

TEST_P(CaptionThrottleTest, ShowsWhatTheRuleLetsThrough) {
  EXPECT_EQ(Play(GetParam().steps), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CaptionThrottleTest,
    testing::Values(
        Case{"FirstAtOnce", {{0, "1/9"}}, {"0 1/9"}},
        Case{"BurstGivesItsLastWhenDue",
             {{0, "1/9"}, {10, "2/9"}, {20, "3/9"}, {49, ""}, {50, ""}, {80, ""}},
             {"0 1/9", "50 3/9"}},
        Case{"AfterTheIntervalAtOnce", {{0, "1/9"}, {60, "2/9"}, {70, ""}}, {"0 1/9", "60 2/9"}},
        Case{"IntervalCountsFromTheLastShown",
             {{0, "1/9"}, {30, "2/9"}, {50, ""}, {60, "3/9"}, {99, ""}, {100, ""}},
             {"0 1/9", "50 2/9", "100 3/9"}},
        Case{"IdleAtOnceDropsTheOlderPending",
             {{0, "1/9"}, {10, "2/9"}, {20, kIdle}, {70, ""}},
             {"0 1/9", "20 " + kIdle}},
        Case{"StepsWithoutCountAtOnce",
             {{0, kIdle}, {1, kSearching}, {2, "3/9"}, {3, kDeleting}, {60, ""}},
             {"0 " + kIdle, "1 " + kSearching, "3 " + kDeleting}},
        Case{"TheShownOneAgainIsNotShownAndDropsThePending",
             {{0, "1/9"}, {10, "2/9"}, {20, "1/9"}, {60, ""}, {70, "1/9"}},
             {"0 1/9"}},
        Case{"IdleAgainIsNotShownAgain", {{0, kIdle}, {100, kIdle}}, {"0 " + kIdle}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(CaptionThrottle, DueOnlyWhileACaptionWaits) {
  CaptionThrottle throttle;
  const Clock::time_point start{};
  EXPECT_FALSE(throttle.Due());
  throttle.Set("1/9", start);
  EXPECT_FALSE(throttle.Due());
  throttle.Set("2/9", start + milliseconds(20));
  ASSERT_TRUE(throttle.Due());
  EXPECT_EQ(*throttle.Due(), start + CaptionThrottle::kInterval);
  EXPECT_FALSE(throttle.TakeDue(start + milliseconds(49)));
  EXPECT_EQ(throttle.TakeDue(start + milliseconds(50)), "2/9");
  EXPECT_FALSE(throttle.Due());
  EXPECT_EQ(throttle.Shown(), "2/9");
}

// A caption every tenth of a millisecond for a second, the timer firing
// whenever something is due: about 20 shown, the last caption last.
TEST(CaptionThrottle, AFloodShowsTwentyASecondAndEndsWithTheLatest) {
  CaptionThrottle throttle;
  const Clock::time_point start{};
  std::vector<std::string> shown;
  std::string last;
  for (int i = 0; i < 10000; ++i) {
    Clock::time_point now = start + std::chrono::microseconds(100 * i);
    if (auto due = throttle.Due(); due && *due <= now) {
      if (auto text = throttle.TakeDue(*due)) shown.push_back(*text);
    }
    last = std::to_string(i) + "/10000" + std::string(text::kChecking);
    if (throttle.Set(last, now)) shown.push_back(last);
  }
  ASSERT_TRUE(throttle.Due());
  if (auto text = throttle.TakeDue(*throttle.Due())) shown.push_back(*text);
  EXPECT_LE(shown.size(), 22u);
  EXPECT_GE(shown.size(), 19u);
  EXPECT_EQ(shown.back(), last);
}

}  // namespace
}  // namespace velm
