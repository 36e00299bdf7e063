// What velm tells people on standard error once a check ended: the closing
// line with what the check found (and deleted), and what the walks passed
// over. Both read the engine's state as the check left it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "cli/options.h"
#include "engine/check_engine.h"

namespace velm::cli {

// "1 copy", "2 copies": n and the word for one or for many.
std::string Plural(std::size_t n, const char* one, const char* many);

// A number of bytes for people: "512 bytes", "1.5 KiB", "12.0 MiB".
std::string HumanBytes(std::uint64_t n);

// The closing line for people: the sets, the copies and their bytes, and
// with the deletion on how many (and how much) went; the first
// engine.DeletedCount copies of DeleteList count as deleted.
std::string SummaryLine(const CheckEngine& engine, bool deleteCopies);

// The same for the action velm was asked for: with --trash, --link,
// --reflink or --dry-run the copies acted on (or that would be), what the
// file systems say was freed, and the copies not acted on.
std::string SummaryLine(const CheckEngine& engine, const Options& options);

// What the action did, copy by copy: each copy acted on (or that would be,
// in a dry run; not for a plain --delete, nor with --quiet or json), and
// each that could not be acted on here, with why (always). escaped: for a
// terminal.
std::string ActionLines(const CheckEngine& engine, const Options& options, bool escaped);

// What the walks passed over (paths that hold a line break, folders that
// could not be listed), told at the end; empty when nothing was.
std::string PassedOverReport(const CheckEngine& engine);

}  // namespace velm::cli
