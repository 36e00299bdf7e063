#include "cli/options.h"

#include <charconv>

namespace velm::cli {

const char kUsage[] =
    "usage: velm [--reference DIR] [--mask] [--mask-file FILE] [--delete]\n"
    "            [--result FILE] [-0] [--quiet] [--threads N] SEARCH_DIR\n"
    "       velm --help | --version\n";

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
    } else if (a == "--delete") {
      o.deleteCopies = true;
    } else if (a == "--quiet" || a == "-q") {
      o.quiet = true;
    } else if (a == "--null" || a == "-0") {
      o.nulEnded = true;
    } else if (a == "--reference" || a == "--mask-file" || a == "--result" || a == "--threads") {
      auto v = value(i, a);
      if (!v) return std::nullopt;
      if (v->empty()) {
        error = "option " + a + " needs a value";
        return std::nullopt;
      }
      if (a == "--reference") o.reference = AbsoluteFolder(*v, cwd);
      if (a == "--mask-file") o.maskFile = *v;
      if (a == "--result") o.resultFile = *v;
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
  if (positional.size() != 1) {
    error = positional.empty() ? "no search folder given" : "more than one search folder given";
    return std::nullopt;
  }
  o.searchDir = AbsoluteFolder(positional[0], cwd);
  return o;
}

}  // namespace velm::cli
