// velm: the console front end. A host of the check run: the search folder
// comes from the command line instead of the dialog, progress goes to
// standard error, and SIGINT or SIGTERM is the stop button.
#include <sys/stat.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "cli/options.h"
#include "engine/check_engine.h"
#include "engine/error.h"
#include "engine/messages.h"
#include "settings/mask_list.h"
#include "settings/settings.h"

namespace {

volatile std::sig_atomic_t gSignal = 0;

extern "C" void OnSignal(int sig) { gSignal = sig; }

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class ConsoleHost final : public velm::Host {
 public:
  ConsoleHost(const velm::cli::Options& options)
      : options_(options), progress_(!options.quiet && ::isatty(STDERR_FILENO)) {}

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
    std::fprintf(stderr, "\r%s\x1b[K", text.c_str());
    std::fflush(stderr);
    lineShown_ = true;
  }

  void ProcessMessages() override {
    if (gSignal != 0 && engine_ != nullptr) engine_->StopRequested = true;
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
      if (!options_.quiet) std::fprintf(stderr, "%s%s", text.c_str(), ended ? "" : "\n");
    } else {
      std::fprintf(stderr, "velm: %s\n%s\n", title.c_str(), text.c_str());
    }
  }

  void Terminate() override { terminated_ = true; }

  void ClearLine() {
    if (lineShown_) std::fprintf(stderr, "\r\x1b[K");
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
  std::fprintf(stderr, "velm: %s\n%s", error.c_str(), velm::cli::kUsage);
  return 2;
}

void WriteToStandardOutput(const std::vector<std::string>& paths) {
  std::string out;
  for (const auto& p : paths) {
    out += p;
    out += '\n';
  }
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
    throw velm::VelmError(std::string(velm::text::kStreamWriteError));
  }
}

}  // namespace

int main(int argc, char** argv) {
#if defined(__GLIBC__)
  // The reader threads allocate little; a malloc arena of their own each
  // would only spread the heap.
  ::mallopt(M_ARENA_MAX, 2);
#endif
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string cwd;
  if (char* c = ::getcwd(nullptr, 0)) {
    cwd = c;
    std::free(c);
  } else {
    std::fprintf(stderr, "velm: cannot determine the current folder\n");
    return 1;
  }
  std::string error;
  auto options = velm::cli::ParseOptions(args, cwd, error);
  if (!options) return Usage(error);
  if (options->help) {
    std::fputs(velm::cli::kUsage, stdout);
    std::fputs(
        "\nFinds files with equal contents under SEARCH_DIR and lists every file in a\n"
        "duplicate relation, one path per line. Normal mode takes image files only;\n"
        "--mask takes every visible file whose last three letters are not in the\n"
        "mask file (Mask.txt in the current folder unless --mask-file is given).\n"
        "Files under the --reference folder are always kept. --delete removes the\n"
        "copies. --result writes the list to FILE (CR LF line ends) instead of\n"
        "standard output.\n",
        stdout);
    return 0;
  }
  if (options->version) {
    std::printf("velm %s\n", VELM_VERSION);
    return 0;
  }
  if (!IsFolder(options->searchDir)) return Usage("not a folder: " + options->searchDir);
  if (options->reference && !IsFolder(*options->reference)) {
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
    std::fprintf(stderr, "velm: %s.\n", e.what());
    return 1;
  }
  if (options->resultFile) {
    engine.ResultPath = *options->resultFile;
  } else {
    engine.WriteResult = WriteToStandardOutput;
  }

  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  try {
    engine.RunCheck();
  } catch (const velm::VelmError& e) {
    host.ClearLine();
    std::fprintf(stderr, "velm: %s.\n", e.what());
    return 1;
  }
  host.ClearLine();
  if (host.terminated()) return 1;
  if (engine.StopRequested) return gSignal == SIGTERM ? 143 : 130;
  return 0;
}
