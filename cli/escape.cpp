/*
 * Rewrites text so that control characters and malformed bytes appear as visible backslash
 * escapes, and measures the columns a text fills. Escaped checks each non-ASCII character with
 * Utf8Length and sends what it rejects to AppendOctal. TerminalColumns decodes without such
 * checks, so it relies on well-formed input such as Escaped returns for well-formed or malformed
 * text alike.
 */
#include "cli/escape.h"

#include <cstdint>

namespace velm::cli {
namespace {

#if defined(_WIN32)
constexpr bool kEscapeBackslash = false;
#else
// Doubling keeps a backslash followed by n in the text distinct from an escaped line feed.
constexpr bool kEscapeBackslash = true;
#endif

// The length of the well-formed UTF-8 character at the start of s (no
// overlong form, no surrogate, nothing above U+10FFFF), with its code
// point; 0 when s starts with no such character.
std::size_t Utf8Length(std::string_view s, std::uint32_t& code) {
  // Reads without a bounds check, so s must not be empty; the size test below covers the later
  // bytes.
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = b(0);
  std::size_t n;
  std::uint32_t min;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2, min = 0x80, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3, min = 0x800, code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4, min = 0x10000, code = lead & 0x07;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (b(i) & 0x3F);
  }
  // E0 80 80 decodes to 0, below the three-byte minimum 0x800, and ED A0 80 to the surrogate
  // 0xD800; both are refused.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return n;
}

// Always three digits, so a digit that follows in the text cannot be read as part of the escape:
// 0x1B gives \033.
void AppendOctal(std::string& out, unsigned char c) {
  out += '\\';
  out += static_cast<char>('0' + (c >> 6));
  out += static_cast<char>('0' + ((c >> 3) & 7));
  out += static_cast<char>('0' + (c & 7));
}

}  // namespace

std::string Escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      std::uint32_t code = 0;
      std::size_t n = Utf8Length(text.substr(i), code);
      // A valid character here is at least 0x80, so the second test catches just 0x80 to 0x9F: C2
      // 9B becomes \302\233.
      if (n == 0 || code <= 0x9F) {
        // A stray byte, or a C1 control (which some terminals obey): every
        // byte of it shown.
        for (std::size_t k = 0; k < (n == 0 ? 1 : n); ++k) {
          AppendOctal(out, static_cast<unsigned char>(text[i + k]));
        }
        // Skipping one byte after a malformed start lets a valid character right behind it still
        // be recognised.
        i += n == 0 ? 1 : n;
      } else {
        out.append(text.substr(i, n));
        i += n;
      }
      continue;
    }
    ++i;
    switch (c) {
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\v':
        out += "\\v";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\\':
        out += kEscapeBackslash ? "\\\\" : "\\";
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      AppendOctal(out, c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::size_t TerminalColumns(std::string_view text) {
  std::size_t columns = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // The shift leaves the lead byte's payload bits: E4 B8 AD has length 3, mask 0x0F, and yields
    // 0x4E2D, which counts as two columns.
    char32_t u = length == 1 ? c : c & (0x7F >> length);
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
      u = (u << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    const bool wide = (u >= 0x1100 && u <= 0x115F) || (u >= 0x2E80 && u <= 0xA4CF) ||
                      (u >= 0xAC00 && u <= 0xD7A3) || (u >= 0xF900 && u <= 0xFAFF) ||
                      (u >= 0xFE30 && u <= 0xFE4F) || (u >= 0xFF00 && u <= 0xFF60) ||
                      (u >= 0xFFE0 && u <= 0xFFE6) || u >= 0x20000;
    columns += wide ? 2 : 1;
    i += length;
  }
  return columns;
}

}  // namespace velm::cli
