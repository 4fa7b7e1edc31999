#pragma once
// What the text and the JSON report share (ReportText.cpp, ReportJson.cpp only): the words
// of a group's title and of a copy's fields.
#include <string>
#include <string_view>
#include <vector>

#include "dupes/ContentCompare.h"
#include "dupes/FileList.h"
#include "dupes/Groups.h"

// The title of a group: by name, the listed name (the key, upper-cased in the ASCII range).
std::string_view GroupTitle(const TFileList& AList, const TCopyGroup& AGroup);
// The content mark of record ARecord as written; empty where AContent has none.
std::string ContentField(const TRecordContent* AContent, size_t ARecord);
// A copy's verdict: "remove" when marked, else "keep".
std::string_view VerdictOf(const TFileList& AList, size_t ARecord);
// Why: the words of its reason (ReasonText of ReasonOf, Cleanup.h), as the grid says them.
std::string_view WhyOf(const TFileList& AList, size_t ARecord);
// The window's counter "N / M": names listed, files recorded.
std::string Counter(const TFileList& AList);
