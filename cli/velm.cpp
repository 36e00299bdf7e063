// velm: the console front end. A host of the check run: the search folder
// comes from the command line instead of the dialog, progress goes to
// standard error, and a stop request (console.h) is the stop button.
//
// What velm writes to a terminal shows names escaped (escape.h); to a file
// or a pipe it writes them as they are.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iterator>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "cli/console.h"
#include "cli/escape.h"
#include "cli/options.h"
#include "cli/result_formats.h"
#include "engine/caption_throttle.h"
#include "engine/check_engine.h"
#include "engine/error.h"
#include "engine/messages.h"
#include "engine/result_groups.h"
#include "settings/mask_list.h"
#include "settings/settings.h"

namespace {

using velm::cli::WriteError;

// Whether standard error is a terminal; set once at the start.
bool gErrorIsTerminal = false;

// A name or a message as velm shows it on standard error.
std::string Shown(std::string_view text) {
  return gErrorIsTerminal ? velm::cli::Escaped(text) : std::string(text);
}

// velm's line for an error: the program's message, and why when known.
std::string ErrorLine(std::string_view message, std::string_view reason) {
  std::string line = "velm: " + Shown(message);
  if (!reason.empty()) line += " (" + Shown(reason) + ")";
  return line + ".\n";
}

// The same line written; when memory is too short even for that, written
// in pieces as they are.
void ShowError(std::string_view message, std::string_view reason) noexcept {
  try {
    WriteError(ErrorLine(message, reason));
    return;
  } catch (...) {
  }
  try {
    WriteError("velm: ");
    WriteError(message);
    if (!reason.empty()) {
      WriteError(" (");
      WriteError(reason);
      WriteError(")");
    }
    WriteError(".\n");
  } catch (...) {
  }
}

class ConsoleHost final : public velm::Host {
 public:
  ConsoleHost(const velm::cli::Options& options)
      : options_(options), progress_(!options.quiet && velm::cli::ErrorIsTerminal()) {}

  void Attach(velm::CheckEngine& engine) { engine_ = &engine; }
  bool terminated() const { return terminated_; }
  bool completed() const { return completed_; }

  void SetCaption(const std::string& text) override {
    if (!progress_) return;
    // One line rewritten in place, as often as the captions' rule lets it.
    if (!captions_.Set(text, velm::CaptionThrottle::Clock::now())) return;
    velm::cli::ShowProgressLine(text);
    lineShown_ = true;
  }

  void ProcessMessages() override {
    if (velm::cli::StopStatus() != 0 && engine_ != nullptr) engine_->StopRequested = true;
  }

  bool ExecuteOpenDialog(const std::string&, std::string& fileName) override {
    // The folder named on the command line, as if a name inside it had been chosen.
    fileName = options_.searchDir + fileName;
    return true;
  }

  bool DeleteOptionChecked() override { return options_.deleteCopies; }

  void MessageBox(const std::string& text, const std::string& title) override {
    ClearLine();
    if (title == velm::text::kCompletionTitle) {
      completed_ = true;
      // The text with the deleted count already ends its last line.
      bool ended = !text.empty() && text.back() == '\n';
      if (!options_.quiet) WriteError(ended ? text : text + "\n");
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

  void Terminate() override { terminated_ = true; }

  void ClearLine() {
    if (lineShown_) velm::cli::ShowProgressLine("");
    lineShown_ = false;
  }

 private:
  const velm::cli::Options& options_;
  bool progress_;
  bool lineShown_ = false;
  bool terminated_ = false;
  bool completed_ = false;
  velm::CaptionThrottle captions_;
  velm::CheckEngine* engine_ = nullptr;
};

int Usage(const std::string& error) {
  WriteError("velm: " + Shown(error) + "\n" + velm::cli::kUsage);
  return 2;
}

// The result on standard output: a path and a line end (or a NUL) each; on
// a terminal the paths escaped. A stream cannot be checked without
// writing to it, so with the deletion on the list is written before the
// first copy is deleted: a closed or full output ends the check there.
// Before the list, the progress line is cleared (beforeOutput).
class StandardOutput final : public velm::ResultSink {
 public:
  StandardOutput(bool nulEnded, bool escaped, std::function<void()> beforeOutput)
      : nulEnded_(nulEnded), escaped_(escaped), beforeOutput_(std::move(beforeOutput)) {}
  void Prepare(const std::string&, std::span<const std::string_view> paths) override {
    Send(paths);
    sent_ = true;
  }
  void Write(const std::string&, std::span<const std::string_view> paths) override {
    if (!sent_) Send(paths);
    sent_ = false;
  }
  void Discard() override {}

 private:
  // Written a piece at a time, in one buffer: a long list is never held
  // twice, and the buffer's memory is met fresh only once.
  void Send(std::span<const std::string_view> paths) const {
    constexpr std::size_t kPiece = 64u << 10;
    beforeOutput_();
    std::string out;
    auto flush = [&] {
      if (!velm::cli::WriteOutput(out)) velm::cli::RaiseStreamError();
      out.clear();
    };
    for (const auto& p : paths) {
      out += escaped_ ? velm::cli::Escaped(p) : p;
      out += nulEnded_ ? '\0' : '\n';
      if (out.size() >= kPiece) flush();
    }
    if (!out.empty()) flush();
  }
  bool nulEnded_;
  bool escaped_;
  std::function<void()> beforeOutput_;
  bool sent_ = false;
};

std::string Plural(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A number of bytes for people: "512 bytes", "1.5 KiB", "12.0 MiB".
std::string HumanBytes(std::uint64_t n) {
  if (n < 1024) return Plural(n, "byte", "bytes");
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double value = static_cast<double>(n) / 1024;
  std::size_t unit = 0;
  // Past 1023.95 the next unit, so that "1024.0 KiB" is never shown.
  while (value >= 1023.95 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

// The closing line for people: the sets, the copies and their bytes, and
// with the deletion on how many (and how much) went.
std::string SummaryLine(const velm::CheckEngine& engine, bool deleteCopies) {
  // Names of one file are one copy's names; its bytes count once, and are
  // freed only when its last name went.
  const velm::ResultTotals totals =
      velm::CountResult(engine, static_cast<std::size_t>(std::max(0, engine.DeletedCount)));
  std::string line = "velm: " + Plural(velm::ResultSetCount(engine), "set", "sets") +
                     " of equal files, " + Plural(totals.copies, "copy", "copies") + ", " +
                     HumanBytes(totals.copyBytes) + " in copies";
  if (deleteCopies) {
    line += ", " + std::to_string(totals.deleted) + " deleted (" +
            HumanBytes(totals.freedBytes) + ")";
  }
  return line + "\n";
}

// What the walks passed over, told at the end (also with --quiet: the list
// lacks these). Always escaped: a line break is what some of them hold.
std::string PassedOverReport(const velm::CheckEngine& engine) {
  std::string out;
  if (engine.LineBreakPathCount > 0) {
    const std::size_t n = engine.LineBreakPathCount;
    out += "velm: " + Plural(n, "path was", "paths were") + " passed over, as " +
           (n == 1 ? "it holds" : "they hold") + " a line break";
    if (n > engine.LineBreakPaths.size()) {
      out += "; the first " + std::to_string(engine.LineBreakPaths.size());
    }
    out += ":\n";
    for (const auto& p : engine.LineBreakPaths) out += "  " + velm::cli::Escaped(p) + "\n";
  }
  if (engine.UnlistedFolderCount > 0) {
    constexpr std::size_t kNamed = 3;
    const std::size_t n = engine.UnlistedFolderCount;
    const std::size_t named = std::min({kNamed, n, engine.UnlistedFolders.size()});
    out += "velm: " + Plural(n, "folder", "folders") + " could not be listed: ";
    for (std::size_t i = 0; i < named; ++i) {
      if (i > 0) out += i + 1 == named && named == n ? " and " : ", ";
      out += velm::cli::Escaped(engine.UnlistedFolders[i]);
    }
    if (n > named) out += " and " + std::to_string(n - named) + " more";
    out += "\n";
  }
  return out;
}

int Run(int argc, char** argv) {
  velm::cli::PrepareProcess();
  gErrorIsTerminal = velm::cli::ErrorIsTerminal();
  std::vector<std::string> args = velm::cli::Arguments(argc, argv);
  std::string cwd = velm::cli::CurrentFolder();
  if (cwd.empty()) {
    WriteError("velm: cannot determine the current folder\n");
    return 1;
  }
  std::string error;
  auto options = velm::cli::ParseOptions(args, cwd, error);
  if (!options) return Usage(error);
  if (options->help) {
    velm::cli::WriteOutput(std::string(velm::cli::kUsage) + velm::cli::kHelp);
    return 0;
  }
  if (options->version) {
    velm::cli::WriteOutput("velm " VELM_VERSION "\n");
    return 0;
  }
  std::string why;
  if (!velm::cli::IsFolder(options->searchDir, &why)) {
    return Usage("not a folder: " + options->searchDir + " (" + why + ")");
  }
  if (options->reference && !velm::cli::IsFolder(*options->reference, &why)) {
    return Usage("not a folder: " + *options->reference + " (" + why + ")");
  }

  ConsoleHost host(*options);
  velm::CheckEngine engine(velm::SystemPlatform(), host);
  host.Attach(engine);
  engine.MaskMode = options->mask;
  if (options->reference) engine.ReferencePath = *options->reference;
  engine.Threads = options->threads != 0 ? options->threads : velm::UsableProcessors();
  try {
    // Masks matter in mask mode only: there a mask file that cannot be
    // read (a folder, a pipe, a device, a link that leads nowhere) is an
    // error; only no Mask.txt at all means none.
    if (options->mask) {
      const std::string path = options->maskFile.value_or(std::string(velm::kMaskFileName));
      std::string probe;
      if (options->maskFile ||
          velm::SystemPlatform().ReadSmallFile(path, 0, probe) != velm::ReadOutcome::kMissing) {
        engine.MaskList = velm::LoadMaskFile(velm::SystemPlatform(), path);
      }
    }
  } catch (const velm::VelmError& e) {
    ShowError(e.what(), e.reason());
    return 1;
  }
  // The progress line is cleared before any result reaches standard output
  // (the same terminal, often).
  auto clearProgress = [&host] { host.ClearLine(); };
  if (options->resultFile) engine.ResultPath = *options->resultFile;
  if (options->format != velm::cli::Format::kLines) {
    velm::cli::CheckDescription check{options->searchDir, options->reference, options->mask,
                                      options->deleteCopies};
    engine.Result = std::make_unique<velm::cli::FormattedResult>(
        engine, velm::SystemPlatform(), options->format, std::move(check), options->nulEnded,
        options->resultFile.has_value(), velm::cli::OutputIsTerminal(), clearProgress);
  } else if (options->resultFile) {
    if (options->nulEnded) {
      engine.Result = std::make_unique<velm::ResultFile>(velm::SystemPlatform(), true);
    }
  } else {
    engine.Result = std::make_unique<StandardOutput>(options->nulEnded,
                                                     velm::cli::OutputIsTerminal(), clearProgress);
  }

  velm::cli::InstallStopHandler();
  int status = 0;
  bool stopped = false;
  try {
    engine.RunCheck();
  } catch (const velm::VelmError& e) {
    host.ClearLine();
    // A wait that a stop ended is the stop, not an error.
    stopped = velm::cli::StopStatus() != 0;
    if (!stopped) ShowError(e.what(), e.reason());
    status = 1;
  }
  host.ClearLine();
  if (host.terminated()) {
    status = 1;
  } else if (engine.StopRequested) {
    stopped = true;
  }
  // Last, for people: what the check found (and deleted, also when a
  // deletion failed). Copies deleted by a check that did not come to its
  // end (an error, a stop, an output whose reader left) are told whatever
  // else is, also with --quiet: the result may not tell them.
  const bool summary = (!options->quiet && (host.completed() || host.terminated())) ||
                       (!host.completed() && engine.DeletedCount > 0);
  if (stopped) {
    if (summary) WriteError(SummaryLine(engine, options->deleteCopies));
    return velm::cli::StopStatus();
  }
  WriteError(PassedOverReport(engine));
  if (summary) WriteError(SummaryLine(engine, options->deleteCopies));
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Memory or threads that the system cannot give outside the check (the
  // check turns its own into its error) end velm in the same way.
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    if (velm::cli::StopStatus() != 0) return velm::cli::StopStatus();
    ShowError(velm::text::kOutOfMemory, {});
  } catch (const std::system_error& e) {
    if (velm::cli::StopStatus() != 0) return velm::cli::StopStatus();
    ShowError(velm::text::kOutOfMemory, e.what());
  } catch (const velm::VelmError& e) {
    if (velm::cli::StopStatus() != 0) return velm::cli::StopStatus();
    ShowError(e.what(), e.reason());
  }
  return 1;
}
