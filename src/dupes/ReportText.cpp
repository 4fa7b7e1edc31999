// The text report: per group its title on a line of its own, then a line per copy (size,
// time, path, flag; the content mark and the verdict when asked for), tab-separated.
#include "dupes/Report.h"
#include "dupes/ReportFields.h"
#include "dupes/ReportOutput.h"
#include "dupes/ReportParts.h"
#include "rtl/ByteSize.h"

namespace {

// The closing line of a text report with verdicts.
std::string ToFree(const TFileList& AList) {
  const size_t n = AList.MarkedCount();
  return "to remove: " + std::to_string(n) + (n == 1 ? " copy, " : " copies, ") +
         ExactByteSizeText(AList.MarkedBytes()) + " to free";
}

}  // namespace

bool WriteTextReport(std::FILE* AOut, const TFileList& AList, const TGroupSet& AGroups,
                     const TRecordContent* AContent, bool AVerdicts) {
  // Every copy is looked up before the first byte goes out, so a report that runs out of
  // memory fails whole.
  std::vector<char> gone;
  {
    std::vector<size_t> records;
    for (const TCopyGroup& g : AGroups.Groups)
      records.insert(records.end(), g.Records.begin(), g.Records.end());
    gone = GoneCopies(AList, records);
  }
  size_t next = 0;
  TReportOutput out(AOut);
  std::string& buf = out.Buf;
  for (const TCopyGroup& g : AGroups.Groups) {
    buf.append(TextEscaped(GroupTitle(AList, g))).append(1, '\n');
    for (size_t r : g.Records) {
      buf.append(std::to_string(AList.FileSize(r)))
          .append(1, '\t')
          .append(ReportTime(AList.Time(r)))
          .append(1, '\t');
      buf.append(TextEscaped(AList.FullPath(r))).append(1, '\t').append(gone[next++] ? ReportWord::Gone : "");
      if (AContent) buf.append(1, '\t').append(ContentField(AContent, r));
      if (AVerdicts) buf.append(1, '\t').append(VerdictOf(AList, r)).append(1, '\t').append(WhyOf(AList, r));
      buf.append(1, '\n');
      out.Put();
    }
  }
  buf.append(Counter(AList)).append(1, '\n');
  if (AVerdicts) buf.append(ToFree(AList)).append(1, '\n');
  return out.Finish();
}
