// velm's host of the check run (engine/host.h): the search folder comes
// from the command line instead of the dialog, progress goes to standard
// error, and a stop request (console.h) is the stop button.
#pragma once

#include <string>
#include <string_view>

#include "cli/options.h"
#include "front/caption_throttle.h"
#include "engine/check_engine.h"
#include "engine/host.h"

namespace velm::cli {

class ConsoleHost final : public Host {
 public:
  // errorIsTerminal: standard error is a terminal, where progress is shown
  // (unless options.quiet) and names are shown escaped.
  ConsoleHost(const Options& options, bool errorIsTerminal);

  void Attach(CheckEngine& engine) { engine_ = &engine; }
  // A failed deletion ended the check (Terminate).
  bool terminated() const { return terminated_; }
  // The check came to its end: the completion box was shown.
  bool completed() const { return completed_; }

  void SetCaption(const std::string& text) override;
  void ProcessMessages() override;
  bool ExecuteOpenDialog(const std::string& title, std::string& fileName) override;
  bool DeleteOptionChecked() override;
  void MessageBox(const std::string& text, const std::string& title) override;
  void Terminate() override;
  // False once standard output's reader has left (console.h).
  bool ResultStillWanted() override;

  // Clears the progress line when one is shown.
  void ClearLine();

 private:
  std::string Shown(std::string_view text) const;

  const Options& options_;
  bool errorIsTerminal_;
  bool progress_;
  bool lineShown_ = false;
  bool terminated_ = false;
  bool completed_ = false;
  CaptionThrottle captions_;
  CheckEngine* engine_ = nullptr;
};

}  // namespace velm::cli
