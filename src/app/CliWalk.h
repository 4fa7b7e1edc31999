#pragma once
// What the command line says of a walk, in both searches (by name and by contents): the
// folders and files it could not read, named before the report as find names them and
// counted after it, on standard error.
#include <cstdint>
#include <string>

#include "dupes/Report.h"
#include "dupes/Search.h"

// "1 folder", "2 files".
std::string Counted(uint64_t ACount, const char* AThing);

// What the report says of ASearch's walk (AComplete: not stopped); each folder the walk could
// not read is named on standard error first, with the reason.
TWalkSummary WalkSummaryOf(const TSearch& ASearch, bool AComplete);

// After the report: "N folders could not be read" and "N files could not be read", where
// there were any.
void SayNotRead(uint64_t AFolders, uint64_t AFiles = 0);
