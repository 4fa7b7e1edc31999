#include "dupes/Report.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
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
  std::vector<TGroupView> groups;
  groups.reserve(AList.ListedCount());
  for (std::string_view name : AList.Listed()) groups.push_back({name, {}});
  std::sort(groups.begin(), groups.end(),
            [](const TGroupView& a, const TGroupView& b) { return NameLess(a.Name, b.Name); });
  for (TGroupView& g : groups) {
    g.Copies = AList.CopiesOf(g.Name);
    std::reverse(g.Copies.begin(), g.Copies.end());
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
    if (FFd >= 0) FOk = std::fflush(FOut) == 0;
  }
  std::string Buf;
  // Writes the buffer once it is large.
  void Put() {
    if (Buf.size() >= (1 << 16)) Flush();
  }
  bool Finish() {
    Flush();
    return std::fflush(FOut) == 0 && FOk;
  }

 private:
  void Flush() {
    FOk = FOk && (FFd >= 0 ? WriteAll() : std::fwrite(Buf.data(), 1, Buf.size(), FOut) == Buf.size());
    Buf.clear();
  }
  // write(2) until every byte is out: a signal may cut a write short or interrupt it.
  bool WriteAll() {
    std::string_view rest = Buf;
    while (!rest.empty()) {
      const ssize_t n = write(FFd, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      rest.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  std::FILE* FOut;
  int FFd;
  bool FOk = true;
};

}  // namespace

std::string ReportTime(TDateTime ATime) {
  const TFormatSettings& fs = FormatSettings();
  return FormatDateTime(fs.ShortDateFormat + " " + fs.LongTimeFormat, ATime);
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

// What finding a copy again needs, besides its path and size.
void AppendIdentity(std::string& ABuf, const TFileIdentity& AId) {
  ABuf.append(", \"dev\": ")
      .append(std::to_string(AId.Dev))
      .append(", \"ino\": ")
      .append(std::to_string(AId.Ino))
      .append(", \"mtime_ns\": ")
      .append(std::to_string(AId.MtimeNs));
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
  return ContentText((*AContent)[AGroup][ACopy]);
}

}  // namespace

std::vector<std::vector<size_t>> ReportGroups(const TFileList& AList) {
  std::vector<std::vector<size_t>> r;
  for (TGroupView& g : Groups(AList)) r.push_back(std::move(g.Copies));
  return r;
}

bool WriteTextReport(std::FILE* AOut, const TFileList& AList, const TReportContent* AContent,
                     bool AVerdicts) {
  TOutput out(AOut);
  std::string& buf = out.Buf;
  const std::vector<TGroupView> groups = Groups(AList);
  for (size_t gi = 0; gi < groups.size(); ++gi) {
    const TGroupView& g = groups[gi];
    buf.append(TextEscaped(g.Name)).append(1, '\n');
    for (size_t ci = 0; ci < g.Copies.size(); ++ci) {
      const TFileRec& r = AList[g.Copies[ci]];
      buf.append(std::to_string(r.FileSize)).append(1, '\t').append(ReportTime(r.FileTime)).append(1, '\t');
      buf.append(TextEscaped(r.FullPath));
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

namespace {

// Whether each copy (in report order) counts as gone now.
std::vector<char> GoneNow(const TFileList& AList, const std::vector<TGroupView>& AGroups) {
  std::vector<size_t> copies;
  for (const TGroupView& g : AGroups) copies.insert(copies.end(), g.Copies.begin(), g.Copies.end());
  return GoneCopies(AList, copies);
}

}  // namespace

bool WriteJsonReport(std::FILE* AOut, const TFileList& AList, uint64_t ASkipped,
                     const TReportContent* AContent, bool AVerdicts) {
  const std::vector<TGroupView> groups = Groups(AList);
  const std::vector<char> gone = GoneNow(AList, groups);
  size_t next = 0;
  TOutput out(AOut);
  std::string& buf = out.Buf;
  buf = "{\"listed\": " + std::to_string(AList.ListedCount()) +
        ", \"recorded\": " + std::to_string(AList.Count()) + ", \"skipped\": " + std::to_string(ASkipped) +
        ", \"names\": [";
  for (size_t gi = 0; gi < groups.size(); ++gi) {
    const TGroupView& g = groups[gi];
    buf.append(gi ? ",\n" : "\n")
        .append("  {\"name\": ")
        .append(JsonString(g.Name))
        .append(", \"copies\": [");
    for (size_t ci = 0; ci < g.Copies.size(); ++ci) {
      const TFileRec& r = AList[g.Copies[ci]];
      // A copy that is gone when the report is written carries the flag, as the grid marks it.
      buf.append(ci ? ",\n" : "\n")
          .append("    {\"size\": ")
          .append(std::to_string(r.FileSize))
          .append(", \"time\": \"")
          .append(ReportTime(r.FileTime))
          .append("\", \"path\": ")
          .append(JsonString(r.FullPath))
          .append(", \"flag\": \"")
          .append(gone[next++] ? "D" : "")
          .append("\"");
      if (AContent) buf.append(", \"content\": ").append(JsonString(ContentOf(AContent, gi, ci)));
      AppendIdentity(buf, AList.Identity(g.Copies[ci]));
      if (AVerdicts) buf.append(", \"action\": \"").append(Verdict(AList, g.Copies[ci])).append("\"");
      buf.append("}");
      out.Put();
    }
    buf.append(g.Copies.empty() ? "]}" : "\n  ]}");
  }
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
