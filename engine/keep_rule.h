// Which file of a set of equal files is kept. The matching pass keeps the
// first of a set in the list's order (size, then path), a reference file
// before any other; a rule other than the default chooses again among the
// files of each set that holds no reference file, after the pass. What is
// found does not change: the same paths are listed, the same sets.
#pragma once

#include <string>
#include <vector>

namespace velm {

class CheckEngine;

enum class KeepOrder {
  kFirst,   // the first in the list's order
  kOldest,  // the earliest modification time, ties by the list's order
  kNewest,  // the latest, likewise
};

struct KeepRule {
  KeepOrder order = KeepOrder::kFirst;
  // Folders (each ending in the separator), most preferred first: a file
  // with a name in the first is kept before one in the second, and so on,
  // before one in none of them; order decides among equals.
  std::vector<std::string> preferred;

  bool IsDefault() const { return order == KeepOrder::kFirst && preferred.empty(); }
};

// Applies engine.Keep to the matching pass's result: in a set whose file to
// keep is another than the pass kept, that file's names leave DeleteList
// and join ResultList, the file kept before becomes a copy, and every copy
// of the set is joined to the file now kept (DeletePartners), which the
// deletion checks before each copy goes. A set with a reference file, or
// with more than one file no copy, stays as it is. Nothing with the
// default rule.
void ApplyKeepRule(CheckEngine& engine);

}  // namespace velm
