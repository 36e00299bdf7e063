// The start-up load over a settings file of any bytes, on disk: it raises
// nothing, and leaves the file as it was or well-formed. What it reads and
// writes is judged by the same load over the in-memory store holding the
// file's tree; a file that cannot be parsed ends as the defaults.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/error.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "settings/store_memory.h"
#include "settings/store_posix.h"
#include "settings/store_text.h"
#include "tests/fuzz/fuzz_check.h"

namespace velm::fuzz {
namespace {

const std::string kDefault = "/home/ann/Vellom.ssl";

struct Holder {
  std::string reference = "/elsewhere/", result = "/old.ssl";
  bool mask = true;
  std::vector<std::string> masks{"old"};
  SettingsFields fields() { return {reference, result, mask, masks}; }
};

// A folder of this process's own, removed when it ends.
const std::string& Folder() {
  static const std::string* folder = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "velm-fuzz-load-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    std::atexit([] { std::filesystem::remove_all(*folder); });
    return new std::string(pattern);  // kept to the very end, for the exit handler
  }();
  return *folder;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

void Load(Holder& holder, SettingsStore& store) {
  try {
    FormCreate(holder.fields(),
               SettingsSources{store, SystemPlatform(), kDefault, Folder() + "/Mask.txt"});
  } catch (const VelmError& e) {
    std::fprintf(stderr, "the load raised: %s\n", e.what());
    std::abort();
  }
}

}  // namespace
}  // namespace velm::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace velm;
  using namespace velm::fuzz;
  const std::string original(reinterpret_cast<const char*>(data), size);
  const std::string path = Folder() + "/settings.conf";
  std::filesystem::remove(path);
  std::ofstream(path, std::ios::binary) << original;

  Holder file;
  auto store = OpenFileStore(path);
  Load(file, *store);
  const std::string after = ReadText(path);
  FUZZ_CHECK(file.reference == "不定");
  FUZZ_CHECK(file.masks == std::vector<std::string>{"old"});  // no mask file

  auto parsed = size <= kMaxStoreFileSize ? ParseStoreText(original) : std::nullopt;
  if (!parsed) {
    FUZZ_CHECK(file.result == kDefault && !file.mask);
    FUZZ_CHECK(after ==
               "# Vellomat settings\n[Software\\Quisko\\Velm]\n"
               "Kekka = sz:\"/home/ann/Vellom.ssl\"\nMaskMode = dword:0\n");
    return 0;
  }
  MemoryStore model;
  model.tree = *parsed;
  Holder expected;
  Load(expected, model);
  FUZZ_CHECK(file.result == expected.result && file.mask == expected.mask);
  if (model.changes.empty()) {
    FUZZ_CHECK(after == original);
  } else {
    auto written = ParseStoreText(after);
    FUZZ_CHECK(written.has_value());
    FUZZ_CHECK(SameTree(*written, model.tree));
  }
  return 0;
}
