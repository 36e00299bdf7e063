// Command line of velm, the console front end.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/actions.h"

namespace velm::cli {

// How the result is written: the list of paths (one a line), the sets of
// equal files apart (fdupes' layout), or a JSON document.
enum class Format { kLines, kGroups, kJson };

struct Options {
  std::string searchDir;                 // absolute, normalised, ending in the separator
  std::optional<std::string> reference;  // likewise
  bool mask = false;
  std::optional<std::string> maskFile;
  bool deleteCopies = false;  // --delete
  // What is done to the copies (--delete, --trash, --link, --reflink): one
  // of them or none; with dryRun, only shown.
  std::optional<ActionKind> action;
  bool dryRun = false;
  std::optional<std::string> resultFile;
  bool quiet = false;
  bool nulEnded = false;  // -0: every path of the result followed by NUL, not a line end
  Format format = Format::kLines;
  unsigned threads = 0;  // 0: one per hardware thread
  bool help = false;
  bool version = false;
};

// Parses argv; on a usage error returns nothing and sets error. Folder
// arguments are made absolute against cwd but not checked here.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, const std::string& cwd,
                                    std::string& error);

// path made absolute against cwd (which ends without a separator unless it
// is a root) and lexically normalised: no empty, "." or ".." parts; links are
// not resolved. The result ends in the separator. On POSIX "/" separates; on
// Windows both "\" and "/" do, and the result is a drive path such as
// "C:\Pics\" or a share such as "\\server\share\Pics\", written with "\".
// Implemented beside the console (console_posix.cpp, console_win32.cpp).
std::string AbsoluteFolder(const std::string& path, const std::string& cwd);

// The segments of full from from on, split at any of separators, appended to
// out each ended by separator: "." and empty segments dropped, ".." taking
// back the segment appended before it (none of out's own). Both platforms'
// AbsoluteFolder end with it.
void AppendResolvedSegments(std::string& out, std::string_view full, std::size_t from,
                            std::string_view separators, char separator);

// The synopsis (shown with a usage error), and the whole help: one line for
// every option, and the exit statuses.
extern const char kUsage[];
extern const char kHelp[];

}  // namespace velm::cli
