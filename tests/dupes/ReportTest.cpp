#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "AsNobody.h"
#include "TempTree.h"
#include "WalkView.h"
#include "dupes/Pipeline.h"
#include "dupes/Report.h"
#include "dupes/Search.h"

namespace {
std::string Json(const TFileList& AList) {
  char* data = nullptr;
  size_t size = 0;
  std::FILE* f = open_memstream(&data, &size);
  EXPECT_TRUE(WriteJsonReport(f, AList, GroupByName(AList)));
  std::fclose(f);
  std::string r(data, size);
  std::free(data);
  return r;
}

std::string Text(const TFileList& AList, const TRecordContent* AContent = nullptr) {
  char* data = nullptr;
  size_t size = 0;
  std::FILE* f = open_memstream(&data, &size);
  EXPECT_TRUE(WriteTextReport(f, AList, GroupByName(AList), AContent));
  std::fclose(f);
  std::string r(data, size);
  std::free(data);
  return r;
}

// AList filled by a walk of ARoot, as the command line fills it.
void Walk(TFileList& AList, const std::string& ARoot) {
  TSearch search(AList);
  search.SetFolder(ARoot);
  search.Run();
}

// The flag the JSON report gives the copy at APath: "D", "" or "?" when it is not listed.
std::string FlagOf(const std::string& AJson, const std::string& APath) {
  const std::string key = "\"path\": \"" + APath + "\", \"flag\": \"";
  const size_t at = AJson.find(key);
  if (at == std::string::npos) return "?";
  return AJson[at + key.size()] == 'D' ? "D" : "";
}

// The same from the text report, where the flag is the field after the path.
std::string TextFlagOf(const std::string& AText, const std::string& APath) {
  const std::string key = "\t" + APath + "\t";
  const size_t at = AText.find(key);
  if (at == std::string::npos) return "?";
  return AText[at + key.size()] == 'D' ? "D" : "";
}
}  // namespace

TEST(Report, ACopyGoneBeforeTheReportIsFlaggedD) {
  TTempTree t;
  t.Add({{"a.zip"}, {"x/a.zip"}, {"x/y/a.zip"}, {"x/z/a.zip"}, {"w/a.zip"}, {"u/a.zip"}, {"s/a.zip"}});
  TFileList l;
  Walk(l, t.Root());
  ASSERT_EQ(l.Count(), 7u);
  std::remove((t / "x/a.zip").c_str());
  std::filesystem::remove_all(t / "w");
  // Something else in a copy's place is a change, not a copy gone: a folder, or the file
  // written again.
  std::remove((t / "x/y/a.zip").c_str());
  std::filesystem::create_directory(t / "x/y/a.zip");
  std::filesystem::resize_file(t / "x/z/a.zip", 5);
  // A folder swapped for a link: a path that still names a file through it is not gone; one
  // that names nothing is.
  std::filesystem::rename(t / "u", t / "u.old");
  std::filesystem::create_directory_symlink("x/z", t / "u");
  std::filesystem::rename(t / "s", t / "s.old");
  std::filesystem::create_directory_symlink("w", t / "s");
  const std::string json = Json(l), text = Text(l);
  for (const auto& [path, flag] :
       {std::pair{t / "x/a.zip", "D"}, std::pair{t / "w/a.zip", "D"}, std::pair{t / "x/y/a.zip", ""},
        std::pair{t / "x/z/a.zip", ""}, std::pair{t / "a.zip", ""}, std::pair{t / "u/a.zip", ""},
        std::pair{t / "s/a.zip", "D"}}) {
    EXPECT_EQ(FlagOf(json, path), flag) << path << "\n" << json;
    EXPECT_EQ(TextFlagOf(text, path), flag) << path << "\n" << text;
  }
  // A copy already marked in the window stays marked, whatever is on the disk now.
  ASSERT_EQ(l[0].FullPath, t / "a.zip");
  l.MarkGone(0);
  EXPECT_EQ(FlagOf(Json(l), t / "a.zip"), "D");
  EXPECT_EQ(TextFlagOf(Text(l), t / "a.zip"), "D");
}

// A comparison stopped before a copy leaves it with a mark a script and any terminal read.
TEST(Report, ACopyNotComparedIsMarkedInAscii) {
  TTempTree t;
  t.Add({{"a.zip"}, {"x/a.zip"}});
  TFileList l;
  Walk(l, t.Root());
  TContentMark pending, letter;
  pending.State = TContentState::csPending;
  letter.State = TContentState::csLetter;
  const TRecordContent content{letter, pending};  // by record: a.zip, then x/a.zip
  EXPECT_EQ(Text(l, &content), "A.ZIP\n0\t" + ReportTime(l[1].FileTime) + "\t" + t / "x/a.zip" +
                                   "\t\t...\n0\t" + ReportTime(l[0].FileTime) + "\t" + t / "a.zip" +
                                   "\t\tA\n1 / 2\n");
}

// The exact time beside the shown one: ISO 8601 with the offset of that moment, in the local
// zone (the tests run in Berlin's), whole seconds also before 1970.
TEST(Report, IsoTimeGivesTheLocalOffsetOfThatMoment) {
  const struct {
    int64_t Ns;
    const char* Iso;
  } cases[] = {
      {1622541602'000000000, "2021-06-01T12:00:02+02:00"},  // summer time
      {1609459200'999999999, "2021-01-01T01:00:00+01:00"},  // winter, fraction dropped
      {0, "1970-01-01T01:00:00+01:00"},
      {-1, "1970-01-01T00:59:59+01:00"},  // rounded down, not towards zero
  };
  for (const auto& c : cases) EXPECT_EQ(IsoTime(c.Ns), c.Iso) << c.Ns;
}

// What a lookup cannot reach is not known to be gone.
TEST(Report, ACopyBehindAFolderTheUserCannotEnterIsNotFlaggedD) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to become nobody";
  TTempTree t;
  t.Add({{"a.zip"}, {"open/a.zip"}, {"open/gone/a.zip"}, {"closed/a.zip"}});
  TFileList l;
  Walk(l, t.Root());
  ASSERT_EQ(l.Count(), 4u);
  std::remove((t / "open/gone/a.zip").c_str());
  for (const char* d : {"", "open", "open/gone"}) chmod((t / d).c_str(), 0755);
  chmod((t / "closed").c_str(), 0700);
  // The report is written by a child that gives up root as setpriv does.
  const std::string json = AsNobody([&] {
    char* data = nullptr;
    size_t size = 0;
    std::FILE* f = open_memstream(&data, &size);
    const bool written = WriteJsonReport(f, l, GroupByName(l)) && std::fclose(f) == 0;
    std::string r = written ? std::string(data, size) : "child failed: cannot write the report";
    std::free(data);
    return r;
  });
  ASSERT_EQ(json.rfind("child failed", 0), std::string::npos) << json;
  EXPECT_EQ(FlagOf(json, t / "closed/a.zip"), "") << json;
  EXPECT_EQ(FlagOf(json, t / "open/gone/a.zip"), "D") << json;
  EXPECT_EQ(FlagOf(json, t / "open/a.zip"), "") << json;
}

// The lookup goes folder by folder, so no path is too long for it.
TEST(Report, ACopyWithAPathLongerThanTheSystemTakesIsFoundWhereItIs) {
  TTempTree t;
  t.AddFile("long.zip", 3);
  int bottom = -1;
  const std::string deep = t.AddDeepFolders("top", 25, std::string(200, 'p'), "long.zip", &bottom);
  ASSERT_GT(deep.size(), 4096u);
  ASSERT_GE(bottom, 0);
  const int f = openat(bottom, "long.zip", O_WRONLY | O_CLOEXEC);
  ASSERT_EQ(write(f, "abc", 3), 3);
  struct stat st;
  fstat(f, &st);
  close(f);
  TFileList l;
  l.SetRoot(RootOf(t.Root()));
  RecordFoundFile(l, t / "long.zip", 3, 1.0, "0", false, false, IdentityOf(t / "long.zip"));
  RecordFoundFile(l, deep, 3, 1.0, "0", false, false, IdentityOf(st));
  std::string json = Json(l);
  EXPECT_EQ(FlagOf(json, deep), "") << json;
  EXPECT_EQ(FlagOf(json, t / "long.zip"), "");
  // Reached indeed: once removed, it is gone.
  unlinkat(bottom, "long.zip", 0);
  EXPECT_EQ(FlagOf(Json(l), deep), "D");
  // The temporary tree takes the long chain down itself, through descriptors.
  close(bottom);
}

TEST(Report, JsonStringsEscapeControlCharactersAndStrayBytes) {
  EXPECT_EQ(JsonString("a\"b\\c\n\t\x01"), "\"a\\\"b\\\\c\\n\\t\\u0001\"");
  EXPECT_EQ(JsonString("\xff\xc3"), "\"\\udcff\\udcc3\"");
  EXPECT_EQ(JsonString("grüße"), "\"grüße\"");
}

TEST(Report, TextEscapesControlsBackslashesAndStrayBytesOnly) {
  struct Case {
    std::string In, Out;
  };
  const Case cases[] = {
      {"plain name (1).zip", "plain name (1).zip"},
      {"grüße € \xf0\x9f\x98\x80", "grüße € \xf0\x9f\x98\x80"},
      {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
      {"back\\slash\\n", "back\\\\slash\\\\n"},
      {"\x1b[2J\x7f\x01", "\\x1b[2J\\x7f\\x01"},
      {"c1\xc2\x9b", "c1\\xc2\\x9b"},                  // a control character of the C1 range
      {"caf\xe9", "caf\\xe9"},                         // not UTF-8
      {"\xed\xb2\x80|\xc3", "\\xed\\xb2\\x80|\\xc3"},  // an encoded surrogate; a cut sequence
  };
  for (const Case& c : cases) EXPECT_EQ(TextEscaped(c.In), c.Out) << c.In;
}

// Names come out in the name list's order (case-blind by character, ties by bytes),
// whatever their scripts, case, stray bytes or common beginnings.
TEST(Report, NamesComeInTheNameListsOrder) {
  const std::vector<std::string> names = {"b.zip",
                                          "é.zip",
                                          "É.zip",
                                          "\xff.zip",
                                          "\x80.zip",
                                          "ab",
                                          "AB",
                                          "abc",
                                          "Z",
                                          "_x",
                                          "ä",
                                          "Ä",
                                          "e.zip",
                                          "f",
                                          "\xc3.z",
                                          "ß",
                                          "\u212A",
                                          "k",
                                          "a\u212A",
                                          "longname1",
                                          "longnamé",
                                          "LONGNAMEZ",
                                          "longname\u212A",
                                          "a long name 16 ch",
                                          "A LONG NAME 16 CZ",
                                          "a long name 16 c\u212A",
                                          "a long name 16 c"};
  TFileList l;
  for (const std::string& n : names)
    for (const char* dir : {"/r/1/", "/r/2/"}) l.Add(dir + n, 0, 1, false, false);
  std::vector<std::string> expected(l.Listed().begin(), l.Listed().end());
  std::sort(expected.begin(), expected.end(),
            [](const std::string& a, const std::string& b) { return NameLess(a, b); });
  std::vector<std::string> got;
  const std::string text = Text(l);
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = text.substr(at, end - at);
    if (line.find('\t') == std::string::npos && line.find(" / ") == std::string::npos) got.push_back(line);
  }
  std::vector<std::string> shown;
  for (const std::string& n : expected) shown.push_back(TextEscaped(n));
  EXPECT_EQ(got, shown);
}
