#pragma once
// TRegFile: the registry file in memory. The file is a registry export in the REGEDIT4 text
// format, read and written as UTF-8:
//
//   REGEDIT4
//
//   [HKEY_CURRENT_USER\Software\Twinsweep]
//   "Dir"="/home/ann/data"
//   "Date"=dword:00000001
//   "Path"=hex(2):25,48,4f,4d,45,25,00
//
// Every line of the file is kept as it was read, so comments, blank lines, other keys and
// values of types this program never uses come back byte for byte when the file is written;
// only a value that is set (or a key that is created) changes the text.
//
// Value data:
// - "text" is a REG_SZ whose data is the bytes between the quotes, with \\ and \" unescaped,
//   plus one zero byte. A backslash before any other character is kept as it stands.
// - dword:XXXXXXXX is a REG_DWORD (1 to 8 hexadecimal digits, stored as 4 bytes, low first).
// - hex:... is REG_BINARY and hex(N):... the type N (hexadecimal), each a comma-separated list
//   of bytes that may go on over following lines after a ",\" at the end of a line. hex(2) is
//   REG_EXPAND_SZ; hex(4) with 4 bytes is a REG_DWORD. Text data is UTF-8.
// - "Name"=- and [-KEY] delete a value and a key with everything below it, as on import;
//   @ names the default (unnamed) value.
// A REG_SZ is written between quotes only when it is valid UTF-8 free of line breaks and zero
// bytes (apart from the closing one); any other text is written as hex(1) with its exact bytes,
// so a folder name that is not valid UTF-8 comes back unchanged.
//
// Keys and value names compare without regard to case (Unicode-aware); the spelling found in
// the file is kept. A key exists when a section names it or a key below it, or when it is a root.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/SysUtils.h"

// Raised by reads of the wrong type, by failed writes and by key paths the file cannot hold.
class ERegistryException : public Exception {
  using Exception::Exception;
};

using HKEY = uint32_t;
inline constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
inline constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
inline constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
inline constexpr HKEY HKEY_USERS = 0x80000003u;
inline constexpr HKEY HKEY_PERFORMANCE_DATA = 0x80000004u;
inline constexpr HKEY HKEY_CURRENT_CONFIG = 0x80000005u;
inline constexpr HKEY HKEY_DYN_DATA = 0x80000006u;

inline constexpr uint32_t REG_NONE = 0;
inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_EXPAND_SZ = 2;
inline constexpr uint32_t REG_BINARY = 3;
inline constexpr uint32_t REG_DWORD = 4;

// The name of a root as the file spells it ("HKEY_CURRENT_USER"); empty for an unknown root.
std::string RootKeyName(HKEY ARoot);

struct TRegValue {
  uint32_t DataType = REG_NONE;
  std::string Data;  // the raw bytes; texts include their closing zero byte
  bool operator==(const TRegValue&) const = default;
};

class TRegFile {
 public:
  // An empty registry (no text at all; the header is added by the first change).
  TRegFile() = default;

  // Replaces the contents with AText. False when the text is not a registry file that can be
  // read; the object is then empty and Error() says where and why.
  bool Parse(const std::string& AText);
  const std::string& Error() const { return FError; }

  // The file as it stands, ready to be written.
  std::string Text() const;

  // APath is a key below the root, components separated by "\", without a leading or trailing
  // one; the empty path is the root itself.
  bool KeyExists(HKEY ARoot, const std::string& APath) const;
  // The value, or nullptr when the key or the value does not exist.
  const TRegValue* FindValue(HKEY ARoot, const std::string& APath, const std::string& AName) const;
  // The names of the key's values, in the order of the file.
  std::vector<std::string> ValueNames(HKEY ARoot, const std::string& APath) const;

  // Adds a section for the key when it does not exist. False when nothing had to change.
  // Raises ERegistryException "Invalid key path '<path>'" for a path IsValidKeyPath refuses.
  bool CreateKey(HKEY ARoot, const std::string& APath);
  // Sets the value, creating the key when needed: an existing value is rewritten where it
  // stands, a new one goes after the last value of the key's section. Raises
  // ERegistryException, changing nothing, for a key path IsValidKeyPath refuses ("Invalid key
  // path '<path>'") or a name IsValidValueName refuses ("Invalid value name '<name>'").
  void SetValue(HKEY ARoot, const std::string& APath, const std::string& AName, const TRegValue& AValue);

  // A value name the file can hold: valid UTF-8 without line breaks or zero bytes.
  static bool IsValidValueName(const std::string& AName);
  // The same for a key path, which in addition has no empty part: no "\" inside, none at
  // either end ("" is the root itself).
  static bool IsValidKeyPath(const std::string& APath);

  // The text of one value line (with continuation lines), without the line end.
  static std::string FormatValue(const std::string& AName, const TRegValue& AValue, const std::string& AEol);

 private:
  enum class TKind { Other, Key, DeleteKey, Value, DeleteValue };
  struct TChunk {
    TKind Kind = TKind::Other;
    std::string Text;  // exactly as in the file, line ends included
    HKEY Root = 0;     // Key/DeleteKey
    std::string Path;  // Key/DeleteKey: below the root, as spelled
    std::string Name;  // Value/DeleteValue
    TRegValue Value;
    int Section = -1;  // Value/DeleteValue: index of the section header above
  };
  struct TKeyState {
    int LastSection = -1;               // last live [KEY] header of this very key
    std::string Path;                   // as spelled there
    std::map<std::string, int> Values;  // lower-case name -> chunk
  };

  static TChunk OtherLine(std::string AText);
  // The parser: each step adds its chunks, or sets FError ("line N: why") and gives false.
  bool ParseLines(const std::string& AText);
  bool ParseHeader(const std::vector<std::string_view>& ALines, size_t AFirst);  // REGEDIT4
  bool ParseKeyLine(std::string_view ALine, size_t AIndex, TChunk& AChunk);      // [ROOT\path]
  // "name"=data or @=data; a hex value may take the next lines too (AIndex moves on).
  bool ParseValueLine(std::string_view ALine, const std::vector<std::string_view>& ALines, size_t& AIndex,
                      TChunk& AChunk);
  bool ParseHexValue(std::string_view AData, const std::vector<std::string_view>& ALines, size_t& AIndex,
                     TChunk& AChunk);
  bool Fail(size_t ALine, const char* AWhy);
  void Reindex();
  std::string DisplayPath(HKEY ARoot, const std::string& APath) const;
  const TKeyState* FindKey(HKEY ARoot, const std::string& APath) const;
  void EnsureHeader();
  void EndLastLine();
  void AppendSection(HKEY ARoot, const std::string& APath);

  std::vector<TChunk> FChunks;
  std::map<std::string, TKeyState> FKeys;  // lower-case full path -> state
  std::string FEol = "\n";
  bool FHasHeader = false;
  std::string FError;
};
