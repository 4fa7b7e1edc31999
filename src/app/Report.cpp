#include "app/Report.h"

#include <algorithm>
#include <vector>

#include "rtl/SysUtils.h"

namespace {

std::vector<std::string_view> SortedNames(const TFileList& AList) {
  std::vector<std::string_view> names(AList.Listed().begin(), AList.Listed().end());
  std::sort(names.begin(), names.end(), NameLess);
  return names;
}

// The copies of a name in the order of the group view: the one recorded last first.
std::vector<size_t> CopiesNewestFirst(const TFileList& AList, std::string_view AName) {
  std::vector<size_t> copies = AList.CopiesOf(AName);
  std::reverse(copies.begin(), copies.end());
  return copies;
}

std::string Counter(const TFileList& AList) {
  return std::to_string(AList.ListedCount()) + " / " + std::to_string(AList.Count());
}

void Put(std::string& ABuf, std::FILE* AOut, bool& AOk) {
  if (ABuf.size() < (1 << 16)) return;
  AOk = AOk && std::fwrite(ABuf.data(), 1, ABuf.size(), AOut) == ABuf.size();
  ABuf.clear();
}

bool Finish(std::string& ABuf, std::FILE* AOut, bool AOk) {
  AOk = AOk && std::fwrite(ABuf.data(), 1, ABuf.size(), AOut) == ABuf.size();
  return std::fflush(AOut) == 0 && AOk;
}

}  // namespace

std::string ReportTime(TDateTime ATime) {
  const TFormatSettings& fs = FormatSettings();
  return FormatDateTime(fs.ShortDateFormat + " " + fs.LongTimeFormat, ATime);
}

std::string JsonString(std::string_view AText) {
  static const char hex[] = "0123456789abcdef";
  std::string r;
  r.reserve(AText.size() + 2);
  r += '"';
  size_t i = 0;
  while (i < AText.size()) {
    const size_t start = i;
    const char32_t c = NextChar(AText, i);
    if (c >= 0xDC80 && c <= 0xDCFF) {
      r += "\\udc";
      r += hex[(c >> 4) & 0xF];
      r += hex[c & 0xF];
    } else if (c == '"') {
      r += "\\\"";
    } else if (c == '\\') {
      r += "\\\\";
    } else if (c == '\n') {
      r += "\\n";
    } else if (c == '\t') {
      r += "\\t";
    } else if (c == '\r') {
      r += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      r += "\\u00";
      r += hex[(c >> 4) & 0xF];
      r += hex[c & 0xF];
    } else {
      r.append(AText.substr(start, i - start));
    }
  }
  r += '"';
  return r;
}

bool WriteTextReport(std::FILE* AOut, const TFileList& AList) {
  std::string buf;
  bool ok = true;
  for (std::string_view name : SortedNames(AList)) {
    buf.append(name).append(1, '\n');
    for (size_t i : CopiesNewestFirst(AList, name)) {
      const TFileRec& r = AList[i];
      buf.append(std::to_string(r.FileSize)).append(1, '\t').append(ReportTime(r.FileTime)).append(1, '\t');
      buf.append(r.FullPath).append(1, '\n');
      Put(buf, AOut, ok);
    }
  }
  buf.append(Counter(AList)).append(1, '\n');
  return Finish(buf, AOut, ok);
}

bool WriteJsonReport(std::FILE* AOut, const TFileList& AList) {
  std::string buf = "{\"listed\": " + std::to_string(AList.ListedCount()) +
                    ", \"recorded\": " + std::to_string(AList.Count()) + ", \"names\": [";
  bool ok = true;
  bool firstName = true;
  for (std::string_view name : SortedNames(AList)) {
    buf.append(firstName ? "\n" : ",\n").append("  {\"name\": ").append(JsonString(name)).append(", \"copies\": [");
    firstName = false;
    bool firstCopy = true;
    for (size_t i : CopiesNewestFirst(AList, name)) {
      const TFileRec& r = AList[i];
      const std::string path(r.FullPath);
      // A copy that is gone when the report is written carries the flag, as the grid marks it.
      const bool gone = !r.FileFlag.empty() || !FileExists(path);
      buf.append(firstCopy ? "\n" : ",\n")
          .append("    {\"size\": ").append(std::to_string(r.FileSize))
          .append(", \"time\": \"").append(ReportTime(r.FileTime))
          .append("\", \"path\": ").append(JsonString(path))
          .append(", \"flag\": \"").append(gone ? "D" : "").append("\"}");
      firstCopy = false;
      Put(buf, AOut, ok);
    }
    buf.append(firstCopy ? "]}" : "\n  ]}");
  }
  buf.append(firstName ? "]}\n" : "\n]}\n");
  return Finish(buf, AOut, ok);
}
