/*
 * Turns a group or a record of the list into the short texts a report prints: title, content mark,
 * verdict with its reason, and the counter.
 */
#include "dupes/Report.h"

#include "dupes/Cleanup.h"
#include "dupes/ReportFields.h"
#include "dupes/ReportParts.h"

std::string_view GroupTitle(const TFileList& AList, const TCopyGroup& AGroup) {
  // An index past the listed names gives an empty title.
  return AGroup.Listed < AList.ListedCount() ? AList.Listed()[AGroup.Listed] : std::string_view();
}

std::string ContentField(const TRecordContent* AContent, size_t ARecord) {
  // Without marks, or for a record they don't reach, the field is empty.
  if (!AContent || ARecord >= AContent->size()) return {};
  const TContentMark& mark = (*AContent)[ARecord];
  // Plain ASCII for scripts and any terminal (the window shows an ellipsis).
  if (mark.State == TContentState::csPending) return "...";
  return ContentText(mark);
}

std::string_view VerdictOf(const TFileList& AList, size_t ARecord) {
  return AList.IsMarked(ARecord) ? ReportWord::Remove : ReportWord::Keep;
}

std::string_view WhyOf(const TFileList& AList, size_t ARecord) {
  return ReasonText(ReasonOf(AList, ARecord));
}

std::string Counter(const TFileList& AList) {
  return std::to_string(AList.ListedCount()) + " / " + std::to_string(AList.Count());
}
