// velm's side of the operating system: its command line, its console, the
// current folder, folder tests and the stop request (SIGINT or SIGTERM on
// POSIX, Ctrl+C or Ctrl+Break on Windows). One implementation per platform
// (console_posix.cpp, console_win32.cpp), chosen by the build file.
//
// Texts are the program's own (UTF-8); on Windows they are written to a
// console as they are (UTF-16) and to a file or a pipe in the ANSI code
// page, as the result file is.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velm::cli {

// Settings of the process before anything else runs. On POSIX a standard
// stream that was closed is opened again on the null device (standard
// output read-only, so that every write to it fails, as it would have),
// so that no file the program opens later takes its place; and a pipe
// whose reader left makes a write fail instead of ending the process.
void PrepareProcess();

// The arguments after the program's name.
std::vector<std::string> Arguments(int argc, char** argv);

// The current folder, without a trailing separator unless it is a root;
// empty when it cannot be had.
std::string CurrentFolder();

// True when path names a folder (following links); else reason, when
// given, is set to why not, in the system's words.
bool IsFolder(const std::string& path, std::string* reason = nullptr);

// True when standard error (standard output) is a terminal: progress is
// shown there, and names are shown escaped (escape.h).
bool ErrorIsTerminal();
bool OutputIsTerminal();

// Writes text to standard error, or to standard output; false when the
// output failed. On POSIX a stop request ends a write that waits (a full
// pipe) within a tenth of a second, and the write then fails.
void WriteError(std::string_view text);
bool WriteOutput(std::string_view text);

// Like WriteOutput, but a file or a pipe gets the UTF-8 bytes as they are
// on Windows too (a JSON document), not the ANSI code page. With afterStop
// the text is written also once a stop was requested (the end of a
// document already begun); a wait for room still ends at the stop.
bool WriteOutputUtf8(std::string_view text, bool afterStop = false);

// Why the last write to standard output that failed did so, as the system
// says it ("Broken pipe"); empty when a stop ended it.
std::string OutputFailure();

// True when the last write to standard output that failed did so because
// its reader had left (a pipe closed at its other end: `velm ... | head`),
// or when OutputReaderGone found it gone.
bool OutputReaderLeft();

// True when standard output is a pipe whose reader has left, asked of the
// system now without writing anything (as OutputReaderLeft tells later).
bool OutputReaderGone();

// The exit status velm ends with then, as a tool ended by SIGPIPE would.
inline constexpr int kReaderLeftStatus = 141;

// Room for this many more bytes of standard output, taken now where it can
// be: on a regular file (on Linux) the blocks are allocated, so that a
// later write cannot find the device full. False when the room is not there.
bool ReserveOutput(std::size_t bytes);

// Rewrites the progress line on standard error in place, escaped; "" clears
// it.
void ShowProgressLine(std::string_view text);

// From now on, a stop request sets StopStatus instead of ending the process.
void InstallStopHandler();

// 0 while no stop was requested; else the exit status a stopped run ends
// with (130 for SIGINT, Ctrl+C or Ctrl+Break; 143 for SIGTERM).
int StopStatus();

}  // namespace velm::cli
