/*
 * Converts between typed values and their raw bytes, and keeps keys in a flat list that is
 * searched from the front. Key and value lookups compare through SameName, so a key or value keeps
 * the spelling it was first added with. Type mismatches surface as VelmError when a value is
 * converted, not when it is stored.
 */
#include "settings/store.h"

#include <algorithm>

#include "engine/error.h"
#include "engine/messages.h"
#include "settings/messages.h"

namespace velm {

StoredValue StringValue(std::string_view text) {
  return {kTypeString, std::string(text)};
}

StoredValue DwordValue(std::uint32_t number) {
  std::string data(4, '\0');
  // Low byte first whatever the host's byte order: 258 becomes the bytes 2, 1, 0, 0.
  for (int i = 0; i < 4; ++i) data[i] = static_cast<char>((number >> (8 * i)) & 0xFF);
  return {kTypeDword, data};
}

std::string TextOfValue(std::string_view name, const StoredValue& value) {
  if (value.data.empty()) return {};
  if (value.type != kTypeString && value.type != kTypeExpandString) {
    throw VelmError(text::Format(text::kInvalidValueType, name));
  }
  // Without a NUL, find returns npos and substr takes the whole text.
  return value.data.substr(0, value.data.find('\0'));
}

bool FlagOfValue(std::string_view name, const StoredValue& value) {
  if (value.type != kTypeDword || value.data.size() > 4) {
    throw VelmError(text::Format(text::kInvalidValueType, name));
  }
  // One non-zero byte anywhere makes the flag true, so byte order plays no part; empty REG_DWORD
  // data gives false.
  return value.data.find_first_not_of('\0') != std::string::npos;
}

void RaiseGetFailed(std::string_view name) {
  throw VelmError(text::Format(text::kGetValueFailed, name));
}

void RaiseSetFailed(std::string_view name) {
  throw VelmError(text::Format(text::kSetValueFailed, name));
}

namespace {

char FoldAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return FoldAscii(x) == FoldAscii(y);
         });
}

bool KeyTree::HasKey(std::string_view path) const {
  return std::any_of(keys_.begin(), keys_.end(), [&](const Key& key) {
    std::string_view held = key.path;
    // The backslash test stops "Software\Quis" from matching "Software\Quisko", and the size test
    // before it keeps the index inside held.
    return SameName(held, path) || (held.size() > path.size() && held[path.size()] == '\\' &&
                                    SameName(held.substr(0, path.size()), path));
  });
}

KeyTree::Key* KeyTree::FindKey(std::string_view path) {
  auto it = std::find_if(keys_.begin(), keys_.end(),
                         [&](const Key& key) { return SameName(key.path, path); });
  return it == keys_.end() ? nullptr : &*it;
}

const KeyTree::Key* KeyTree::FindKey(std::string_view path) const {
  // The cast only shares the search, which changes nothing; the result is const again for the
  // caller.
  return const_cast<KeyTree*>(this)->FindKey(path);
}

// The reference holds only until another key is added, because push_back may move the keys.
KeyTree::Key& KeyTree::AddKey(std::string_view path) {
  if (Key* key = FindKey(path)) return *key;
  keys_.push_back(Key{std::string(path), {}});
  return keys_.back();
}

const StoredValue* KeyTree::FindValue(std::string_view path, std::string_view name) const {
  const Key* key = FindKey(path);
  if (key == nullptr) return nullptr;
  for (const auto& [held, value] : key->values) {
    if (SameName(held, name)) return &value;
  }
  return nullptr;
}

// A missing key is created here, so storing a value needs no earlier AddKey.
void KeyTree::SetValue(std::string_view path, std::string_view name, StoredValue value) {
  Key& key = AddKey(path);
  for (auto& [held, data] : key.values) {
    if (SameName(held, name)) {
      data = std::move(value);
      return;
    }
  }
  key.values.emplace_back(std::string(name), std::move(value));
}

}  // namespace velm
