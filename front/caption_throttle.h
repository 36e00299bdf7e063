// What of the captions a check sets reaches the screen. A check sets a
// caption at every visited entry, hundreds of thousands a second on a large
// tree; a window system (and the window manager that draws the title) or a
// terminal cannot take that. Both front ends pass every caption through this
// one rule and show only what it lets through:
//
// - At most one caption per kInterval (about 20 a second) is shown.
// - A caption that comes sooner waits as the pending one; a newer caption
//   replaces it. The front end shows the pending caption when it is due
//   (TakeDue, from a timer), so the latest caption is always shown in the end.
// - The idle caption "Vellomat" and the captions of the steps that show no
//   count ("ファイルの検索中・・・", "削除処理中・・・") are shown at once: each
//   is set once per step and stays while the step runs. Showing one drops
//   the pending caption, which is older.
// - A caption equal to the one shown is not shown again.
//
// The host keeps every caption itself (its window's caption); only what is
// shown is throttled. No clock is read here: the caller passes the time.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace velm {

class CaptionThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kInterval{50};

  // A caption set at now. True when it is to be shown now; otherwise it is
  // pending (or, when equal to the one shown, dropped).
  bool Set(std::string_view text, Clock::time_point now);

  // When the pending caption is due; nothing when none is pending.
  std::optional<Clock::time_point> Due() const;

  // The pending caption when it is due at now, counted as shown from now on;
  // nothing when none is pending or it is not yet due.
  std::optional<std::string> TakeDue(Clock::time_point now);

  // The caption last let through.
  const std::string& Shown() const { return shown_; }

  // True for the captions that are shown at once.
  static bool ShownAtOnce(std::string_view text);

 private:
  void Show(std::string_view text, Clock::time_point now);

  std::string shown_;
  bool anyShown_ = false;
  std::optional<std::string> pending_;
  Clock::time_point lastShown_{};
};

}  // namespace velm
