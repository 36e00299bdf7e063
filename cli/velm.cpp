// velm: the console front end. A host of the check run: the search folder
// comes from the command line instead of the dialog, progress goes to
// standard error, and a stop request (console.h) is the stop button.
#include <chrono>
#include <string>
#include <thread>

#include "cli/console.h"
#include "cli/options.h"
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
    // One line rewritten in place, at most about ten times a second.
    auto now = std::chrono::steady_clock::now();
    if (now - lastShown_ < std::chrono::milliseconds(100) && text != velm::text::kProductName) {
      return;
    }
    lastShown_ = now;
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
  std::chrono::steady_clock::time_point lastShown_{};
  velm::CheckEngine* engine_ = nullptr;
};

int Usage(const std::string& error) {
  WriteError("velm: " + error + "\n" + velm::cli::kUsage);
  return 2;
}

// The result on standard output. A stream cannot be checked without
// writing to it, so with the deletion on the list is written before the
// first copy is deleted: a closed or full output ends the check there.
class StandardOutput final : public velm::ResultSink {
 public:
  void Prepare(const std::string&, const std::vector<std::string>& paths) override {
    Send(paths);
    sent_ = true;
  }
  void Write(const std::string&, const std::vector<std::string>& paths) override {
    if (!sent_) Send(paths);
    sent_ = false;
  }
  void Discard() override {}

 private:
  static void Send(const std::vector<std::string>& paths) {
    std::string out;
    for (const auto& p : paths) {
      out += p;
      out += '\n';
    }
    if (!velm::cli::WriteOutput(out)) {
      throw velm::VelmError(std::string(velm::text::kStreamWriteError));
    }
  }
  bool sent_ = false;
};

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
  engine.Threads =
      options->threads != 0 ? options->threads : std::max(1u, std::thread::hardware_concurrency());
  try {
    // Masks matter in mask mode only: there a mask file that cannot be
    // read is an error; no Mask.txt (or a folder of that name) means none.
    if (options->mask && options->maskFile) {
      engine.MaskList = velm::LoadMaskFile(velm::SystemPlatform(), *options->maskFile);
    } else if (options->mask) {
      if (auto masks =
              velm::LoadMaskFileIfAny(velm::SystemPlatform(), std::string(velm::kMaskFileName))) {
        engine.MaskList = std::move(*masks);
      }
    }
  } catch (const velm::VelmError& e) {
    WriteError("velm: " + std::string(e.what()) + ".\n");
    return 1;
  }
  if (options->resultFile) {
    engine.ResultPath = *options->resultFile;
  } else {
    engine.Result = std::make_unique<StandardOutput>();
  }

  velm::cli::InstallStopHandler();
  try {
    engine.RunCheck();
  } catch (const velm::VelmError& e) {
    host.ClearLine();
    // A wait that a stop ended is the stop, not an error.
    if (velm::cli::StopStatus() != 0) return velm::cli::StopStatus();
    WriteError("velm: " + std::string(e.what()) + ".\n");
    return 1;
  }
  host.ClearLine();
  if (host.terminated()) return 1;
  if (engine.StopRequested) return velm::cli::StopStatus();
  return 0;
}
