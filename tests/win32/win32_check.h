// A check over a Win32Tree with the real platform (or one wrapping it).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "engine/check_engine.h"
#include "engine/host.h"
#include "engine/messages.h"
#include "engine/work_list.h"
#include "platform/platform.h"
#include "tests/fakes.h"
#include "tests/win32/win32_tree.h"

namespace velm::testing {

// A check of tree / search with the real platform; velm's order of results.
struct Check {
  Win32Tree& tree;
  FakeHost host;
  CheckEngine engine;
  explicit Check(Win32Tree& t, Platform& platform = SystemPlatform())
      : tree(t), engine(platform, host) {
    host.engine = &engine;
    engine.ReferencePath = text::kUnsetMarker;
    engine.ResultPath = tree / "Vellom.ssl";
  }
  // The paths of the result file, relative to the tree, back in UTF-8.
  std::vector<std::string> Run(const std::string& search) {
    host.dialogFolder = tree / search;
    engine.RunCheck();
    std::vector<std::string> out;
    for (const auto& line : SplitListText(tree.Read("Vellom.ssl"))) {
      std::string path = FromListText(line);
      out.push_back(path.rfind(tree.root(), 0) == 0 ? path.substr(tree.root().size()) : path);
    }
    return out;
  }
  std::vector<std::string> SearchPaths() {
    std::vector<std::string> out;
    for (EntryIndex e : engine.SearchList.Items()) {
      out.push_back(engine.Entries.Path(e).substr(tree.root().size()));
    }
    return out;
  }
};

// Answers the delete option yes, after running a change to the tree once.
class ReplacingHost final : public Host {
 public:
  explicit ReplacingHost(std::function<void()> replace) : replace_(std::move(replace)) {}
  std::vector<std::pair<std::string, std::string>> messages;
  std::string folder;
  bool terminated = false;
  void SetCaption(const std::string&) override {}
  void ProcessMessages() override {}
  bool ExecuteOpenDialog(const std::string&, std::string& fileName) override {
    fileName = folder + fileName;
    return true;
  }
  bool DeleteOptionChecked() override {
    if (replace_) std::exchange(replace_, nullptr)();
    return true;
  }
  void MessageBox(const std::string& text, const std::string& title) override {
    messages.emplace_back(text, title);
  }
  void Terminate() override { terminated = true; }

 private:
  std::function<void()> replace_;
};

// Waits until a change made now gets a later change time than the file at
// relative has: a change of that file (a removal of one of its names, a
// new name) then moves its change time, whatever the clock's step.
inline void ClockPastTheChangeOf(Win32Tree& t, const std::string& relative) {
  const auto listed = SystemPlatform().StatPath(t / relative);
  ASSERT_TRUE(listed);
  for (int attempt = 0; attempt < 10000; ++attempt) {
    t.Put("tick", "");
    const auto tick = SystemPlatform().StatPath(t / "tick");
    ASSERT_TRUE(tick);
    if (tick->ctimeNs > listed->ctimeNs) return;
    ::Sleep(1);
  }
  FAIL() << "the clock never passed the change time of " << relative;
}

}  // namespace velm::testing
