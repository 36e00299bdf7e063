// A settings store held in memory, for tests and for runs that must not touch
// the user's store. Failures of the real store can be staged on it.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "settings/store.h"

namespace velm {

class MemoryStore final : public SettingsStore {
 public:
  KeyTree tree;

  // As for a user without rights on the store: no key can be opened or
  // created, so KeyExists is false and every write fails.
  bool noAccess = false;
  // Values (by name) whose writes fail, and values whose data cannot be read.
  std::set<std::string> failingWrites;
  std::set<std::string> unreadable;

  // What changed the store, in order: "key PATH" for a created key, the
  // value name for a write.
  std::vector<std::string> changes;

  const std::optional<std::string>& openKey() const { return open_; }

  bool KeyExists(const std::string& path) override;
  bool OpenKey(const std::string& path, bool canCreate) override;
  bool ValueExists(const std::string& name) override;
  std::string ReadString(const std::string& name) override;
  bool ReadBool(const std::string& name) override;
  void WriteString(const std::string& name, const std::string& text) override;
  void WriteBool(const std::string& name, bool flag) override;
  void CloseKey() override { open_.reset(); }

 private:
  const StoredValue& Read(const std::string& name) const;
  void Write(const std::string& name, StoredValue value);

  std::optional<std::string> open_;
};

}  // namespace velm
