#include "cli/options.h"

#include <charconv>

namespace velm::cli {

const char kUsage[] =
    "usage: velm [--reference DIR] [--mask] [--mask-file FILE]\n"
    "            [--delete | --trash | --link | --reflink] [--dry-run]\n"
    "            [--result FILE] [--format lines|groups|json] [-0] [--quiet]\n"
    "            [--threads N] SEARCH_DIR\n"
    "       velm --help | --version\n";

const char kHelp[] =
    "\n"
    "Finds files with equal contents under SEARCH_DIR and lists every file of each\n"
    "set of equal files: the first in size-then-path order is kept, the others are\n"
    "its copies. Normal mode looks at image files only.\n"
    "\n"
    "  --reference DIR    match the files under DIR too; those only DIR has are kept\n"
    "  --mask             mask mode: every visible file but those with masked tails\n"
    "  --mask-file FILE   masks for --mask (default: Mask.txt in the current folder)\n"
    "  --delete           delete the copies once the result is written or made ready\n"
    "  --trash            move the copies to the trash of their own file system\n"
    "                     (Windows: the Recycle Bin) instead\n"
    "  --link             replace each copy by a hard link to the file it equals; the\n"
    "                     names then share that file's owner, mode and times\n"
    "  --reflink          make each copy share the data of the file it equals\n"
    "                     (btrfs, XFS); the copy keeps its owner, mode and times\n"
    "  --dry-run          with an action: tell what it would do, change nothing\n"
    "  --result FILE      write the result to FILE (lines: CR LF) instead of stdout\n"
    "  --format FORMAT    lines (the default), groups (kept file first) or json\n"
    "  -0, --null         end every path with a NUL byte, not a line end (not json)\n"
    "  -q, --quiet        no progress, no completion text, no summary line\n"
    "  --threads N        reader threads, 1 to 256 (default: one a hardware thread)\n"
    "  -h, --help         show this help\n"
    "  --version          show the version\n"
    "\n"
    "Paths that hold a line break are passed over and named on standard error at\n"
    "the end, as are folders that could not be listed. On a terminal, control\n"
    "characters in names are shown escaped, as ls -b shows them.\n"
    "\n"
    "Exit status: 0 done; 1 an error (no result written) or a deletion that failed;\n"
    "2 a usage error; 130 or 143 stopped by SIGINT or SIGTERM (no result written).\n";

std::optional<Options> ParseOptions(const std::vector<std::string>& args, const std::string& cwd,
                                    std::string& error) {
  Options o;
  std::vector<std::string> positional;
  auto value = [&](std::size_t& i, const std::string& name) -> std::optional<std::string> {
    if (i + 1 >= args.size()) {
      error = "option " + name + " needs a value";
      return std::nullopt;
    }
    return args[++i];
  };
  bool endOfOptions = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (endOfOptions || a.empty() || a[0] != '-' || a == "-") {
      positional.push_back(a);
    } else if (a == "--") {
      endOfOptions = true;
    } else if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "--mask") {
      o.mask = true;
    } else if (a == "--delete" || a == "--trash" || a == "--link" || a == "--reflink" ||
               a == "--dry-run") {
      // The actions on the copies: exactly one of them, or none.
      if (a == "--dry-run") {
        o.dryRun = true;
      } else {
        const ActionKind kind = a == "--delete"  ? ActionKind::kDelete
                                : a == "--trash" ? ActionKind::kTrash
                                : a == "--link"  ? ActionKind::kLink
                                                 : ActionKind::kReflink;
        if (o.action && *o.action != kind) {
          error = "only one of --delete, --trash, --link and --reflink";
          return std::nullopt;
        }
        o.action = kind;
        o.deleteCopies = kind == ActionKind::kDelete;
      }
    } else if (a == "--quiet" || a == "-q") {
      o.quiet = true;
    } else if (a == "--null" || a == "-0") {
      o.nulEnded = true;
    } else if (a == "--reference" || a == "--mask-file" || a == "--result" || a == "--threads" ||
               a == "--format") {
      auto v = value(i, a);
      if (!v) return std::nullopt;
      if (v->empty()) {
        error = "option " + a + " needs a value";
        return std::nullopt;
      }
      if (a == "--reference") o.reference = AbsoluteFolder(*v, cwd);
      if (a == "--mask-file") o.maskFile = *v;
      if (a == "--result") o.resultFile = *v;
      if (a == "--format") {
        if (*v == "lines") {
          o.format = Format::kLines;
        } else if (*v == "groups") {
          o.format = Format::kGroups;
        } else if (*v == "json") {
          o.format = Format::kJson;
        } else {
          error = "--format takes lines, groups or json";
          return std::nullopt;
        }
      }
      if (a == "--threads") {
        unsigned n = 0;
        auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), n);
        if (ec != std::errc() || end != v->data() + v->size() || n == 0 || n > 256) {
          error = "--threads takes a number from 1 to 256";
          return std::nullopt;
        }
        o.threads = n;
      }
    } else {
      error = "unknown option " + a;
      return std::nullopt;
    }
  }
  if (o.help || o.version) return o;
  if (o.dryRun && !o.action) {
    error = "--dry-run goes with --delete, --trash, --link or --reflink";
    return std::nullopt;
  }
  if (o.nulEnded && o.format == Format::kJson) {
    error = "-0 does not go with --format json";
    return std::nullopt;
  }
  if (positional.size() != 1) {
    error = positional.empty() ? "no search folder given" : "more than one search folder given";
    return std::nullopt;
  }
  o.searchDir = AbsoluteFolder(positional[0], cwd);
  return o;
}

void AppendResolvedSegments(std::string& out, std::string_view full, std::size_t from,
                            std::string_view separators, char separator) {
  std::vector<std::string_view> parts;
  for (std::size_t p = from; p <= full.size();) {
    std::size_t q = full.find_first_of(separators, p);
    if (q == std::string_view::npos) q = full.size();
    const std::string_view part = full.substr(p, q - p);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    p = q + 1;
  }
  for (std::string_view part : parts) out.append(part).push_back(separator);
}

}  // namespace velm::cli
