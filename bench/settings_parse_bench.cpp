// How the settings file's parse and the start-up load grow with the file.
//
//   build/bench/settings_parse_bench [ROUNDS]
//
// For a few shapes of settings file (many small keys; one key with many
// values) at about 175 KiB, 351 KiB and 700 KiB, prints the best of ROUNDS
// (default 3) for ParseStoreText of the text and for the whole start-up load
// (FormCreate) over the file in a temporary folder. Time that grows with the
// size, not its square, is what the store should show.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/error.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "settings/store_posix.h"
#include "settings/store_text.h"

namespace {

using Clock = std::chrono::steady_clock;

// Many keys of one short value each, the program's own key last.
std::string ManyKeys(std::size_t bytes) {
  std::string text = "# Vellomat settings\n";
  char line[64];
  for (int i = 0; text.size() < bytes; ++i) {
    std::snprintf(line, sizeof line, "[K%07d]\nv = dword:%d\n", i, i);
    text += line;
  }
  return text +
         "[Software\\Quisko\\Velm]\nKekka = sz:\"/home/ann/Vellom.ssl\"\nMaskMode = dword:1\n";
}

// One key holding many values, the program's own values last.
std::string ManyValues(std::size_t bytes) {
  std::string text = "# Vellomat settings\n[Software\\Quisko\\Velm]\n";
  char line[64];
  for (int i = 0; text.size() < bytes; ++i) {
    std::snprintf(line, sizeof line, "V%07d = dword:%d\n", i, i);
    text += line;
  }
  return text + "Kekka = sz:\"/home/ann/Vellom.ssl\"\nMaskMode = dword:1\n";
}

double BestSeconds(int rounds, const std::function<void()>& body) {
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    body();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::string folder = (std::filesystem::temp_directory_path() / "velm-bench-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return 1;
  const std::string file = folder + "/settings.conf";

  struct Shape {
    const char* name;
    std::string (*make)(std::size_t);
  };
  const Shape shapes[] = {{"many keys", ManyKeys}, {"many values", ManyValues}};
  std::printf("%-12s %10s %12s %12s\n", "shape", "KiB", "parse s", "load s");
  for (const Shape& shape : shapes) {
    for (std::size_t kib : {175, 351, 700}) {
      const std::string text = shape.make(kib * 1024);
      double parse = BestSeconds(rounds, [&] {
        if (!velm::ParseStoreText(text)) std::abort();
      });
      double load = BestSeconds(rounds, [&] {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        std::string reference, result;
        bool mask = false;
        std::vector<std::string> masks;
        auto store = velm::OpenFileStore(file);
        velm::FormCreate(
            {reference, result, mask, masks},
            {*store, velm::SystemPlatform(), "/home/ann/Vellom.ssl", folder + "/no-such-Mask.txt"});
        if (!mask) std::abort();
      });
      std::printf("%-12s %10zu %12.4f %12.4f\n", shape.name, text.size() / 1024, parse, load);
    }
  }
  std::filesystem::remove_all(folder);
  return 0;
}
