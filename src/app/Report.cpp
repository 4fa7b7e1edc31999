/*
 * Turns a finished search into a text or JSON report on a C stream. Both writers walk the same
 * sorted groups, append to one string buffer, hand it to Put after each copy and to Finish at the
 * end, so output leaves in chunks. One flag carries a failed write through to the result. The JSON
 * writer first asks the file system which copies are gone and later matches the answers to the
 * copies by position alone; the text writer makes no such check.
 */
#include "app/Report.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "rtl/SysUtils.h"

namespace {

// Name is a view and Copies holds indexes into the file list, so the list must stay unchanged
// while groups are in use.
struct TGroupView {
  std::string_view Name;
  std::vector<size_t> Copies;  // newest first, as the group view lists them
};

// The listed names in the list's order, each with its copies in the group view's order.
std::vector<TGroupView> Groups(const TFileList& AList) {
  std::vector<TGroupView> groups;
  groups.reserve(AList.ListedCount());
  for (std::string_view name : AList.Listed()) groups.push_back({name, {}});
  // Sorted while the copy lists are still empty; they are filled in afterwards.
  std::sort(groups.begin(), groups.end(), [](const TGroupView& a, const TGroupView& b) { return NameLess(a.Name, b.Name); });
  for (TGroupView& g : groups) {
    g.Copies = AList.CopiesOf(g.Name);
    std::reverse(g.Copies.begin(), g.Copies.end());
  }
  return groups;
}

std::string Counter(const TFileList& AList) {
  return std::to_string(AList.ListedCount()) + " / " + std::to_string(AList.Count());
}

// Writes only once 64 KiB have gathered. After a failure nothing more is written, but the buffer
// is still emptied, so it does not keep growing.
void Put(std::string& ABuf, std::FILE* AOut, bool& AOk) {
  if (ABuf.size() < (1 << 16)) return;
  AOk = AOk && std::fwrite(ABuf.data(), 1, ABuf.size(), AOut) == ABuf.size();
  ABuf.clear();
}

// The flush comes first in the condition so that it runs even after a failed write; it also brings
// out errors that stdio's own buffering had held back.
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
      // The source bytes are copied as they stand, with no re-encoding.
      r.append(AText.substr(start, i - start));
    }
  }
  r += '"';
  return r;
}

bool WriteTextReport(std::FILE* AOut, const TFileList& AList) {
  std::string buf;
  bool ok = true;
  for (const TGroupView& g : Groups(AList)) {
    buf.append(g.Name).append(1, '\n');
    for (size_t i : g.Copies) {
      const TFileRec& r = AList[i];
      buf.append(std::to_string(r.FileSize)).append(1, '\t').append(ReportTime(r.FileTime)).append(1, '\t');
      buf.append(r.FullPath).append(1, '\n');
      Put(buf, AOut, ok);
    }
  }
  buf.append(Counter(AList)).append(1, '\n');
  return Finish(buf, AOut, ok);
}

namespace {

// Whether each copy is gone now, checked on every core: one file system query per copy is
// the only work of the report that grows with the tree.
std::vector<char> GoneNow(const TFileList& AList, const std::vector<TGroupView>& AGroups) {
  std::vector<size_t> copies;
  for (const TGroupView& g : AGroups) copies.insert(copies.end(), g.Copies.begin(), g.Copies.end());
  // One char per copy, not vector<bool>: threads write neighbouring elements at once, which packed
  // bits would not allow.
  std::vector<char> gone(copies.size(), 0);
  if (copies.empty()) return gone;
  // The folder all copies lie under is looked up once; each query then walks only the
  // rest of its path.
  std::string_view common = AList[copies[0]].FullPath;
  for (size_t i : copies) {
    std::string_view p = AList[i].FullPath;
    size_t n = 0;
    while (n < common.size() && n < p.size() && common[n] == p[n]) ++n;
    common = common.substr(0, n);
  }
  // Cut back to a whole folder: /a/bc/x and /a/bd/y share "/a/b", which becomes "/a/". If only "/"
  // or nothing is left, base stays -1 and full paths are checked.
  common = common.substr(0, common.rfind('/') + 1);
  const int base = common.size() > 1 ? open(std::string(common).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
  auto check = [&](size_t ABegin, size_t AEnd) {
    std::string path;
    struct stat st;
    for (size_t k = ABegin; k < AEnd; ++k) {
      const TFileRec& r = AList[copies[k]];
      // A copy already flagged needs no query.
      if (!r.FileFlag.empty()) {
        gone[k] = 1;
      } else if (base >= 0) {
        path.assign(r.FullPath.substr(common.size()));
        // A symbolic link counts as itself, even when its target is missing; a folder now standing
        // at the path counts as gone.
        gone[k] = fstatat(base, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode);
      } else {
        gone[k] = !FileExists(std::string(r.FullPath));
      }
    }
  };
  // hardware_concurrency may return 0, which the clamp raises to 1.
  const size_t threads = copies.size() < 1000 ? 1 : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
  // Rounded up so that no copy is left over: 1001 copies on 8 threads give blocks of 126, the last
  // one cut to 882..1001.
  const size_t per = (copies.size() + threads - 1) / threads;
  std::vector<std::thread> pool;
  for (size_t t = 1; t < threads; ++t)
    pool.emplace_back(check, std::min(t * per, copies.size()), std::min((t + 1) * per, copies.size()));
  check(0, std::min(per, copies.size()));
  // The threads use base and this function's locals by reference, so they must end before the
  // close and the return.
  for (auto& th : pool) th.join();
  if (base >= 0) close(base);
  return gone;
}

}  // namespace

bool WriteJsonReport(std::FILE* AOut, const TFileList& AList) {
  const std::vector<TGroupView> groups = Groups(AList);
  const std::vector<char> gone = GoneNow(AList, groups);
  // Runs on across groups, in the order GoneNow flattened them: after a first group of 2 copies,
  // the second group starts at gone[2]. Skipping a copy below would shift every later flag.
  size_t next = 0;
  std::string buf = "{\"listed\": " + std::to_string(AList.ListedCount()) +
                    ", \"recorded\": " + std::to_string(AList.Count()) + ", \"names\": [";
  bool ok = true;
  for (size_t gi = 0; gi < groups.size(); ++gi) {
    const TGroupView& g = groups[gi];
    buf.append(gi ? ",\n" : "\n").append("  {\"name\": ").append(JsonString(g.Name)).append(", \"copies\": [");
    for (size_t ci = 0; ci < g.Copies.size(); ++ci) {
      const TFileRec& r = AList[g.Copies[ci]];
      // A copy that is gone when the report is written carries the flag, as the grid marks it.
      buf.append(ci ? ",\n" : "\n")
          .append("    {\"size\": ").append(std::to_string(r.FileSize))
          .append(", \"time\": \"").append(ReportTime(r.FileTime))
          .append("\", \"path\": ").append(JsonString(r.FullPath))
          .append(", \"flag\": \"").append(gone[next++] ? "D" : "").append("\"}");
      Put(buf, AOut, ok);
    }
    buf.append(g.Copies.empty() ? "]}" : "\n  ]}");
  }
  buf.append(groups.empty() ? "]}\n" : "\n]}\n");
  return Finish(buf, AOut, ok);
}
