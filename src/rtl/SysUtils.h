#pragma once
// Run-time helpers: exceptions with the system's message texts, integer conversion,
// case mapping, trimming, path pieces and a few file operations. No Qt here.
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

// Base of every error the system raises with a message text.
class Exception : public std::exception {
 public:
  explicit Exception(std::string AMessage) : FMessage(std::move(AMessage)) {}
  const std::string& Message() const { return FMessage; }
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FMessage;
};

class EConvertError : public Exception {
  using Exception::Exception;
};
class EListError : public Exception {
  using Exception::Exception;
};
// The silent exception: an operation abandoned on purpose. A front end's default handler
// shows nothing for it.
class EAbort : public Exception {
  using Exception::Exception;
};

// Replaces each "%s" of AFormat with the next argument and "%d" with the next number,
// in order; "%%" gives "%". Enough for the system's fixed message texts.
std::string FmtS(std::string_view AFormat, std::string_view AArg);
std::string FmtD(std::string_view AFormat, long long AArg);

// Decimal (or "$"/"0x" hexadecimal) text to a signed 32-bit integer. Leading blanks are
// allowed, nothing may follow the digits. Throws EConvertError
// "'<text>' is not a valid integer value" for anything else, the empty text and values
// outside the 32-bit range included.
int32_t StrToInt(const std::string& S);
bool TryStrToInt(const std::string& S, int32_t& AValue);
// The integer text both of those and the 64-bit ones read: leading blanks, a sign, "$" or
// "0x" for hexadecimal, digits and nothing after them. False when it is not that, or its
// magnitude exceeds 64 bits; the range of the result is the caller's to check.
bool ParseIntegerText(std::string_view S, bool& ANegative, bool& AHex, uint64_t& AMagnitude);
std::string IntToStr(long long AValue);

// a..z to A..Z on bytes; every other byte is left as it is.
inline char UpCase(char C) { return C >= 'a' && C <= 'z' ? static_cast<char>(C - 32) : C; }
std::string UpperCase(std::string_view S);
// A..Z to a..z on bytes.
std::string LowerCase(std::string_view S);
// Unicode-aware lower-casing of UTF-8 text, character by character. Bytes that are not
// valid UTF-8 are kept unchanged.
std::string AnsiLowerCase(std::string_view S);
std::string AnsiUpperCase(std::string_view S);
// Case-insensitive, Unicode-aware comparison by character (<0, 0, >0). Texts equal
// apart from case compare by their bytes, so the order is total.
int AnsiCompareText(std::string_view S1, std::string_view S2);
// Case-sensitive comparison by character.
int AnsiCompareStr(std::string_view S1, std::string_view S2);

// Removes leading and trailing characters with codes 32 or below.
std::string Trim(std::string_view S);
// The part after the last "/" (the whole text when there is none).
std::string ExtractFileName(std::string_view APath);
// The part up to and including the last "/".
std::string ExtractFilePath(std::string_view APath);
std::string IncludeTrailingPathDelimiter(std::string_view APath);

// UTF-8 decoding that loses nothing: a byte that is not part of a valid sequence comes out
// as the code point 0xDC00 + byte (a lone surrogate, which valid UTF-8 never yields), and
// EncodeUtf8Escaped turns those back into the raw byte.
std::u32string DecodeUtf8Escaped(std::string_view S);
std::string EncodeUtf8Escaped(std::u32string_view S);
bool IsValidUtf8(std::string_view S);
// Decodes one character at S[APos] and advances APos; invalid bytes as above.
char32_t NextChar(std::string_view S, size_t& APos);
// A path or file name as shown to a person, so that two different paths never look the
// same: valid UTF-8 stays as it is, a backslash is shown as "\\", and every byte of what
// would not show as itself is shown as "\xNN" (two lower-case hexadecimal digits): bytes
// that are not valid UTF-8, control characters, characters that draw nothing or reorder
// the text (zero-width, direction and joining marks, the byte order mark), blanks other
// than the plain one, and a blank at the very end. Every "\" of the result starts one of
// the two escapes, so the bytes can always be read back.
std::string DisplayPath(std::string_view APath);
// Reads a path shown by DisplayPath back to its exact bytes: "\\" is one backslash and
// "\xNN" (either case) the byte NN. Any other backslash stands for itself, so a path typed
// with a lone backslash (a folder named "a\b") keeps it.
std::string ReadDisplayPath(std::string_view AText);
// APath quoted for a POSIX shell as GNU ls quotes a name that a terminal cannot show
// (--quoting-style=shell-escape): inside single quotes, each run of bytes that are not
// valid UTF-8 or are control characters as $'...' with C escapes (\n, \t...) or octal
// (\377), a single quote as '\''. So 'bad'$'\377'' name.txt' pastes back as the exact bytes.
std::string ShellEscaped(std::string_view APath);
// Whether APath needs ShellEscaped to reach a terminal intact (bytes that are not valid
// UTF-8, control characters).
bool NeedsShellEscape(std::string_view APath);
// Appends each byte of ABytes as "\xNN" (lower-case hexadecimal).
void AppendByteEscapes(std::string& AResult, std::string_view ABytes);
// Unicode lower case of one character (escaped bytes unchanged).
char32_t CharLower(char32_t C);
char32_t CharUpper(char32_t C);

// True when something other than a folder exists at APath (a symbolic link counts as
// itself, it is not followed).
bool FileExists(const std::string& AFileName);
bool DirectoryExists(const std::string& ADirectory);
// Removes the file; true on success. Never removes a folder.
bool DeleteFile(const std::string& AFileName);
// The user's home folder, without a trailing "/".
std::string HomeDirectory();

// Raises the soft limit of open descriptors to the hard one, as programs that walk trees
// do: a walk keeps a folder's descriptor while its sub-folders wait. Returns the soft limit
// in force afterwards (unchanged where the system refuses).
uint64_t RaiseDescriptorLimit();
