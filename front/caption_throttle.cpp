/*
 * Set shows a caption or parks it in pending_ for TakeDue to release; both paths end in Show,
 * which restarts the interval.
 */
#include "front/caption_throttle.h"

#include "engine/messages.h"

namespace velm {

bool CaptionThrottle::ShownAtOnce(std::string_view text) {
  return text == text::kProductName || text == text::kSearching || text == text::kDeleting;
}

bool CaptionThrottle::Set(std::string_view text, Clock::time_point now) {
  // Without the reset, an older pending caption would later replace this one.
  if (anyShown_ && text == shown_) {
    pending_.reset();
    return false;
  }
  if (!anyShown_ || ShownAtOnce(text) || now - lastShown_ >= kInterval) {
    Show(text, now);
    return true;
  }
  // After one shown at 0 ms, a caption set at 30 ms waits until 50 ms.
  pending_ = std::string(text);
  return false;
}

std::optional<CaptionThrottle::Clock::time_point> CaptionThrottle::Due() const {
  if (!pending_) return std::nullopt;
  return lastShown_ + kInterval;
}

std::optional<std::string> CaptionThrottle::TakeDue(Clock::time_point now) {
  if (!pending_ || now < lastShown_ + kInterval) return std::nullopt;
  // Moved out first, since Show resets pending_ while its argument still views the text.
  std::string text = std::move(*pending_);
  Show(text, now);
  return text;
}

void CaptionThrottle::Show(std::string_view text, Clock::time_point now) {
  shown_.assign(text);
  anyShown_ = true;
  pending_.reset();
  lastShown_ = now;
}

}  // namespace velm
