#pragma once
// Sizes and counts in words, one convention for the window and the command line: decimal
// units (1 kB = 1,000 bytes) with three significant digits, as a file manager shows them.
#include <cstdint>
#include <string>

// A number of bytes for people: "1 byte", "812 bytes", "1.09 kB", "71.6 MB", "812 GB".
// Never four digits before the point: a value that rounds to 1000 of a unit is written in
// the next one ("1.00 MB", not "1000 kB").
std::string ByteSizeText(uint64_t ABytes);

// The exact count for a reader that takes the figure, with the rounded one for people:
// "812 bytes" below a kilobyte, else "71,567,760 bytes (71.6 MB)".
std::string ExactByteSizeText(uint64_t ABytes);

// A count with its thousands separated by commas: "10,029".
std::string GroupedCount(uint64_t ACount);
