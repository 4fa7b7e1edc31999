/*
 * Checks the registry that is kept as a REGEDIT4 text file: where the file lies, how keys and
 * values are read and written, and what happens to damaged, locked or unwritable files. A test
 * sets up a temporary file or environment variable first and makes its TRegistry afterwards,
 * because a TRegistry made without arguments takes its file name from the environment. It then
 * opens a key, reads or writes values, and compares the result with the raw text on disk or with a
 * separate TRegFile parse, so that a mistake shared by reader and writer still shows. The tests on
 * locks, full disks and concurrent writers use child processes or threads, and a child reports the
 * step that failed through its exit code.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "registry/RegFile.h"
#include "registry/Registry.h"
#include "registry/TempRegistry.h"

using namespace std::string_literals;

namespace {

// The leading backslash makes OpenKey start at the root even when another key is open; the
// trailing one is dropped. TRegFile takes no such path: its calls need "Software\\Twinsweep"
// without outer backslashes.
const std::string KTwinsweep = "\\Software\\Twinsweep\\";

// The message of the registry error that AAction raises, or "(none)".
template <class F>
std::string RegistryError(F AAction) {
  // Catches registry errors alone. Another kind of exception passes through and fails the test
  // instead of being mistaken for "(none)".
  try {
    AAction();
  } catch (const ERegistryException& e) {
    return e.Message();
  }
  return "(none)";
}

// Uses EXPECT because ASSERT needs a function that returns void. After a failed parse the caller
// therefore goes on with whatever the object holds, and the failure is already recorded with the
// parser's own message.
TRegFile ParseOrFail(const std::string& AText) {
  TRegFile f;
  EXPECT_TRUE(f.Parse(AText)) << f.Error();
  return f;
}

}  // namespace

TEST(RegistryLocation, FollowsTwinsweepRegistryThenXdgConfigHomeThenHome) {
  struct Case {
    const char* Why;
    std::optional<std::string> Registry, Xdg, Home;
    std::string Expected;
  };
  // The order is a named file, then XDG_CONFIG_HOME, then .config under HOME. An empty name and a
  // relative XDG path count as not set, and the slash at the end of "/xdg/" is not doubled in the
  // result.
  const Case cases[] = {
      {"named file", "/tmp/r.reg", "/xdg", "/home/ann", "/tmp/r.reg"},
      {"xdg", std::nullopt, "/xdg/", "/home/ann", "/xdg/twinsweep/registry.reg"},
      {"empty name ignored", "", "/xdg", "/home/ann", "/xdg/twinsweep/registry.reg"},
      {"no xdg", std::nullopt, std::nullopt, "/home/ann", "/home/ann/.config/twinsweep/registry.reg"},
      {"relative xdg ignored", std::nullopt, "rel", "/home/ann", "/home/ann/.config/twinsweep/registry.reg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Why);
    // Locals of the loop body, so one round's settings are gone before the next round makes its
    // own.
    TEnvVar r("TWINSWEEP_REGISTRY", c.Registry), x("XDG_CONFIG_HOME", c.Xdg), h("HOME", c.Home);
    // The environment changes between rounds of one process, so the name has to be worked out anew
    // at each call; a name remembered from the first round would fail the second.
    EXPECT_EQ(TRegistry::DefaultFileName(), c.Expected);
    EXPECT_EQ(TRegistry().FileName(), c.Expected);
  }
}

TEST(RegistryFile, AFreshFileIsAReadableExportOfTheValuesWritten) {
  TTempRegistry reg;
  TRegistry r;
  ASSERT_TRUE(r.OpenKey(KTwinsweep, true));
  // Holds both characters that need escaping in the file: each backslash is doubled and each quote
  // gets a backslash in front.
  r.WriteString("Dir", "C:\\data\\ \"x\"");
  r.WriteBool("Date", true);
  r.WriteBool("Size", false);
  // Values stand in the order they were written, flags take eight hex digits, and the key line has
  // lost the outer backslashes of the path.
  EXPECT_EQ(reg.Text(),
            "REGEDIT4\n"
            "\n"
            "[HKEY_CURRENT_USER\\Software\\Twinsweep]\n"
            "\"Dir\"=\"C:\\\\data\\\\ \\\"x\\\"\"\n"
            "\"Date\"=dword:00000001\n"
            "\"Size\"=dword:00000000\n");
  // Compared for equality, so one extra right for the group or others fails the test: a new file
  // has mode 0600.
  auto mode = std::filesystem::status(reg.FileName()).permissions();
  EXPECT_EQ(mode, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(RegistryFile, TextsOfAnyBytesParseBackToTheSameValue) {
  TTempRegistry reg;
  const std::string texts[] = {
      "/home/ann/data",
      "C:\\",
      "say \"hi\"",
      "Грüße 😀",
      "/data/\xff\xfe-latin1-\xe9",
      "two\nlines\r\n",
      "tab\tand;semicolon=[x]",
      "@",
      "a\\\"b",
      "trailing\\",
      std::string(300, 'x') + "\x80",
  };
  {
    // The writer lives in its own block, so the checks below work with a new TRegistry that cannot
    // answer from the writer's memory.
    TRegistry w;
    ASSERT_TRUE(w.OpenKey(KTwinsweep, true));
    for (size_t i = 0; i < std::size(texts); ++i) w.WriteString("T" + std::to_string(i), texts[i]);
  }
  TRegFile file = ParseOrFail(reg.Text());
  TRegistry r;
  ASSERT_TRUE(r.OpenKey(KTwinsweep, false));
  for (size_t i = 0; i < std::size(texts); ++i) {
    SCOPED_TRACE(i);
    std::string name = "T" + std::to_string(i);
    EXPECT_EQ(r.ReadString(name), texts[i]);
    const TRegValue* v = file.FindValue(HKEY_CURRENT_USER, "Software\\Twinsweep", name);
    ASSERT_NE(v, nullptr);
    // The stored data includes the closing NUL, which ReadString leaves out of its result.
    EXPECT_EQ(*v, (TRegValue{REG_SZ, texts[i] + '\0'}));
  }
  // Valid UTF-8 stays readable text; bytes that are not UTF-8, and line breaks, go as hex(1).
  std::string text = reg.Text();
  EXPECT_NE(text.find("\"T3\"=\"Грüße 😀\"\n"), std::string::npos);
  EXPECT_NE(text.find("\"T4\"=hex(1):2f,64,61,74,61,2f,ff,fe,"), std::string::npos);
  // The line feed is 0a and the carriage return 0d; written raw inside quotes they would break the
  // line in the file. The list ends in 00, the closing NUL.
  EXPECT_NE(text.find("\"T5\"=hex(1):74,77,6f,0a,6c,69,6e,65,73,0d,0a,00\n"), std::string::npos);
  std::istringstream lines(text);
  // The last text forces wrapping: 301 bytes and the NUL at three characters a byte make over 900
  // characters, which must be split over continuation lines.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 80u) << line;
}

TEST(RegistryFile, AHandWrittenFileKeepsEverythingButTheValuesWritten) {
  // Mixes what a person or another tool may leave in the file: a byte order mark, comments, spaces
  // round the equals sign, a wrapped hex value, a deleted value, and a last line without a line
  // end. All of it has to survive a save.
  const std::string before =
      "\xEF\xBB\xBFREGEDIT4\n"
      "; settings of Twinsweep, edited by hand\n"
      "\n"
      "[HKEY_LOCAL_MACHINE\\Software\\Other]\n"
      "\"Path\"=\"C:\\\\Program Files\"\n"
      "\n"
      "[HKEY_CURRENT_USER\\Software\\Twinsweep]\n"
      "; the start folder\n"
      "\"Dir\" = \"/old\"\n"
      "\"Multi\"=hex(7):61,00,62,00,00,00\n"
      "\"Blob\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,\\\n"
      "  17,18,19,1A,1B\n"
      "\"Qword\"=hex(b):01,00,00,00,00,00,00,00\n"
      "\"Gone\"=-\n"
      "@=\"default\"\n"
      "\n"
      "; trailing comment\n"
      "\n"
      "[HKEY_CURRENT_USER\\Software\\Twinsweep\\Sub]\n"
      "\"X\"=dword:7";  // no line end at the end of the file
  TTempRegistry reg;
  reg.SetText(before);
  {
    TRegistry r;
    ASSERT_TRUE(r.OpenKey(KTwinsweep, true));
    EXPECT_EQ(r.ReadString("Dir"), "/old");
    // The empty name stands for the key's default value, which the file spells as @.
    EXPECT_EQ(r.ReadString(""), "default");
    r.WriteString("Dir", "/new path");
    r.WriteString("Ext", "*.*");
    // Has no leading backslash, so it opens Sub below the key that is open now.
    ASSERT_TRUE(r.OpenKey("Sub", true));
    r.WriteBool("Y", true);
  }
  std::string expected = before;
  // Fourteen is the length of the old text: 5 for the quoted name, 3 for the spaced equals sign, 6
  // for the quoted value. A changed line is rewritten in the plain form, without those spaces.
  expected.replace(expected.find("\"Dir\" = \"/old\""), 14, "\"Dir\"=\"/new path\"");
  // Twelve is the length of the default value's line with its line end. A new value goes right
  // after the key's last value, before the blank line and the trailing comment.
  expected.replace(expected.find("@=\"default\"\n") + 12, 0, "\"Ext\"=\"*.*\"\n");
  // The old last line had no line end, so one is added first; otherwise the new value would be
  // glued to dword:7, which itself stays as it was typed.
  expected += "\n\"Y\"=dword:00000001\n";
  EXPECT_EQ(reg.Text(), expected);

  TRegistry r;
  ASSERT_TRUE(r.OpenKey(KTwinsweep, false));
  // A value marked with a minus counts as deleted, so it reads like one that is missing, while its
  // line stays in the file.
  EXPECT_EQ(r.ReadString("Gone"), "");
  EXPECT_EQ(RegistryError([&] { r.ReadString("Multi"); }), "Invalid data type for 'Multi'");
}

TEST(RegistryFile, LineEndsOfAWindowsFileAreKept) {
  TTempRegistry reg;
  reg.SetText("REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Twinsweep]\r\n\"Dir\"=\"a\"\r\n");
  TRegistry r;
  ASSERT_TRUE(r.OpenKey(KTwinsweep, true));
  r.WriteString("Dir", "b");
  r.WriteBool("Date", true);
  // Creating a key writes its line at once, even with no value in it, and the blank line before it
  // also ends in CR LF.
  ASSERT_TRUE(r.OpenKey("\\Temp", true));
  EXPECT_EQ(reg.Text(),
            "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Twinsweep]\r\n\"Dir\"=\"b\"\r\n"
            "\"Date\"=dword:00000001\r\n\r\n[HKEY_CURRENT_USER\\Temp]\r\n");
}

TEST(RegistryFile, KeysAndValueNamesIgnoreCaseAndKeepTheirSpelling) {
  TTempRegistry reg;
  reg.SetText("REGEDIT4\n\n[hkey_current_user\\SOFTWARE\\twinsweep]\n\"DIR\"=\"x\"\n\"Äpfel\"=\"1\"\n");
  TRegistry r;
  ASSERT_TRUE(r.OpenKey("\\Software\\Twinsweep\\", false));
  EXPECT_EQ(r.ReadString("dir"), "x");
  // Case is ignored beyond ASCII too: ä finds Ä.
  EXPECT_EQ(r.ReadString("äPFEL"), "1");
  r.WriteString("Dir", "y");
  // The new key's line takes over the spelling that its parent already has in the file,
  // SOFTWARE\\twinsweep, and not the one asked for here. The root is written in its standard
  // capitals.
  ASSERT_TRUE(r.OpenKey("\\software\\TWINSWEEP\\New", true));
  EXPECT_EQ(reg.Text(),
            "REGEDIT4\n\n[hkey_current_user\\SOFTWARE\\twinsweep]\n\"DIR\"=\"y\"\n\"Äpfel\"=\"1\"\n"
            "\n[HKEY_CURRENT_USER\\SOFTWARE\\twinsweep\\New]\n");
}

TEST(RegistryFile, LaterLinesWinAsOnImport) {
  // Key A appears twice in different case and both parts count as one key. The line with the minus
  // removes A\\B, and the value below it does not bring the key back.
  TRegFile f = ParseOrFail(
      "REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"V\"=\"1\"\n[HKEY_CURRENT_USER\\A\\B]\n\"W\"=\"2\"\n"
      "[HKEY_CURRENT_USER\\a]\n\"v\"=\"3\"\n[-HKEY_CURRENT_USER\\A\\B]\n\"Ignored\"=\"4\"\n"
      "[HKEY_CURRENT_USER\\C\\D]\n");
  ASSERT_NE(f.FindValue(HKEY_CURRENT_USER, "A", "V"), nullptr);
  // The length is given because the data holds a NUL, at which a plain literal would end.
  EXPECT_EQ(f.FindValue(HKEY_CURRENT_USER, "A", "V")->Data, std::string("3\0", 2));
  EXPECT_FALSE(f.KeyExists(HKEY_CURRENT_USER, "A\\B"));
  // One name, not two: the later line replaced the value and its spelling as well.
  EXPECT_EQ(f.ValueNames(HKEY_CURRENT_USER, "A"), std::vector<std::string>{"v"});
  EXPECT_TRUE(f.KeyExists(HKEY_CURRENT_USER, "C"));  // a parent exists through its child
  // The empty path is the root itself, which exists without a line of its own.
  EXPECT_TRUE(f.KeyExists(HKEY_CURRENT_USER, ""));
  EXPECT_FALSE(f.KeyExists(HKEY_CURRENT_USER, "C\\D\\E"));
  EXPECT_FALSE(f.KeyExists(HKEY_LOCAL_MACHINE, "A"));
}

TEST(RegistryRead, FollowsTheValueType) {
  TTempRegistry reg;
  reg.SetText(
      "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Twinsweep]\n"
      "\"S\"=\"text\"\n"
      "\"E\"=hex(2):25,48,4f,4d,45,25,2f,78,00\n"
      "\"N\"=dword:7\n"
      "\"Z\"=DWORD:00000000\n"
      "\"H4\"=hex(4):00,01,00,00\n"
      "\"Short\"=hex(4):07,00\n"
      "\"Bin\"=hex:01,00,00,00\n"
      "\"Nul\"=hex(1):61,00,62,00\n");
  TRegistry r;
  EXPECT_EQ(r.ReadString("S"), "");  // no key open
  // With no key open, ReadString gives an empty text but ReadBool raises, as it has no value that
  // could mean "not there".
  EXPECT_EQ(RegistryError([&] { r.ReadBool("N"); }), "Failed to get data for 'N'");
  ASSERT_TRUE(r.OpenKey(KTwinsweep, false));
  EXPECT_EQ(r.ReadString("S"), "text");
  // An expandable string comes back as stored; the variable in it is not replaced.
  EXPECT_EQ(r.ReadString("E"), "%HOME%/x");
  // The data is a, NUL, b, NUL: reading stops at the first NUL.
  EXPECT_EQ(r.ReadString("Nul"), "a");
  EXPECT_EQ(r.ReadString("Missing"), "");
  EXPECT_EQ(RegistryError([&] { r.ReadString("N"); }), "Invalid data type for 'N'");
  EXPECT_TRUE(r.ReadBool("N"));
  EXPECT_FALSE(r.ReadBool("Z"));
  // hex(4) is a dword given byte by byte, lowest first: 00,01,00,00 is 256, which is true although
  // its first byte is zero.
  EXPECT_TRUE(r.ReadBool("H4"));
  // A dword needs both the right type and four bytes: Short has the type but two bytes, Bin has
  // four bytes but the binary type.
  for (const char* name : {"S", "E", "Short", "Bin"})
    EXPECT_NE(RegistryError([&] { r.ReadBool(name); }), "(none)") << name;
  EXPECT_EQ(RegistryError([&] { r.ReadBool("Missing"); }), "Failed to get data for 'Missing'");
}

TEST(RegistryOpenKey, PathsStartAtTheRootOrAtTheOpenKey) {
  TTempRegistry reg;
  TRegistry r;
  EXPECT_FALSE(r.OpenKey("\\Software\\Twinsweep", false));
  EXPECT_FALSE(reg.Exists());  // looking creates nothing
  EXPECT_FALSE(r.HasCurrentKey());

  // Repeated backslashes count as one and a trailing one is ignored.
  ASSERT_TRUE(r.OpenKey("\\\\Software\\\\Twinsweep\\", true));
  EXPECT_EQ(r.CurrentPath(), "Software\\Twinsweep");
  ASSERT_TRUE(r.OpenKey("Sub\\", true));
  EXPECT_EQ(r.CurrentPath(), "Software\\Twinsweep\\Sub");
  // Software was never created by itself; it exists as the parent of Twinsweep.
  ASSERT_TRUE(r.OpenKey("\\Software", false));
  EXPECT_EQ(r.CurrentPath(), "Software");
  ASSERT_TRUE(r.OpenKey("\\", false));  // the root itself
  EXPECT_EQ(r.CurrentPath(), "");

  r.CloseKey();
  EXPECT_FALSE(r.HasCurrentKey());
  ASSERT_TRUE(r.OpenKey("Software", false));  // relative to the root when nothing is open
  EXPECT_EQ(r.CurrentPath(), "Software");
  r.SetRootKey(HKEY_CURRENT_USER);  // no change: stays open
  EXPECT_TRUE(r.HasCurrentKey());
  // A real change of root closes the open key, since its path belonged to the old root.
  r.SetRootKey(HKEY_USERS);
  EXPECT_FALSE(r.HasCurrentKey());
  EXPECT_FALSE(r.OpenKey("bad\nname", true));
}

TEST(RegistryOpenKey, OnlyCurrentUserCanBeWrittenOtherRootsReadOnly) {
  TTempRegistry reg;
  const std::string text = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Other]\n\"Path\"=\"/opt\"\n";
  reg.SetText(text);
  TRegistry r;
  r.SetRootKey(HKEY_LOCAL_MACHINE);
  EXPECT_FALSE(r.OpenKey("\\Software\\Other", true));  // KEY_ALL_ACCESS asks for write rights
  r.SetAccess(KEY_SET_VALUE);
  EXPECT_FALSE(r.OpenKey("\\Software\\Other", true));
  r.SetAccess(KEY_READ);
  // Read access alone cannot make a key that is missing. The next line shows that the same create
  // flag does no harm when the key exists.
  EXPECT_FALSE(r.OpenKey("\\Software\\New", true));
  ASSERT_TRUE(r.OpenKey("\\Software\\Other", true));
  EXPECT_EQ(r.ReadString("Path"), "/opt");
  EXPECT_EQ(RegistryError([&] { r.WriteString("Path", "x"); }), "Failed to set data for 'Path'");
  EXPECT_EQ(reg.Text(), text);
}

TEST(RegistryOpenKey, TheAccessOfTheOpeningIsHonoured) {
  TTempRegistry reg;
  reg.SetText("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Twinsweep]\n\"Dir\"=\"/a\"\n");
  TRegistry r;
  r.SetAccess(KEY_READ);
  ASSERT_TRUE(r.OpenKey(KTwinsweep, true));
  // KEY_READ lets the existing key open despite the create flag, and the missing right shows at
  // the write.
  EXPECT_EQ(RegistryError([&] { r.WriteString("Dir", "/b"); }), "Failed to set data for 'Dir'");
  r.SetAccess(KEY_SET_VALUE);
  EXPECT_EQ(r.ReadString("Dir"), "/a");  // the mask counts from the next opening on
  ASSERT_TRUE(r.OpenKey(KTwinsweep, true));
  // Opened for writing alone, the key gives an empty text instead of an error. Code that gets an
  // empty text cannot tell this from a missing value.
  EXPECT_EQ(r.ReadString("Dir"), "");
  r.WriteString("Dir", "/b");
  EXPECT_EQ(RegistryError([&] { r.WriteString("bad\nname", "x"); }), "Failed to set data for 'bad\nname'");
  r.SetAccess(KEY_READ);
  // Opened again with read rights to see what was written under the write-only opening.
  ASSERT_TRUE(r.OpenKey(KTwinsweep, true));
  EXPECT_EQ(r.ReadString("Dir"), "/b");
}

TEST(RegistryBrokenFile, ReadsAsEmptyAndIsKeptAsideAtTheNextWrite) {
  // Each text breaks one rule of the format. The binary one is given its length of 11 because it
  // starts with a NUL, which would otherwise end it at once.
  const std::pair<const char*, std::string> cases[] = {
      {"no header", "[HKEY_CURRENT_USER\\Software\\Twinsweep]\n\"Dir\"=\"/a\"\n"},
      {"binary", std::string("\x00\x01\xff garbage", 11)},
      {"unterminated text", "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Twinsweep]\n\"Dir\"=\"/a\n"},
      {"bad hex", "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Twinsweep]\n\"B\"=hex:zz\n"},
      {"long dword", "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Twinsweep]\n\"D\"=dword:123456789\n"},
      {"value before key", "REGEDIT4\n\"Dir\"=\"/a\"\n"},
      {"unknown root", "REGEDIT4\n[HKEY_NOWHERE\\Software]\n"},
      {"no closing bracket", "REGEDIT4\n[HKEY_CURRENT_USER\\Software\n"},
      {"dangling continuation", "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Twinsweep]\n\"B\"=hex:01,\\\n"},
      {"stray line", "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Twinsweep]\nDir=/a\n"},
  };
  for (const auto& [why, text] : cases) {
    SCOPED_TRACE(why);
    TTempRegistry reg;
    reg.SetText(text);
    TRegistry r;
    // One bad line spoils the whole file: the key is not found even in the cases where its own
    // line is well formed.
    EXPECT_FALSE(r.OpenKey(KTwinsweep, false));
    EXPECT_EQ(r.ReadString("Dir"), "");
    EXPECT_EQ(reg.Text(), text);  // reading changes nothing

    // Creating the key is the first write, and so the moment when the broken file is set aside.
    ASSERT_TRUE(r.OpenKey(KTwinsweep, true));
    auto kept = reg.FilesStartingWith("registry.reg.broken-");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(TTempRegistry::ReadFile(reg.Folder() + "/" + kept[0]), text);
    // The new file starts from nothing; no part of the broken text is carried over.
    EXPECT_EQ(reg.Text(), "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Twinsweep]\n");
  }
}

TEST(RegistryBrokenFile, ASecondBrokenFileNeverReplacesTheFirst) {
  TTempRegistry reg;
  // The three rounds follow each other quickly, so three files set aside in a short time must
  // still get three different names.
  for (const char* text : {"broken one", "broken two", "broken three"}) {
    reg.SetText(text);
    TRegistry r;
    ASSERT_TRUE(r.OpenKey(KTwinsweep, true));
  }
  std::vector<std::string> texts;
  for (const auto& name : reg.FilesStartingWith("registry.reg.broken-"))
    texts.push_back(TTempRegistry::ReadFile(reg.Folder() + "/" + name));
  // Sorted so that the order of the file names does not matter; by letters, "three" comes before
  // "two".
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"broken one", "broken three", "broken two"}));
}

TEST(RegistryBrokenFile, AnEmptyFileIsAnEmptyRegistryNotABrokenOne) {
  TTempRegistry reg;
  reg.SetText("\n");
  TRegistry r;
  ASSERT_TRUE(r.OpenKey(KTwinsweep, true));
  r.WriteString("Dir", "/a");
  EXPECT_TRUE(reg.FilesStartingWith("registry.reg.broken-").empty());
  // The file's own blank line is kept below the added header, and the usual one before a key
  // follows, which makes two.
  EXPECT_EQ(reg.Text(), "REGEDIT4\n\n\n[HKEY_CURRENT_USER\\Software\\Twinsweep]\n\"Dir\"=\"/a\"\n");
}

// A write that cannot replace the file raises the failure text and leaves the old file as it
// was. As root no permission stops a write, so the failures here are real in other ways.
TEST(RegistryWriteFailure, AFolderThatIsAFileRaisesTheFailureText) {
  TTempRegistry reg("plain/registry.reg");
  // A plain file stands where the registry's folder should be, so the folder can be neither made
  // nor entered, not even by root.
  TTempRegistry::WriteFile(reg.Tree() / "plain", "not a folder");
  TRegistry r;
  ASSERT_TRUE(r.OpenKey(KTwinsweep, true));  // creating the key waits for the first value
  EXPECT_EQ(RegistryError([&] { r.WriteString("Dir", "/a"); }), "Failed to set data for 'Dir'");
  EXPECT_EQ(RegistryError([&] { r.WriteBool("Date", true); }), "Failed to set data for 'Date'");
  EXPECT_EQ(TTempRegistry::ReadFile(reg.Tree() / "plain"), "not a folder");
}

TEST(RegistryWriteFailure, AFileThatCannotBeReadIsNeverReplaced) {
  TTempRegistry reg;
  std::filesystem::create_directories(reg.FileName() + "/inside");  // a folder where the file should be
  TRegistry r;
  // Opening reports success although nothing can be stored; the caller learns of the trouble at
  // the first write.
  ASSERT_TRUE(r.OpenKey(KTwinsweep, true));
  EXPECT_EQ(r.ReadString("Dir"), "");
  EXPECT_EQ(RegistryError([&] { r.WriteString("Dir", "/a"); }), "Failed to set data for 'Dir'");
  // The folder and its content are still in place, so it was not moved aside as a broken file
  // either.
  EXPECT_TRUE(std::filesystem::is_directory(reg.FileName() + "/inside"));
}

TEST(RegistryWriteFailure, AFullDiskLeavesTheOldFileIntact) {
  TTempRegistry reg;
  const std::string old = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Twinsweep]\n\"Dir\"=\"/old\"\n";
  reg.SetText(old);
  // In a child, a file size limit far below the file's size makes the write fail as a full
  // disk would (EFBIG instead of ENOSPC).
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The signal's default action would kill the child at the limit; ignored, it lets the write
    // return an error that the code can handle.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{16, 16};
    // Each step has its own exit code, so the parent's message tells which one failed. _exit ends
    // the child here, without the exit handlers and buffered output it inherited and without
    // running on into the other tests.
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(10);
    TRegistry r;
    if (!r.OpenKey(KTwinsweep, true)) _exit(11);
    if (RegistryError([&] { r.WriteString("Dir", "/new"); }) != "Failed to set data for 'Dir'") _exit(12);
    // Opening returns true even though the new key could not be saved; again it is the value's
    // write that raises.
    if (!r.OpenKey("\\Software\\New", true)) _exit(13);
    if (RegistryError([&] { r.WriteBool("Size", true); }) != "Failed to set data for 'Size'") _exit(14);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // Tells a child killed by a signal from one that ended by itself; the exit code means something
  // only in the second case.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(reg.Text(), old);
  EXPECT_TRUE(reg.FilesStartingWith("registry.reg.tmp").empty());
}

TEST(RegistryConcurrency, TwoProcessesWritingAtOnceBothKeepTheirValues) {
  TTempRegistry reg;
  constexpr int KWrites = 40;
  // A starting gate: a read from the pipe blocks while a write end is open somewhere and returns 0
  // once the last one is closed.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> children;
  for (char who : {'A', 'B'}) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child has its own copy of the write end. Left open, it would keep the read below
      // waiting for ever.
      close(go[1]);
      char c;
      if (read(go[0], &c, 1) != 0) _exit(20);  // wait until the parent lets both go
      // An exception must not leave this block, or the child would unwind into the test program
      // and go on as a second copy of it.
      try {
        TRegistry r;
        for (int i = 0; i < KWrites; ++i) {
          // Opens and closes the key for each pair of writes, so the processes meet at opening as
          // well as at writing. A save from an outdated copy of the file would drop the other's
          // values.
          if (!r.OpenKey(KTwinsweep, true)) _exit(21);
          r.WriteString(std::string(1, who) + std::to_string(i), std::string(1, who));
          r.WriteBool(std::string(1, who) + "Last", true);
          r.CloseKey();
        }
      } catch (...) {
        _exit(22);
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  close(go[0]);
  close(go[1]);  // both start now
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  TRegFile file = ParseOrFail(reg.Text());
  for (char who : {'A', 'B'}) {
    for (int i = 0; i < KWrites; ++i) {
      std::string name = std::string(1, who) + std::to_string(i);
      const TRegValue* v = file.FindValue(HKEY_CURRENT_USER, "Software\\Twinsweep", name);
      ASSERT_NE(v, nullptr) << name;
      EXPECT_EQ(v->Data, std::string(1, who) + '\0');
    }
    EXPECT_NE(file.FindValue(HKEY_CURRENT_USER, "Software\\Twinsweep", std::string(1, who) + "Last"),
              nullptr);
  }
  // 40 numbered values from each child and one Last from each: 82. Last is written 40 times but
  // stays one value.
  EXPECT_EQ(file.ValueNames(HKEY_CURRENT_USER, "Software\\Twinsweep").size(), 2u * KWrites + 2);
  // The lock file stays after use; temporary files and files set aside as broken do not.
  EXPECT_EQ(reg.FilesStartingWith("registry.reg"),
            (std::vector<std::string>{"registry.reg", "registry.reg.lock"}));
}

TEST(RegistryFile, AKeyPathWithAnEmptyPartIsRefusedAndChangesNothing) {
  const std::string text = "REGEDIT4\n\n[HKEY_CURRENT_USER\\A]\n\"X\"=\"1\"\n";
  // Unlike OpenKey, which tidies such paths, TRegFile refuses them: an empty part at the start, in
  // the middle or at the end is an error.
  for (const char* path : {"A\\\\B", "\\A", "A\\", "\\", "A\\B\\\\"}) {
    SCOPED_TRACE(path);
    TRegFile file = ParseOrFail(text);
    EXPECT_FALSE(TRegFile::IsValidKeyPath(path));
    EXPECT_EQ(RegistryError([&] {
                // The s suffix keeps the NUL, so the value is valid and the path is the one thing
                // wrong.
                file.SetValue(HKEY_CURRENT_USER, path, "X", {REG_SZ, "2\0"s});
              }),
              "Invalid key path '" + std::string(path) + "'");
    EXPECT_EQ(RegistryError([&] { file.CreateKey(HKEY_CURRENT_USER, path); }),
              "Invalid key path '" + std::string(path) + "'");
    // Checked after both calls: a refused call leaves no half-made key line.
    EXPECT_EQ(file.Text(), text);
  }
  TRegFile file = ParseOrFail(text);
  EXPECT_EQ(RegistryError([&] {
              file.SetValue(HKEY_CURRENT_USER, "A", "X\nY", {REG_SZ, "2\0"s});
            }),
            "Invalid value name 'X\nY'");
  EXPECT_TRUE(TRegFile::IsValidKeyPath(""));
  EXPECT_TRUE(TRegFile::IsValidKeyPath("A\\B"));
}

// The settings file reached through symbolic links: the file at the end of the links is
// replaced in its own folder, the links stay as they were.
TEST(RegistryLinkedFile, TheLinkStaysAndTheFileItPointsToIsReplaced) {
  struct Case {
    const char* Why;
    std::vector<std::pair<std::string, std::string>> Links;  // link (relative to the tree) -> its text
    std::string Target;                                      // relative to the tree
    bool TargetExists;
  };
  // Made before the table, because the absolute link's text needs the tree's real path.
  TTempTree tree;
  const Case cases[] = {
      {"relative link", {{"c1/registry.reg", "../dots/registry.reg"}}, "dots/registry.reg", true},
      {"absolute link", {{"c2/registry.reg", tree / "abs/settings.reg"}}, "abs/settings.reg", true},
      {"chain of links",
       {{"c3/registry.reg", "../hop/middle.reg"}, {"hop/middle.reg", "../end/registry.reg"}},
       "end/registry.reg",
       true},
      {"link to a file not yet made",
       {{"c4/registry.reg", "../later/registry.reg"}},
       "later/registry.reg",
       false},
  };
  const std::string old = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Twinsweep]\n\"Dir\"=\"/old\"\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Why);
    std::filesystem::create_directories(std::filesystem::path(tree / c.Target).parent_path());
    if (c.TargetExists) {
      TTempRegistry::WriteFile(tree / c.Target, old);
      // Differs from the 0600 of a new file, so the check further down can tell a mode that was
      // kept from one newly given.
      std::filesystem::permissions(tree / c.Target, std::filesystem::perms(0640));
    }
    for (const auto& [link, text] : c.Links) {
      std::filesystem::create_directories(std::filesystem::path(tree / link).parent_path());
      // A relative text counts from the folder of the link, not from the current one:
      // ../dots/registry.reg in c1 leads to dots/registry.reg.
      std::filesystem::create_symlink(text, tree / link);
    }
    // The first link of a case is where the registry is told to look; in the chain the second one
    // is reached through it.
    const std::string linkName = tree / c.Links.front().first;
    TEnvVar env("TWINSWEEP_REGISTRY", linkName);
    TRegistry r;
    ASSERT_TRUE(r.OpenKey(KTwinsweep, true));
    EXPECT_EQ(r.ReadString("Dir"), c.TargetExists ? "/old" : "");
    r.WriteString("Dir", "/new");
    // A second write, which would miss the target if the first had put a plain file in the link's
    // place.
    r.WriteBool("Date", true);
    for (const auto& [link, text] : c.Links) {
      EXPECT_TRUE(std::filesystem::is_symlink(tree / link)) << link;
      EXPECT_EQ(std::filesystem::read_symlink(tree / link).string(), text) << link;
    }
    // Reads the target by its own path, so the check does not depend on the links.
    TRegFile file = ParseOrFail(TTempRegistry::ReadFile(tree / c.Target));
    const TRegValue* dir = file.FindValue(HKEY_CURRENT_USER, "Software\\Twinsweep", "Dir");
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(dir->Data, "/new\0"s);
    if (c.TargetExists) {
      EXPECT_EQ(std::filesystem::status(tree / c.Target).permissions(), std::filesystem::perms(0640));
    }
    EXPECT_EQ(TRegistry().OpenKey(KTwinsweep, false), true);
    // Nothing left behind beside the link or the file.
    for (const std::string& folder : {std::filesystem::path(linkName).parent_path().string(),
                                      std::filesystem::path(tree / c.Target).parent_path().string()})
      for (const auto& e : std::filesystem::directory_iterator(folder))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
  }
}

TEST(RegistryLock, AWriteWaitsForAnotherProgramsLockOnlySoLongThenFails) {
  TTempRegistry reg;
  const std::string old = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Twinsweep]\n\"Dir\"=\"/old\"\n";
  reg.SetText(old);
  // Another program holds the lock (a separate open file description conflicts like one).
  int lock = open((reg.FileName() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  // The work returns a number for the step that failed, and 0 when all went as expected; the limit
  // of 20 keeps an endless wait from hanging the test run.
  int code = ExitCodeWithin(20, [] {
    TRegistry r;
    r.SetLockTimeout(std::chrono::milliseconds(200));
    // Opening an existing key and reading from it both succeed while the lock is held; the write
    // is what has to wait, here for 200 ms.
    if (!r.OpenKey(KTwinsweep, true)) return 11;
    if (r.ReadString("Dir") != "/old") return 12;
    if (RegistryError([&] { r.WriteString("Dir", "/new"); }) != "Failed to set data for 'Dir'") return 13;
    // A key that reading would create is not waited for either; it is simply not made.
    if (!r.OpenKey("\\Software\\Other", true)) return 14;
    return 0;
  });
  EXPECT_EQ(code, 0) << "-1: it waited for ever";
  // Neither the value nor the key Other reached the file.
  EXPECT_EQ(reg.Text(), old);
  // Once the lock is free the write goes through.
  close(lock);
  TRegistry r;
  ASSERT_TRUE(r.OpenKey(KTwinsweep, true));
  r.WriteString("Dir", "/new");
  EXPECT_EQ(r.ReadString("Dir"), "/new");
}

// Two programs saving at once, each writing as fast as it can: a writer that waits gets the
// lock at the next release, before the other can take it again, so no write ever times out.
// The file is large, so that each writer holds the lock far longer than it leaves it free:
// a writer that only looked now and then for a free lock would starve.
TEST(RegistryLock, TwoWritersHammeringTheFileTakeTurnsAndNoneTimesOut) {
  TTempRegistry reg;
  // 2000 lines of some 95 bytes make about 190 KB to handle at each save.
  std::string text = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Twinsweep]\n";
  for (int i = 0; i < 2000; ++i)
    text += "\"Filler" + std::to_string(i) + "\"=\"" + std::string(80, 'x') + "\"\n";
  reg.SetText(text);
  // Each thread changes its own element alone, and the main thread reads them after the joins, so
  // no mutex is needed.
  struct TTally {
    int Written = 0;
    int Failed = 0;
    std::chrono::steady_clock::duration Longest{};
  };
  TTally tally[2];
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  // Each thread has its own TRegistry, so the two meet only at the file and its lock.
  auto writer = [&](int AWho) {
    TRegistry r;
    r.SetLockTimeout(std::chrono::milliseconds(1500));
    // Leaves the tally at zero, which the check for more than one write reports.
    if (!r.OpenKey(KTwinsweep, true)) return;
    while (std::chrono::steady_clock::now() < until) {
      const auto start = std::chrono::steady_clock::now();
      try {
        // Writes the number that the count will have if this write succeeds: with 4 written it
        // stores "5" and then counts 5. After a failure the same number is tried again, so the
        // file and the count stay in step.
        r.WriteString(AWho ? "B" : "A", std::to_string(tally[AWho].Written + 1));
        ++tally[AWho].Written;
      } catch (const ERegistryException&) {
        ++tally[AWho].Failed;
      }
      // Failed writes are timed too; the figure appears only in the message of a failing check.
      tally[AWho].Longest = std::max(tally[AWho].Longest, std::chrono::steady_clock::now() - start);
    }
  };
  std::thread a(writer, 0), b(writer, 1);
  a.join();
  b.join();
  for (int who : {0, 1}) {
    SCOPED_TRACE(
        std::string(who ? "writer B" : "writer A") + ", longest write " +
        std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(tally[who].Longest).count()) +
        " ms, " + std::to_string(tally[who].Written) + " written");
    EXPECT_EQ(tally[who].Failed, 0);
    EXPECT_GT(tally[who].Written, 1);
  }
  TRegistry r;
  ASSERT_TRUE(r.OpenKey(KTwinsweep, false));
  // The last number stored must equal the count. A save by the other writer from an old copy of
  // the file would have put a lower number back.
  EXPECT_EQ(r.ReadString("A"), std::to_string(tally[0].Written));
  EXPECT_EQ(r.ReadString("B"), std::to_string(tally[1].Written));
  // The last filler line is still whole, so the file was not cut short along the way.
  EXPECT_EQ(r.ReadString("Filler1999"), std::string(80, 'x'));
}

TEST(RegistryStaleFiles, TemporaryFilesOfKilledWritersGoAtTheNextSave) {
  TTempRegistry reg;
  reg.SetText("REGEDIT4\n");
  // A child that ends at once supplies a process number that was real and is now gone. It has to
  // be waited for, because until then it remains as a zombie and its number still counts as in
  // use.
  pid_t gone = fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) _exit(0);
  ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
  const std::string live = std::to_string(getpid()), dead = std::to_string(gone);
  struct Case {
    std::string Name;
    int AgeSeconds;
    bool Removed;
  };
  const Case cases[] = {
      {"registry.reg.tmp-" + dead + "-aaaaaa", 0, true},    // its writer is gone
      {"registry.reg.tmp-" + live + "-bbbbbb", 0, false},   // its writer may still be at it
      {"registry.reg.tmp-" + live + "-cccccc", 120, true},  // untouched for two minutes
      {"registry.reg.tmp-dddddd", 120, true},               // the older form, by age alone
      {"registry.reg.tmp-eeeeee", 0, false},
      {"other.reg.tmp-" + dead + "-ffffff", 120, false},  // another file's
      {"registry.reg.broken-20260101-000000", 120, false},
  };
  for (const auto& c : cases) {
    TTempRegistry::WriteFile(reg.Folder() + "/" + c.Name, "partial");
    // The first entry is the access time, the second the modification time. They are set after the
    // file is written, since writing would bring the modification time back to now.
    const timespec when[2] = {{time(nullptr) - c.AgeSeconds, 0}, {time(nullptr) - c.AgeSeconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (reg.Folder() + "/" + c.Name).c_str(), when, 0), 0);
  }
  TRegistry r;
  ASSERT_TRUE(r.OpenKey(KTwinsweep, true));
  r.WriteString("Dir", "/a");
  for (const auto& c : cases)
    EXPECT_EQ(std::filesystem::exists(reg.Folder() + "/" + c.Name), !c.Removed) << c.Name;
}

TEST(RegistryParsing, TheFileIsParsedOncePerChange) {
  TTempRegistry reg;
  reg.SetText(
      "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Twinsweep]\n\"Dir\"=\"/aaa\"\n\"Date\"=dword:00000001\n");
  // The same object is used to the end, since the number of parses is counted per TRegistry.
  TRegistry r;
  ASSERT_TRUE(r.OpenKey(KTwinsweep, true));
  EXPECT_EQ(r.ReadString("Dir"), "/aaa");
  EXPECT_TRUE(r.ReadBool("Date"));
  EXPECT_EQ(r.ReadString("Ext"), "");
  // One opening and three reads, one of them of a missing value, share a single parse.
  EXPECT_EQ(r.Parses(), 1);
  // Its own writes need no new parse...
  r.WriteString("Ext", "*.zip");
  r.WriteBool("Date", false);
  ASSERT_TRUE(r.OpenKey(KTwinsweep, true));
  // The value comes from the object's own copy, which its writes keep up to date.
  EXPECT_EQ(r.ReadString("Ext"), "*.zip");
  EXPECT_EQ(r.Parses(), 1);
  // ...another program's do.
  {
    TRegistry other;
    ASSERT_TRUE(other.OpenKey(KTwinsweep, true));
    other.WriteString("Siz", "10");
  }
  EXPECT_EQ(r.ReadString("Siz"), "10");
  EXPECT_EQ(r.Parses(), 2);
  // Rewritten in place to the same size and given back its time: the change time still tells.
  struct stat before {};
  ASSERT_EQ(stat(reg.FileName().c_str(), &before), 0);
  std::string text = reg.Text();
  // The replacement has the same length, so the file's size cannot give the change away.
  text.replace(text.find("/aaa"), 4, "/bbb");
  usleep(50000);  // a later tick of the file system's clock
  {
    // Opened for reading and writing, the file is not cut to nothing but overwritten where it is,
    // so it keeps its inode.
    std::fstream f(reg.FileName(), std::ios::in | std::ios::out | std::ios::binary);
    f << text;
  }
  const timespec times[2] = {before.st_atim, before.st_mtim};
  // Puts the old modification time back. The change time cannot be set this way: the call itself
  // moves it to now.
  ASSERT_EQ(utimensat(AT_FDCWD, reg.FileName().c_str(), times, 0), 0);
  struct stat after {};
  ASSERT_EQ(stat(reg.FileName().c_str(), &after), 0);
  // Makes sure that the setup worked: with the same inode, size and modification time, the change
  // time is what is left to notice.
  ASSERT_EQ(after.st_ino, before.st_ino);
  ASSERT_EQ(after.st_size, before.st_size);
  EXPECT_EQ(r.ReadString("Dir"), "/bbb");
  EXPECT_EQ(r.Parses(), 3);
}
