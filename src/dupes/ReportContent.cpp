// The text report of a search by contents, and what its text and JSON reports share.
#include "dupes/ReportContent.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "dupes/ReportFields.h"
#include "dupes/ReportOutput.h"
#include "dupes/ReportParts.h"

std::vector<TGroupCopy> CopiesOfGroup(const TCopyGroup& AGroup) {
  std::vector<TGroupCopy> copies;
  // Maps a leading entry to its place in copies. With entries 0 and 2 leading and 1 a link of 0,
  // it ends as {0, SIZE_MAX, 1} and the copies are {0, links 1} and {2, no links}.
  std::vector<size_t> copyOf(AGroup.Records.size(), SIZE_MAX);  // by leading entry
  for (size_t e = 0; e < AGroup.Records.size(); ++e) {
    if (AGroup.Leads(e)) {
      copyOf[e] = copies.size();
      copies.push_back({e, {}});
      continue;
    }
    const size_t lead = AGroup.LeadOf(e);
    // A lead has to come before its links in the group: an entry whose lead is out of range or not
    // yet met joins no copy.
    if (lead < copyOf.size() && copyOf[lead] != SIZE_MAX) copies[copyOf[lead]].Links.push_back(e);
  }
  return copies;
}

std::string HashText(const TCopyGroup& AGroup) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string r;
  r.reserve(2 * AGroup.Hash.size());
  // The high half of each byte goes first, so 0x3a becomes "3a" and leading zeros are kept.
  for (uint8_t b : AGroup.Hash) r.append(1, digits[b >> 4]).append(1, digits[b & 15]);
  return r;
}

std::string ContentGroupHeader(const TCopyGroup& AGroup) {
  const size_t copies = CopiesOfGroup(AGroup).size(), paths = AGroup.Records.size();
  std::string r = std::to_string(AGroup.Size) + " bytes, " + std::to_string(copies) + " copies";
  if (paths != copies) r += " (" + std::to_string(paths) + " paths)";
  return r + ", " + HashText(AGroup);
}

TContentToRemove ContentToRemove(const TFileList& AList, const TGroupSet& AGroups) {
  TContentToRemove r;
  for (const TCopyGroup& g : AGroups.Groups) {
    for (const TGroupCopy& c : CopiesOfGroup(g)) {
      // Counts the marked paths of one file, its first path and its links together.
      size_t marked = AList.IsMarked(g.Records[c.Lead]);
      for (size_t e : c.Links) marked += AList.IsMarked(g.Records[e]);
      r.Paths += marked;
      // A file with two links needs three marks. With two, Paths still grows by 2, but Copies and
      // Bytes stay, since the remaining path keeps the data on disk. Its size is added once,
      // however many paths it has.
      if (marked < 1 + c.Links.size()) continue;
      ++r.Copies;
      r.Bytes += g.Size;
    }
  }
  return r;
}

std::vector<TContentFault> ContentFaults(const TContentSearchStats& AStats) {
  std::vector<TContentFault> r = AStats.Unreadable;
  r.insert(r.end(), AStats.Changed.begin(), AStats.Changed.end());
  // Stable, so faults with the same record keep the unreadable ones ahead of the changed ones.
  std::stable_sort(r.begin(), r.end(),
                   [](const TContentFault& A, const TContentFault& B) { return A.Record < B.Record; });
  return r;
}

std::string ContentFaultReason(const TContentFault& AFault) {
  // An unreadable file without an error number is reported as an I/O error, since the system's
  // text for 0 would read as success.
  if (AFault.Kind == TContentFaultKind::cfUnreadable) return std::strerror(AFault.Error ? AFault.Error : EIO);
  // Reached only for a fault of another kind than unreadable; an unreadable file with ENOENT gets
  // the system's own words above.
  if (AFault.Error == ENOENT) return "it is gone since the walk";
  return "it changed since the walk or while it was read";
}

namespace {

// The closing line of a text report with verdicts.
std::string ToFree(const TContentToRemove& AToRemove) {
  std::string r =
      "to remove: " + std::to_string(AToRemove.Copies) + (AToRemove.Copies == 1 ? " copy" : " copies");
  if (AToRemove.Paths != AToRemove.Copies) r += " (" + std::to_string(AToRemove.Paths) + " paths)";
  return r + ", " + std::to_string(AToRemove.Bytes) + " bytes to free";
}

// One path's line: the size (or "link" for a hard link of the copy above), time, path, flag
// and the verdict when asked for.
void AppendPathLine(std::string& ABuf, const TFileList& AList, size_t ARecord, const std::string& APath,
                    bool ALink, bool AGone, bool AVerdicts) {
  if (ALink)
    ABuf.append(ReportWord::Link);
  else
    ABuf.append(std::to_string(AList.FileSize(ARecord)));
  ABuf.append(1, '\t').append(ReportTime(AList.Time(ARecord))).append(1, '\t');
  // The tab before the flag is written even when the flag is empty, so a verdict is the fifth
  // field on every line.
  ABuf.append(TextEscaped(APath)).append(1, '\t').append(AGone ? ReportWord::Gone : "");
  if (AVerdicts) ABuf.append(1, '\t').append(VerdictOf(AList, ARecord));
  ABuf.append(1, '\n');
}

}  // namespace

bool WriteContentTextReport(std::FILE* AOut, const TFileList& AList, const TGroupSet& AGroups,
                            bool AVerdicts) {
  // Every path is looked up before the first byte goes out, so a report that runs out of
  // memory fails whole.
  std::vector<size_t> records;
  // Flattens the groups in order, links included, so entry e of a group has its path and flag at
  // base + e.
  for (const TCopyGroup& g : AGroups.Groups)
    records.insert(records.end(), g.Records.begin(), g.Records.end());
  std::vector<std::string> paths;
  const std::vector<char> gone = GoneCopies(AList, records, true, &paths);
  TReportOutput out(AOut);
  std::string& buf = out.Buf;
  size_t base = 0;  // the group's first path in gone and paths
  for (const TCopyGroup& g : AGroups.Groups) {
    buf.append(ContentGroupHeader(g)).append(1, '\n');
    for (const TGroupCopy& c : CopiesOfGroup(g)) {
      const size_t lead = base + c.Lead;
      AppendPathLine(buf, AList, g.Records[c.Lead], paths[lead], false, gone[lead], AVerdicts);
      for (size_t e : c.Links)
        AppendPathLine(buf, AList, g.Records[e], paths[base + e], true, gone[base + e], AVerdicts);
      out.Put();
    }
    // Advances by all entries of the group, not by its copies: after a group of 3 records the next
    // one starts at 3, and its entry 1 is at 4.
    base += g.Records.size();
  }
  buf.append(std::to_string(AGroups.Groups.size()) + " / " + std::to_string(AList.Count())).append(1, '\n');
  if (AVerdicts) buf.append(ToFree(ContentToRemove(AList, AGroups))).append(1, '\n');
  // The closing lines are in the buffer before this call, so its result covers them too.
  return out.Finish();
}
