// How velm shows a name on a terminal: what would steer the terminal (a
// control character, a byte that is no part of a UTF-8 character) is
// written as `ls -b` writes it, so that a crafted name can neither erase
// lines nor write text of its own.
#pragma once

#include <string>
#include <string_view>

namespace velm::cli {

// text with \a \b \t \n \v \f \r for those controls, \ooo (three octal
// digits) for every other C0 or C1 control, DEL and each byte that does not
// belong to a well-formed UTF-8 character, and \\ for a backslash (on POSIX
// only: on Windows it separates the parts of every path). Everything else
// is kept as it is.
std::string Escaped(std::string_view text);

// The columns a terminal takes for text (UTF-8, as Escaped leaves it): two
// for an East Asian wide or full-width character, one for any other.
std::size_t TerminalColumns(std::string_view text);

}  // namespace velm::cli
