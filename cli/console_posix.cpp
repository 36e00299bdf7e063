// velm on POSIX: signals, the terminal test, writes a stop can end, and
// "/" paths.
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "cli/console.h"
#include "cli/escape.h"
#include "cli/options.h"
#include "platform/platform.h"

namespace velm::cli {
namespace {

volatile std::sig_atomic_t gSignal = 0;

extern "C" void OnSignal(int sig) {
  gSignal = sig;
}

// Writes every byte of text to fd, a descriptor velm inherited (so left in
// the mode it came in). A write is made only once poll says there is room,
// and to anything but a regular file of at most PIPE_BUF bytes, which a
// pipe with room takes without waiting; a poll waits a tenth of a second
// at most. So a stop request, whenever it comes, ends the wait for a reader
// that does not read, and the write fails. With endAtStop a stop also ends
// a write that does not wait (the result: nothing more of it is written).
// A failure leaves errno at why (0 for a stop).
bool WriteAllOf(int fd, std::string_view text, bool endAtStop) {
  struct stat st;
  const std::size_t chunk =
      ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? std::size_t{1} << 20 : PIPE_BUF;
  auto stopped = [] {
    errno = 0;
    return false;
  };
  while (!text.empty()) {
    if (endAtStop && gSignal != 0) return stopped();
    struct pollfd p {
      fd, POLLOUT, 0
    };
    int ready = ::poll(&p, 1, 100);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) {
      if (gSignal != 0) return stopped();
      continue;
    }
    if (p.revents & POLLNVAL) {
      errno = EBADF;
      return false;
    }
    ssize_t n = ::write(fd, text.data(), std::min(text.size(), chunk));
    if (n < 0) {
      if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return false;
      if (gSignal != 0) return stopped();
      continue;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The error of the last write to standard output that failed (0: a stop).
int gOutputError = 0;

bool WriteAll(int fd, std::string_view text, bool endAtStop) {
  const bool ok = WriteAllOf(fd, text, endAtStop);
  if (!ok && fd == STDOUT_FILENO) gOutputError = errno;
  return ok;
}

}  // namespace

void PrepareProcess() {
#if defined(__GLIBC__)
  // The worker threads allocate little: an arena of their own each would
  // spread the heap, one or two make them wait on each other's allocations.
  ::mallopt(M_ARENA_MAX, 4);
  // Buffers and lists of up to 32 MiB come from the heap, where the memory
  // a step gives up is taken by the next without page faults, rather than
  // each mapped on its own and unmapped when freed (an unmapping stops every
  // processor that runs one of the threads). The check gives back what is
  // worth giving back between its steps.
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
  // In this order, so that each open takes the number that is free.
  const int modes[] = {O_RDONLY, O_RDONLY, O_WRONLY};
  for (int fd = 0; fd < 3; ++fd) {
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) ::open("/dev/null", modes[fd]);
  }
  ::signal(SIGPIPE, SIG_IGN);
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

bool IsFolder(const std::string& path, std::string* reason) {
  struct stat st;
  int error = ENOTDIR;
  if (::stat(path.c_str(), &st) != 0) {
    error = errno;
  } else if (S_ISDIR(st.st_mode)) {
    return true;
  }
  if (reason) *reason = velm::SystemPlatform().ErrorText(error);
  return false;
}

bool ErrorIsTerminal() {
  return ::isatty(STDERR_FILENO);
}

bool OutputIsTerminal() {
  return ::isatty(STDOUT_FILENO);
}

void WriteError(std::string_view text) {
  WriteAll(STDERR_FILENO, text, false);
}

bool WriteOutput(std::string_view text) {
  return WriteAll(STDOUT_FILENO, text, true);
}

bool WriteOutputUtf8(std::string_view text, bool afterStop) {
  return WriteAll(STDOUT_FILENO, text, !afterStop);
}

std::string OutputFailure() {
  return gOutputError == 0 ? std::string() : velm::SystemPlatform().ErrorText(gOutputError);
}

bool OutputReaderLeft() {
  return gOutputError == EPIPE;
}

bool OutputReaderGone() {
  // A pipe without readers polls as an error at its writing end.
  static const bool pipe = [] {
    struct stat st;
    return ::fstat(STDOUT_FILENO, &st) == 0 && S_ISFIFO(st.st_mode);
  }();
  if (!pipe) return false;
  struct pollfd p {
    STDOUT_FILENO, POLLOUT, 0
  };
  if (::poll(&p, 1, 0) != 1 || (p.revents & POLLERR) == 0) return false;
  gOutputError = EPIPE;
  return true;
}

bool ReserveOutput(std::size_t bytes) {
#if defined(__linux__)
  struct stat st;
  if (bytes == 0 || ::fstat(STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) return true;
  const int flags = ::fcntl(STDOUT_FILENO, F_GETFL);
  off_t at = (flags != -1 && (flags & O_APPEND)) ? st.st_size : ::lseek(STDOUT_FILENO, 0, SEEK_CUR);
  if (at < 0) return true;
  // Beyond the end, without changing the file's size.
  if (::fallocate(STDOUT_FILENO, FALLOC_FL_KEEP_SIZE, at, static_cast<off_t>(bytes)) == 0) {
    return true;
  }
  // A file system that cannot allocate ahead is written as it comes.
  return errno != ENOSPC && errno != EDQUOT && errno != EFBIG;
#else
  (void)bytes;
  return true;
#endif
}

void ShowProgressLine(std::string_view text) {
  // A terminal that takes no escape sequences (TERM=dumb, or none named)
  // gets the line written over with blanks where the last was longer, and
  // the cursor back at its start.
  static const bool plain = [] {
    const char* term = std::getenv("TERM");
    return term == nullptr || *term == '\0' || std::string_view(term) == "dumb";
  }();
  static std::size_t shown = 0;  // columns
  const std::string escaped = Escaped(text);
  std::string line = "\r" + escaped;
  if (!plain) {
    line += "\x1b[K";
  } else {
    const std::size_t columns = TerminalColumns(escaped);
    if (shown > columns) line.append(shown - columns, ' ').append("\r").append(escaped);
    shown = columns;
  }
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
  std::string out = "/";
  AppendResolvedSegments(out, full, 0, "/", '/');
  return out;
}

}  // namespace velm::cli
