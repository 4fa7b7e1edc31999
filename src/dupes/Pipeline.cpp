/*
 * Builds groups of same-named copies from a file list, then spreads the results of a content
 * comparison back over the list's records. Both GroupByName forms use NameGroup, so copies have
 * the same order within a group. CompareContents relies on that order when it matches marks to
 * records by position.
 */
#include "dupes/Pipeline.h"

#include <algorithm>

#include "dupes/NameOrder.h"

namespace {

// The group of listed name AListed: its copies, the one recorded last first.
TCopyGroup NameGroup(const TFileList& AList, size_t AListed) {
  TCopyGroup g;
  g.Listed = AListed;
  g.Records = AList.CopiesOfListed(AListed);
  std::reverse(g.Records.begin(), g.Records.end());
  return g;
}

}  // namespace

TGroupSet GroupByName(const TFileList& AList) {
  const std::vector<uint32_t> order = NameOrder(AList.Listed());
  TGroupSet set;
  set.Match = mtName;
  set.Groups.reserve(order.size());
  for (uint32_t i : order) set.Groups.push_back(NameGroup(AList, i));
  return set;
}

TGroupSet GroupByName(const TFileList& AList, const std::vector<std::string>& AKeys) {
  const std::vector<std::string_view>& listed = AList.Listed();
  TGroupSet set;
  set.Match = mtName;
  for (const std::string& key : AKeys) {
    // A linear search for each key, meant for few keys. The match is exact, and a key given twice
    // yields two groups.
    const auto it = std::find(listed.begin(), listed.end(), key);
    if (it != listed.end()) set.Groups.push_back(NameGroup(AList, static_cast<size_t>(it - listed.begin())));
  }
  return set;
}

TRecordContent CompareContents(const TFileList& AList, const TGroupSet& AGroups,
                               const std::atomic<bool>& ACancel, TContentOptions AOptions) {
  std::vector<std::vector<TContentCopy>> copies;
  copies.reserve(AGroups.Groups.size());
  for (const TCopyGroup& g : AGroups.Groups) copies.push_back(ContentCopiesOf(AList, g.Records));
  const std::vector<std::vector<TContentMark>> marks =
      CompareContentOfGroups(AList.Root(), copies, ACancel, std::move(AOptions));
  copies = {};  // the paths go before the marks by record take their room
  TRecordContent r(AList.Count());
  for (size_t g = 0; g < AGroups.Groups.size() && g < marks.size(); ++g) {
    const std::vector<size_t>& records = AGroups.Groups[g].Records;
    // Position c in a group's marks belongs to position c in its records: records {7, 3} put the
    // first mark in r[7] and the second in r[3]. The bounds on both loops leave records without a
    // returned mark at their initial value.
    for (size_t c = 0; c < records.size() && c < marks[g].size(); ++c) r[records[c]] = marks[g][c];
  }
  return r;
}
