// The plain list on standard output: a path and a line end (or a NUL)
// each; on a terminal the paths escaped (escape.h).
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "engine/check_engine.h"

namespace velm::cli {

// Raises the error of a write to standard output that failed, with the
// system's reason (OutputFailure) where there is one.
[[noreturn]] void RaiseStreamError();

// A stream cannot be checked without writing to it, so with the deletion
// on the list is written before the first copy is deleted (Prepare): a
// closed or full output ends the check there. Before the list, beforeOutput
// runs (the progress line cleared). A failed write raises VelmError.
class StandardOutput final : public ResultSink {
 public:
  StandardOutput(bool nulEnded, bool escaped, std::function<void()> beforeOutput);
  void Prepare(const std::string&, std::span<const std::string_view> paths) override;
  void Write(const std::string&, std::span<const std::string_view> paths) override;
  void Discard() override {}

 private:
  void Send(std::span<const std::string_view> paths) const;

  bool nulEnded_;
  bool escaped_;
  std::function<void()> beforeOutput_;
  bool sent_ = false;
};

}  // namespace velm::cli
