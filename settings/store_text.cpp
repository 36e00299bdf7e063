/*
 * Turns the bytes of a settings file into a KeyTree and a KeyTree back into text. ParseStoreText
 * walks the lines with one current key as its state: a header line selects the key, and a value
 * line goes through ParseData, which hands the part after the colon to ParseQuoted, ParseNumber or
 * the hex loop. StoreText is the way back, through AppendData and AppendQuoted. Both directions
 * share IsControl and the storable-name rules, so a change to what one side accepts or escapes has
 * to be matched on the other. No state outlives a call.
 */
#include "settings/store_text.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace velm {
namespace {

constexpr std::string_view kBlanks = " \t";
constexpr char kHexDigits[] = "0123456789abcdef";

bool IsControl(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

// A name with ASCII letters lower-cased, as SameName compares names.
std::string Folded(std::string_view name) {
  // Bytes other than A to Z are copied unchanged, so multi-byte UTF-8 sequences stay intact and
  // non-ASCII letters that differ only in case remain different names.
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view Trim(std::string_view s) {
  auto first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  // The search from the end cannot fail here, because a non-blank byte was already found at first.
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

// Gives -1 for anything but a hex digit; callers must test both digits before combining them.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Serves both the dword data and the type number in hex(T). The limit of 10 characters keeps the
// sum well inside 64 bits, so the range check after the loop is exact: 4294967295 passes and
// 4294967296 fails. Leading zeros count towards the limit, and signs or blanks are refused.
std::optional<std::uint32_t> ParseNumber(std::string_view s) {
  if (s.empty() || s.size() > 10) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (n > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

// A quoted text, the quotes included, with nothing after the closing quote.
std::optional<std::string> ParseQuoted(std::string_view s) {
  if (s.size() < 2 || s.front() != '"') return std::nullopt;
  std::string out;
  std::size_t i = 1;
  while (i < s.size()) {
    char c = s[i];
    // An unescaped quote must be the last byte, so "a"b fails at the second quote, while "" gives
    // an empty text.
    if (c == '"') return i + 1 == s.size() ? std::optional<std::string>(out) : std::nullopt;
    if (IsControl(static_cast<unsigned char>(c))) return std::nullopt;
    if (c != '\\') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 >= s.size()) return std::nullopt;
    char e = s[i + 1];
    // Steps past the backslash and its letter, so in the \x case i already stands on the first hex
    // digit: \x41 reads 4 and 1, giving 4 * 16 + 1 = 65.
    i += 2;
    switch (e) {
      case '\\':
        out += '\\';
        break;
      case '"':
        out += '"';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'x': {
        if (i + 2 > s.size()) return std::nullopt;
        int hi = HexValue(s[i]), lo = HexValue(s[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;  // no closing quote
}

std::optional<StoredValue> ParseData(std::string_view data) {
  // The first colon ends the kind, so later colons, as in a path inside the quotes, belong to the
  // text. Nothing is trimmed after it: a blank between the colon and the data makes the value
  // invalid.
  auto colon = data.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view kind = data.substr(0, colon), rest = data.substr(colon + 1);
  if (kind == "sz" || kind == "expand_sz") {
    auto text = ParseQuoted(rest);
    if (!text) return std::nullopt;
    return StoredValue{kind == "sz" ? kTypeString : kTypeExpandString, std::move(*text)};
  }
  if (kind == "dword") {
    auto n = ParseNumber(rest);
    if (!n) return std::nullopt;
    return DwordValue(*n);
  }
  // More than 5 characters means at least one character between the brackets. For hex(4) the size
  // is 6, so substr(4, 1) yields "4".
  if (kind.size() > 5 && kind.substr(0, 4) == "hex(" && kind.back() == ')') {
    auto type = ParseNumber(kind.substr(4, kind.size() - 5));
    if (!type || rest.size() % 2 != 0) return std::nullopt;
    std::string bytes;
    for (std::size_t i = 0; i < rest.size(); i += 2) {
      int hi = HexValue(rest[i]), lo = HexValue(rest[i + 1]);
      if (hi < 0 || lo < 0) return std::nullopt;
      bytes += static_cast<char>(hi * 16 + lo);
    }
    return StoredValue{*type, std::move(bytes)};
  }
  return std::nullopt;
}

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        // Control bytes without a short escape become two hex digits, for example 0x1B as \x1b.
        // Bytes from 0x80 up are written as they are, which keeps UTF-8 text readable.
        if (IsControl(u)) {
          out += "\\x";
          out += kHexDigits[u >> 4];
          out += kHexDigits[u & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void AppendData(std::string& out, const StoredValue& value) {
  if (value.type == kTypeString || value.type == kTypeExpandString) {
    out += value.type == kTypeString ? "sz:" : "expand_sz:";
    AppendQuoted(out, value.data);
  } else if (value.type == kTypeDword && value.data.size() == 4) {
    std::uint32_t n = 0;
    // The data is little-endian, so the loop starts at the highest byte: 01 02 00 00 gives 2 * 256
    // + 1 = 513. The cast stops bytes from 0x80 up from being sign-extended into the result.
    for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(value.data[i]);
    out += "dword:" + std::to_string(n);
  } else {
    out += "hex(" + std::to_string(value.type) + "):";
    for (char c : value.data) {
      auto u = static_cast<unsigned char>(c);
      out += kHexDigits[u >> 4];
      out += kHexDigits[u & 0xF];
    }
  }
}

}  // namespace

// A "]" inside the path is allowed, since the parser strips only the last one of the line. A line
// end would split the header in two, and it is refused with the other control bytes.
bool IsStorableKeyPath(std::string_view path) {
  return !path.empty() && std::none_of(path.begin(), path.end(), [](char c) {
    return IsControl(static_cast<unsigned char>(c));
  });
}

bool IsStorableValueName(std::string_view name) {
  // Each condition excludes a name the parser would read back differently: outer blanks are
  // trimmed off, an "=" would end the name early, and the three leading characters would make the
  // line a header or a comment. The empty test must stay first, because front() needs a character.
  return !name.empty() && Trim(name) == name && name.find('=') == std::string_view::npos &&
         name.front() != '[' && name.front() != '#' && name.front() != ';' &&
         std::none_of(name.begin(), name.end(),
                      [](char c) { return IsControl(static_cast<unsigned char>(c)); });
}

std::optional<KeyTree> ParseStoreText(std::string_view text) {
  KeyTree tree;
  std::vector<KeyTree::Key>& keys = tree.keys();
  // The keys by folded path, and the folded names given in each key, so that
  // a file of many keys or values is read in O(n log n).
  std::map<std::string, std::size_t, std::less<>> keyIndex;
  std::set<std::pair<std::size_t, std::string>, std::less<>> names;
  // An index, not a pointer, because adding keys can move the vector's elements. It is empty until
  // the first header, which is how a value before any key is detected.
  std::optional<std::size_t> key;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = Trim(line);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    if (line.front() == '[') {
      // A lone "[" fails here too, so the line has at least two characters when the brackets are
      // cut off.
      if (line.back() != ']') return std::nullopt;
      std::string_view path = line.substr(1, line.size() - 2);
      if (!IsStorableKeyPath(path)) return std::nullopt;
      // The size is taken before the new key is appended, so it is that key's index. A repeated
      // header, in whatever ASCII case, finds the earlier index; the first spelling is kept and
      // later values join that key.
      auto [it, added] = keyIndex.try_emplace(Folded(path), keys.size());
      if (added) keys.push_back(KeyTree::Key{std::string(path), {}});
      key = it->second;
      continue;
    }
    auto equals = line.find('=');
    if (!key || equals == std::string_view::npos) return std::nullopt;
    std::string_view name = Trim(line.substr(0, equals));
    // The set is keyed by the key's index, so a name repeated under a second header of the same
    // key is caught as well: x under [A] and X under [a] both give the pair (0, "x").
    if (!IsStorableValueName(name) || !names.emplace(*key, Folded(name)).second) {
      return std::nullopt;
    }
    auto value = ParseData(Trim(line.substr(equals + 1)));
    if (!value) return std::nullopt;
    keys[*key].values.emplace_back(std::string(name), std::move(*value));
  }
  return tree;
}

// Paths and names are written without a check or escape, so the caller must have tested them with
// the two functions above. An empty tree gives just the comment line, which parses back as an
// empty tree.
std::string StoreText(const KeyTree& tree) {
  std::string out = "# Vellomat settings\n";
  for (const KeyTree::Key& key : tree.keys()) {
    out += "[" + key.path + "]\n";
    for (const auto& [name, value] : key.values) {
      out += name + " = ";
      AppendData(out, value);
      out += '\n';
    }
  }
  return out;
}

}  // namespace velm
