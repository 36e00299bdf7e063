// velm on POSIX: signals, the terminal test and "/" paths.
#include <sys/stat.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "cli/console.h"
#include "cli/options.h"
#include "engine/platform.h"

namespace velm::cli {
namespace {

volatile std::sig_atomic_t gSignal = 0;

extern "C" void OnSignal(int sig) {
  gSignal = sig;
}

}  // namespace

void PrepareProcess() {
#if defined(__GLIBC__)
  // The reader threads allocate little; a malloc arena of their own each
  // would only spread the heap.
  ::mallopt(M_ARENA_MAX, 2);
#endif
}

std::vector<std::string> Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

std::string CurrentFolder() {
  std::string cwd;
  if (char* c = ::getcwd(nullptr, 0)) {
    cwd = c;
    std::free(c);
  }
  return cwd;
}

bool IsFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ErrorIsTerminal() {
  return ::isatty(STDERR_FILENO);
}

void WriteError(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

bool WriteOutput(std::string_view text) {
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
         std::fflush(stdout) == 0;
}

void ShowProgressLine(std::string_view text) {
  std::string line = "\r";
  line.append(text).append("\x1b[K");
  WriteError(line);
}

void InstallStopHandler() {
  // Without SA_RESTART: a signal also ends a wait in a system call (a write
  // to a full pipe), which then gives up as the stop check says.
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  velm::SetStopCheck([] { return gSignal != 0; });
}

int StopStatus() {
  if (gSignal == 0) return 0;
  return gSignal == SIGTERM ? 143 : 130;
}

std::string AbsoluteFolder(const std::string& path, const std::string& cwd) {
  std::string full = (!path.empty() && path[0] == '/') ? path : cwd + "/" + path;
  std::vector<std::string> parts;
  std::size_t p = 0;
  while (p <= full.size()) {
    std::size_t q = full.find('/', p);
    if (q == std::string::npos) q = full.size();
    std::string part = full.substr(p, q - p);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    p = q + 1;
  }
  std::string out = "/";
  for (const auto& part : parts) out += part + "/";
  return out;
}

}  // namespace velm::cli
