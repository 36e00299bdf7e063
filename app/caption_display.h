// The main window's title as both windows show a check's progress: every
// caption passes through CaptionThrottle (at most about 20 titles a second,
// the latest always shown in the end); a caption that has to wait is shown
// from the window's one-shot timer when it is due.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "front/caption_throttle.h"

namespace velm::app {

class CaptionDisplay {
 public:
  // Gives a title to the window system.
  using Show = std::function<void(const std::string& title)>;
  // Starts the window's one-shot timer to fire after the wait (which then
  // calls OnTimer), or stops it when there is none.
  using Arm = std::function<void(std::optional<std::chrono::milliseconds> wait)>;

  // shown is the title the window was made with.
  CaptionDisplay(const std::string& shown, Show show, Arm arm);

  // A caption set now: shown at once, or when it is due, or not at all when
  // a newer one comes first.
  void Set(const std::string& caption);

  // The timer fired: the waiting caption is shown when it is due.
  void OnTimer();

 private:
  void Schedule();

  CaptionThrottle throttle_;
  Show show_;
  Arm arm_;
  bool armed_ = false;
};

}  // namespace velm::app
