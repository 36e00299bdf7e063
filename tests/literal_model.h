// The matching pass and the content comparison exactly as they are described
// step by step: every same-size pair compared whole, 256 bytes a block, the
// scan started again from the end after every match. Quadratic, and only
// for the tests, where it judges the real pass on small inputs.
//
// The names of one file (hard links) are one file: the pass runs over each
// file's first name alone, a file with a name only the reference walk found
// being a reference file; a copy goes with every name it has, and the file
// it equals is listed with every name of its own.
#pragma once

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/entry.h"
#include "engine/error.h"
#include "engine/messages.h"
#include "tests/fakes.h"

namespace velm::testing {

struct ModelOutcome {
  std::vector<EntryIndex> deleteList;
  std::vector<EntryIndex> partners;
  std::vector<EntryIndex> resultList;
  std::optional<std::string> error;
  std::vector<std::pair<std::string, std::string>> compared;  // pathA, pathB
};

class LiteralModel {
 public:
  LiteralModel(const EntryTable& table, FakePlatform& files, FakeHost& host, bool& stop)
      : t_(table), files_(files), host_(host), stop_(stop) {}

  // 0 equal, 1 different. One file reached twice, or a file whose length is
  // no longer the listed one, is never equal to another.
  int ContentsDiffer(EntryIndex a, EntryIndex b, std::uint64_t size) {
    if (t_.Identity(a) == t_.Identity(b)) return 1;
    std::string pa(t_.Path(a)), pb(t_.Path(b));
    compared.emplace_back(pa, pb);
    std::optional<std::string> ba = Load(pa, size), bb = Load(pb, size);
    if (!ba || !bb) return 1;
    unsigned char bufA[256] = {}, bufB[256] = {};
    std::size_t posA = 0, posB = 0;
    bool equal = true;
    std::uint64_t counter = 0;
    do {
      std::size_t na = std::min<std::size_t>(256, ba->size() - posA);
      std::memcpy(bufA, ba->data() + posA, na);
      posA += na;
      std::size_t nb = std::min<std::size_t>(256, bb->size() - posB);
      std::memcpy(bufB, bb->data() + posB, nb);
      posB += nb;
      if (std::memcmp(bufA, bufB, 256) != 0) equal = false;
      ++counter;
    } while (counter < size / 256 + 1 && equal);
    return equal ? 0 : 1;
  }

  ModelOutcome Match(const std::vector<EntryIndex>& reference, std::vector<EntryIndex> search) {
    ModelOutcome out;
    compared.clear();
    try {
      Run(reference, search, out);
    } catch (const VelmError& e) {
      out.error = e.what();
    }
    out.compared = compared;
    return out;
  }

  std::vector<std::pair<std::string, std::string>> compared;

 private:
  // The bytes of a file, or nothing when it is no longer of the listed size.
  std::optional<std::string> Load(const std::string& path, std::uint64_t size) {
    if (!files_.Exists(path) || files_.At(path).openFails) {
      throw VelmError(text::Format(text::kCannotOpenFile, path));
    }
    const auto& f = files_.At(path);
    if (f.bytes.size() != size) return std::nullopt;
    if (f.readFails) throw VelmError(std::string(text::kStreamReadError));
    return f.bytes;
  }

  void AddSorted(std::vector<EntryIndex>& list, EntryIndex e) {
    long lo = 0, hi = static_cast<long>(list.size()) - 1;
    bool found = false;
    while (lo <= hi) {
      long mid = (lo + hi) / 2;
      auto c = CompareEntries(t_, list[mid], e);
      if (c < 0) {
        lo = mid + 1;
      } else {
        hi = mid - 1;
        if (c == 0) {
          found = true;
          lo = mid;
        }
      }
    }
    if (!found) list.insert(list.begin() + lo, e);
  }

  void Run(const std::vector<EntryIndex>& reference, std::vector<EntryIndex>& allSearch,
           ModelOutcome& out) {
    if (reference.empty() || allSearch.empty()) return;
    // Each entry's file: the first entry in list order that is the same file.
    std::vector<std::size_t> fileOf(reference.size());
    std::map<std::size_t, std::vector<EntryIndex>> names;  // by file, in list order
    std::map<std::size_t, bool> searchFile;
    auto inSearch = [&](EntryIndex e) {
      return std::find(allSearch.begin(), allSearch.end(), e) != allSearch.end();
    };
    for (std::size_t i = 0; i < reference.size(); ++i) {
      fileOf[i] = i;
      for (std::size_t j = 0; j < i; ++j) {
        if (SameFile(t_.Status(reference[j]), t_.Status(reference[i]))) {
          fileOf[i] = fileOf[j];
          break;
        }
      }
      names[fileOf[i]].push_back(reference[i]);
      const bool s = inSearch(reference[i]);
      searchFile[fileOf[i]] = fileOf[i] == i ? s : searchFile[fileOf[i]] && s;
    }
    std::map<EntryIndex, std::size_t> fileOfEntry;
    for (std::size_t i = 0; i < reference.size(); ++i) fileOfEntry[reference[i]] = fileOf[i];
    std::vector<EntryIndex> search;  // the first names of the files of the search walk alone
    for (std::size_t i = 0; i < reference.size(); ++i) {
      if (fileOf[i] == i && searchFile[i]) search.push_back(reference[i]);
    }
    const long count = static_cast<long>(reference.size());
    for (long n = count - 1; n >= 0; --n) {
      host_.SetCaption(std::to_string(count - 1 - n) + "/" + std::to_string(count) +
                       std::string(text::kChecking));
      host_.ProcessMessages();
      if (stop_) {
        host_.SetCaption(std::string(text::kProductName));
        return;
      }
      EntryIndex v = reference[n];
      if (fileOf[static_cast<std::size_t>(n)] != static_cast<std::size_t>(n)) continue;
      bool done = false;
      long m = static_cast<long>(search.size()) - 1;
      while (m >= 0 && !done) {
        std::string keyV = SizeKey(t_.Size(v)), keyM = SizeKey(t_.Size(search[m]));
        int c = keyV.compare(keyM);
        if (c == 0) {
          if (t_.Text(v) == t_.Text(search[m])) {
            done = true;
          } else if (ContentsDiffer(v, search[m], EntrySize(t_.Text(v))) == 0) {
            for (EntryIndex name : names[fileOfEntry[search[m]]]) {
              out.deleteList.push_back(name);
              out.partners.push_back(v);
            }
            for (EntryIndex name : names[fileOfEntry[v]]) AddSorted(out.resultList, name);
            search.erase(search.begin() + m);
            m = static_cast<long>(search.size()) - 1;
          } else {
            --m;
          }
        } else if (c < 0) {
          search.erase(search.begin() + m);
          m = static_cast<long>(search.size()) - 1;
        } else {
          done = true;
        }
      }
    }
  }

  const EntryTable& t_;
  FakePlatform& files_;
  FakeHost& host_;
  bool& stop_;
};

}  // namespace velm::testing
