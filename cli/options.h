// Command line of velm, the console front end.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/actions.h"

namespace velm::cli {

// How the result is written: the list of paths (one a line), the sets of
// equal files apart (fdupes' layout), or a JSON document.
enum class Format { kLines, kGroups, kJson };

// Which file of a set is kept (engine/keep_rule.h).
enum class Keep { kFirst, kOldest, kNewest };

struct Options {
  // Each absolute, normalised, ending in the separator; at least one.
  std::vector<std::string> searchDirs;
  std::optional<std::string> reference;  // likewise
  bool mask = false;
  std::optional<std::string> maskFile;
  bool all = false;           // every visible file: mask mode with no mask
  bool deleteCopies = false;  // --delete
  // What is done to the copies (--delete, --trash, --link, --reflink): one
  // of them or none; with dryRun, only shown.
  std::optional<ActionKind> action;
  bool dryRun = false;
  Keep keep = Keep::kFirst;
  std::vector<std::string> prefer;  // folders, as searchDirs, most preferred first
  std::uint64_t minSize = 0;
  std::uint64_t maxSize = std::numeric_limits<std::uint64_t>::max();
  bool skipEmpty = false;
  std::vector<std::string> exclude;  // patterns of paths below a searched folder
  std::optional<std::string> resultFile;
  bool quiet = false;
  bool nulEnded = false;  // -0: every path of the result followed by NUL, not a line end
  Format format = Format::kLines;
  unsigned threads = 0;  // 0: one per hardware thread; 1: the check's own thread alone
  bool help = false;
  bool version = false;
};

// Parses argv as GNU tools take theirs (--name=value, bundled short
// options, "--" ending them); on a usage error returns nothing and sets
// error. Folder arguments are made absolute against cwd but not checked
// here.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, const std::string& cwd,
                                    std::string& error);

// The engine's worker threads (CheckEngine::Threads) for --threads: none
// for 1 (the whole check on one thread), as many as asked for above it, and
// usable (one per processor the process may run on) when it is not given.
unsigned WorkerThreads(const Options& options, unsigned usable);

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

// A size as --min-size and --max-size take it: digits, then K, M or G
// (of 1024) or nothing; nothing for any other text or a size too large.
std::optional<std::uint64_t> ParseSize(std::string_view text);

// The synopsis (shown with a usage error), and the whole help: one line for
// every option, and the exit statuses.
extern const char kUsage[];
extern const char kHelp[];

}  // namespace velm::cli
