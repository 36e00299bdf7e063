#include "cli/console_host.h"

#include "cli/console.h"
#include "cli/escape.h"
#include "engine/messages.h"

namespace velm::cli {

ConsoleHost::ConsoleHost(const Options& options, bool errorIsTerminal)
    : options_(options),
      errorIsTerminal_(errorIsTerminal),
      progress_(!options.quiet && errorIsTerminal) {}

std::string ConsoleHost::Shown(std::string_view text) const {
  return errorIsTerminal_ ? Escaped(text) : std::string(text);
}

void ConsoleHost::SetCaption(const std::string& text) {
  if (!progress_) return;
  // One line rewritten in place, as often as the captions' rule lets it.
  if (!captions_.Set(text, CaptionThrottle::Clock::now())) return;
  ShowProgressLine(text);
  lineShown_ = true;
}

void ConsoleHost::ProcessMessages() {
  if (StopStatus() != 0 && engine_ != nullptr) engine_->StopRequested = true;
}

bool ConsoleHost::ExecuteOpenDialog(const std::string&, std::string& fileName) {
  // The (first) folder named on the command line, as if a name inside it had been chosen.
  fileName = options_.searchDirs.front() + fileName;
  return true;
}

bool ConsoleHost::DeleteOptionChecked() {
  return options_.deleteCopies || options_.action.has_value();
}

void ConsoleHost::MessageBox(const std::string& text, const std::string& title) {
  ClearLine();
  if (title == velm::text::kCompletionTitle) {
    completed_ = true;
    // The text with the deleted count already ends its last line. Another
    // action (or a dry run) is told by the summary line alone.
    const bool deleting =
        !options_.action || (*options_.action == ActionKind::kDelete && !options_.dryRun);
    std::string shown = deleting ? text : text.substr(0, text.find('\n'));
    bool ended = !shown.empty() && shown.back() == '\n';
    if (!options_.quiet) WriteError(ended ? shown : shown + "\n");
  } else {
    // A failed deletion: the box's title is the copy's path; velm's line
    // adds why it was not deleted.
    std::string line = "velm: " + Shown(title);
    if (engine_ != nullptr && !engine_->DeleteFailureReason.empty()) {
      line += " (" + Shown(engine_->DeleteFailureReason) + ")";
    }
    WriteError(line + "\n" + text + "\n");
  }
}

void ConsoleHost::Terminate() {
  terminated_ = true;
}

bool ConsoleHost::ResultStillWanted() {
  // A result file is written at the end whoever reads standard output.
  return options_.resultFile.has_value() || !OutputReaderGone();
}

void ConsoleHost::ClearLine() {
  if (lineShown_) ShowProgressLine("");
  lineShown_ = false;
}

}  // namespace velm::cli
