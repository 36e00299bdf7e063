// velm: the console front end. Its main reads the command line, sets up
// the check with velm's host (console_host.h) and its result (the plain
// list on standard output, standard_output.h; a file; groups or json,
// result_formats.h), runs it and tells how it went (summary.h).
//
// What velm writes to a terminal shows names escaped (escape.h); to a file
// or a pipe it writes them as they are.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "cli/console.h"
#include "cli/console_host.h"
#include "cli/escape.h"
#include "cli/options.h"
#include "cli/result_formats.h"
#include "cli/standard_output.h"
#include "cli/summary.h"
#include "engine/check_engine.h"
#include "engine/error.h"
#include "engine/messages.h"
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

int Usage(const std::string& error) {
  WriteError("velm: " + Shown(error) + "\n" + velm::cli::kUsage);
  return 2;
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
    // The desktop window's "ver0.15" is its design's label, not the release.
    velm::cli::WriteOutput(
        "velm " VELM_VERSION
        "\nThe desktop program's window reads \"ver0.15\": that label is part of "
        "its design; the release is " VELM_VERSION ".\n");
    return 0;
  }
  std::string why;
  std::vector<std::string> folders = options->searchDirs;
  if (options->reference) folders.push_back(*options->reference);
  folders.insert(folders.end(), options->prefer.begin(), options->prefer.end());
  for (const std::string& folder : folders) {
    if (!velm::cli::IsFolder(folder, &why)) {
      return Usage("not a folder: " + folder + " (" + why + ")");
    }
  }

  velm::cli::ConsoleHost host(*options, gErrorIsTerminal);
  velm::CheckEngine engine(velm::SystemPlatform(), host);
  host.Attach(engine);
  engine.MaskMode = options->mask || options->all;
  if (options->action) engine.Action.kind = *options->action;
  engine.Action.dryRun = options->dryRun;
  engine.MoreSearchFolders.assign(options->searchDirs.begin() + 1, options->searchDirs.end());
  if (options->reference) engine.ReferencePath = *options->reference;
  engine.Threads = options->threads != 0 ? options->threads : velm::UsableProcessors();
  engine.Limits.minSize = std::max<std::uint64_t>(options->minSize, options->skipEmpty ? 1 : 0);
  engine.Limits.maxSize = options->maxSize;
  for (const std::string& g : options->exclude) engine.Limits.exclude.emplace_back(g);
  engine.Keep.order = options->keep == velm::cli::Keep::kOldest   ? velm::KeepOrder::kOldest
                      : options->keep == velm::cli::Keep::kNewest ? velm::KeepOrder::kNewest
                                                                  : velm::KeepOrder::kFirst;
  engine.Keep.preferred = options->prefer;
  try {
    // Masks matter in mask mode only: there a mask file that cannot be
    // read (a folder, a pipe, a device, a link that leads nowhere) is an
    // error; only no Mask.txt at all means none.
    if (options->mask) {
      const std::string path = options->maskFile.value_or(std::string(velm::kMaskFileName));
      bool read = options->maskFile.has_value();  // else only when there is one
      if (!read) {
        velm::Result<std::string> probe = velm::SystemPlatform().ReadSmallFile(path, 0);
        read = probe || probe.error().kind != velm::ErrorKind::kMissing;
      }
      if (read) {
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
    velm::cli::CheckDescription check{
        velm::SearchRoots(options->searchDirs.front(), engine.MoreSearchFolders),
        options->reference,
        engine.MaskMode,
        options->deleteCopies,
        options->action,
        options->dryRun};
    engine.Result = std::make_unique<velm::cli::FormattedResult>(
        engine, velm::SystemPlatform(), options->format, std::move(check), options->nulEnded,
        options->resultFile.has_value(), velm::cli::OutputIsTerminal(), clearProgress);
  } else if (options->resultFile) {
    if (options->nulEnded) {
      engine.Result = std::make_unique<velm::ResultFile>(velm::SystemPlatform(), true);
    }
  } else {
    engine.Result = std::make_unique<velm::cli::StandardOutput>(
        options->nulEnded, velm::cli::OutputIsTerminal(), clearProgress);
  }

  velm::cli::InstallStopHandler();
  int status = 0;
  bool stopped = false;
  bool readerLeft = false;
  try {
    engine.RunCheck();
  } catch (const velm::VelmError& e) {
    host.ClearLine();
    // A wait that a stop ended is the stop, not an error; a reader of the
    // output that left ends velm without a word, as it ends other tools.
    stopped = velm::cli::StopStatus() != 0;
    readerLeft = !stopped && velm::cli::OutputReaderLeft();
    if (!stopped && !readerLeft) ShowError(e.what(), e.reason());
    status = 1;
  }
  host.ClearLine();
  // Also when the deletion stopped as it found the reader gone.
  readerLeft = readerLeft || (velm::cli::StopStatus() == 0 && velm::cli::OutputReaderLeft());
  if (readerLeft) {
    // Copies already deleted are still told.
    if (engine.DeletedCount > 0) {
      WriteError(velm::cli::SummaryLine(engine, options->deleteCopies));
    }
    return velm::cli::kReaderLeftStatus;
  }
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
  WriteError(velm::cli::ActionLines(engine, *options, gErrorIsTerminal));
  if (stopped) {
    if (summary) WriteError(velm::cli::SummaryLine(engine, *options));
    return velm::cli::StopStatus();
  }
  WriteError(velm::cli::PassedOverReport(engine));
  if (summary) WriteError(velm::cli::SummaryLine(engine, *options));
  // A copy that could not be acted on here was left: not what was asked.
  if (engine.LastActions.notDone > 0) status = 1;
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
