// velm: the console front end. A host of the check run: the search folder
// comes from the command line instead of the dialog, progress goes to
// standard error, and a stop request (console.h) is the stop button.
#include <chrono>
#include <string>
#include <thread>

#include "cli/console.h"
#include "cli/options.h"
#include "engine/caption_throttle.h"
#include "engine/check_engine.h"
#include "engine/error.h"
#include "engine/messages.h"
#include "settings/mask_list.h"
#include "settings/settings.h"

namespace {

using velm::cli::WriteError;

class ConsoleHost final : public velm::Host {
 public:
  ConsoleHost(const velm::cli::Options& options)
      : options_(options), progress_(!options.quiet && velm::cli::ErrorIsTerminal()) {}

  void Attach(velm::CheckEngine& engine) { engine_ = &engine; }
  bool terminated() const { return terminated_; }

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
      // The text with the deleted count already ends its last line.
      bool ended = !text.empty() && text.back() == '\n';
      if (!options_.quiet) WriteError(ended ? text : text + "\n");
    } else {
      WriteError("velm: " + title + "\n" + text + "\n");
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
  velm::CaptionThrottle captions_;
  velm::CheckEngine* engine_ = nullptr;
};

int Usage(const std::string& error) {
  WriteError("velm: " + error + "\n" + velm::cli::kUsage);
  return 2;
}

void WriteToStandardOutput(const std::vector<std::string>& paths) {
  std::string out;
  for (const auto& p : paths) {
    out += p;
    out += '\n';
  }
  if (!velm::cli::WriteOutput(out)) {
    throw velm::VelmError(std::string(velm::text::kStreamWriteError));
  }
}

}  // namespace

int main(int argc, char** argv) {
  velm::cli::PrepareProcess();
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
    velm::cli::WriteOutput(
        std::string(velm::cli::kUsage) +
        "\nFinds files with equal contents under SEARCH_DIR and lists every file in a\n"
        "duplicate relation, one path per line. Normal mode takes image files only;\n"
        "--mask takes every visible file whose last three letters are not in the\n"
        "mask file (Mask.txt in the current folder unless --mask-file is given).\n"
        "Files under the --reference folder are always kept. --delete removes the\n"
        "copies. --result writes the list to FILE (CR LF line ends) instead of\n"
        "standard output.\n");
    return 0;
  }
  if (options->version) {
    velm::cli::WriteOutput("velm " VELM_VERSION "\n");
    return 0;
  }
  if (!velm::cli::IsFolder(options->searchDir)) return Usage("not a folder: " + options->searchDir);
  if (options->reference && !velm::cli::IsFolder(*options->reference)) {
    return Usage("not a folder: " + *options->reference);
  }

  ConsoleHost host(*options);
  velm::CheckEngine engine(velm::SystemPlatform(), host);
  host.Attach(engine);
  engine.MaskMode = options->mask;
  if (options->reference) engine.ReferencePath = *options->reference;
  engine.Threads = options->threads != 0 ? options->threads
                                         : std::max(1u, std::thread::hardware_concurrency());
  try {
    if (options->maskFile) {
      engine.MaskList = velm::LoadMaskFile(velm::SystemPlatform(), *options->maskFile);
    } else if (velm::SystemPlatform().StatFile(std::string(velm::kMaskFileName))) {
      // As at the desktop program's start: a regular file of that name only.
      engine.MaskList =
          velm::LoadMaskFile(velm::SystemPlatform(), std::string(velm::kMaskFileName));
    }
  } catch (const velm::VelmError& e) {
    WriteError("velm: " + std::string(e.what()) + ".\n");
    return 1;
  }
  if (options->resultFile) {
    engine.ResultPath = *options->resultFile;
  } else {
    engine.WriteResult = WriteToStandardOutput;
  }

  velm::cli::InstallStopHandler();
  try {
    engine.RunCheck();
  } catch (const velm::VelmError& e) {
    host.ClearLine();
    WriteError("velm: " + std::string(e.what()) + ".\n");
    return 1;
  }
  host.ClearLine();
  if (host.terminated()) return 1;
  if (engine.StopRequested) return velm::cli::StopStatus();
  return 0;
}
