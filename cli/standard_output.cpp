#include "cli/standard_output.h"

#include <utility>

#include "cli/console.h"
#include "cli/escape.h"
#include "engine/error.h"
#include "engine/messages.h"

namespace velm::cli {

void RaiseStreamError() {
  const std::string why = OutputFailure();
  throw VelmError(std::string(text::kStreamWriteError),
                  why.empty() ? std::string() : "standard output: " + why);
}

StandardOutput::StandardOutput(bool nulEnded, bool escaped, std::function<void()> beforeOutput)
    : nulEnded_(nulEnded), escaped_(escaped), beforeOutput_(std::move(beforeOutput)) {}

void StandardOutput::Prepare(const std::string&, std::span<const std::string_view> paths) {
  Send(paths);
  sent_ = true;
}

void StandardOutput::Write(const std::string&, std::span<const std::string_view> paths) {
  if (!sent_) Send(paths);
  sent_ = false;
}

// Written a piece at a time, in one buffer: a long list is never held
// twice, and the buffer's memory is met fresh only once.
void StandardOutput::Send(std::span<const std::string_view> paths) const {
  constexpr std::size_t kPiece = 64u << 10;
  beforeOutput_();
  std::string out;
  auto flush = [&] {
    if (!WriteOutput(out)) RaiseStreamError();
    out.clear();
  };
  for (const auto& p : paths) {
    out += escaped_ ? Escaped(p) : p;
    out += nulEnded_ ? '\0' : '\n';
    if (out.size() >= kPiece) flush();
  }
  if (!out.empty()) flush();
}

}  // namespace velm::cli
