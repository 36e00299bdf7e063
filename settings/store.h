// The per-user settings store, reached the way the Windows registry accessor
// reaches HKEY_CURRENT_USER: keys named by paths such as
// "Software\Quisko\Velm" (always from the root), typed values in them, and
// at most one open key at a time. One implementation per platform
// (store_posix.cpp, a file; later store_win32.cpp, the registry), and an
// in-memory one (store_memory.h).
//
// Key paths and value names compare with ASCII letter case ignored.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velm {

// Value types, numbered as the registry numbers them.
inline constexpr std::uint32_t kTypeNone = 0;
inline constexpr std::uint32_t kTypeString = 1;        // REG_SZ
inline constexpr std::uint32_t kTypeExpandString = 2;  // REG_EXPAND_SZ
inline constexpr std::uint32_t kTypeBinary = 3;        // REG_BINARY
inline constexpr std::uint32_t kTypeDword = 4;         // REG_DWORD, little-endian

// A value as stored: its type and its data bytes. A text's data is its
// bytes, without a terminating NUL.
struct StoredValue {
  std::uint32_t type = kTypeNone;
  std::string data;
  friend bool operator==(const StoredValue&, const StoredValue&) = default;
};

StoredValue StringValue(std::string_view text);
StoredValue DwordValue(std::uint32_t number);

// What ReadString makes of a value: the text of a REG_SZ or REG_EXPAND_SZ
// value, as stored (nothing expanded), up to its first NUL byte; the empty
// text for data of zero bytes, whatever the type. Raises
// "'%s' のデータ型が不正です" for any other type.
std::string TextOfValue(std::string_view name, const StoredValue& value);

// What ReadBool makes of a value: true for a non-zero REG_DWORD of at most
// 4 bytes (missing high bytes count as zero). Raises "'%s' のデータ型が不正です"
// for another type or longer data.
bool FlagOfValue(std::string_view name, const StoredValue& value);

// The store's errors, for its implementations.
[[noreturn]] void RaiseGetFailed(std::string_view name);
[[noreturn]] void RaiseSetFailed(std::string_view name);

// True when two key paths or value names are the same for the store.
bool SameName(std::string_view a, std::string_view b);

// Keys with their values, in the order they were added.
class KeyTree {
 public:
  struct Key {
    std::string path;
    std::vector<std::pair<std::string, StoredValue>> values;
  };

  // True when the key or a key below it is held (a parent key exists as
  // long as one of its children does).
  bool HasKey(std::string_view path) const;
  Key* FindKey(std::string_view path);
  const Key* FindKey(std::string_view path) const;
  // The key, added when missing.
  Key& AddKey(std::string_view path);
  const StoredValue* FindValue(std::string_view path, std::string_view name) const;
  // Replaces the value's data and type, or adds the value at the end of its key.
  void SetValue(std::string_view path, std::string_view name, StoredValue value);

  std::vector<Key>& keys() { return keys_; }
  const std::vector<Key>& keys() const { return keys_; }

 private:
  std::vector<Key> keys_;
};

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;

  // True when the key can be opened for reading and writing. Leaves the open
  // key as it was.
  virtual bool KeyExists(const std::string& path) = 0;

  // Opens the key, creating it (and any missing parent) when canCreate; it
  // becomes the open key. False when it cannot be opened or created, with
  // no error raised and nothing changed.
  virtual bool OpenKey(const std::string& path, bool canCreate) = 0;

  // True when the open key holds a value of that name; false with no key open.
  virtual bool ValueExists(const std::string& name) = 0;

  // The value's text (TextOfValue). Raises "'%s' のデータ取得に失敗しました" when
  // there is no such value or its data cannot be read, or no key is open.
  virtual std::string ReadString(const std::string& name) = 0;

  // The value's flag (FlagOfValue); fails like ReadString.
  virtual bool ReadBool(const std::string& name) = 0;

  // Stores the text as REG_SZ. Raises "'%s' の設定に失敗しました" with the value
  // name when it cannot, also when no key is open.
  virtual void WriteString(const std::string& name, const std::string& text) = 0;

  // Stores 1 or 0 as REG_DWORD; fails like WriteString.
  virtual void WriteBool(const std::string& name, bool flag) = 0;

  // Closes the open key, if there is one. Never raises.
  virtual void CloseKey() = 0;
};

// The store of the user running the program, with no key open: the
// registry's HKEY_CURRENT_USER on Windows, a file on POSIX (store_posix.h).
std::unique_ptr<SettingsStore> CreateUserStore();

}  // namespace velm
