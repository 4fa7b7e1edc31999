#pragma once
// The order of names, one for every place that lists them: the window's list of names, the
// groups of a search (GroupByName) and so the reports.
#include <cstdint>
#include <string_view>
#include <vector>

// Case-blind by character (CharLower), then by bytes: AnsiCompareText's order.
bool NameLess(std::string_view A, std::string_view B);

// The positions of ANames (at most 2^32 - 1 of them) in NameLess order. Most comparisons are
// decided within the first characters, so those are packed into numbers once per name and
// only names alike in them are compared in full: O(n log n) number comparisons, 24 bytes per
// name while sorting.
std::vector<uint32_t> NameOrder(const std::vector<std::string_view>& ANames);
