// velm's command line: arguments are the input cut at NUL bytes. Every parse
// ends in options or in a usage error with a message; the folders it gives
// are absolute and normalised.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.h"
#include "tests/fuzz/fuzz_check.h"

namespace {

void CheckFolder(const std::string& folder) {
  FUZZ_CHECK(!folder.empty() && folder.front() == '/' && folder.back() == '/');
  FUZZ_CHECK(folder.find("//") == std::string::npos);
  FUZZ_CHECK(folder.find("/./") == std::string::npos);
  FUZZ_CHECK(folder.find("/../") == std::string::npos);
  FUZZ_CHECK(velm::cli::AbsoluteFolder(folder, "/") == folder);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> args;
  for (std::size_t start = 0; start <= bytes.size();) {
    std::size_t nul = std::min(bytes.find('\0', start), bytes.size());
    args.emplace_back(bytes.substr(start, nul - start));
    start = nul + 1;
  }
  for (const char* cwd : {"/", "/home/ann/work"}) {
    std::string error;
    auto options = velm::cli::ParseOptions(args, cwd, error);
    if (!options) {
      FUZZ_CHECK(!error.empty());
      continue;
    }
    if (!options->help && !options->version)
      for (const auto& f : options->searchDirs) CheckFolder(f);
    if (options->reference) CheckFolder(*options->reference);
    if (options->maskFile) FUZZ_CHECK(!options->maskFile->empty());
    if (options->resultFile) FUZZ_CHECK(!options->resultFile->empty());
    FUZZ_CHECK(options->threads <= 256);
  }
  return 0;
}
