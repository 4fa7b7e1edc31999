// The JSON report: the walk's summary, then per group its title and its copies with their
// identities, then the start folder (and the totals of the verdicts). The copies of a block
// are formatted on all cores and written in order.
#include <algorithm>
#include <thread>

#include "dupes/Report.h"
#include "dupes/ReportContent.h"
#include "dupes/ReportFields.h"
#include "dupes/ReportOutput.h"
#include "dupes/ReportParts.h"
#include "rtl/Parts.h"
#include "rtl/SysUtils.h"

namespace {

// A copy as the report walks it: its group in the set, its place in the group, its record.
struct TReportCopy {
  size_t Group, Copy, Record;
};

// Walks the copies of AGroups in order, in blocks of at most ABlockCopies: AOnBlock(copies)
// for each block; AOnEmpty(group) for a group without copies, in its place between two
// blocks.
template <typename TOnBlock, typename TOnEmpty>
void ForEachCopyBlock(const TGroupSet& AGroups, size_t ABlockCopies, const TOnBlock& AOnBlock,
                      const TOnEmpty& AOnEmpty) {
  std::vector<TReportCopy> block;
  auto flush = [&] {
    if (block.empty()) return;
    AOnBlock(block);
    block.clear();
  };
  for (size_t g = 0; g < AGroups.Groups.size(); ++g) {
    const std::vector<size_t>& copies = AGroups.Groups[g].Records;
    if (copies.empty()) {
      flush();
      AOnEmpty(g);
      continue;
    }
    for (size_t c = 0; c < copies.size(); ++c) {
      block.push_back({g, c, copies[c]});
      if (block.size() == ABlockCopies) flush();
    }
  }
  flush();
}

// Appends ASeparator and the key AName: `, "name": `.
std::string& Key(std::string& ABuf, std::string_view ASeparator, std::string_view AName) {
  return ABuf.append(ASeparator).append(1, '"').append(AName).append("\": ");
}

// Appends a string that needs no escapes, in quotes.
std::string& Quoted(std::string& ABuf, std::string_view AText) {
  return ABuf.append(1, '"').append(AText).append(1, '"');
}

// ASeparator and the key AName as one text.
std::string KeyText(std::string_view ASeparator, std::string_view AName) {
  std::string r;
  return Key(r, ASeparator, AName);
}

// The keys of a copy's members, each with what goes before it: made once, a copy's line is
// written a million times.
struct TCopyKeys {
  std::string Size = KeyText("    {", JsonField::Size), Time = KeyText(", ", JsonField::Time),
              TimeIso = KeyText(", ", JsonField::TimeIso), MtimeNs = KeyText(", ", JsonField::MtimeNs),
              Path = KeyText(", ", JsonField::Path), Flag = KeyText(", ", JsonField::Flag),
              Content = KeyText(", ", JsonField::Content), Dev = KeyText(", ", JsonField::Dev),
              Ino = KeyText(", ", JsonField::Ino), Action = KeyText(", ", JsonField::Action),
              Reason = KeyText(", ", JsonField::Reason);
};
const TCopyKeys& CopyKeys() {
  static const TCopyKeys keys;
  return keys;
}

// What a copy's lines need besides the copy.
struct TCopyFormat {
  const TRecordContent* Content;
  bool Verdicts;
  std::string TimeFormat;
};

// The JSON object of one copy, appended to AText.
void FormatJsonCopy(const TFileList& AList, size_t ARecord, bool AGone, const TCopyFormat& AFormat,
                    std::string& AText) {
  const TCopyKeys& key = CopyKeys();
  const TFileIdentity id = AList.Identity(ARecord);
  AText.append(key.Size).append(std::to_string(static_cast<uint64_t>(id.Size)));
  Quoted(AText.append(key.Time), FormatDateTime(AFormat.TimeFormat, AList.Time(ARecord)));
  Quoted(AText.append(key.TimeIso), IsoTime(id.MtimeNs));
  AText.append(key.MtimeNs).append(std::to_string(id.MtimeNs));
  AText.append(key.Path).append(JsonString(AList.FullPath(ARecord)));
  Quoted(AText.append(key.Flag), AGone ? ReportWord::Gone : "");
  if (AFormat.Content) AText.append(key.Content).append(JsonString(ContentField(AFormat.Content, ARecord)));
  // What finding the copy again needs, besides its path, size and mtime.
  AText.append(key.Dev).append(std::to_string(id.Dev));
  AText.append(key.Ino).append(std::to_string(id.Ino));
  if (AFormat.Verdicts) {
    Quoted(AText.append(key.Action), VerdictOf(AList, ARecord));
    Quoted(AText.append(key.Reason), WhyOf(AList, ARecord));  // plain words, no escapes needed
  }
  AText.append("}");
}

// The JSON objects of the copies ABlock[ABegin, AEnd) appended to AText, each one's end in
// AEnds. A copy that is gone when the report is written carries the flag, as the grid marks
// it (GoneCopies, on this thread: the block's parts are on the cores already).
void FormatJsonCopies(const TFileList& AList, const std::vector<TReportCopy>& ABlock, size_t ABegin,
                      size_t AEnd, const TCopyFormat& AFormat, std::string& AText,
                      std::vector<size_t>& AEnds) {
  std::vector<size_t> records;
  records.reserve(AEnd - ABegin);
  for (size_t k = ABegin; k < AEnd; ++k) records.push_back(ABlock[k].Record);
  const std::vector<char> gone = GoneCopies(AList, records, false);
  for (size_t k = 0; k < records.size(); ++k) {
    FormatJsonCopy(AList, records[k], gone[k], AFormat, AText);
    AEnds.push_back(AText.size());
  }
}

// The copies of one block formatted on the cores, in order; a part whose thread the system
// refuses is formatted here, and an error of any part reaches the caller.
void FormatJsonBlock(const TFileList& AList, const std::vector<TReportCopy>& ABlock,
                     const TCopyFormat& AFormat, std::vector<std::string>& ATexts,
                     std::vector<std::vector<size_t>>& AEnds) {
  const size_t n = ABlock.size();
  const size_t parts = n < 256 ? 1 : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
  ATexts.assign(parts, {});
  AEnds.assign(parts, {});
  RunInRanges(n, parts, [&](size_t AP, size_t ABegin, size_t AEnd) {
    FormatJsonCopies(AList, ABlock, ABegin, AEnd, AFormat, ATexts[AP], AEnds[AP]);
  });
}

// The report's opening: how the walk went, up to the names' opening bracket.
void AppendSummary(std::string& ABuf, const TFileList& AList, const TWalkSummary& ASummary) {
  Key(ABuf, "{", JsonField::Listed).append(std::to_string(AList.ListedCount()));
  Key(ABuf, ", ", JsonField::Recorded).append(std::to_string(AList.Count()));
  Key(ABuf, ", ", JsonField::Skipped).append(std::to_string(ASummary.Skipped));
  Key(ABuf, ", ", JsonField::SkippedFolders).append("[");
  for (size_t i = 0; i < ASummary.SkippedFolders.size(); ++i)
    ABuf.append(i ? ", " : "").append(JsonString(ASummary.SkippedFolders[i]));
  Key(ABuf, "], ", JsonField::Complete).append(ASummary.Complete ? "true" : "false");
  Key(ABuf, ", ", JsonField::Names).append("[");
}

// A group's opening, up to its copies' opening bracket.
void AppendGroupStart(std::string& ABuf, size_t AGroup, std::string_view ATitle) {
  Key(ABuf, AGroup ? ",\n  {" : "\n  {", JsonField::Name).append(JsonString(ATitle));
  Key(ABuf, ", ", JsonField::Copies).append("[");
}

// The start folder every path is found again from, when a walk opened one.
void AppendRoot(std::string& ABuf, const TFileList& AList) {
  const TWalkRoot& root = AList.Root();
  if (!root.Valid) return;
  Key(ABuf, ", ", JsonField::Root).append(JsonString(root.Path.empty() ? "/" : root.Path));
  Key(ABuf, ", ", JsonField::RootDev).append(std::to_string(root.Dev));
  Key(ABuf, ", ", JsonField::RootIno).append(std::to_string(root.Ino));
}

// The report's closing: the start folder and, with verdicts, their totals.
void AppendEnd(std::string& ABuf, const TFileList& AList, bool AVerdicts) {
  AppendRoot(ABuf, AList);
  if (AVerdicts) {
    Key(ABuf, ", ", JsonField::ToRemove).append(std::to_string(AList.MarkedCount()));
    Key(ABuf, ", ", JsonField::BytesToFree).append(std::to_string(AList.MarkedBytes()));
  }
  ABuf.append("}\n");
}

}  // namespace

bool WriteJsonReport(std::FILE* AOut, const TFileList& AList, const TGroupSet& AGroups,
                     const TWalkSummary& ASummary, const TRecordContent* AContent, bool AVerdicts) {
  const TFormatSettings& fs = FormatSettings();
  const TCopyFormat format{AContent, AVerdicts, fs.ShortDateFormat + " " + fs.LongTimeFormat};
  TReportOutput out(AOut);
  std::string& buf = out.Buf;
  AppendSummary(buf, AList, ASummary);
  // A block's lines are made by all cores, then written in order.
  std::vector<std::string> texts;
  std::vector<std::vector<size_t>> ends;
  auto block = [&](const std::vector<TReportCopy>& ACopies) {
    FormatJsonBlock(AList, ACopies, format, texts, ends);
    size_t part = 0, inPart = 0, from = 0;
    for (const TReportCopy& c : ACopies) {
      while (inPart == ends[part].size()) {
        ++part;
        inPart = from = 0;
      }
      const TCopyGroup& g = AGroups.Groups[c.Group];
      if (c.Copy == 0) AppendGroupStart(buf, c.Group, GroupTitle(AList, g));
      buf.append(c.Copy ? ",\n" : "\n").append(texts[part], from, ends[part][inPart] - from);
      from = ends[part][inPart++];
      if (c.Copy + 1 == g.Records.size()) buf.append("\n  ]}");
      out.Put();
    }
  };
  auto empty = [&](size_t AGroup) {
    AppendGroupStart(buf, AGroup, GroupTitle(AList, AGroups.Groups[AGroup]));
    buf.append("]}");
  };
  ForEachCopyBlock(AGroups, 2048, block, empty);
  buf.append(AGroups.Groups.empty() ? "]" : "\n]");
  AppendEnd(buf, AList, AVerdicts);
  return out.Finish();
}

// ---------------------------------------------------------------------------------------
// The report of a search by contents (ReportContent.h): groups of copies, each copy with its
// other paths.

namespace {

// The opening: the match, how the walk and the reading went, up to the groups' bracket.
void AppendContentSummary(std::string& ABuf, const TFileList& AList, const TGroupSet& AGroups,
                          const TWalkSummary& ASummary, const std::vector<TContentFault>& AFaults) {
  Quoted(Key(ABuf, "{", JsonField::Match), ReportWord::ByContent);
  Key(ABuf, ", ", JsonField::Listed).append(std::to_string(AGroups.Groups.size()));
  Key(ABuf, ", ", JsonField::Recorded).append(std::to_string(AList.Count()));
  Key(ABuf, ", ", JsonField::Skipped).append(std::to_string(ASummary.Skipped));
  Key(ABuf, ", ", JsonField::SkippedFolders).append("[");
  for (size_t i = 0; i < ASummary.SkippedFolders.size(); ++i)
    ABuf.append(i ? ", " : "").append(JsonString(ASummary.SkippedFolders[i]));
  Key(ABuf, "], ", JsonField::Unreadable).append(std::to_string(AFaults.size()));
  Key(ABuf, ", ", JsonField::UnreadableFiles).append("[");
  for (size_t i = 0; i < AFaults.size(); ++i) {
    Key(ABuf, i ? ", {" : "{", JsonField::Path).append(JsonString(AFaults[i].Path));
    Key(ABuf, ", ", JsonField::Error).append(JsonString(ContentFaultReason(AFaults[i]))).append("}");
  }
  Key(ABuf, "], ", JsonField::Complete).append(ASummary.Complete ? "true" : "false");
  Key(ABuf, ", ", JsonField::Groups).append("[");
}

// One copy: its fields as the search by name writes them, and its other paths.
void AppendContentCopy(std::string& ABuf, const TFileList& AList, const TCopyGroup& AGroup,
                       const TGroupCopy& ACopy, bool AGone, const TCopyFormat& AFormat) {
  FormatJsonCopy(AList, AGroup.Records[ACopy.Lead], AGone, AFormat, ABuf);
  ABuf.pop_back();  // its closing brace
  Key(ABuf, ", ", JsonField::Links).append("[");
  for (size_t k = 0; k < ACopy.Links.size(); ++k)
    ABuf.append(k ? ", " : "").append(JsonString(AList.FullPath(AGroup.Records[ACopy.Links[k]])));
  ABuf.append("]}");
}

}  // namespace

bool WriteContentJsonReport(std::FILE* AOut, const TFileList& AList, const TGroupSet& AGroups,
                            const TWalkSummary& ASummary, const std::vector<TContentFault>& AFaults,
                            bool AVerdicts) {
  const TFormatSettings& fs = FormatSettings();
  const TCopyFormat format{nullptr, AVerdicts, fs.ShortDateFormat + " " + fs.LongTimeFormat};
  std::vector<size_t> leads;
  for (const TCopyGroup& g : AGroups.Groups)
    for (size_t e = 0; e < g.Records.size(); ++e)
      if (g.Leads(e)) leads.push_back(g.Records[e]);
  const std::vector<char> gone = GoneCopies(AList, leads);
  TReportOutput out(AOut);
  std::string& buf = out.Buf;
  AppendContentSummary(buf, AList, AGroups, ASummary, AFaults);
  size_t next = 0;
  for (size_t g = 0; g < AGroups.Groups.size(); ++g) {
    const TCopyGroup& group = AGroups.Groups[g];
    Key(buf, g ? ",\n  {" : "\n  {", JsonField::Size).append(std::to_string(group.Size));
    Quoted(Key(buf, ", ", JsonField::Hash), HashText(group));
    Key(buf, ", ", JsonField::Copies).append("[");
    const std::vector<TGroupCopy> copies = CopiesOfGroup(group);
    for (size_t c = 0; c < copies.size(); ++c) {
      AppendContentCopy(buf.append(c ? ",\n" : "\n"), AList, group, copies[c], gone[next++], format);
      out.Put();
    }
    buf.append("\n  ]}");
  }
  buf.append(AGroups.Groups.empty() ? "]" : "\n]");
  AppendRoot(buf, AList);
  if (AVerdicts) {
    const TContentToRemove r = ContentToRemove(AList, AGroups);
    Key(buf, ", ", JsonField::ToRemove).append(std::to_string(r.Copies));
    Key(buf, ", ", JsonField::BytesToFree).append(std::to_string(r.Bytes));
  }
  buf.append("}\n");
  return out.Finish();
}
