/*
 * Turns a saved JSON report into checked structures and these into a plan of removals. The text
 * first passes Prepare, which rewrites escapes that nlohmann-json refuses; after parsing, Bytes
 * undoes this string by string through Unmark, so the two must change together. The readers of
 * copies, names and groups pass a JSON pointer down with each value, and the first wrong field
 * ends the parse with an EReportError naming that place. PlanSavedReport then compares the parsed
 * report with the file system and either refuses a name whole or adds its removals to the plan;
 * nothing is removed here.
 */
#include "dupes/SavedReport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "dupes/ReportFields.h"
#include "dupes/ReportStrings.h"
#include "rtl/SysUtils.h"

using nlohmann::json;

namespace {

// nlohmann-json refuses a lone surrogate escape, which the report uses for each byte that is
// not valid UTF-8 (\udc80 to \udcff). Before parsing, such an escape becomes the marker
// U+FDD0 (a noncharacter) followed by U+0080 to U+00FF; a marker the text holds itself is
// doubled. After parsing, each string maps the pairs back to the exact bytes.
constexpr char32_t Marker = 0xFDD0;
// The same marker as its three UTF-8 bytes; Prepare and Unmark compare and step by that length.
constexpr std::string_view MarkerUtf8 = "\xEF\xB7\x90";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The value of the \uXXXX escape at AText[AAt] ('\\'), or -1.
long EscapeAt(std::string_view AText, size_t AAt) {
  // An escape cut off by the end of the text gives -1, as does one with a digit that is not
  // hexadecimal.
  if (AAt + 6 > AText.size() || AText[AAt + 1] != 'u') return -1;
  long v = 0;
  for (size_t i = AAt + 2; i < AAt + 6; ++i) {
    const int d = HexDigit(AText[i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// The text for nlohmann, and where it grew: (offset in the new text, total growth so far).
struct TPrepared {
  std::string Text;
  std::vector<std::pair<size_t, size_t>> Growth;

  void Grow(size_t ABy) {
    Growth.emplace_back(Text.size(), (Growth.empty() ? 0 : Growth.back().second) + ABy);
  }
  // Maps an offset in the new text back by taking off the growth recorded at or before it: with
  // the entry (22, 6), offset 22 gives 16. The entries are in ascending order, so the last one
  // that applies holds the right total.
  size_t Original(size_t ANewOffset) const {
    size_t grown = 0;
    for (const auto& [at, total] : Growth)
      if (at <= ANewOffset) grown = total;
    return ANewOffset >= grown ? ANewOffset - grown : 0;
  }
};

// Copies one escape inside a string; AAt is at the backslash. Returns the next offset.
size_t CopyEscape(std::string_view AText, size_t AAt, bool& AAfterHigh, TPrepared& AOut) {
  const long v = EscapeAt(AText, AAt);
  if (v >= 0xDC80 && v <= 0xDCFF && !AAfterHigh) {
    AOut.Text += "\\ufdd0\\u00";
    AOut.Text.append(AText.substr(AAt + 4, 2));
    AOut.Grow(6);
    return AAt + 6;
  }
  // A marker written as an escape is doubled like a raw one, or Unmark would take it for the start
  // of a byte pair.
  if (v == Marker) {
    AOut.Text.append(AText.substr(AAt, 6)).append(AText.substr(AAt, 6));
    AOut.Grow(6);
    return AAt + 6;
  }
  AAfterHigh = v >= 0xD800 && v <= 0xDBFF;
  const size_t len = v >= 0 ? 6 : std::min<size_t>(2, AText.size() - AAt);
  AOut.Text.append(AText.substr(AAt, len));
  return AAt + len;
}

// One pass that tracks whether it is inside a string, since rewriting applies only there. Invalid
// JSON is not reported here; it is carried along until json::parse sees it.
TPrepared Prepare(std::string_view AText) {
  TPrepared out;
  out.Text.reserve(AText.size() + AText.size() / 16);
  bool inString = false, afterHigh = false;
  size_t i = 0;
  while (i < AText.size()) {
    const char c = AText[i];
    if (!inString) {
      inString = c == '"';
      out.Text += c;
      ++i;
    } else if (c == '\\') {
      i = CopyEscape(AText, i, afterHigh, out);
    } else {
      // A plain character between two surrogate escapes parts them, so a low one that follows
      // counts as lone again.
      afterHigh = false;
      if (c == '"') inString = false;
      if (AText.substr(i, 3) == MarkerUtf8) {
        out.Text.append(MarkerUtf8).append(MarkerUtf8);
        out.Grow(3);
        i += 3;
        continue;
      }
      out.Text += c;
      ++i;
    }
  }
  return out;
}

// A parsed string back to its bytes (see Prepare).
bool Unmark(const std::string& AText, std::string& AOut) {
  AOut.clear();
  AOut.reserve(AText.size());
  for (size_t i = 0; i < AText.size();) {
    if (AText.compare(i, 3, MarkerUtf8) != 0) {
      AOut += AText[i++];
      continue;
    }
    i += 3;
    // The index may equal the size here, which compare accepts; the end of the text then fails the
    // lead byte test below.
    if (AText.compare(i, 3, MarkerUtf8) == 0) {
      AOut.append(MarkerUtf8);
      i += 3;
      continue;
    }
    const auto lead = static_cast<unsigned char>(i < AText.size() ? AText[i] : 0);
    if ((lead != 0xC2 && lead != 0xC3) || i + 1 >= AText.size()) return false;
    // U+0080 to U+00FF take two bytes in UTF-8, led by C2 or C3. For C3 A9 the lead gives 0xC0 and
    // the second byte 0x29, together the byte 0xE9.
    AOut += static_cast<char>(((lead & 0x03) << 6) | (static_cast<unsigned char>(AText[i + 1]) & 0x3F));
    i += 2;
  }
  return true;
}

std::string LineColumn(std::string_view AText, size_t AOffset) {
  AOffset = std::min(AOffset, AText.size());
  size_t line = 1, column = 1;
  for (size_t i = 0; i < AOffset; ++i) {
    if (AText[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Does not return, so callers use the checked value straight after it. The empty pointer, which
// stands for the whole document, is shown as "/".
[[noreturn]] void Wrong(const std::string& APointer, const std::string& AWhat) {
  throw EReportError("Not a report of this program at " + (APointer.empty() ? std::string("/") : APointer) +
                     ": " + AWhat + ".");
}

// The pointer of member AName of the value at APointer.
std::string At(const std::string& APointer, std::string_view AName) {
  return APointer + "/" + std::string(AName);
}

// Returns a reference into the parsed document, valid only as long as that lives. Callers check
// first that the value is an object, so a wrong type gets its own message instead of "missing".
const json& Member(const json& AObject, const std::string& APointer, std::string_view AName) {
  const auto it = AObject.find(std::string(AName));
  if (it == AObject.end()) Wrong(At(APointer, AName), "missing");
  return *it;
}

// The member AName when the object has it, else null.
const json* Optional(const json& AObject, std::string_view AName) {
  // A member present with the value null is not absent: it comes back as a pointer to that value,
  // and the type check of the caller then refuses it.
  const auto it = AObject.find(std::string(AName));
  return it == AObject.end() ? nullptr : &*it;
}

std::string Bytes(const json& AValue, const std::string& APointer) {
  if (!AValue.is_string()) Wrong(APointer, "a string was expected");
  std::string r;
  if (!Unmark(AValue.get_ref<const std::string&>(), r)) Wrong(APointer, "a malformed string");
  return r;
}

// Goes by how the parser stored the number: -1, 1.0 and 1e3 are refused, and so is an integer
// beyond 64 bits, which the parser keeps as floating point.
uint64_t Unsigned(const json& AValue, const std::string& APointer) {
  if (!AValue.is_number_unsigned()) Wrong(APointer, "a whole number of at least 0 was expected");
  return AValue.get<uint64_t>();
}

int64_t Signed(const json& AValue, const std::string& APointer) {
  // The parser stores non-negative integers as unsigned, so these come first and are bounded
  // before the cast, which would otherwise turn a large value negative.
  if (AValue.is_number_unsigned()) {
    const uint64_t v = AValue.get<uint64_t>();
    if (v > static_cast<uint64_t>(INT64_MAX)) Wrong(APointer, "the number is too large");
    return static_cast<int64_t>(v);
  }
  if (!AValue.is_number_integer()) Wrong(APointer, "a whole number was expected");
  return AValue.get<int64_t>();
}

TSavedCopy CopyOf(const json& ACopy, const std::string& AP) {
  if (!ACopy.is_object()) Wrong(AP, "an object was expected");
  using namespace JsonField;
  TSavedCopy c;
  c.Path = Bytes(Member(ACopy, AP, Path), At(AP, Path));
  c.Identity.Dev = Unsigned(Member(ACopy, AP, Dev), At(AP, Dev));
  c.Identity.Ino = Unsigned(Member(ACopy, AP, Ino), At(AP, Ino));
  const uint64_t size = Unsigned(Member(ACopy, AP, Size), At(AP, Size));
  // Keeps the size non-negative in its signed field, which the casts back to unsigned in Misfit
  // and PlanSavedReport rely on.
  if (size > static_cast<uint64_t>(INT64_MAX)) Wrong(At(AP, Size), "the number is too large");
  c.Identity.Size = static_cast<int64_t>(size);
  c.Identity.MtimeNs = Signed(Member(ACopy, AP, MtimeNs), At(AP, MtimeNs));
  if (const json* action = Optional(ACopy, Action)) {
    const std::string word = Bytes(*action, At(AP, Action));
    // An unknown verdict is an error rather than a silent "keep", so a misspelt "remove" is
    // noticed.
    if (word != ReportWord::Keep && word != ReportWord::Remove)
      Wrong(At(AP, Action),
            JsonString(ReportWord::Keep) + " or " + JsonString(ReportWord::Remove) + " was expected");
    c.Remove = word == ReportWord::Remove;
  }
  // Another word in the flag is accepted and leaves Gone false, but a flag that is not a string is
  // an error.
  if (const json* flag = Optional(ACopy, Flag)) c.Gone = Bytes(*flag, At(AP, Flag)) == ReportWord::Gone;
  return c;
}

TSavedName NameOf(const json& AName, const std::string& AP) {
  if (!AName.is_object()) Wrong(AP, "an object was expected");
  TSavedName n;
  n.Name = Bytes(Member(AName, AP, JsonField::Name), At(AP, JsonField::Name));
  const std::string at = At(AP, JsonField::Copies);
  const json& copies = Member(AName, AP, JsonField::Copies);
  if (!copies.is_array()) Wrong(at, "an array was expected");
  for (size_t k = 0; k < copies.size(); ++k)
    n.Copies.push_back(CopyOf(copies[k], at + "/" + std::to_string(k)));
  return n;
}

// A group by contents: its copies and, after each, its links as copies of their own.
TSavedName GroupOf(const json& AGroup, const std::string& AP) {
  if (!AGroup.is_object()) Wrong(AP, "an object was expected");
  using namespace JsonField;
  TSavedName n;
  n.Size = Unsigned(Member(AGroup, AP, Size), At(AP, Size));
  n.Hash = Bytes(Member(AGroup, AP, Hash), At(AP, Hash));
  // Both letter cases pass, and the digits are kept as written.
  if (n.Hash.size() != 32 || n.Hash.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    Wrong(At(AP, Hash), "32 hexadecimal digits were expected");
  n.Name = std::to_string(n.Size) + " bytes, " + n.Hash;
  const std::string at = At(AP, Copies);
  const json& copies = Member(AGroup, AP, Copies);
  if (!copies.is_array()) Wrong(at, "an array was expected");
  for (size_t k = 0; k < copies.size(); ++k) {
    const std::string ck = at + "/" + std::to_string(k);
    const TSavedCopy copy = CopyOf(copies[k], ck);
    n.Copies.push_back(copy);
    const json* links = Optional(copies[k], JsonField::Links);
    if (!links) continue;
    if (!links->is_array()) Wrong(At(ck, JsonField::Links), "an array was expected");
    for (size_t l = 0; l < links->size(); ++l) {
      TSavedCopy link = copy;
      link.Path = Bytes((*links)[l], At(ck, JsonField::Links) + "/" + std::to_string(l));
      // The flag was read for the copy's own path, so a link of a gone copy is still considered by
      // itself when the plan is made.
      link.Gone = false;
      n.Copies.push_back(std::move(link));
    }
  }
  return n;
}

// "match": absent or "name" by name, "content" by contents.
TMatch MatchOf(const json& ADoc) {
  // There is no fallback for an unknown word, because the answer decides which array is read and
  // how the copies are checked.
  const json* match = Optional(ADoc, JsonField::Match);
  if (!match) return mtName;
  const std::string word = Bytes(*match, At("", JsonField::Match));
  if (word == ReportWord::ByContent) return mtContent;
  if (word == ReportWord::ByName) return mtName;
  Wrong(At("", JsonField::Match),
        JsonString(ReportWord::ByName) + " or " + JsonString(ReportWord::ByContent) + " was expected");
}

}  // namespace

TSavedReport ParseSavedReport(std::string_view AText) {
  const TPrepared prepared = Prepare(AText);
  json doc;
  try {
    doc = json::parse(prepared.Text);
  } catch (const json::parse_error& e) {
    std::string what = e.what();
    // The parser's own line and column refer to the prepared text, so its message is cut behind
    // them and the place is worked out anew for AText. Without "column" in the message, both
    // searches find nothing and it stays whole.
    const size_t colon = what.find(": ", what.find("column"));
    if (colon != std::string::npos) what = what.substr(colon + 2);
    // The parser counts bytes from 1, and 0 means it gave no position.
    const size_t at = e.byte > 0 ? prepared.Original(e.byte - 1) : 0;
    throw EReportError("The report is not valid JSON at " + LineColumn(AText, at) + ": " + what);
  } catch (const json::exception& e) {
    // A number beyond what JSON numbers can hold, say: the message names it.
    std::string what = e.what();
    if (const size_t close = what.find("] "); close != std::string::npos) what = what.substr(close + 2);
    throw EReportError("The report cannot be read: " + what);
  }
  if (!doc.is_object()) Wrong("", "an object was expected");
  using namespace JsonField;
  TSavedReport r;
  r.Root = Bytes(Member(doc, "", Root), At("", Root));
  // RootNow turns the empty root back into "/" before it looks at the folder.
  if (r.Root == "/") r.Root.clear();
  if (const json* dev = Optional(doc, RootDev)) r.RootDev = Unsigned(*dev, At("", RootDev));
  if (const json* ino = Optional(doc, RootIno)) r.RootIno = Unsigned(*ino, At("", RootIno));
  r.Match = MatchOf(doc);
  // Only the array that fits the match is required and read; the other one may be present and is
  // ignored.
  const std::string_view field = r.Match == mtContent ? Groups : Names;
  const json& names = Member(doc, "", field);
  if (!names.is_array()) Wrong(At("", field), "an array was expected");
  r.Names.reserve(names.size());
  for (size_t g = 0; g < names.size(); ++g) {
    const std::string at = At("", field) + "/" + std::to_string(g);
    r.Names.push_back(r.Match == mtContent ? GroupOf(names[g], at) : NameOf(names[g], at));
  }
  return r;
}

TSavedReport ReadSavedReport(const std::string& APath) {
  const bool stdinput = APath == "-";
  const int fd = stdinput ? 0 : open(APath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    throw EReportError("The report " + DisplayPath(APath) + " cannot be opened: " + std::strerror(errno));
  std::string text;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // The size is tested before the new block is appended, so a report of exactly 1 GiB passes and
    // one byte more fails at the next read.
    if (n < 0 || text.size() > (size_t{1} << 30)) {
      // Taken before close, which may change errno.
      const int err = n < 0 ? errno : EFBIG;
      if (!stdinput) close(fd);
      throw EReportError("The report " + DisplayPath(APath) + " cannot be read: " + std::strerror(err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  if (!stdinput) close(fd);
  try {
    return ParseSavedReport(text);
  } catch (const EReportError& e) {
    throw EReportError(DisplayPath(APath) + ": " + e.what());
  }
}

bool DecodeJsonStringBytes(std::string_view AQuoted, std::string& AOut) {
  // The added quotes make a whole JSON document of the contents; a bare quote inside ends the
  // string early, and the parser refuses what follows.
  const TPrepared prepared = Prepare("\"" + std::string(AQuoted) + "\"");
  try {
    const json v = json::parse(prepared.Text);
    return v.is_string() && Unmark(v.get_ref<const std::string&>(), AOut);
  } catch (const json::exception&) {
    return false;
  }
}

// ---------------------------------------------------------------------------------------

namespace {

TWalkRoot RootNow(const TSavedReport& AReport) {
  const std::string path = AReport.Root.empty() ? "/" : AReport.Root;
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw EReportError("The report's folder " + DisplayPath(path) +
                       " cannot be opened: " + std::strerror(S_ISDIR(st.st_mode) ? errno : ENOTDIR));
  // The same path may lead to another folder by now; device and inode tell them apart, each
  // compared only when the report carries it.
  if ((AReport.RootDev && *AReport.RootDev != st.st_dev) ||
      (AReport.RootIno && *AReport.RootIno != st.st_ino))
    throw EReportError("The folder " + DisplayPath(path) +
                       " is no longer the folder the report was made from, so nothing was done.");
  return {AReport.Root, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), true};
}

// Why a copy does not belong to its name (by contents, its group), or "".
std::string Misfit(const TSavedName& AName, TMatch AMatch, const TSavedCopy& ACopy) {
  // By contents only the size can be compared without reading the file; by name both sides go
  // through KeyOf, so spellings with the same key fit.
  if (AMatch == mtContent)
    return static_cast<uint64_t>(ACopy.Identity.Size) == AName.Size
               ? std::string()
               : "a copy's size is not the group's: " + DisplayPath(ACopy.Path);
  return TFileList::KeyOf(ACopy.Path) == TFileList::KeyOf(AName.Name)
             ? std::string()
             : "a copy's file name is not the name " + DisplayPath(AName.Name);
}

// Why a name (a group) must be left alone whole, or "" when its removals may go ahead.
std::string NameRefusal(const TSavedName& AName, TMatch AMatch,
                        const std::unordered_set<std::string>& AKeptPaths, TFileFinder& AFinder) {
  size_t keptNow = 0, removals = 0;
  // A kept copy counts only when it is not one of the files to remove under another path
  // (a hard link, the same folder mounted twice).
  auto removed = [&](const TFileIdentity& AId) {
    // Device and inode alone decide. With A to remove and B to keep as hard links of one file, B
    // does not count as kept, and the name is refused unless another kept copy is found.
    for (const TSavedCopy& c : AName.Copies)
      if (c.Remove && !c.Gone && c.Identity.Dev == AId.Dev && c.Identity.Ino == AId.Ino) return true;
    return false;
  };
  for (const TSavedCopy& c : AName.Copies) {
    // Comes before the gone test, so even a gone copy that does not fit refuses the whole name.
    if (std::string misfit = Misfit(AName, AMatch, c); !misfit.empty()) return misfit;
    if (c.Gone) continue;
    if (c.Remove) {
      ++removals;
      // The set covers the whole report, so a path kept under another name or group stops the
      // removal here too.
      if (AKeptPaths.count(c.Path)) return "a copy to remove is also a copy to keep: " + DisplayPath(c.Path);
    } else if (!removed(c.Identity) && AFinder.Find(c.Path, c.Identity).Status == TLookupStatus::lsMatch) {
      ++keptNow;
    }
  }
  // Without removals nothing can be lost, so such a name passes even when none of its kept copies
  // is found.
  if (removals == 0 || keptNow > 0) return {};
  return std::string("it would remove every present copy of the ") +
         (AMatch == mtContent ? "group" : "name") +
         ": no copy it keeps is still there as the report describes it";
}

}  // namespace

TApplyPlan PlanSavedReport(const TSavedReport& AReport) {
  TApplyPlan plan;
  plan.Root = RootNow(AReport);
  plan.Match = AReport.Match;
  std::unordered_set<std::string> kept, planned;
  // The set must be complete before the first name is judged, as a later name may keep a path that
  // an earlier one removes.
  for (const TSavedName& n : AReport.Names)
    for (const TSavedCopy& c : n.Copies)
      if (!c.Remove && !c.Gone) kept.insert(c.Path);
  TFileFinder finder(plan.Root);
  for (const TSavedName& n : AReport.Names) {
    if (std::string why = NameRefusal(n, AReport.Match, kept, finder); !why.empty()) {
      plan.Refused.push_back({n.Name, std::move(why)});
      // A refused name adds neither items nor kept copies to the plan.
      continue;
    }
    for (const TSavedCopy& c : n.Copies) {
      if (c.Gone) continue;
      if (!c.Remove) {
        ++plan.Kept;
        continue;
      }
      // A path listed twice is planned once, and its size is counted once.
      if (!planned.insert(c.Path).second) continue;
      // The size is read before the item is added, so the records run 0, 1, 2 in the order of
      // Items.
      TBatchItem& item = plan.Items.emplace_back(plan.Items.size(), c.Path, c.Identity);
      // A kept copy of the same size may hold the same bytes: a link compares them itself.
      for (const TSavedCopy& k : n.Copies)
        if (!k.Remove && !k.Gone && k.Identity.Size == c.Identity.Size) {
          // The first kept copy of equal size in the report's order is taken, with its recorded
          // identity; without one, these fields are left as they were.
          item.HasKept = true;
          item.KeptPath = k.Path;
          item.Kept = k.Identity;
          break;
        }
      plan.BytesToFree += static_cast<uint64_t>(c.Identity.Size);
    }
  }
  return plan;
}
