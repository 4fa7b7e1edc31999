#include "dupes/Report.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <numeric>
#include <thread>
#include <vector>

#include "rtl/Escape.h"
#include "rtl/SysUtils.h"

namespace {

struct TGroupView {
  std::string_view Name;
  std::vector<size_t> Copies;  // newest first, as the group view lists them
};

// The listed names in the list's order, each with its copies in the group view's order.
std::vector<TGroupView> Groups(const TFileList& AList) {
  const std::vector<std::string_view>& names = AList.Listed();
  const std::vector<uint32_t> order = NameOrder(names);
  std::vector<TGroupView> groups;
  groups.reserve(order.size());
  for (uint32_t i : order) {
    groups.push_back({names[i], AList.CopiesOfListed(i)});
    std::reverse(groups.back().Copies.begin(), groups.back().Copies.end());
  }
  return groups;
}

std::string Counter(const TFileList& AList) {
  return std::to_string(AList.ListedCount()) + " / " + std::to_string(AList.Count());
}

// The report's bytes on their way out, in blocks of 64 KiB.
class TOutput {
 public:
  explicit TOutput(std::FILE* AOut) : FOut(AOut), FFd(fileno(AOut)) {
    // What the stream holds already goes first.
    if (FFd >= 0 && std::fflush(FOut) != 0) Fail();
  }
  std::string Buf;
  // Writes the buffer once it is large.
  void Put() {
    if (Buf.size() >= (1 << 16)) Flush();
  }
  // Whether every byte went out; else errno holds the reason of the first failure.
  bool Finish() {
    Flush();
    if (FOk && std::fflush(FOut) != 0) Fail();
    if (!FOk) errno = FError;
    return FOk;
  }

 private:
  void Flush() {
    if (FOk && !(FFd >= 0 ? WriteAll() : std::fwrite(Buf.data(), 1, Buf.size(), FOut) == Buf.size())) Fail();
    Buf.clear();
  }
  void Fail() {
    FOk = false;
    FError = errno ? errno : EIO;
  }
  // write(2) until every byte is out: a signal may cut a write short or interrupt it.
  bool WriteAll() {
    std::string_view rest = Buf;
    while (!rest.empty()) {
      const ssize_t n = write(FFd, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) errno = ENOSPC;
      if (n <= 0) return false;
      rest.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  std::FILE* FOut;
  int FFd;
  bool FOk = true;
  int FError = 0;
};

}  // namespace

std::string ReportTime(TDateTime ATime) {
  const TFormatSettings& fs = FormatSettings();
  return FormatDateTime(fs.ShortDateFormat + " " + fs.LongTimeFormat, ATime);
}

std::string IsoTime(int64_t AMtimeNs) {
  // Rounded down to the second, also before 1970.
  time_t sec = static_cast<time_t>(AMtimeNs / 1000000000);
  if (AMtimeNs % 1000000000 < 0) --sec;
  struct tm tm {};
  if (!localtime_r(&sec, &tm)) return {};
  char buf[64];
  const long off = tm.tm_gmtoff;
  const long abs = off < 0 ? -off : off;
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld",
                static_cast<long long>(tm.tm_year) + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                tm.tm_sec, off < 0 ? '-' : '+', abs / 3600, abs / 60 % 60);
  return buf;
}

namespace {

// JSON: quotes, backslashes and control characters by JSON's escapes; a byte that is not
// UTF-8 as the lone surrogate "\udcNN" it decodes to.
constexpr TEscapeRule JsonRules[] = {
    {0xDC80, 0xDCFF, TEscapeKind::esUnicode},  {'"', '"', TEscapeKind::esText, "\\\""},
    {'\\', '\\', TEscapeKind::esText, "\\\\"}, {'\n', '\n', TEscapeKind::esText, "\\n"},
    {'\t', '\t', TEscapeKind::esText, "\\t"},  {'\r', '\r', TEscapeKind::esText, "\\r"},
    {0x00, 0x1F, TEscapeKind::esUnicode},      {0x7F, 0x7F, TEscapeKind::esUnicode},
};

// The command line's text: a backslash, the common controls by name, every byte of any
// other control character or of what is not UTF-8 as "\xNN".
constexpr TEscapeRule TextRules[] = {
    {'\\', '\\', TEscapeKind::esText, "\\\\"}, {'\n', '\n', TEscapeKind::esText, "\\n"},
    {'\t', '\t', TEscapeKind::esText, "\\t"},  {'\r', '\r', TEscapeKind::esText, "\\r"},
    {0x00, 0x1F, TEscapeKind::esBytes},        {0x7F, 0x9F, TEscapeKind::esBytes},
    {0xDC80, 0xDCFF, TEscapeKind::esBytes},
};

}  // namespace

std::string JsonString(std::string_view AText) {
  std::string r;
  r.reserve(AText.size() + 2);
  r += '"';
  AppendEscaped(r, AText, JsonRules);
  r += '"';
  return r;
}

std::string TextEscaped(std::string_view AText) {
  std::string r;
  r.reserve(AText.size());
  AppendEscaped(r, AText, TextRules);
  return r;
}

namespace {

// A copy's verdict: "remove" when marked, else "keep".
const char* Verdict(const TFileList& AList, size_t AIndex) {
  return AList.IsMarked(AIndex) ? "remove" : "keep";
}

// The closing line of a text report with verdicts.
std::string ToFree(const TFileList& AList) {
  const size_t n = AList.MarkedCount();
  return "to remove: " + std::to_string(n) + (n == 1 ? " copy, " : " copies, ") +
         std::to_string(AList.MarkedBytes()) + " bytes to free";
}

// What finding a copy again needs, besides its path, size and "mtime_ns".
void AppendIdentity(std::string& ABuf, const TFileIdentity& AId) {
  ABuf.append(", \"dev\": ")
      .append(std::to_string(AId.Dev))
      .append(", \"ino\": ")
      .append(std::to_string(AId.Ino));
}

// The start folder every path is found again from (when a walk opened one).
void AppendRoot(std::string& ABuf, const TWalkRoot& ARoot) {
  if (!ARoot.Valid) return;
  ABuf.append(", \"root\": ")
      .append(JsonString(ARoot.Path.empty() ? "/" : ARoot.Path))
      .append(", \"root_dev\": ")
      .append(std::to_string(ARoot.Dev))
      .append(", \"root_ino\": ")
      .append(std::to_string(ARoot.Ino));
}

// The mark of copy ACopy of group AGroup as written; empty where AContent has none.
std::string ContentOf(const TReportContent* AContent, size_t AGroup, size_t ACopy) {
  if (!AContent || AGroup >= AContent->size() || ACopy >= (*AContent)[AGroup].size()) return {};
  const TContentMark& mark = (*AContent)[AGroup][ACopy];
  // Plain ASCII for scripts and any terminal (the window shows an ellipsis).
  if (mark.State == TContentState::csPending) return "...";
  return ContentText(mark);
}

}  // namespace

std::vector<std::vector<size_t>> ReportGroups(const TFileList& AList) {
  std::vector<std::vector<size_t>> r;
  for (TGroupView& g : Groups(AList)) r.push_back(std::move(g.Copies));
  return r;
}

namespace {

// Whether each copy (in report order) counts as gone now.
std::vector<char> GoneNow(const TFileList& AList, const std::vector<TGroupView>& AGroups) {
  std::vector<size_t> copies;
  for (const TGroupView& g : AGroups) copies.insert(copies.end(), g.Copies.begin(), g.Copies.end());
  return GoneCopies(AList, copies);
}

// A copy of the JSON report, as the group view shows it, gone check included.
struct TJsonCopy {
  size_t Group, Copy, Index;
};

// The JSON objects of the copies ACopies[ABegin, AEnd) appended to AText, each one's end in
// AEnds. A copy that is gone when the report is written carries the flag, as the grid
// marks it; its path is made once, for the lookup and the text.
void FormatJsonCopies(const TFileList& AList, const std::vector<TJsonCopy>& ACopies, size_t ABegin,
                      size_t AEnd, const TReportContent* AContent, bool AVerdicts,
                      const std::string& ATimeFormat, std::string& AText, std::vector<size_t>& AEnds) {
  TFileFinder finder(AList.Root());
  for (size_t k = ABegin; k < AEnd; ++k) {
    const TJsonCopy& c = ACopies[k];
    const std::string path = AList.FullPath(c.Index);
    const TFileIdentity id = AList.Identity(c.Index);
    const bool gone = AList.IsGone(c.Index) || finder.IsGone(path, id);
    AText.append("    {\"size\": ")
        .append(std::to_string(static_cast<uint64_t>(id.Size)))
        .append(", \"time\": \"")
        .append(FormatDateTime(ATimeFormat, AList.Time(c.Index)))
        .append("\", \"time_iso\": \"")
        .append(IsoTime(id.MtimeNs))
        .append("\", \"mtime_ns\": ")
        .append(std::to_string(id.MtimeNs))
        .append(", \"path\": ")
        .append(JsonString(path))
        .append(", \"flag\": \"")
        .append(gone ? "D" : "")
        .append("\"");
    if (AContent) AText.append(", \"content\": ").append(JsonString(ContentOf(AContent, c.Group, c.Copy)));
    AppendIdentity(AText, id);
    if (AVerdicts) AText.append(", \"action\": \"").append(Verdict(AList, c.Index)).append("\"");
    AText.append("}");
    AEnds.push_back(AText.size());
  }
}

// The copies of one block formatted on the cores, in order; a part whose thread the system
// refuses is formatted here, and an error of any part reaches the caller.
void FormatJsonBlock(const TFileList& AList, const std::vector<TJsonCopy>& ABlock,
                     const TReportContent* AContent, bool AVerdicts, const std::string& ATimeFormat,
                     std::vector<std::string>& ATexts, std::vector<std::vector<size_t>>& AEnds) {
  const size_t n = ABlock.size();
  const size_t parts = n < 256 ? 1 : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
  const size_t per = (n + parts - 1) / parts;
  ATexts.assign(parts, {});
  AEnds.assign(parts, {});
  std::vector<std::exception_ptr> errors(parts);
  auto part = [&](size_t AP) {
    try {
      FormatJsonCopies(AList, ABlock, std::min(AP * per, n), std::min((AP + 1) * per, n), AContent, AVerdicts,
                       ATimeFormat, ATexts[AP], AEnds[AP]);
    } catch (...) {
      errors[AP] = std::current_exception();
    }
  };
  std::vector<std::thread> pool;
  for (size_t p = 1; p < parts; ++p) {
    try {
      pool.emplace_back(part, p);
    } catch (const std::exception&) {
      part(p);
    }
  }
  part(0);
  for (auto& th : pool) th.join();
  for (const std::exception_ptr& e : errors)
    if (e) std::rethrow_exception(e);
}

}  // namespace

bool WriteTextReport(std::FILE* AOut, const TFileList& AList, const TReportContent* AContent,
                     bool AVerdicts) {
  const std::vector<TGroupView> groups = Groups(AList);
  const std::vector<char> gone = GoneNow(AList, groups);
  size_t next = 0;
  TOutput out(AOut);
  std::string& buf = out.Buf;
  for (size_t gi = 0; gi < groups.size(); ++gi) {
    const TGroupView& g = groups[gi];
    buf.append(TextEscaped(g.Name)).append(1, '\n');
    for (size_t ci = 0; ci < g.Copies.size(); ++ci) {
      const TFileRec& r = AList[g.Copies[ci]];
      buf.append(std::to_string(r.FileSize)).append(1, '\t').append(ReportTime(r.FileTime)).append(1, '\t');
      buf.append(TextEscaped(r.FullPath)).append(1, '\t').append(gone[next++] ? "D" : "");
      if (AContent) buf.append(1, '\t').append(ContentOf(AContent, gi, ci));
      if (AVerdicts) buf.append(1, '\t').append(Verdict(AList, g.Copies[ci]));
      buf.append(1, '\n');
      out.Put();
    }
  }
  buf.append(Counter(AList)).append(1, '\n');
  if (AVerdicts) buf.append(ToFree(AList)).append(1, '\n');
  return out.Finish();
}

bool WriteJsonReport(std::FILE* AOut, const TFileList& AList, const TWalkSummary& ASummary,
                     const TReportContent* AContent, bool AVerdicts) {
  const std::vector<TGroupView> groups = Groups(AList);
  const TFormatSettings& fs = FormatSettings();
  const std::string timeFormat = fs.ShortDateFormat + " " + fs.LongTimeFormat;
  TOutput out(AOut);
  std::string& buf = out.Buf;
  buf = "{\"listed\": " + std::to_string(AList.ListedCount()) +
        ", \"recorded\": " + std::to_string(AList.Count()) +
        ", \"skipped\": " + std::to_string(ASummary.Skipped) + ", \"skipped_folders\": [";
  for (size_t i = 0; i < ASummary.SkippedFolders.size(); ++i)
    buf.append(i ? ", " : "").append(JsonString(ASummary.SkippedFolders[i]));
  buf.append("], \"complete\": ").append(ASummary.Complete ? "true" : "false").append(", \"names\": [");
  // The copies go in blocks: a block's lines are made by all cores, then written in order.
  constexpr size_t BlockCopies = 2048;
  std::vector<TJsonCopy> block;
  std::vector<std::string> texts;
  std::vector<std::vector<size_t>> ends;
  auto writeBlock = [&] {
    FormatJsonBlock(AList, block, AContent, AVerdicts, timeFormat, texts, ends);
    size_t part = 0, inPart = 0, from = 0;
    for (const TJsonCopy& c : block) {
      while (inPart == ends[part].size()) {
        ++part;
        inPart = from = 0;
      }
      if (c.Copy == 0)
        buf.append(c.Group ? ",\n" : "\n")
            .append("  {\"name\": ")
            .append(JsonString(groups[c.Group].Name))
            .append(", \"copies\": [");
      buf.append(c.Copy ? ",\n" : "\n").append(texts[part], from, ends[part][inPart] - from);
      from = ends[part][inPart++];
      if (c.Copy + 1 == groups[c.Group].Copies.size()) buf.append("\n  ]}");
      out.Put();
    }
    block.clear();
  };
  for (size_t gi = 0; gi < groups.size(); ++gi) {
    const TGroupView& g = groups[gi];
    if (g.Copies.empty()) {
      if (!block.empty()) writeBlock();
      buf.append(gi ? ",\n" : "\n")
          .append("  {\"name\": ")
          .append(JsonString(g.Name))
          .append(", \"copies\": []}");
      continue;
    }
    for (size_t ci = 0; ci < g.Copies.size(); ++ci) {
      block.push_back({gi, ci, g.Copies[ci]});
      if (block.size() == BlockCopies) writeBlock();
    }
  }
  if (!block.empty()) writeBlock();
  buf.append(groups.empty() ? "]" : "\n]");
  AppendRoot(buf, AList.Root());
  if (AVerdicts)
    buf.append(", \"to_remove\": ")
        .append(std::to_string(AList.MarkedCount()))
        .append(", \"bytes_to_free\": ")
        .append(std::to_string(AList.MarkedBytes()));
  buf.append("}\n");
  return out.Finish();
}
