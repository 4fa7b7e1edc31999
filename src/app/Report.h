#pragma once
// The result of a search as text or JSON, for the command line: one block per listed name
// in the list's order, the copies of each name with the one recorded last first, and the
// counter "N / M" of the window.
#include <cstdio>
#include <string>
#include <string_view>

#include "app/FileList.h"

// The time of a copy as the command line shows it: short date, a blank, long time.
std::string ReportTime(TDateTime ATime);

// A JSON string literal (quotes included). Valid UTF-8 is kept; each byte that is not
// valid UTF-8 becomes the escape \udcNN (the byte 0xNN in the lone-surrogate range, as
// Python's "surrogateescape" reads it), so no byte of a file name is lost.
std::string JsonString(std::string_view AText);

// Writes the report; the result is false when writing failed.
bool WriteTextReport(std::FILE* AOut, const TFileList& AList);
bool WriteJsonReport(std::FILE* AOut, const TFileList& AList);
