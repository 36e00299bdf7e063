/*
 * Runs the store operations on the public tree and records successful changes. The open key is
 * held as a path, not a pointer, so each access looks it up again and a growing tree cannot leave
 * it dangling.
 */
#include "settings/store_memory.h"

namespace velm {

bool MemoryStore::KeyExists(const std::string& path) {
  return !noAccess && tree.HasKey(path);
}

bool MemoryStore::OpenKey(const std::string& path, bool canCreate) {
  if (noAccess) return false;
  if (!tree.HasKey(path)) {
    if (!canCreate) return false;
    tree.AddKey(path);
    changes.push_back("key " + path);
  } else if (tree.FindKey(path) == nullptr) {
    // Holding only "A\B", opening "A" adds an entry for it, but logs no change since the key
    // already counted as existing.
    tree.AddKey(path);  // a parent known only through its children
  }
  // Reached only on success, so a failed open keeps the previous key open.
  open_ = path;
  return true;
}

bool MemoryStore::ValueExists(const std::string& name) {
  return open_ && tree.FindValue(*open_, name) != nullptr;
}

const StoredValue& MemoryStore::Read(const std::string& name) const {
  const StoredValue* value = open_ ? tree.FindValue(*open_, name) : nullptr;
  if (value == nullptr || unreadable.count(name) != 0) RaiseGetFailed(name);
  return *value;
}

std::string MemoryStore::ReadString(const std::string& name) {
  return TextOfValue(name, Read(name));
}

bool MemoryStore::ReadBool(const std::string& name) {
  return FlagOfValue(name, Read(name));
}

void MemoryStore::Write(const std::string& name, StoredValue value) {
  // Checked before the tree is touched, so a failed write alters neither tree nor changes.
  if (!open_ || noAccess || failingWrites.count(name) != 0) RaiseSetFailed(name);
  tree.SetValue(*open_, name, std::move(value));
  changes.push_back(name);
}

void MemoryStore::WriteString(const std::string& name, const std::string& text) {
  Write(name, StringValue(text));
}

void MemoryStore::WriteBool(const std::string& name, bool flag) {
  Write(name, DwordValue(flag ? 1 : 0));
}

}  // namespace velm
