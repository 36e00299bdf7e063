/*
 * Passes captions through a throttle and keeps the window's one-shot timer in step with it. Set
 * and OnTimer both end in Schedule, which starts the timer when a caption waits and stops it when
 * none does.
 */
#include "app/caption_display.h"

#include <algorithm>
#include <utility>

namespace velm::app {

CaptionDisplay::CaptionDisplay(const std::string& shown, Show show, Arm arm)
    : show_(std::move(show)), arm_(std::move(arm)) {
  throttle_.Set(shown, CaptionThrottle::Clock::now());
}

void CaptionDisplay::Set(const std::string& caption) {
  if (throttle_.Set(caption, CaptionThrottle::Clock::now())) show_(caption);
  Schedule();
}

void CaptionDisplay::OnTimer() {
  // The one-shot timer has run out; without this, Schedule would not start it again.
  armed_ = false;
  if (auto caption = throttle_.TakeDue(CaptionThrottle::Clock::now())) show_(*caption);
  Schedule();
}

void CaptionDisplay::Schedule() {
  auto due = throttle_.Due();
  if (!due) {
    if (armed_) arm_(std::nullopt);
    armed_ = false;
  } else if (!armed_) {
    // Rounded up so the wait does not end early: 12.3 ms gives 13.
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - CaptionThrottle::Clock::now());
    arm_(std::max(wait, std::chrono::milliseconds(0)));
    armed_ = true;
  }
}

}  // namespace velm::app
