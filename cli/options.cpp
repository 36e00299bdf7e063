/*
 * Turns the argument list into an Options value, or into one error text for the first check that
 * fails. CLI11 only splits the arguments and collects raw texts; ParseOptions then refuses unknown
 * options and empty values, converts the texts, and last checks which options go together. Sizes
 * go through ParseSize, which holds the overflow rule. AppendResolvedSegments stands apart from
 * this: it is the shared tail of the platforms' AbsoluteFolder, through which each folder argument
 * passes.
 */
#include "cli/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <set>
#include <tuple>
#include <utility>

namespace velm::cli {

// Written by hand, not generated by CLI11: an option added in ParseOptions has to be added here
// and in kHelp as well.
const char kUsage[] =
    "usage: velm [--reference DIR] [--mask] [--mask-file FILE] [--all]\n"
    "            [--delete | --trash | --link | --reflink] [--dry-run]\n"
    "            [--keep first|oldest|newest] [--prefer DIR]... [--min-size SIZE]\n"
    "            [--max-size SIZE] [--skip-empty] [--exclude GLOB]... [--result FILE]\n"
    "            [--format lines|groups|json] [-0] [--quiet] [--threads N]\n"
    "            SEARCH_DIR...\n"
    "       velm --help | --version\n";

// Starts with an empty line and leaves the synopsis out, so that it reads on from kUsage. Limits
// and defaults named here, such as 1 to 256 threads, are enforced in ParseOptions and have to
// change together with it.
const char kHelp[] =
    "\n"
    "Finds files with equal contents under the SEARCH_DIRs and lists every file of\n"
    "each set of equal files: the first in size-then-path order is kept, the others\n"
    "are its copies. Normal mode looks at image files only. A folder inside another\n"
    "given one is searched once. Options take their value as --name VALUE or\n"
    "--name=VALUE; short ones go together (-q0); -- ends the options.\n"
    "\n"
    "  --reference DIR    match the files under DIR too; those only DIR has are kept\n"
    "  --mask             mask mode: every visible file but those with masked tails\n"
    "  --mask-file FILE   masks for --mask (default: Mask.txt in the current folder)\n"
    "  --all              every visible file (mask mode with no mask)\n"
    "  --delete           delete the copies once the result is written or made ready\n"
    "  --trash            move the copies to the trash of their own file system\n"
    "                     (Windows: the Recycle Bin) instead\n"
    "  --link             replace each copy by a hard link to the file it equals; the\n"
    "                     names then share that file's owner, mode and times\n"
    "  --reflink          make each copy share the data of the file it equals\n"
    "                     (btrfs, XFS; not on Windows); the copy keeps its owner,\n"
    "                     mode and times\n"
    "  --dry-run          with an action: tell what it would do, change nothing\n"
    "  --keep RULE        which file of a set is kept: first (the default), oldest or\n"
    "                     newest (modification time; ties go to the first)\n"
    "  --prefer DIR       keep a file under DIR before others (repeatable: the first\n"
    "                     given first); files only --reference has are still kept\n"
    "  --min-size SIZE    look only at files of at least SIZE bytes (K, M, G: 1024)\n"
    "  --max-size SIZE    look only at files of at most SIZE bytes\n"
    "  --skip-empty       leave empty files out\n"
    "  --exclude GLOB     leave out files whose path below the searched folder\n"
    "                     matches GLOB (repeatable; * ? [..] in a name, ** any depth)\n"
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
    "characters in names are shown escaped, as ls -b shows them. A reader of the\n"
    "output that leaves ends velm quietly, before any further deletion.\n"
    "\n"
    "Exit status: 0 done; 1 an error (no result written) or a deletion that failed;\n"
    "2 a usage error; 130 or 143 stopped by SIGINT or SIGTERM (no result written);\n"
    "141 the reader of standard output left.\n";

// from_chars stops at the first character that is no digit, and the rest is the unit: "12K" gives
// 12 and "K", so 12 << 10 = 12288. A text such as "5KB" or "5 K" fails, because its rest matches
// no unit.
std::optional<std::uint64_t> ParseSize(std::string_view text) {
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // A number beyond 64 bits fails here through ec, before any unit is looked at. The test for an
  // empty text has to stand before text[0].
  if (ec != std::errc() || text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
  const std::string_view unit = text.substr(static_cast<std::size_t>(end - text.data()));
  int shift = 0;
  if (unit == "K" || unit == "k") {
    shift = 10;
  } else if (unit == "M" || unit == "m") {
    shift = 20;
  } else if (unit == "G" || unit == "g") {
    shift = 30;
  } else if (!unit.empty()) {
    return std::nullopt;
  }
  // Tests before shifting, since a shift would silently drop the high bits. With G the largest
  // number is 2^34 - 1, so "17179869183G" passes and "17179869184G" is refused.
  if (shift != 0 && n > (std::numeric_limits<std::uint64_t>::max() >> shift)) return std::nullopt;
  return n << shift;
}

namespace {

// What CLI11 says of a value that is missing: "--result: 1 required TEXT
// missing", said as velm says it.
std::string UsageError(const CLI::ParseError& e) {
  // CLI11's message begins with the option's name, so the part before the colon is enough:
  // "--result: 1 required TEXT missing" becomes "option --result needs a value". Other parse
  // errors keep CLI11's wording.
  const std::string what = e.what();
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr && what.starts_with("-")) {
    return "option " + what.substr(0, what.find(':')) + " needs a value";
  }
  return what;
}

}  // namespace

// The order of the checks decides which message a command line with several mistakes gets.
// Anything that refuses a single value comes before the return for --help and --version; the rules
// between options come after it.
std::optional<Options> ParseOptions(const std::vector<std::string>& args, const std::string& cwd,
                                    std::string& error) {
  Options o;
  // Texts checked below, with velm's own messages.
  std::optional<std::string> reference, format, threads, keep, minSize, maxSize;
  std::vector<std::string> folders, prefer;
  // A set, so that the same action given twice counts once, while two different ones leave two
  // entries and are refused below.
  std::set<ActionKind> actions;

  CLI::App app;
  // Without this call CLI11 would keep its built-in help flag, and adding -h and --help below
  // would clash with it.
  app.set_help_flag();  // velm's own help, below
  app.allow_extras();   // unknown options, named below
  // Applies only to options added after it, so it has to stay above them. With it "--threads 2
  // --threads 4" means 4, where CLI11 would otherwise report an error.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // A repeatable option: every time one value, all of them kept.
  auto repeatable = [](CLI::Option* o) {
    // A vector option takes as many following arguments as it can by default: "--exclude *.tmp
    // Pics" would swallow Pics as a second pattern and leave no search folder.
    o->allow_extra_args(false)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  };
  // The options, one a line.
  app.add_flag("-h,--help", o.help);
  app.add_flag("--version", o.version);
  app.add_option("--reference", reference);
  app.add_flag("--mask", o.mask);
  app.add_option("--mask-file", o.maskFile);
  app.add_flag("--all", o.all);
  // The actions on the copies: exactly one of them, or none.
  app.add_flag_callback("--delete", [&] { actions.insert(ActionKind::kDelete); });
  app.add_flag_callback("--trash", [&] { actions.insert(ActionKind::kTrash); });
  app.add_flag_callback("--link", [&] { actions.insert(ActionKind::kLink); });
  app.add_flag_callback("--reflink", [&] { actions.insert(ActionKind::kReflink); });
  app.add_flag("--dry-run", o.dryRun);
  app.add_option("--keep", keep);
  repeatable(app.add_option("--prefer", prefer));
  app.add_option("--min-size", minSize);
  app.add_option("--max-size", maxSize);
  app.add_flag("--skip-empty", o.skipEmpty);
  repeatable(app.add_option("--exclude", o.exclude));
  app.add_option("--result", o.resultFile);
  app.add_option("--format", format);
  app.add_flag("-0,--null", o.nulEnded);
  app.add_flag("-q,--quiet", o.quiet);
  app.add_option("--threads", threads);
  // Collects the arguments that belong to no option; the policy set here overrides TakeLast, so
  // that every folder is kept.
  app.add_option("SEARCH_DIR", folders)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);

  // "--name=" is an empty value (CLI11 would take the next argument).
  for (const std::string& a : args) {
    if (a == "--") break;
    // Only an equals sign that is both the first and the last character of its kind counts:
    // "--result=" is refused, but "--exclude=a=" has the value "a=". The scan ends at "--", after
    // which such a text is a folder name.
    if (a.size() > 3 && a.starts_with("--") && a.find('=') == a.size() - 1) {
      error = "option " + a.substr(0, a.size() - 1) + " needs a value";
      return std::nullopt;
    }
  }
  try {
    // CLI11 takes the arguments last first.
    std::vector<std::string> reversed(args.rbegin(), args.rend());
    // The action callbacks run inside this call, so actions is complete once it returns.
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    error = UsageError(e);
    return std::nullopt;
  }
  for (const std::string& unknown : app.remaining()) {
    if (unknown == "--") continue;  // CLI11 keeps the end of the options among them
    error = "unknown option " + unknown;
    return std::nullopt;
  }
  // A value given empty is none.
  for (const auto& [name, value] : {std::pair{"--reference", &reference},
                                    {"--mask-file", &o.maskFile},
                                    {"--keep", &keep},
                                    {"--min-size", &minSize},
                                    {"--max-size", &maxSize},
                                    {"--result", &o.resultFile},
                                    {"--format", &format},
                                    {"--threads", &threads}}) {
    // The outer test passes over an option that was not given; only one that is present and holds
    // an empty text is refused.
    if (*value && (*value)->empty()) {
      error = std::string("option ") + name + " needs a value";
      return std::nullopt;
    }
  }
  for (const auto* list : {&prefer, &o.exclude}) {
    // One empty entry is enough to refuse the list, even among good ones. The list's address tells
    // which option to name.
    if (std::find(list->begin(), list->end(), "") != list->end()) {
      error =
          std::string("option ") + (list == &prefer ? "--prefer" : "--exclude") + " needs a value";
      return std::nullopt;
    }
  }
  if (reference) o.reference = AbsoluteFolder(*reference, cwd);
  if (format) {
    if (*format == "lines") {
      o.format = Format::kLines;
    } else if (*format == "groups") {
      o.format = Format::kGroups;
    } else if (*format == "json") {
      o.format = Format::kJson;
    } else {
      error = "--format takes lines, groups or json";
      return std::nullopt;
    }
  }
  if (threads) {
    unsigned n = 0;
    auto [end, ec] = std::from_chars(threads->data(), threads->data() + threads->size(), n);
    // The test on end refuses trailing text such as "8x". Zero is refused because Options::threads
    // uses 0 for "not given".
    if (ec != std::errc() || end != threads->data() + threads->size() || n == 0 || n > 256) {
      error = "--threads takes a number from 1 to 256";
      return std::nullopt;
    }
    o.threads = n;
  }
  if (keep) {
    if (*keep == "first") {
      o.keep = Keep::kFirst;
    } else if (*keep == "oldest") {
      o.keep = Keep::kOldest;
    } else if (*keep == "newest") {
      o.keep = Keep::kNewest;
    } else {
      error = "--keep takes first, oldest or newest";
      return std::nullopt;
    }
  }
  for (const auto& [name, text, size] :
       {std::tuple{"--min-size", &minSize, &o.minSize}, {"--max-size", &maxSize, &o.maxSize}}) {
    // An absent limit keeps its default, 0 or the largest 64-bit number, so the comparison of the
    // two further down needs no special case.
    if (!*text) continue;
    auto n = ParseSize(**text);
    if (!n) {
      error = std::string(name) + " takes a number of bytes, with K, M or G (of 1024) after it";
      return std::nullopt;
    }
    *size = *n;
  }
  // The order given is kept, since it is the order of preference.
  for (const std::string& p : prefer) o.prefer.push_back(AbsoluteFolder(p, cwd));
  if (actions.size() > 1) {
    error = "only one of --delete, --trash, --link and --reflink";
    return std::nullopt;
  }
  if (!actions.empty()) {
    o.action = *actions.begin();
    // deleteCopies repeats what action says for kDelete alone; it stays false for the other three
    // actions.
    o.deleteCopies = o.action == ActionKind::kDelete;
  }
  // Help and version need no search folder, so they leave here with searchDirs still empty. A
  // caller has to look at these two flags before it relies on searchDirs.
  if (o.help || o.version) return o;
  if (o.all && (o.mask || o.maskFile)) {
    error = "--all does not go with --mask or --mask-file";
    return std::nullopt;
  }
  // Equal limits are allowed and select files of exactly that size.
  if (o.minSize > o.maxSize) {
    error = "--min-size is larger than --max-size";
    return std::nullopt;
  }
  if (o.dryRun && !o.action) {
    error = "--dry-run goes with --delete, --trash, --link or --reflink";
    return std::nullopt;
  }
  if (o.nulEnded && o.format == Format::kJson) {
    error = "-0 does not go with --format json";
    return std::nullopt;
  }
  // Upholds the promise that searchDirs is never empty when a check is to be run.
  if (folders.empty()) {
    error = "no search folder given";
    return std::nullopt;
  }
  for (const std::string& f : folders) o.searchDirs.push_back(AbsoluteFolder(f, cwd));
  return o;
}

// With out "/", full "/a/./b/../c" and from 1, the parts grow to a and b, ".." takes b back, c
// follows, and out ends as "/a/c/". The parts are views into full, so out must not be the string
// that full points into.
void AppendResolvedSegments(std::string& out, std::string_view full, std::size_t from,
                            std::string_view separators, char separator) {
  std::vector<std::string_view> parts;
  // The bound includes full.size(): a text ending in a separator then yields one empty last part,
  // which is dropped. A from past the end appends nothing.
  for (std::size_t p = from; p <= full.size();) {
    std::size_t q = full.find_first_of(separators, p);
    if (q == std::string_view::npos) q = full.size();
    const std::string_view part = full.substr(p, q - p);
    if (part == "..") {
      // With nothing left to take back, ".." is ignored, so a path cannot climb above the root
      // already in out: "/../x" gives "/x/".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    p = q + 1;
  }
  for (std::string_view part : parts) out.append(part).push_back(separator);
}

}  // namespace velm::cli
