// The layouts of files with several names (hard links) that the on-disk
// tests of both platforms make and check: paths relative to the tree,
// folders separated by "/" (WithSeparator gives them another separator);
// and the platform both use to change a copy between two removals.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace velm::testing {

using Names = std::vector<std::string>;

struct Layout {
  const char* name;
  // Made in order: "path=bytes" a file, "path>existing" a new name of it.
  Names make;
  bool reference = false;  // r/ is the reference folder
  Names listed;            // the result, relative to the tree
  Names left;              // what stays with the deletion on
  std::int32_t deleted = 0;
  std::uint64_t freed = 0;  // bytes the deletions freed
};

inline std::span<const Layout> HardLinkLayouts() {
  static const Layout kLayouts[] = {
      {"two names of the kept file, then a copy",
       {"s/a.jpg=abcd", "s/b.jpg>s/a.jpg", "s/c.jpg=abcd"},
       false,
       {"s/a.jpg", "s/b.jpg", "s/c.jpg"},
       {"s/a.jpg", "s/b.jpg"},
       1,
       4},
      {"the kept file, then a copy with two names",
       {"s/a.jpg=abcd", "s/b.jpg=abcd", "s/c.jpg>s/b.jpg"},
       false,
       {"s/a.jpg", "s/b.jpg", "s/c.jpg"},
       {"s/a.jpg"},
       2,
       4},
      {"a name of the kept file after its copy",
       {"s/a.jpg=abcd", "s/b.jpg=abcd", "s/c.jpg>s/a.jpg"},
       false,
       {"s/a.jpg", "s/b.jpg", "s/c.jpg"},
       {"s/a.jpg", "s/c.jpg"},
       1,
       4},
      {"a copy with three names in two folders",
       {"s/a.jpg=abcd", "s/d/x.jpg=abcd", "s/f/z.jpg>s/d/x.jpg", "s/d/y.jpg>s/d/x.jpg"},
       false,
       {"s/a.jpg", "s/d/x.jpg", "s/d/y.jpg", "s/f/z.jpg"},
       {"s/a.jpg"},
       3,
       4},
      {"one file with two names and nothing else",
       {"s/a.jpg=abcd", "s/b.jpg>s/a.jpg"},
       false,
       {},
       {"s/a.jpg", "s/b.jpg"},
       0,
       0},
      {"a copy that keeps a name outside the tree",
       {"s/a.jpg=abcd", "s/b.jpg=abcd", "outside/b.jpg>s/b.jpg"},
       false,
       {"s/a.jpg", "s/b.jpg"},
       {"outside/b.jpg", "s/a.jpg"},
       1,
       0},
      // The reference walk takes no second name of a file the search walk
      // found; the name under the reference folder stays.
      {"a copy with a name in the reference tree",
       {"s/a.jpg=abcd", "s/b.jpg=abcd", "r/k.jpg>s/b.jpg", "r/other.jpg=abcd"},
       true,
       {"r/other.jpg", "s/a.jpg", "s/b.jpg"},
       {"r/k.jpg", "r/other.jpg"},
       2,
       4},
      {"snapshots made with cp -al",
       {"s/cur/1.jpg=one!", "s/cur/2.jpg=one!", "s/cur/3.jpg=three", "s/snap1/1.jpg>s/cur/1.jpg",
        "s/snap1/2.jpg>s/cur/2.jpg", "s/snap1/3.jpg>s/cur/3.jpg", "s/snap2/1.jpg>s/cur/1.jpg",
        "s/snap2/2.jpg>s/cur/2.jpg", "s/snap2/3.jpg>s/cur/3.jpg"},
       false,
       {"s/cur/1.jpg", "s/cur/2.jpg", "s/snap1/1.jpg", "s/snap1/2.jpg", "s/snap2/1.jpg",
        "s/snap2/2.jpg"},
       {"s/cur/1.jpg", "s/cur/3.jpg", "s/snap1/1.jpg", "s/snap1/3.jpg", "s/snap2/1.jpg",
        "s/snap2/3.jpg"},
       3,
       4},
  };
  return kLayouts;
}

// The layout with separator in place of every "/".
inline Layout WithSeparator(const Layout& l, char separator) {
  auto of = [&](Names names) {
    for (std::string& n : names) {
      for (char& c : n) c = c == '/' ? separator : c;
    }
    return names;
  };
  return {l.name, of(l.make), l.reference, of(l.listed), of(l.left), l.deleted, l.freed};
}

// The system's file system, with a hook run once, after the first removal.
class AfterFirstRemoval final : public PlatformWrapper {
 public:
  explicit AfterFirstRemoval(std::function<void()> hook)
      : PlatformWrapper(SystemPlatform()), hook_(std::move(hook)) {}
  Result<void> RemoveFileAt(const OpenFolder& folder, const std::string& name,
                            const FileStatus& expected) override {
    Result<void> removed = target().RemoveFileAt(folder, name, expected);
    if (removed && hook_) std::exchange(hook_, nullptr)();
    return removed;
  }

 private:
  std::function<void()> hook_;
};

}  // namespace velm::testing
