// Texts on Windows. Inside the program every text is UTF-8; file names
// that are not valid UTF-16 (a lone surrogate, which Windows file systems
// allow) are held in the same form generalised to such code units (WTF-8),
// so that every name round-trips to the wide API exactly.
//
// The ANSI code page (Shift-JIS on a Japanese system) is used only at the
// boundaries that hold ANSI texts: the result file and the mask file.
#pragma once

#include <string>
#include <string_view>

namespace velm::win32 {

// UTF-16 of a text; bytes that are no UTF-8 become U+FFFD.
std::wstring Wide(std::string_view text);

// The text of UTF-16 code units, lone surrogates included.
std::string Narrow(std::wstring_view wide);

// A text in the ANSI code page. A character that the code page cannot hold
// becomes "?" (no best-fit look-alike), which no Windows file name contains.
std::string AnsiOfText(std::string_view text);

// An ANSI code page text as a program text.
std::string TextOfAnsi(std::string_view ansi);

}  // namespace velm::win32
