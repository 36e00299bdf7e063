// What velm tells people on standard error once a check ended: the closing
// line with what the check found (and deleted), and what the walks passed
// over. Both read the engine's state as the check left it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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

// What the walks passed over (paths that hold a line break, folders that
// could not be listed), told at the end; empty when nothing was.
std::string PassedOverReport(const CheckEngine& engine);

}  // namespace velm::cli
