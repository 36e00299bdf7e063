// The mask file at start-up, as the file system has it: links, folders,
// pipes and files too large.
#include <gtest/gtest.h>

#include <functional>

#include "engine/error.h"
#include "platform/platform.h"
#include "settings/settings.h"
#include "settings/store_memory.h"
#include "tests/temp_tree.h"

namespace velm::testing {
namespace {

const std::string kDefault = "/home/ann/Vellom.ssl";

// Owns the strings and lists that the settings are loaded into. The test reads masks back from the
// holder after FormCreate, so the holder must outlive the fields made from it.
struct Holder {
  std::string reference, result;
  bool mask = false;
  std::vector<std::string> masks;
  SettingsFields fields() { return {reference, result, mask, masks}; }
};

TEST(SettingsLoad, MaskFileKindsOnDisk) {
  // The make step puts something at the mask file's path before the load. It gets an absolute
  // path, while the tree's makers take names within the tree, so each case cuts off the root's
  // length first.
  struct Case {
    const char* what;
    std::function<void(TempTree&, const std::string& path)> make;
    std::vector<std::string> masks;
    bool error;
  };
  const Case cases[] = {
      {"a link to a regular file is followed",
       [](TempTree& t, const std::string& p) {
         // The mask comes back as "txt": in lower case and without its line end.
         t.File("real.txt", "TXT\r\n");
         t.Link(t.Path("real.txt"), p.substr(t.root().size()));
       },
       {"txt"},
       false},
      {"a folder of that name: no masks",
       [](TempTree& t, const std::string& p) { t.Folder(p.substr(t.root().size())); },
       {},
       false},
      {"a pipe is never opened: an error",
       [](TempTree& t, const std::string& p) { t.Fifo(p.substr(t.root().size())); },
       {},
       true},
      {"a link that leads nowhere: an error",
       [](TempTree& t, const std::string& p) { t.Link(t.Path("gone"), p.substr(t.root().size())); },
       {},
       true},
      {"larger than 1 MiB: an error",
       [](TempTree& t, const std::string& p) {
         // 1 << 20 is 1,048,576, so this file has 1,048,577 bytes, a single byte over the limit.
         t.File(p.substr(t.root().size()), std::string((1u << 20) + 1, 'x'));
       },
       {},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Tree, store and holder are new for each case, so no file or mask of an earlier one can show
    // up in a later one.
    TempTree t;
    std::string path = t.Path("Mask.txt");
    c.make(t, path);
    MemoryStore store;
    Holder holder;
    std::optional<std::string> error;
    try {
      FormCreate(holder.fields(), SettingsSources{store, SystemPlatform(), kDefault, path});
    } catch (const VelmError& e) {
      error = e.what();
    }
    EXPECT_EQ(error.has_value(), c.error);
    if (error) {
      // The text is the same whatever the cause, and names the mask file's own path, even where a
      // link's target is what is absent.
      EXPECT_EQ(*error, "ﾌｧｲﾙ " + path + " は開けません");
    }
    // Checked after an error too: a failed load must leave the masks empty.
    EXPECT_EQ(holder.masks, c.masks);
  }
}

}  // namespace
}  // namespace velm::testing
