/*
 * Checks how TRegSys loads and saves settings through a registry file, both by its own answers and
 * by the exact text left on disk. Each test first makes a TTempRegistry, then a component that
 * works on that file. Unusable or missing values must yield the caller's default, while a save
 * that cannot be carried out under the current user must raise ERegistryException. The cases that
 * could block run in a child process with a time limit.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <functional>

#include "registry/RegFile.h"
#include "registry/Registry.h"
#include "registry/TempRegistry.h"
#include "settings/RegSys.h"

namespace {

// The component takes the key with a backslash at both ends; the file and TRegFile name the same
// key without them.
const std::string KKey = "\\Software\\Twinsweep\\";
const std::string KHeader = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Twinsweep]\n";

// Leaves the root key at its default, the current user. Call it after the TTempRegistry exists, so
// that the component works on the test's own file.
std::unique_ptr<TRegSys> WindowRegSys() {
  auto reg = std::make_unique<TRegSys>();
  reg->SetOpenKey(KKey);
  return reg;
}

// Parses the file afresh from disk, so the check does not depend on anything the component
// remembers. A parse error is reported but does not stop the test, because gtest's ASSERT macros
// cannot be used in a function that returns a value.
TRegFile Parsed(const TTempRegistry& AReg) {
  TRegFile f;
  EXPECT_TRUE(f.Parse(AReg.Text())) << f.Error();
  return f;
}

}  // namespace

TEST(RegSysLoad, GivesTheDefaultForEveryValueItCannotUse) {
  struct Case {
    const char* Why;
    std::string Stored;  // value lines under the key
    std::string Name;
    bool IsBool;
    std::string TextDefault;
    bool BoolDefault;
    std::string Expected;  // "1"/"0" for Booleans
  };
  // The default is chosen to differ from what the stored value would suggest, so the result shows
  // which of the two was used: 7 is loaded with default off and must give on, the text "1" with
  // default off must stay off. The type decides, not the bytes: binary 01,00,00,00 is no Boolean
  // although a dword of 1 is stored with the same bytes.
  const Case cases[] = {
      {"text read as Boolean", "\"Date\"=\"1\"\n", "Date", true, "", false, "0"},
      {"text read as Boolean, default on", "\"Date\"=\"0\"\n", "Date", true, "", true, "1"},
      {"the number 7", "\"Date\"=dword:00000007\n", "Date", true, "", false, "1"},
      {"the number 0", "\"Date\"=dword:00000000\n", "Date", true, "", true, "0"},
      {"missing Boolean", "", "Size", true, "", true, "1"},
      {"binary read as Boolean", "\"Size\"=hex:01,00,00,00\n", "Size", true, "", false, "0"},
      {"empty text", "\"Dir\"=\"\"\n", "Dir", false, "c:\\", false, "c:\\"},
      {"missing text", "", "Ext", false, "*.*", false, "*.*"},
      {"number read as text", "\"Siz\"=dword:00000001\n", "Siz", false, "0", false, "0"},
      {"expandable text, unexpanded", "\"Dir\"=hex(2):25,48,4f,4d,45,25,2f,61,00\n", "Dir", false, "c:\\",
       false, "%HOME%/a"},
      {"text", "\"Ext\"=\"*.ZIP\"\n", "Ext", false, "*.*", false, "*.ZIP"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Why);
    TTempRegistry reg;
    reg.SetText(KHeader + c.Stored);
    auto rs = WindowRegSys();
    if (c.IsBool)
      EXPECT_EQ(rs->LoadBool(c.Name, c.BoolDefault) ? "1" : "0", c.Expected);
    else
      EXPECT_EQ(rs->LoadString(c.Name, c.TextDefault), c.Expected);
    EXPECT_EQ(reg.Text(), KHeader + c.Stored);  // a read of an existing key writes nothing
  }
}

TEST(RegSysLoad, AFirstReadGivesTheDefaultAndCreatesTheEmptyKey) {
  TTempRegistry reg;
  auto rs = WindowRegSys();
  EXPECT_EQ(rs->LoadString("Dir", "c:\\"), "c:\\");
  TRegFile f = Parsed(reg);
  EXPECT_TRUE(f.KeyExists(HKEY_CURRENT_USER, "Software\\Twinsweep"));
  EXPECT_TRUE(f.ValueNames(HKEY_CURRENT_USER, "Software\\Twinsweep").empty());
  EXPECT_FALSE(rs->LoadBool("Date", false));
  // The second read finds the key already there and adds nothing, not even the default it
  // returned.
  EXPECT_EQ(reg.Text(), KHeader);
}

TEST(RegSysSave, SaveBoolThenLoadBoolStoresTheNumberOneOrZero) {
  TTempRegistry reg;
  auto rs = WindowRegSys();
  rs->SaveBool("Size", true);
  EXPECT_TRUE(rs->LoadBool("Size", false));
  // A dword is held as four bytes, lowest first. The length 4 is needed because the string would
  // otherwise end at the first zero byte.
  EXPECT_EQ(*Parsed(reg).FindValue(HKEY_CURRENT_USER, "Software\\Twinsweep", "Size"),
            (TRegValue{REG_DWORD, std::string("\1\0\0\0", 4)}));
  rs->SaveBool("Size", false);
  EXPECT_FALSE(rs->LoadBool("Size", true));
  // Saving again replaces the value in place; a second "Size" line would break this comparison.
  EXPECT_EQ(reg.Text(), KHeader + "\"Size\"=dword:00000000\n");
}

TEST(RegSysSave, AnUnconfiguredComponentWorksUnderCurrentUserTemp) {
  TTempRegistry reg;
  // No SetOpenKey and no SetRootKey follow, so the built-in root and key are what the saves below
  // use.
  TRegSys rs(nullptr);
  EXPECT_EQ(rs.RootKey(), CURRENT_USER);
  EXPECT_EQ(rs.OpenKey(), "\\Temp\\");
  rs.SaveString("Name", "value");
  rs.SaveBool("Flag", true);
  EXPECT_EQ(rs.LoadString("Name", "x"), "value");
  EXPECT_TRUE(rs.LoadBool("Flag", false));
  EXPECT_EQ(reg.Text(),
            "REGEDIT4\n\n[HKEY_CURRENT_USER\\Temp]\n\"Name\"=\"value\"\n\"Flag\"=dword:00000001\n");
}

TEST(RegSysSave, TheWindowsFiveInputsComeBackAtTheNextStart) {
  TTempRegistry reg;
  const std::string dir = "/data/Фото/\xff\xfe old";  // not valid UTF-8: kept byte for byte
  {
    // This component is destroyed at the end of the block, so the values loaded below by a new one
    // must come from the file.
    auto rs = WindowRegSys();
    rs->SaveString("Dir", dir);
    rs->SaveString("Ext", "*.ZIP");
    rs->SaveString("Siz", "not a number");  // saved as it stands
    rs->SaveBool("Date", true);
    rs->SaveBool("Size", false);
  }
  auto rs = WindowRegSys();
  EXPECT_EQ(rs->LoadString("Dir", "c:\\"), dir);
  EXPECT_EQ(rs->LoadString("Ext", "*.*"), "*.ZIP");
  EXPECT_EQ(rs->LoadString("Siz", "0"), "not a number");
  EXPECT_TRUE(rs->LoadBool("Date", false));
  EXPECT_FALSE(rs->LoadBool("Size", true));
  // The names keep the order in which they were first saved.
  EXPECT_EQ(Parsed(reg).ValueNames(HKEY_CURRENT_USER, "Software\\Twinsweep"),
            (std::vector<std::string>{"Dir", "Ext", "Siz", "Date", "Size"}));
}

TEST(RegSysRoot, OtherRootsAreReadButNeverWritten) {
  TTempRegistry reg;
  const std::string text = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Twinsweep]\n\"Dir\"=\"/machine\"\n";
  reg.SetText(text);
  auto rs = WindowRegSys();
  rs->SetRootKey(LOCAL_MACHINE);
  EXPECT_EQ(rs->RootKey(), LOCAL_MACHINE);
  EXPECT_EQ(rs->LoadString("Dir", "c:\\"), "/machine");
  rs->SaveString("Dir", "/other");  // the key cannot be opened for writing: skipped silently
  rs->SaveBool("Date", true);
  // Reading a missing key creates it under the current user, but here the root is read-only and
  // the file must stay as it was.
  rs->SetOpenKey("\\Software\\Missing\\");
  EXPECT_EQ(rs->LoadString("Dir", "c:\\"), "c:\\");  // and not created
  EXPECT_EQ(reg.Text(), text);
  // The open key is still "\Software\Missing\", so this save makes that key under the current user
  // and shows that the earlier skipping came from the root alone.
  rs->SetRootKey(CURRENT_USER);
  rs->SaveString("Dir", "/user");
  EXPECT_EQ(rs->LoadString("Dir", "c:\\"), "/user");
}

TEST(RegSysFailure, AFailedWriteRaisesTheFailureTextAndReadsStillGiveDefaults) {
  TTempRegistry reg("plain/registry.reg");
  // A regular file stands where the registry's folder should be, so the folder cannot be made and
  // every write fails, whatever rights the tests run with.
  TTempRegistry::WriteFile(reg.Tree() / "plain", "not a folder");
  auto rs = WindowRegSys();
  EXPECT_EQ(rs->LoadString("Dir", "c:\\"), "c:\\");
  EXPECT_TRUE(rs->LoadBool("Date", true));
  try {
    rs->SaveString("Dir", "/a");
    ADD_FAILURE() << "no error";
  } catch (const ERegistryException& e) {
    EXPECT_EQ(e.Message(), "Failed to set data for 'Dir'");
  }
  EXPECT_THROW(rs->SaveBool("Date", true), ERegistryException);
  EXPECT_EQ(rs->LoadString("Ext", "*.*"), "*.*");  // the component goes on working
  EXPECT_EQ(TTempRegistry::ReadFile(reg.Tree() / "plain"), "not a folder");
}

TEST(RegSysFailure, ABrokenFileGivesTheDefaultsAndIsKeptAside) {
  TTempRegistry reg;
  // The closing quote of the value is missing, which makes the whole file unreadable, not just
  // this line.
  const std::string broken = "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Twinsweep]\n\"Dir\"=\"/unterminated\n";
  reg.SetText(broken);
  auto rs = WindowRegSys();
  EXPECT_EQ(rs->LoadString("Dir", "c:\\"), "c:\\");
  EXPECT_EQ(rs->LoadString("Ext", "*.*"), "*.*");
  EXPECT_FALSE(rs->LoadBool("Date", false));
  auto kept = reg.FilesStartingWith("registry.reg.broken-");
  // Three reads have gone by, yet only one copy may exist. This has to stop the test on failure,
  // as kept[0] below needs an element.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(TTempRegistry::ReadFile(reg.Folder() + "/" + kept[0]), broken);
  rs->SaveString("Dir", "/new");
  EXPECT_EQ(rs->LoadString("Dir", "c:\\"), "/new");
}

// What the window does at start and close, with something at the settings path that is no
// regular file: nothing may block; reads give the defaults, saves fail, nothing is replaced.
TEST(RegSysFailure, ANonRegularFileNeverBlocksAndIsNeverReplaced) {
  struct Case {
    const char* Why;
    // Puts the obstacle at the given path. An ASSERT that fails inside leaves only this function,
    // and the test carries on.
    std::function<void(const std::string& AFileName)> Make;
  };
  const Case cases[] = {
      {"FIFO", [](const std::string& f) { ASSERT_EQ(mkfifo(f.c_str(), 0600), 0); }},
      {"link to a FIFO",
       [](const std::string& f) {
         ASSERT_EQ(mkfifo((f + ".fifo").c_str(), 0600), 0);
         std::filesystem::create_symlink(f + ".fifo", f);
       }},
      {"link to an endless device",
       [](const std::string& f) { std::filesystem::create_symlink("/dev/zero", f); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Why);
    TTempRegistry reg;
    // TTempRegistry only names the folder; it has to exist before anything can be placed in it.
    std::filesystem::create_directories(reg.Folder());
    c.Make(reg.FileName());
    // The child reports by exit code, because a gtest failure recorded there would be lost to the
    // parent. 11 and 12 mean a wrong default, 13 a save that went through, 14 a wrong message and
    // 99 some other exception.
    int code = ExitCodeWithin(20, [] {
      auto rs = WindowRegSys();
      if (rs->LoadString("Dir", "/home/ann/") != "/home/ann/") return 11;
      if (!rs->LoadBool("Size", true)) return 12;
      try {
        rs->SaveString("Dir", "/a");
        return 13;
      } catch (const ERegistryException& e) {
        if (e.Message() != "Failed to set data for 'Dir'") return 14;
      }
      return 0;
    });
    EXPECT_EQ(code, 0) << "-1: it blocked";
    std::error_code ec;
    // is_regular_file follows links, so this also catches a link whose place was taken by a real
    // file. With ec a failed lookup gives false instead of throwing.
    EXPECT_FALSE(std::filesystem::is_regular_file(reg.FileName(), ec));
  }
}

// Another program holds the lock while the window closes: the save is refused after a few
// seconds and reported, and the window can close. Reading at start does not wait at all.
TEST(RegSysFailure, ALockHeldByAnotherProgramFailsTheSaveInsteadOfWaitingForEver) {
  TTempRegistry reg;
  std::filesystem::create_directories(reg.Folder());
  // An flock belongs to the open file, not to the process. The child inherits this descriptor, but
  // opening the lock file anew still meets the lock as another program would.
  int lock = open((reg.FileName() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  int code = ExitCodeWithin(30, [] {
    auto rs = WindowRegSys();
    if (rs->LoadString("Dir", "/home/ann/") != "/home/ann/") return 11;  // and the key is not made
    try {
      rs->SaveString("Dir", "/a");
      return 12;
    } catch (const ERegistryException& e) {
      if (e.Message() != "Failed to set data for 'Dir'") return 13;
    }
    return 0;
  });
  // The child has ended by now, so this closes the last descriptor and frees the lock.
  close(lock);
  EXPECT_EQ(code, 0) << "-1: it waited for ever";
  // Neither the read nor the refused save may have created the registry file.
  EXPECT_FALSE(reg.Exists());
}
