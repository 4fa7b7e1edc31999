/*
 * Holds a REGEDIT4 text as a list of chunks, each with its exact text beside the key or value
 * parsed from it. Parse fills the list line by line, then Reindex replays it from top to bottom
 * into FKeys, a map from lower-case key paths to chunk indices that the lookups read. CreateKey
 * and SetValue edit the chunks first and rebuild the index whenever chunks were added, because an
 * insertion shifts the numbers stored there. Text only joins the chunk texts.
 */
#include "registry/RegFile.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "rtl/SysUtils.h"

namespace {

// The names must stay in upper case: ParseKeyLine upper-cases the root it reads before comparing
// it with them.
constexpr std::array<std::pair<HKEY, const char*>, 7> KRootNames{{
    {HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT"},
    {HKEY_CURRENT_USER, "HKEY_CURRENT_USER"},
    {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE"},
    {HKEY_USERS, "HKEY_USERS"},
    {HKEY_PERFORMANCE_DATA, "HKEY_PERFORMANCE_DATA"},
    {HKEY_CURRENT_CONFIG, "HKEY_CURRENT_CONFIG"},
    {HKEY_DYN_DATA, "HKEY_DYN_DATA"},
}};

const std::string KBom = "\xEF\xBB\xBF";

bool IsBlank(char C) { return C == ' ' || C == '\t'; }

std::string_view TrimLeft(std::string_view S) {
  while (!S.empty() && IsBlank(S.front())) S.remove_prefix(1);
  return S;
}

// Cuts the line end as well as blanks, unlike TrimLeft, so a raw line can be passed in as it is.
std::string_view TrimRight(std::string_view S) {
  while (!S.empty() && (IsBlank(S.back()) || S.back() == '\r' || S.back() == '\n')) S.remove_suffix(1);
  return S;
}

// The line end of a chunk's last line ("\r\n", "\n" or none at the end of the file).
std::string LineEnd(const std::string& AText) {
  if (AText.ends_with("\r\n")) return "\r\n";
  if (AText.ends_with("\n")) return "\n";
  return "";
}

// The rest of a line after a value or header: blanks, maybe a comment.
bool OnlyTrailer(std::string_view S) {
  S = TrimLeft(TrimRight(S));
  return S.empty() || S.front() == ';';
}

// APrefix must be given in lower case, since only S is folded.
bool StartsWithNoCase(std::string_view S, std::string_view APrefix) {
  return S.size() >= APrefix.size() && LowerCase(S.substr(0, APrefix.size())) == APrefix;
}

int HexDigit(char C) {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

// 1 to AMax hexadecimal digits, nothing else.
bool ParseHexNumber(std::string_view S, size_t AMax, uint32_t& AValue) {
  if (S.empty() || S.size() > AMax) return false;
  AValue = 0;
  for (char c : S) {
    int d = HexDigit(c);
    if (d < 0) return false;
    // Eight digits fill the 32 bits exactly, so AMax must not exceed 8. "1f" gives 1, then 1 * 16
    // + 15 = 31.
    AValue = AValue * 16 + static_cast<uint32_t>(d);
  }
  return true;
}

// A quoted text starting at S[APos] == '"'; APos ends after the closing quote.
bool ParseQuoted(std::string_view S, size_t& APos, std::string& AText) {
  AText.clear();
  for (size_t p = APos + 1; p < S.size(); ++p) {
    char c = S[p];
    if (c == '"') {
      APos = p + 1;
      return true;
    }
    // Stepping onto the escaped character here lets the next line append it without the test for a
    // closing quote seeing it. A backslash before another character is appended itself, so C:\temp
    // reads the same with one backslash or two.
    if (c == '\\' && p + 1 < S.size() && (S[p + 1] == '\\' || S[p + 1] == '"')) ++p;
    AText += S[p];
  }
  return false;
}

std::string Escape(std::string_view S) {
  std::string r;
  r.reserve(S.size());
  for (char c : S) {
    if (c == '\\' || c == '"') r += '\\';
    r += c;
  }
  return r;
}

bool HasLineBreakOrZero(std::string_view S) {
  // The length is given because the zero byte would otherwise end the literal after two
  // characters.
  return S.find_first_of(std::string_view("\r\n\0", 3)) != S.npos;
}

// A REG_SZ that a quoted text gives back exactly.
bool IsPlainText(const std::string& AData) {
  // Reading a quoted text adds one zero byte, so data without a closing zero would come back a
  // byte longer; it has to be written as hex instead.
  if (AData.empty() || AData.back() != '\0') return false;
  std::string_view text(AData.data(), AData.size() - 1);
  return !HasLineBreakOrZero(text) && IsValidUtf8(text);
}

std::string JoinPath(HKEY ARoot, const std::string& APath) {
  std::string r = RootKeyName(ARoot);
  if (!APath.empty()) r += "\\" + APath;
  return r;
}

// The form of the keys in FKeys; a lookup has to build its key through the same folding.
std::string LowerFullPath(HKEY ARoot, const std::string& APath) {
  return AnsiLowerCase(JoinPath(ARoot, APath));
}

std::vector<std::string> SplitPath(std::string_view S) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= S.size()) {
    size_t end = S.find('\\', start);
    if (end == S.npos) end = S.size();
    // Empty parts are dropped: "a\\b\" with a doubled and a trailing backslash gives "a" and "b".
    if (end > start) parts.emplace_back(S.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace

std::string RootKeyName(HKEY ARoot) {
  for (const auto& [root, name] : KRootNames)
    if (root == ARoot) return name;
  return {};
}

TRegFile::TChunk TRegFile::OtherLine(std::string AText) {
  TChunk c;
  c.Text = std::move(AText);
  return c;
}

bool TRegFile::Parse(const std::string& AText) {
  FChunks.clear();
  FKeys.clear();
  FError.clear();
  FEol = "\n";
  FHasHeader = false;
  if (ParseLines(AText)) {
    Reindex();
    return true;
  }
  // FError is kept for the caller. FKeys is still empty here, because Reindex runs only after a
  // successful parse.
  FChunks.clear();
  FHasHeader = false;
  return false;
}

namespace {
// Physical lines, each with its line end.
std::vector<std::string_view> SplitLines(const std::string& AText) {
  // The views point into AText, which must outlive them. A "\r" stays with its line, so joining
  // the lines gives the text back exactly.
  std::vector<std::string_view> lines;
  for (size_t pos = 0; pos < AText.size();) {
    size_t nl = AText.find('\n', pos);
    size_t end = nl == AText.npos ? AText.size() : nl + 1;
    lines.push_back(std::string_view(AText).substr(pos, end - pos));
    pos = end;
  }
  return lines;
}
}  // namespace

bool TRegFile::Fail(size_t ALine, const char* AWhy) {
  FError = "line " + std::to_string(ALine + 1) + ": " + AWhy;
  return false;
}

bool TRegFile::ParseLines(const std::string& AText) {
  const std::vector<std::string_view> lines = SplitLines(AText);
  FChunks.reserve(lines.size());
  size_t first = 0;
  while (first < lines.size() && TrimRight(lines[first]).empty()) ++first;
  if (first == lines.size()) {  // empty or blank: an empty registry
    for (auto& l : lines) FChunks.push_back(OtherLine(std::string(l)));
    return true;
  }
  if (!ParseHeader(lines, first)) return false;

  bool inSection = false;
  for (size_t i = first + 1; i < lines.size(); ++i) {
    // Syntax is judged on the trimmed view, while the chunk keeps the raw line.
    std::string_view s = TrimLeft(TrimRight(lines[i]));
    if (s.empty() || s.front() == ';') {
      FChunks.push_back(OtherLine(std::string(lines[i])));
      continue;
    }
    TChunk chunk;
    chunk.Text = lines[i];
    if (s.front() == '[') {
      if (!ParseKeyLine(s, i, chunk)) return false;
      // A [-KEY] line opens a section too: values below it parse, and Reindex then leaves them
      // out.
      inSection = true;
      FChunks.push_back(std::move(chunk));
      continue;
    }
    if (s.front() != '"' && s.front() != '@') return Fail(i, "a line that is neither a key nor a value");
    if (!inSection) return Fail(i, "a value before the first key");
    // i goes in by reference, so after a hex value with continuation lines the loop resumes behind
    // the last of them.
    if (!ParseValueLine(s, lines, i, chunk)) return false;
    FChunks.push_back(std::move(chunk));
  }
  return true;
}

bool TRegFile::ParseHeader(const std::vector<std::string_view>& ALines, size_t AFirst) {
  std::string_view head = TrimRight(ALines[AFirst]);
  // The byte order mark is skipped only for the comparison; the chunk made from this line still
  // contains it.
  if (AFirst == 0 && head.starts_with(KBom)) head.remove_prefix(KBom.size());
  if (LowerCase(TrimLeft(head)) != "regedit4") return Fail(AFirst, "the file does not begin with REGEDIT4");
  FHasHeader = true;
  // The header's line end decides the one used for lines added later; lines already present keep
  // their own.
  if (ALines[AFirst].ends_with("\r\n")) FEol = "\r\n";
  for (size_t i = 0; i <= AFirst; ++i) FChunks.push_back(OtherLine(std::string(ALines[i])));
  return true;
}

bool TRegFile::ParseKeyLine(std::string_view ALine, size_t AIndex, TChunk& AChunk) {
  std::string_view s = ALine;
  // The last bracket closes the name, so a key name may itself contain "]".
  size_t close = s.rfind(']');
  if (close == s.npos || !OnlyTrailer(s.substr(close + 1))) return Fail(AIndex, "a key name without \"]\"");
  std::string_view inner = s.substr(1, close - 1);
  AChunk.Kind = TKind::Key;
  if (!inner.empty() && inner.front() == '-') {
    AChunk.Kind = TKind::DeleteKey;
    inner.remove_prefix(1);
  }
  size_t slash = inner.find('\\');
  std::string rootName = AnsiUpperCase(inner.substr(0, slash));
  for (const auto& [root, name] : KRootNames)
    if (rootName == name) AChunk.Root = root;
  // No root has the value 0, so the chunk's default still standing means no name matched. Short
  // forms such as HKCU are not in the table and end here.
  if (AChunk.Root == 0) return Fail(AIndex, "an unknown root key");
  std::string path;
  // Rejoining the parts normalizes the path, so doubled or trailing backslashes in the file do not
  // make a second key. The line's text is not altered.
  if (slash != inner.npos)
    for (const auto& part : SplitPath(inner.substr(slash + 1))) path += (path.empty() ? "" : "\\") + part;
  AChunk.Path = path;
  return true;
}

bool TRegFile::ParseValueLine(std::string_view ALine, const std::vector<std::string_view>& ALines,
                              size_t& AIndex, TChunk& AChunk) {
  std::string_view s = ALine;
  const size_t i = AIndex;
  size_t p = 0;
  // The name stays empty for "@", which is how the default value is known everywhere else;
  // FormatValue turns an empty name back into "@".
  if (s.front() == '@') {
    p = 1;
  } else if (!ParseQuoted(s, p, AChunk.Name)) {
    return Fail(i, "a value name without its closing quote");
  }
  std::string_view rest = TrimLeft(s.substr(p));
  if (rest.empty() || rest.front() != '=') return Fail(i, "a value without \"=\"");
  rest = TrimLeft(rest.substr(1));

  AChunk.Kind = TKind::Value;
  if (rest.starts_with("-") && OnlyTrailer(rest.substr(1))) {
    AChunk.Kind = TKind::DeleteValue;
  } else if (rest.starts_with("\"")) {
    size_t q = 0;
    std::string text;
    if (!ParseQuoted(rest, q, text)) return Fail(i, "a text without its closing quote");
    if (!OnlyTrailer(rest.substr(q))) return Fail(i, "something after the closing quote");
    AChunk.Value = {REG_SZ, text + '\0'};
  } else if (StartsWithNoCase(rest, "dword:")) {
    uint32_t n = 0;
    if (!ParseHexNumber(TrimRight(rest.substr(6)), 8, n))
      return Fail(i, "a dword that is not 1 to 8 hex digits");
    std::string data(4, '\0');
    // The low byte goes first: dword:00000102 is stored as 02 01 00 00. FormatValue reads the
    // bytes from the high end to reverse this.
    for (int b = 0; b < 4; ++b) data[b] = static_cast<char>((n >> (8 * b)) & 0xFF);
    AChunk.Value = {REG_DWORD, data};
  } else if (StartsWithNoCase(rest, "hex")) {
    return ParseHexValue(rest.substr(3), ALines, AIndex, AChunk);
  } else {
    return Fail(i, "value data of an unknown form");
  }
  return true;
}

bool TRegFile::ParseHexValue(std::string_view AData, const std::vector<std::string_view>& ALines,
                             size_t& AIndex, TChunk& AChunk) {
  std::string_view rest = AData;
  // An alias of the caller's line index: each continuation line taken below moves the parser on as
  // well.
  size_t& i = AIndex;
  uint32_t type = REG_BINARY;
  if (rest.starts_with("(")) {
    size_t close = rest.find(')');
    if (close == rest.npos || !ParseHexNumber(rest.substr(1, close - 1), 8, type))
      return Fail(i, "a bad type in hex(...)");
    rest.remove_prefix(close + 1);
  }
  if (!rest.starts_with(":")) return Fail(i, "hex data without \":\"");
  std::string list(TrimRight(rest.substr(1)));
  while (!list.empty() && list.back() == '\\') {  // goes on in the next line
    list.pop_back();
    if (++i == ALines.size()) return Fail(i - 1, "hex data that goes on past the end of the file");
    // The raw line joins the chunk's text, so one chunk covers the whole value and rewriting it
    // replaces all its lines.
    AChunk.Text += ALines[i];
    list += TrimLeft(TrimRight(ALines[i]));
  }
  std::string data;
  std::string_view l = list;
  while (!l.empty()) {
    size_t comma = l.find(',');
    std::string_view tok = TrimLeft(TrimRight(l.substr(0, comma)));
    uint32_t byte = 0;
    bool last = comma == l.npos;
    // An empty last item is accepted, so "01,02," gives two bytes, but an empty item in the
    // middle, as in "01,,02", is an error. With nothing after the colon the data is empty.
    if (!(last && tok.empty())) {
      if (!ParseHexNumber(tok, 2, byte)) return Fail(i, "hex data that is not a list of bytes");
      data += static_cast<char>(byte);
    }
    if (last) break;
    l.remove_prefix(comma + 1);
  }
  AChunk.Value = {type, data};
  return true;
}

// Applies the chunks in file order, as an import would, so the later line wins. Sections that name
// the same key share one state and their values merge, unless a [-KEY] between them erased it.
void TRegFile::Reindex() {
  FKeys.clear();
  int section = -1;
  bool live = false;
  std::string sectionKey;
  for (size_t i = 0; i < FChunks.size(); ++i) {
    TChunk& c = FChunks[i];
    switch (c.Kind) {
      case TKind::Other:
        break;
      case TKind::Key: {
        sectionKey = LowerFullPath(c.Root, c.Path);
        TKeyState& k = FKeys[sectionKey];
        k.LastSection = static_cast<int>(i);
        k.Path = c.Path;
        section = static_cast<int>(i);
        live = true;
        break;
      }
      case TKind::DeleteKey: {
        std::string lower = LowerFullPath(c.Root, c.Path);
        FKeys.erase(lower);
        // The added backslash limits the range to keys below this one: deleting "software" removes
        // "software\x" but not "software2".
        for (auto it = FKeys.lower_bound(lower + "\\");
             it != FKeys.end() && it->first.starts_with(lower + "\\");)
          it = FKeys.erase(it);
        section = static_cast<int>(i);
        live = false;
        break;
      }
      case TKind::Value:
      case TKind::DeleteValue:
        c.Section = section;
        // After [-KEY] there is no live key, and using sectionKey would put the value into the
        // section before it.
        if (!live) break;
        if (c.Kind == TKind::Value)
          FKeys[sectionKey].Values[AnsiLowerCase(c.Name)] = static_cast<int>(i);
        else
          FKeys[sectionKey].Values.erase(AnsiLowerCase(c.Name));
        break;
    }
  }
}

std::string TRegFile::Text() const {
  std::string r;
  for (const auto& c : FChunks) r += c.Text;
  return r;
}

const TRegFile::TKeyState* TRegFile::FindKey(HKEY ARoot, const std::string& APath) const {
  auto it = FKeys.find(LowerFullPath(ARoot, APath));
  return it == FKeys.end() ? nullptr : &it->second;
}

// FKeys holds just the keys that have a section of their own. A parent known only through a deeper
// key is found by the range search: [HKEY_USERS\A\B] makes HKEY_USERS\A exist, though FindKey
// returns nullptr for it.
bool TRegFile::KeyExists(HKEY ARoot, const std::string& APath) const {
  if (RootKeyName(ARoot).empty()) return false;
  if (APath.empty()) return true;
  std::string lower = LowerFullPath(ARoot, APath);
  if (FKeys.count(lower)) return true;
  auto it = FKeys.lower_bound(lower + "\\");
  return it != FKeys.end() && it->first.starts_with(lower + "\\");
}

const TRegValue* TRegFile::FindValue(HKEY ARoot, const std::string& APath, const std::string& AName) const {
  const TKeyState* k = FindKey(ARoot, APath);
  if (!k) return nullptr;
  auto it = k->Values.find(AnsiLowerCase(AName));
  // The pointer leads into FChunks, so do not hold it across a change: adding a chunk can move or
  // shift the elements.
  return it == k->Values.end() ? nullptr : &FChunks[static_cast<size_t>(it->second)].Value;
}

std::vector<std::string> TRegFile::ValueNames(HKEY ARoot, const std::string& APath) const {
  std::vector<std::string> names;
  const TKeyState* k = FindKey(ARoot, APath);
  if (!k) return names;
  std::vector<int> order;
  for (const auto& [name, index] : k->Values) order.push_back(index);
  // The map is sorted by lower-case name; sorting the chunk indices restores the order of the
  // file.
  std::sort(order.begin(), order.end());
  for (int index : order) names.push_back(FChunks[static_cast<size_t>(index)].Name);
  return names;
}

// The path with the spelling of the keys that exist already; new components as given.
std::string TRegFile::DisplayPath(HKEY ARoot, const std::string& APath) const {
  std::vector<std::string> parts = SplitPath(APath);
  std::string prefix;
  for (size_t n = 0; n < parts.size(); ++n) {
    std::string lower = AnsiLowerCase(JoinPath(ARoot, prefix.empty() ? parts[n] : prefix + "\\" + parts[n]));
    auto it = FKeys.find(lower);
    // Without a section of its own, a component can still take its spelling from a key below it.
    // With [HKEY_CURRENT_USER\Software\Twinsweep] in the file, "software\new" finds "Software"
    // this way, and "new" stays as given.
    if (it == FKeys.end()) it = FKeys.lower_bound(lower + "\\");
    std::string spelled = parts[n];
    if (it != FKeys.end() && (it->first == lower || it->first.starts_with(lower + "\\"))) {
      std::vector<std::string> known = SplitPath(it->second.Path);
      if (known.size() > n) spelled = known[n];
    }
    prefix += (prefix.empty() ? "" : "\\") + spelled;
  }
  return prefix;
}

void TRegFile::EnsureHeader() {
  if (FHasHeader) return;
  // This shifts every chunk index, which is harmless to FKeys: without a header there are no
  // sections, and AppendSection reindexes afterwards.
  FChunks.insert(FChunks.begin(), {OtherLine("REGEDIT4" + FEol), OtherLine(FEol)});
  FHasHeader = true;
}

void TRegFile::EndLastLine() {
  if (!FChunks.empty() && LineEnd(FChunks.back().Text).empty()) FChunks.back().Text += FEol;
}

void TRegFile::AppendSection(HKEY ARoot, const std::string& APath) {
  EnsureHeader();
  EndLastLine();
  // A blank line separates the section from what stands above. back() is valid because
  // EnsureHeader has left at least the header in the list.
  if (!TrimRight(FChunks.back().Text).empty()) FChunks.push_back(OtherLine(FEol));
  TChunk c;
  c.Kind = TKind::Key;
  c.Root = ARoot;
  c.Path = DisplayPath(ARoot, APath);
  c.Text = "[" + JoinPath(ARoot, c.Path) + "]" + FEol;
  FChunks.push_back(std::move(c));
  Reindex();
}

bool TRegFile::CreateKey(HKEY ARoot, const std::string& APath) {
  if (!IsValidKeyPath(APath)) throw ERegistryException(FmtS("Invalid key path '%s'", APath));
  if (KeyExists(ARoot, APath)) return false;
  AppendSection(ARoot, APath);
  return true;
}

void TRegFile::SetValue(HKEY ARoot, const std::string& APath, const std::string& AName,
                        const TRegValue& AValue) {
  // An empty part would name a key the section header cannot spell back.
  if (!IsValidKeyPath(APath)) throw ERegistryException(FmtS("Invalid key path '%s'", APath));
  if (!IsValidValueName(AName)) throw ERegistryException(FmtS("Invalid value name '%s'", AName));
  const TKeyState* k = FindKey(ARoot, APath);
  if (k) {
    auto it = k->Values.find(AnsiLowerCase(AName));
    if (it != k->Values.end()) {  // rewritten where it stands, with its own spelling and line end
      // The chunk keeps its place, so the indices in FKeys stay right and no Reindex is needed.
      TChunk& c = FChunks[static_cast<size_t>(it->second)];
      std::string eol = LineEnd(c.Text);
      // A last line without a line end stays without one, but its continuation lines still need a
      // break, so FEol is passed for those.
      c.Text = FormatValue(c.Name, AValue, eol.empty() ? FEol : eol) + eol;
      c.Value = AValue;
      return;
    }
  }
  if (!k) {
    AppendSection(ARoot, APath);
    // AppendSection has rebuilt FKeys, so the state must be looked up again. A root without its
    // own section also comes this way, although KeyExists reports it as existing.
    k = FindKey(ARoot, APath);
  }
  size_t pos = static_cast<size_t>(k->LastSection) + 1;
  for (size_t j = pos; j < FChunks.size(); ++j) {
    TKind kind = FChunks[j].Kind;
    if (kind == TKind::Key || kind == TKind::DeleteKey) break;
    // Deletions count as well: a new value placed above a "name"=- line for the same name would be
    // erased by it. Blank lines and comments at the end of the section stay below the new value:
    // with the header at 2, values at 3 and 4 and a blank line at 5, pos is 5.
    if (kind == TKind::Value || kind == TKind::DeleteValue) pos = j + 1;
  }
  if (LineEnd(FChunks[pos - 1].Text).empty()) FChunks[pos - 1].Text += FEol;
  TChunk c;
  c.Kind = TKind::Value;
  c.Name = AName;
  c.Value = AValue;
  c.Text = FormatValue(AName, AValue, FEol) + FEol;
  FChunks.insert(FChunks.begin() + static_cast<std::ptrdiff_t>(pos), std::move(c));
  Reindex();
}

bool TRegFile::IsValidValueName(const std::string& AName) {
  return !HasLineBreakOrZero(AName) && IsValidUtf8(AName);
}

bool TRegFile::IsValidKeyPath(const std::string& APath) {
  if (APath.empty()) return true;
  // The parser would drop empty parts, so a header written with them would name a different key
  // when read again.
  if (APath.front() == '\\' || APath.back() == '\\' || APath.find("\\\\") != std::string::npos) return false;
  return IsValidValueName(APath);
}

std::string TRegFile::FormatValue(const std::string& AName, const TRegValue& AValue,
                                  const std::string& AEol) {
  std::string line = AName.empty() ? "@=" : "\"" + Escape(AName) + "\"=";
  const std::string& d = AValue.Data;
  if (AValue.DataType == REG_SZ && IsPlainText(d))
    return line + "\"" + Escape(std::string_view(d).substr(0, d.size() - 1)) + "\"";
  // A REG_DWORD of another length falls through to hex(4), which keeps its exact bytes.
  if (AValue.DataType == REG_DWORD && d.size() == 4) {
    uint32_t n = 0;
    for (int b = 3; b >= 0; --b) n = n * 256 + static_cast<unsigned char>(d[static_cast<size_t>(b)]);
    char buf[16];
    snprintf(buf, sizeof buf, "dword:%08x", n);
    return line + buf;
  }
  char buf[16];
  if (AValue.DataType == REG_BINARY)
    line += "hex:";
  else {
    snprintf(buf, sizeof buf, "hex(%x):", AValue.DataType);
    line += buf;
  }
  // Lines of at most 80 characters, ",\" at the end of each but the last, as regedit does.
  size_t lineStart = 0;
  for (size_t i = 0; i < d.size(); ++i) {
    snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(d[i]));
    std::string piece = buf;
    if (i + 1 < d.size()) piece += ',';
    // The first byte stays on the name's line however long the name is. A continuation line holds
    // 25 bytes: 2 blanks and 25 pieces of 3 characters make 77, and one more piece would pass 78.
    // The backslash is added after this count.
    if (i > 0 && line.size() - lineStart + piece.size() > 78) {
      line += "\\" + AEol + "  ";
      // The two blanks of the indent count towards the new line's length.
      lineStart = line.size() - 2;
    }
    line += piece;
  }
  return line;
}
