// The text form of the settings file (the per-user store on POSIX).
//
// A plain UTF-8 (or any byte) text of lines; the program writes LF line
// ends and reads LF or CR LF. Example:
//
//   # Vellomat settings
//   [Software\Quisko\Velm]
//   Kekka = sz:"/home/ann/Vellom.ssl"
//   MaskMode = dword:1
//
// - Blank lines and lines whose first non-blank byte is "#" or ";" are
//   comments. Blanks (spaces, tabs) at either end of a line do not count.
// - "[PATH]" starts a key: PATH is everything between the first "[" and the
//   last "]", taken as written, backslashes included. Keys are flat: a parent
//   key exists while a key below it does.
// - "NAME = DATA" is a value of the key above it. NAME is the text before the
//   first "=", without the blanks around it; it holds no control byte and
//   does not start with "[", "#" or ";". DATA is one of
//     sz:"TEXT"         a text (REG_SZ)
//     expand_sz:"TEXT"  a text of REG_EXPAND_SZ (read as stored, nothing expanded)
//     dword:N           a 32-bit number (REG_DWORD), N in decimal, 0 to 4294967295
//     hex(T):HEX        any other value: type number T in decimal, data as
//                       hex digit pairs (none for empty data), e.g. hex(4):
//                       for a REG_DWORD of zero bytes
//   In TEXT, \\ \" \n \r \t and \xHH (two hex digits) stand for a backslash,
//   a quote, LF, CR, tab and the byte HH; every other byte stands for itself
//   except that a quote or a control byte must be escaped.
// - Anything else (a value before the first key, a name twice in one key, an
//   unknown type, a bad escape or number) makes the whole file unreadable:
//   its keys exist but none of its values can be read, and the next write
//   replaces it with a well-formed file. A key given twice is one key.
//
// The program writes the file whole, comments and layout are not kept.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "settings/store.h"

namespace velm {

// The keys and values of a settings file; nothing when it cannot be parsed.
std::optional<KeyTree> ParseStoreText(std::string_view text);

// True when a key path, or a value name, can be written in the text form.
bool IsStorableKeyPath(std::string_view path);
bool IsStorableValueName(std::string_view name);

// The text form of a tree whose paths and names are all storable.
std::string StoreText(const KeyTree& tree);

}  // namespace velm
