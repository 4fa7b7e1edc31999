/*
 * Checks the text helpers: number parsing, case mapping, comparison, trimming, path splitting, and
 * the shown and shell-quoted forms of paths. Paths are treated as bytes that need not be valid
 * UTF-8, so many samples hold stray or cut-off sequences. DisplayPath and ReadDisplayPath are
 * tested as a pair: the shown form must be unique for each sample path and must read back to the
 * same bytes.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "rtl/SysUtils.h"

TEST(StrToInt, AcceptsWholeNumbersAndRejectsTheRestWithTheConversionText) {
  struct Case {
    const char* Text;
    bool Ok;
    int32_t Value;
  };
  // A blank is accepted in front but not behind. "$" and "0x" both introduce hexadecimal, so "$1F"
  // is 16 + 15 = 31. The values one past INT32_MAX and far past it must fail rather than wrap
  // round.
  const Case cases[] = {
      {"0", true, 0},
      {"1024", true, 1024},
      {"-5", true, -5},
      {" 7", true, 7},
      {"+3", true, 3},
      {"$1F", true, 31},
      {"0x10", true, 16},
      {"2147483647", true, INT32_MAX},
      {"-2147483648", true, INT32_MIN},
      {"", false, 0},
      {"abc", false, 0},
      {"7 ", false, 0},
      {"1.5", false, 0},
      {"2147483648", false, 0},
      {"99999999999", false, 0},
      {"-", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    if (c.Ok) {
      EXPECT_EQ(StrToInt(c.Text), c.Value);
    } else {
      try {
        StrToInt(c.Text);
        // Reached only when StrToInt returned normally; without it a missing exception would go
        // unnoticed.
        ADD_FAILURE() << "no error";
      } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), std::string("'") + c.Text + "' is not a valid integer value");
      }
    }
  }
}

TEST(CaseMapping, UpperCaseTouchesAsciiOnlyAndAnsiLowerCaseIsUnicodeAware) {
  EXPECT_EQ(UpperCase("a.zip"), "A.ZIP");
  EXPECT_EQ(UpperCase("äb"), "äB");
  EXPECT_EQ(AnsiLowerCase("ÄÖÜ.ZIP"), "äöü.zip");
  EXPECT_EQ(AnsiLowerCase("ПРИВЕТ"), "привет");
  // 0xC3 would start a two-byte character, but "Z" cannot continue it. Both odd bytes stay, and
  // the letters around them are still lowered.
  std::string raw = "A\xff\xc3Z";  // not UTF-8: bytes kept
  EXPECT_EQ(AnsiLowerCase(raw), "a\xff\xc3z");
}

TEST(Utf8, EscapedDecodingRoundTripsAnyBytes) {
  // Besides valid text, these hold bytes that never occur in UTF-8, a lead byte with nothing after
  // it, an encoded surrogate (ed a0 80) and a three-byte character cut after two bytes.
  const std::string samples[] = {"plain", "grüße", "\xff\xfe", "a\xc3", "\xed\xa0\x80", "\xe2\x82", "😀x"};
  for (const auto& s : samples) EXPECT_EQ(EncodeUtf8Escaped(DecodeUtf8Escaped(s)), s);
  // Three bytes decode to two elements, so the decoded form counts characters rather than bytes.
  EXPECT_EQ(DecodeUtf8Escaped("aé").size(), 2u);
  EXPECT_TRUE(IsValidUtf8("grüße"));
  EXPECT_FALSE(IsValidUtf8("a\xff"));
}

TEST(AnsiCompareText, IgnoresCaseByCharacterAndIsTotal) {
  // Zero is kept for identical strings, so a sort or a lookup by this order does not merge names
  // that differ only in case.
  EXPECT_EQ(AnsiCompareText("abc", "ABC") == 0, false);  // equal but for case: ordered by bytes
  EXPECT_LT(AnsiCompareText("A.ZIP", "b.zip"), 0);
  // This fixes the direction of the case folding: '_' (0x5F) lies below 'a' (0x61) but above 'A'
  // (0x41), so comparing in upper case would give the opposite order.
  EXPECT_LT(AnsiCompareText("_X", "A"), 0);  // '_' sorts before letters
  // The first characters count as equal, so 'a' against 'B' decides. By plain bytes "Ä" (c3 84)
  // would come before "ä" (c3 a4) and turn the result round.
  EXPECT_LT(AnsiCompareText("äa", "ÄB"), 0);
  EXPECT_EQ(AnsiCompareText("same", "same"), 0);
}

TEST(Trim, RemovesControlCharactersAndBlanksAtBothEnds) {
  EXPECT_EQ(Trim("  \t*.zip \r\n"), "*.zip");
  EXPECT_EQ(Trim(" \x01 "), "");
  EXPECT_EQ(Trim("a b"), "a b");
}

TEST(Paths, ExtractFileNameTakesThePartAfterTheLastSlash) {
  EXPECT_EQ(ExtractFileName("/data/Photos/a.zip"), "a.zip");
  EXPECT_EQ(ExtractFileName("a.zip"), "a.zip");
  EXPECT_EQ(ExtractFileName("/data/"), "");
  // The path part keeps its slash, so path and name joined together give the whole again.
  EXPECT_EQ(ExtractFilePath("/data/a.zip"), "/data/");
}

TEST(Format, FillsPlaceholdersInOrder) {
  EXPECT_EQ(FmtD("List index out of bounds (%d)", 5), "List index out of bounds (5)");
  EXPECT_EQ(FmtS("Field '%s' not found", "X"), "Field 'X' not found");
}

TEST(DisplayPath, EscapesTheBackslashStrayBytesAndInvisibleCharacters) {
  struct Case {
    std::string Path, Shown;
  };
  // Some literals are split before "b" because a C++ hexadecimal escape takes every hex digit that
  // follows and would swallow the letter. The string with a zero byte needs its length given, or
  // it would end at "a".
  const Case cases[] = {
      {"/home/ann/report.zip", "/home/ann/report.zip"},
      {"/data/caf\xc3\xa9.zip", "/data/caf\xc3\xa9.zip"},  // valid UTF-8 as it is
      {"/data/n\xff.zip", "/data/n\\xff.zip"},             // a stray byte
      {"/data/n\\xff.zip", "/data/n\\\\xff.zip"},          // the four characters \xff
      {"a\\b", "a\\\\b"},
      {"a\nb\tc\x7f", "a\\x0ab\\x09c\\x7f"},  // control characters
      {"a\xc2\x85"
       "b",
       "a\\xc2\\x85b"},  // C1 control (NEL)
      {"a\xe2\x80\x8b"
       "b",
       "a\\xe2\\x80\\x8bb"},  // zero-width space
      {"a\xe2\x80\xae"
       "b",
       "a\\xe2\\x80\\xaeb"},  // right-to-left override
      {"a\xef\xbb\xbf"
       "b",
       "a\\xef\\xbb\\xbfb"},  // byte order mark
      {std::string("a\0b", 3), "a\\x00b"},
      {"a b ", "a b\\x20"},  // a blank at the end
      {"a\xc2\xa0"
       "b",
       "a\\xc2\\xa0b"},  // no-break space
  };
  for (const auto& c : cases) EXPECT_EQ(DisplayPath(c.Path), c.Shown) << c.Path;
}

// The shown form reads back to the exact bytes, so a shown path can be typed or pasted in.
TEST(ReadDisplayPath, GivesBackTheBytesOfEveryShownPath) {
  const std::vector<std::string> paths = {"/data/n\xff.zip",
                                          "/data/n\\xff.zip",
                                          "a\\b",
                                          "n\\",
                                          "n\\x",
                                          "\xff\xff",
                                          "a\nb\tc\x7f",
                                          std::string("a\0b", 3),
                                          "a b ",
                                          "/home/ann/caf\xc3\xa9",
                                          "/x/bad\xfe/",
                                          "n\xe2\x80\x8b"};
  for (const std::string& p : paths) EXPECT_EQ(ReadDisplayPath(DisplayPath(p)), p) << DisplayPath(p);
}

// What a person types: hexadecimal digits of either case, and a backslash that starts no
// escape stands for itself.
TEST(ReadDisplayPath, ReadsTypedEscapesAndKeepsALoneBackslash) {
  // Several typed forms may mean the same bytes: a single and a doubled backslash before "b" both
  // give one. Only the way from bytes to shown text has to be unique.
  const struct {
    const char *Typed, *Bytes;
  } cases[] = {
      {"/x/bad\\xFE", "/x/bad\xfe"}, {"/x/bad\\xfe", "/x/bad\xfe"}, {"/x/a\\b", "/x/a\\b"},
      {"/x/a\\\\b", "/x/a\\b"},      {"/x/a\\xZZ", "/x/a\\xZZ"},    {"/x/a\\", "/x/a\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadDisplayPath(c.Typed), c.Bytes) << c.Typed;
}

// As GNU ls quotes for a shell a name a terminal cannot show, so a paste names the file.
TEST(ShellEscaped, QuotesAsGnuLsDoesForAShell) {
  // Printable stretches go in '...' and the rest in $'...', with neighbouring odd bytes sharing
  // one group. A quote inside closes the stretch, adds \' and opens it again: it's becomes
  // 'it'\''s'. A name that starts with an odd byte gets an empty '' first. The inputs use octal
  // escapes, which end after three digits, so "\377abc" needs no splitting.
  const struct {
    std::string Path, Quoted;
  } cases[] = {
      {"bad\377 name.txt", "'bad'$'\\377'' name.txt'"},
      {"/t/a\nb", "'/t/a'$'\\n''b'"},
      {"\377abc", "''$'\\377''abc'"},
      {"abc\377\376", "'abc'$'\\377\\376'"},
      {"it's\377", "'it'\\''s'$'\\377'"},
      {"tab\tcaf\xc3\xa9", "'tab'$'\\t''caf\xc3\xa9'"},
      {std::string("nul\0", 4), "'nul'$'\\000'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShellEscaped(c.Path), c.Quoted) << c.Path;
    EXPECT_TRUE(NeedsShellEscape(c.Path)) << c.Path;
  }
  // Blanks and valid accented letters alone do not call for this form.
  EXPECT_FALSE(NeedsShellEscape("/home/ann/caf\xc3\xa9 au lait.zip"));
}

// Whatever the bytes, two different paths are shown differently.
TEST(DisplayPath, DifferentPathsNeverLookTheSame) {
  // The entries must all differ, since a repeated one would be reported as a clash. They put real
  // bytes beside their spelled-out escapes: the byte 0xff is shown as \xff, the typed four
  // characters as \\xff.
  const std::vector<std::string> paths = {
      "n\xff",  "n\\xff",    "n\\\\xff",  "n\\",       "n\\\\",     "n\\x",      "n\xc3",
      "n\\xc3", "n\xc3\xbf", "n\xc3\xff", "n\n",       "n\\x0a",    "n\\n",      "n\xe2\x80\x8b",
      "n",      "n\\\\\\",   "n\\x5c",    "\\xff\xff", "\xff\\xff", "n\xe2\x80", "n\xe2\x80\\x8b"};
  std::map<std::string, std::string> seen;
  for (const std::string& p : paths) {
    // emplace leaves an existing entry alone, so on a clash the iterator still holds the earlier
    // path for the message.
    const auto [it, fresh] = seen.emplace(DisplayPath(p), p);
    EXPECT_TRUE(fresh) << "'" << p << "' looks like '" << it->second << "': " << it->first;
  }
}
