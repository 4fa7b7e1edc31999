// The system information component with its probes replaced by fixed figures, the texts
// of the about box, the version record, and the machine's own probes.
#include <gtest/gtest.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>

#include "EnvVar.h"
#include "FixedMachine.h"
#include "ScopedHook.h"
#include "TempTree.h"
#include "about/KvAbout.h"
#include "rtl/DateTime.h"
#include "rtl/MetricSettings.h"
#include "rtl/SysUtils.h"

namespace {

constexpr uint64_t MiB = uint64_t{1} << 20;
constexpr uint64_t GiB = uint64_t{1} << 30;

// A machine of fixed figures, with the main window's stored values at hand.
class FixedMachine : public TFixedMachineTest {
 protected:
  // Reads a component from a form: the stored values are assigned while loading, then Loaded.
  static void LoadFromForm(TKvAbout& AAbout, const std::function<void(TKvAbout&)>& AStored) {
    // The values are assigned between BeginLoading and LoadedAll, as a form reader does it. The
    // process-wide formats change in the last step, so setters called outside such a pair do not
    // show this effect.
    AAbout.BeginLoading();
    AStored(AAbout);
    AAbout.LoadedAll();
  }

  // The values the main window stores for its KvAbout.
  static void MainWindowValues(TKvAbout& A) {
    A.SetSetCurrencyString(" р.");
    A.SetSetThousandSeparator(",");
    A.SetSetDecimalSeparator(".");
    A.SetSetDateSeparator(".");
    // Lower-case mm here, while construction sets "dd.MM.yyyy". The difference lets the tests tell
    // a stored format from the default.
    A.SetSetShortDateFormat("dd.mm.yyyy");
    A.SetSetTimeSeparator(":");
    A.SetSetShortTimeFormat("hh:mm");
    A.SetSetLongTimeFormat("hh:mm:ss");
    A.SetProductName("Twinsweep");
    A.SetVersion("01.02");
    A.SetCopyright("Copyright (c) 2024 The Twinsweep authors");
    A.SetComments("Twinsweep");
    // Differs from the 32 that the fixed screen height gives, so a test can see which one won.
    A.SetHintFontSize(24);
    A.SetHintBackColor(clLime);
  }
};

// Checks a component that was built in code and not loaded: machine texts from the probes,
// defaults for the formats, and nothing applied outside the object.
TEST_F(FixedMachine, ConstructionDescribesTheMachineAndSetsTheDefaults) {
  // With the variable removed the temporary folder falls back to /tmp, whatever the machine
  // running the test has set.
  TEnvVar tmp("TMPDIR", nullptr);
  // A copy and not a reference, so that it keeps the old values for the comparison at the end.
  const TFormatSettings before = FormatSettings();
  TKvAbout about;
  EXPECT_EQ(about.OSCPU(), "4 AMD EPYC");
  EXPECT_EQ(about.OSystem(), "Linux");
  EXPECT_EQ(about.OSVersion(), "6.1");
  EXPECT_EQ(about.OSBuild(), "0-18-amd64 Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(about.CachedWindowsDir(), "/usr");
  EXPECT_EQ(about.CachedSystemDir(), "/usr/lib");
  EXPECT_EQ(about.CachedTempDir(), "/tmp/");
  EXPECT_EQ(about.CachedNameComputer(), "box1");
  EXPECT_EQ(about.CachedNameUser(), "alice");
  // The size is the screen height divided by 32: 1024 / 32 = 32.
  EXPECT_EQ(about.HintFontSize(), 1024 / 32);
  EXPECT_EQ(about.HintBackColor(), 0x00FF00);

  EXPECT_EQ(about.SetCurrencyString(), "");
  EXPECT_EQ(about.SetThousandSeparator(), ",");
  EXPECT_EQ(about.SetDecimalSeparator(), ".");
  EXPECT_EQ(about.SetDateSeparator(), ".");
  EXPECT_EQ(about.SetShortDateFormat(), "dd.MM.yyyy");
  EXPECT_EQ(about.SetTimeSeparator(), ":");
  EXPECT_EQ(about.SetShortTimeFormat(), "hh:mm");
  EXPECT_EQ(about.SetLongTimeFormat(), "hh:mm:ss");
  for (const std::string* s : {&about.ProductName(), &about.Version(), &about.Copyright(), &about.Comments()})
    EXPECT_EQ(*s, "");

  // Created in code and never loaded: the process-wide formats are untouched.
  EXPECT_EQ(FormatSettings().ShortDateFormat, before.ShortDateFormat);
  EXPECT_TRUE(FormatSettings().UpdateFormatSettings);
}

// The count goes too: the text is empty and not "4 ".
TEST_F(FixedMachine, ProcessorWithoutModelNameLeavesTheTextEmpty) {
  Model = "";
  EXPECT_EQ(TKvAbout().OSCPU(), "");
}

TEST_F(FixedMachine, BuildTextEndsInABlankWithoutADistributionName) {
  Distribution = "";
  TKvAbout about;
  EXPECT_EQ(about.OSBuild(), "0-18-amd64 ");
  EXPECT_EQ(about.OSVersion(), "6.1");
}

// The version is the first two numbers, and the separator after them, a dot or a hyphen, is
// dropped: "6.8-arch1-1" gives 6.8 and arch1-1. A missing number counts as 0, so "4" gives 4.0,
// and a text without a leading number goes whole into the rest.
TEST(KernelRelease, SplitsIntoMajorMinorAndTheRest) {
  struct Case {
    const char* Release;
    const char* Version;
    const char* Rest;
  };
  for (const Case& c :
       {Case{"6.1.0-18-amd64", "6.1", "0-18-amd64"}, Case{"6.18.44-fc-v1782", "6.18", "44-fc-v1782"},
        Case{"5.15", "5.15", ""}, Case{"6.8-arch1-1", "6.8", "arch1-1"}, Case{"4", "4.0", ""},
        Case{"", "0.0", ""}, Case{"custom", "0.0", "custom"}}) {
    // Both are results, filled in by the call.
    std::string version, rest;
    KvAboutPlatform::SplitKernelRelease(c.Release, version, rest);
    EXPECT_EQ(version, c.Version) << c.Release;
    EXPECT_EQ(rest, c.Rest) << c.Release;
  }
}

// Takes double, single or no quotes around the value. The NAME line must not be mistaken for
// PRETTY_NAME, and a text without the key gives an empty name.
TEST(OsRelease, PrettyNameWithItsQuotingRemoved) {
  using KvAboutPlatform::PrettyNameFromOsRelease;
  EXPECT_EQ(
      PrettyNameFromOsRelease("NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n"),
      "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(PrettyNameFromOsRelease("PRETTY_NAME='Arch Linux'"), "Arch Linux");
  EXPECT_EQ(PrettyNameFromOsRelease("PRETTY_NAME=Plain"), "Plain");
  // The file text here is PRETTY_NAME="Say \"hi\"": the outer quotes go, and each escaped quote
  // loses its backslash.
  EXPECT_EQ(PrettyNameFromOsRelease("PRETTY_NAME=\"Say \\\"hi\\\"\""), "Say \"hi\"");
  EXPECT_EQ(PrettyNameFromOsRelease("NAME=Debian\n"), "");
  EXPECT_EQ(PrettyNameFromOsRelease(""), "");
}

TEST_F(FixedMachine, StoredHintFontSizeReplacesTheScreenFigure) {
  TKvAbout about;
  ASSERT_EQ(about.HintFontSize(), 32);
  LoadFromForm(about, MainWindowValues);
  EXPECT_EQ(about.HintFontSize(), 24);
  ScreenHeight = 1023;  // truncating division
  // 1023 / 32 is 31.97, cut to 31. A new component is built because the figure is taken on
  // construction.
  EXPECT_EQ(TKvAbout().HintFontSize(), 31);
}

// A form may carry values written on another machine. The setters accept them without error, but
// the properties go on describing this one.
TEST_F(FixedMachine, StoredValuesOfTheMachinePropertiesAreDropped) {
  TKvAbout about;
  // The fixture does not fix TMPDIR, so the value from before loading serves as the expected one.
  const std::string tmp = about.TempDir();
  LoadFromForm(about, [](TKvAbout& A) {
    A.SetOSystem("Windows NT");
    A.SetOSVersion("5.1");
    A.SetOSBuild("2600 Service Pack 2");
    A.SetOSCPU("1 Intel Pentium");
    A.SetSystemDir("C:\\WINDOWS\\System32");
    A.SetWindowsDir("C:\\WINDOWS");
    A.SetTempDir("C:\\TEMP\\");
    A.SetNameComputer("DESIGNER");
    A.SetNameUser("Admin");
  });
  EXPECT_EQ(about.OSystem(), "Linux");
  EXPECT_EQ(about.OSVersion(), "6.1");
  EXPECT_EQ(about.OSBuild(), "0-18-amd64 Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(about.OSCPU(), "4 AMD EPYC");
  EXPECT_EQ(about.SystemDir(), "/usr/lib");
  EXPECT_EQ(about.WindowsDir(), "/usr");
  EXPECT_EQ(about.TempDir(), tmp);
  EXPECT_EQ(about.NameComputer(), "box1");
  EXPECT_EQ(about.NameUser(), "alice");
}

// Construction fills the caches. The plain properties ask the probes and the environment again on
// each call, so they follow changes made afterwards and the caches do not.
TEST_F(FixedMachine, LivePropertiesAskAgainWhileTheCachesKeepTheConstructionValues) {
  TEnvVar tmp("TMPDIR", "/var/tmp");
  TKvAbout about;
  Computer = "renamed";
  User = "bob";
  // Changes the variable inside the same scope; the value from before the test still comes back at
  // the end.
  tmp.Set("/scratch");
  EXPECT_EQ(about.NameComputer(), "renamed");
  EXPECT_EQ(about.NameUser(), "bob");
  EXPECT_EQ(about.TempDir(), "/scratch/");
  EXPECT_EQ(about.CachedNameComputer(), "box1");
  EXPECT_EQ(about.CachedNameUser(), "alice");
  EXPECT_EQ(about.CachedTempDir(), "/var/tmp/");
}

// An unset and an empty variable both mean /tmp. Several slashes at the end shrink to one, and the
// root folder stays "/" and does not become "//".
TEST(TempDir, HasExactlyOneTrailingSlash) {
  struct Case {
    const char* Env;
    const char* Dir;
  };
  for (const Case& c : {Case{nullptr, "/tmp/"}, Case{"", "/tmp/"}, Case{"/var/tmp", "/var/tmp/"},
                        Case{"/var/tmp//", "/var/tmp/"}, Case{"/", "/"}}) {
    // Lives for one pass, so each case starts from the original environment.
    TEnvVar tmp("TMPDIR", c.Env);
    EXPECT_EQ(TKvAbout().TempDir(), c.Dir) << (c.Env ? c.Env : "(unset)");
  }
}

// Starts from formats unlike the stored ones, so that the values read afterwards must come from
// loading. The fixture puts the global settings back.
TEST_F(FixedMachine, LoadedAppliesTheStoredFormatsProcessWide) {
  FormatSettings().ShortDateFormat = "m/d/yyyy";
  FormatSettings().LongTimeFormat = "h:nn:ss AM/PM";
  TKvAbout about;
  LoadFromForm(about, MainWindowValues);
  const TFormatSettings& fs = FormatSettings();
  EXPECT_EQ(fs.CurrencyString, " р.");
  EXPECT_EQ(fs.ThousandSeparator, ",");
  EXPECT_EQ(fs.DecimalSeparator, ".");
  EXPECT_EQ(fs.DateSeparator, ".");
  EXPECT_EQ(fs.ShortDateFormat, "dd.mm.yyyy");
  EXPECT_EQ(fs.TimeSeparator, ":");
  EXPECT_EQ(fs.ShortTimeFormat, "hh:mm");
  EXPECT_EQ(fs.LongTimeFormat, "hh:mm:ss");
  // Loading also turns off both update switches; ConstructionDescribesTheMachineAndSetsTheDefaults
  // finds the first still on when nothing was loaded.
  EXPECT_FALSE(fs.UpdateFormatSettings);
  EXPECT_FALSE(MetricSettings().UpdateMetricSettings);
  // The short date and the long time joined by a blank. The same letters mm give the month 03 in
  // the date and the minutes 07 after the hours.
  EXPECT_EQ(DateTimeToStr(EncodeDateTime(2024, 3, 5, 14, 7, 9, 0)), "05.03.2024 14:07:09");
}

// The form stores a single value here. The others are applied from the construction defaults, so
// the empty currency string replaces the euro sign instead of being skipped as missing.
TEST_F(FixedMachine, AnEmptyCurrencyStringIsAppliedToo) {
  FormatSettings().CurrencyString = "€";
  TKvAbout about;
  LoadFromForm(about, [](TKvAbout& A) { A.SetSetDateSeparator("/"); });
  EXPECT_EQ(FormatSettings().CurrencyString, "");
  EXPECT_EQ(FormatSettings().DateSeparator, "/");
  EXPECT_EQ(FormatSettings().ShortDateFormat, "dd.MM.yyyy");  // the construction default
}

// Goes through an owner instead of LoadFromForm, because both the design state and the loading
// come to the component from its form. The component still takes its values but leaves the global
// settings alone.
TEST_F(FixedMachine, NothingIsAppliedAtDesignTime) {
  FormatSettings().CurrencyString = "€";
  const TFormatSettings before = FormatSettings();
  TComponent form;
  // Declared after its owner, so it is destroyed first, while the form still exists.
  TKvAbout about(&form);
  form.SetDesigning(true);
  form.BeginLoading();
  MainWindowValues(about);
  form.LoadedAll();
  EXPECT_EQ(FormatSettings().CurrencyString, "€");
  EXPECT_EQ(FormatSettings().ShortDateFormat, before.ShortDateFormat);
  EXPECT_EQ(FormatSettings().LongTimeFormat, before.LongTimeFormat);
  EXPECT_TRUE(FormatSettings().UpdateFormatSettings);
  EXPECT_TRUE(MetricSettings().UpdateMetricSettings);
  EXPECT_EQ(about.ProductName(), "Twinsweep");  // the stored values themselves are taken
}

// --- Texts of the about box -------------------------------------------------------------

TEST(AboutTexts, MemoryLineInWholeMegabytesWithFiveBlanks) {
  EXPECT_EQ(MemoryText(3 * GiB, GiB), "Total: 3072 MB     Free: 1024 MB");
  // 64 GiB is 64 * 1024 = 65536 MB; the extra 2^20 - 1 bytes do not make another whole one. The
  // byte count is far past 32 bits.
  EXPECT_EQ(MemoryText(64 * GiB + MiB - 1, 0), "Total: 65536 MB     Free: 0 MB");  // 64-bit, truncated
}

// 3 GiB is 3221225472 bytes, more than a signed 32-bit number holds, so a narrower type on the way
// would show here.
TEST_F(FixedMachine, MemoryProbesAre64Bit) {
  TKvAbout about;
  EXPECT_EQ(about.GetTotalPhys(), 3 * GiB);
  EXPECT_EQ(MemoryText(about.GetTotalPhys(), about.GetAvailPhys()), "Total: 3072 MB     Free: 1024 MB");
}

// The colour count is 2 to the power of the bits, from 2^8 = 256 to 2^32 = 4294967296, which no
// longer fits in 32 bits. An empty font name leaves the blank before it in place.
TEST(AboutTexts, DisplayLineWithTheColourCountAndFontSizeName) {
  struct Case {
    int Bits;
    const char* Name;
    const char* Text;
  };
  for (const Case& c : {Case{8, "", "1024 x 768   256 colors  60 Hz "},
                        Case{16, "SmallFont", "1024 x 768   65536 colors  60 Hz SmallFont"},
                        Case{24, "BigFont", "1024 x 768   16777216 colors  60 Hz BigFont"},
                        Case{32, "SmallFont", "1024 x 768   4294967296 colors  60 Hz SmallFont"}})
    EXPECT_EQ(DisplayModeText(1024, 768, c.Bits, 60, c.Name), c.Text);
}

TEST_F(FixedMachine, FontSizeNameOnlyAt96Or120DotsPerInch) {
  struct Case {
    int Dpi;
    const char* Result;
  };
  for (const Case& c :
       {Case{96, "SmallFont"}, Case{120, "BigFont"}, Case{144, "kept"}, Case{72, "kept"}, Case{0, "kept"}}) {
    Dpi = c.Dpi;
    // The argument is both input and result: for other resolutions the function leaves it as it
    // was, which the old text makes visible.
    std::string name = "kept";
    GetFontSizeName(name);
    EXPECT_EQ(name, c.Result) << c.Dpi;
  }
}

TEST_F(FixedMachine, DiskLineForTheRootFileSystem) {
  EXPECT_EQ(DiskText(GetDiskTotal("/"), GetDiskFree("/")), "/ Total=512000 MB  Free=102400 MB");
  // Each of the two calls asked its probe once. Both record the same path, so the order in which
  // the arguments are evaluated does not matter.
  EXPECT_EQ(DiskPaths, (std::vector<std::string>{"/", "/"}));
  EXPECT_EQ(GetDiskTotal(""), 0u);  // an empty path is not asked for
  EXPECT_EQ(GetDiskFree(""), 0u);
  // Still two: the calls with an empty path gave 0 without reaching the probes.
  EXPECT_EQ(DiskPaths.size(), 2u);
}

TEST(AboutTexts, ProcessorOperatingSystemAndHeapLines) {
  EXPECT_EQ(CpuText("4 AMD EPYC", 2400), "4 AMD EPYC - 2400 Mhz");
  // With an empty processor text the separator stays, which is the line the box shows for an
  // unknown model.
  EXPECT_EQ(CpuText("", 2400), " - 2400 Mhz");
  EXPECT_EQ(OSNameText("Linux", "6.1", "0-18-amd64 "), "Linux 6.1 Build: 0-18-amd64 ");
  EXPECT_EQ(HeapUseText(123, 45678), "Use blocks: 123  bytes: 45678");
}

// The box belongs to the front end: the component hands itself, the extra text and the
// applets switch to its own presenter before the default one, and returns the box's result.
TEST_F(FixedMachine, TheAboutBoxIsShownThroughThePresenter) {
  // Writes what it was handed into a string of the test, since the presenter object belongs to the
  // component's side and the test keeps no pointer to it.
  struct TRecorder : TAboutPresenter {
    std::string* Seen;
    bool Result;
    TRecorder(std::string* ASeen, bool AResult) : Seen(ASeen), Result(AResult) {}
    bool Show(const TKvAbout& AAbout, const std::string& AExtraText, bool AAllowApplets) override {
      *Seen = AAbout.ProductName() + "|" + AExtraText + "|" + (AAllowApplets ? "applets" : "none");
      return Result;
    }
  };
  TKvAbout about;
  about.SetProductName("Twinsweep");
  // Neither an own nor a default presenter is set at this point, and showing the box is then an
  // error.
  EXPECT_THROW(about.ShowAboutBox("x", false), Exception);

  std::string byDefault, byOwn;
  // The default is process-wide, so the hook puts the former one back at the end of the test. The
  // strings are declared before it and outlive it.
  auto presenter = TScopedHook::Through(TKvAbout::DefaultAboutPresenter, TKvAbout::SetDefaultAboutPresenter,
                                        [&] { return std::make_unique<TRecorder>(&byDefault, false); });
  EXPECT_FALSE(about.ShowAboutBox("extra", true));
  EXPECT_EQ(byDefault, "Twinsweep|extra|applets");

  // The two recorders return different results, so the value that comes back also tells which of
  // them was used.
  about.SetAboutPresenter([&] { return std::make_unique<TRecorder>(&byOwn, true); });
  EXPECT_TRUE(about.ShowAboutBox("", false));
  EXPECT_EQ(byOwn, "Twinsweep||none");
}

TEST(AboutTexts, ScreenProbesGiveZeroWithoutAScreen) {
  // This test has no fixture to restore the probes, so it saves them itself.
  auto saved = TScopedHook::Save(SystemProbes());
  // An empty probe stands for a missing screen: the getters check for it and give 0.
  SystemProbes().ScreenWidth = nullptr;
  SystemProbes().ColorBits = nullptr;
  EXPECT_EQ(GetScreenWidth(), 0);
  // Zero colour bits give 2^0 = 1 colour.
  EXPECT_EQ(DisplayModeText(GetScreenWidth(), 0, GetColorBits(), 0, ""), "0 x 0   1 colors  0 Hz ");
}

// --- Processor clock --------------------------------------------------------------------

TEST(CpuSpeed, TicksOfHalfASecondInMegahertzRoundedToEven) {
  struct Case {
    uint64_t Ticks;
    int32_t Mhz;
  };
  // Ticks counted over half a second, divided by 500000, are megahertz: 1200000000 gives 2400.
  // Halves go to the even neighbour: 250000 is 0.5 and gives 0, 750000 is 1.5 and gives 2, 1250000
  // is 2.5 and gives 2, 1750000 is 3.5 and gives 4. The largest 32-bit count gives 8589.93,
  // rounded to 8590.
  for (const Case& c : {Case{1200000000, 2400}, Case{1200249999, 2400}, Case{1200250001, 2401},
                        Case{250000, 0}, Case{750000, 2}, Case{1250000, 2}, Case{1750000, 4},
                        Case{(uint64_t{1} << 32) + 1000000, 2},  // only the low 32 bits count
                        Case{0xFFFFFFFFu, 8590}})
    EXPECT_EQ(KvAboutPlatform::CpuSpeedFromTicks(c.Ticks), c.Mhz) << c.Ticks;
}

// The scheduling of this thread is read before and after the measurement, and must be the same.
// Niceness, policy and priority are compared separately, as each can change alone.
TEST(CpuSpeed, MeasuresAndRestoresThePriorities) {
  errno = 0;
  const int niceBefore = getpriority(PRIO_PROCESS, 0);
  int policyBefore = -1;
  sched_param paramBefore{};
  ASSERT_EQ(pthread_getschedparam(pthread_self(), &policyBefore, &paramBefore), 0);

  const int32_t mhz = KvAboutPlatform::MeasureCpuSpeed();
#if defined(__x86_64__) || defined(__i386__)
  EXPECT_GT(mhz, 100);
  // Ticks are cut to 32 bits, so no result can pass 8590.
  EXPECT_LT(mhz, 8600);
#else
  // On other processors the measurement gives 0.
  EXPECT_EQ(mhz, 0);
#endif
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), niceBefore);
  int policyAfter = -1;
  sched_param paramAfter{};
  ASSERT_EQ(pthread_getschedparam(pthread_self(), &policyAfter, &paramAfter), 0);
  EXPECT_EQ(policyAfter, policyBefore);
  EXPECT_EQ(paramAfter.sched_priority, paramBefore.sched_priority);
}

// --- Version record ---------------------------------------------------------------------

std::string SelfExe() {
  char path[PATH_MAX] = {};
  // readlink writes no terminating zero, so the returned length bounds the string. A failure gives
  // -1 and leads to an empty path.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

std::string ReadAll(const std::string& AFile) {
  std::ifstream in(AFile, std::ios::binary);
  // Stream buffer iterators copy each byte, blanks and line ends included; the default one marks
  // the end.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& AFile, const std::string& AData) {
  std::ofstream(AFile, std::ios::binary) << AData;
}

// The test program carries a record of its own, and the numbers expected here are the ones in it.
// Both strings start as "x" to show that they are overwritten.
TEST(VersionInfo, ReadFromTheRecordInTheProgramFile) {
  std::string file = "x", product = "x";
  TKvAbout().ReadVersionInfo(file, product, 255);
  EXPECT_EQ(file, "3.4.5.6");
  EXPECT_EQ(product, "7.8.9.10");
  TKvAbout().ReadVersionInfo(file, product, 3);  // cut to the capacity
  EXPECT_EQ(file, "3.4");
  EXPECT_EQ(product, "7.8");
}

TEST(VersionInfo, BothZeroForAProgramWithoutARecord) {
  std::string file = "x", product = "x";
  {
    // The replaced probe makes the component read another program. The block ends the replacement
    // before the results are checked.
    auto exe = TScopedHook::Replace(SystemProbes().ExeName, [] { return std::string(PLAIN_PROGRAM); });
    TKvAbout().ReadVersionInfo(file, product, 255);
  }
  EXPECT_EQ(file, "0");
  EXPECT_EQ(product, "0");
}

// Damages copies of the running program in several ways. The reader must report failure and set
// both texts to "0" for each, without relying on any offset or size found in the file.
TEST(VersionInfo, DamagedOrForeignFilesGiveZero) {
  TTempTree dir;
  const std::string self = ReadAll(SelfExe());
  // Makes sure the program was really read, and that the cuts to 64 bytes and to half its size
  // below do shorten it.
  ASSERT_GT(self.size(), 4096u);
  std::string wrongMagic = self;
  // The length is given because the text holds zero bytes and would otherwise end at the first. It
  // is eight bytes of mark, then 3, 4, 5 and 6 as 16-bit numbers with the low byte first.
  const std::string record("TwsVer1\0\3\0\4\0\5\0\6\0", 16);
  size_t found = 0;
  // Spoils each occurrence, since the literal above may put a further copy into the program file.
  // Every search starts one past the last hit, and the count proves that there was something to
  // spoil.
  for (size_t at = wrongMagic.find(record); at != std::string::npos;
       at = wrongMagic.find(record, at + 1), ++found)
    wrongMagic[at] = 'X';
  ASSERT_GT(found, 0u);
  std::string noSections = self;
  // The field takes bytes 0x28 to 0x2F, low byte first, so this byte counts in steps of 2^48.
  noSections[0x2E] = '\x7F';  // e_shoff of an ELF64 file far beyond the end

  struct Case {
    const char* Name;
    std::string Content;
  };
  for (const Case& c :
       {Case{"empty", ""}, Case{"text", "just some text\n"}, Case{"header-only", self.substr(0, 64)},
        Case{"half", self.substr(0, self.size() / 2)}, Case{"no-last-byte", self.substr(0, self.size() - 1)},
        Case{"wrong-magic", wrongMagic}, Case{"bad-section-table", noSections}}) {
    const std::string path = dir / c.Name;
    WriteAll(path, c.Content);
    std::string file = "x", product = "x";
    EXPECT_FALSE(KvAboutPlatform::ReadVersionRecord(path, file, product)) << c.Name;
    EXPECT_EQ(file, "0") << c.Name;
    EXPECT_EQ(product, "0") << c.Name;
  }
  std::string file, product;
  EXPECT_FALSE(KvAboutPlatform::ReadVersionRecord(dir / "missing", file, product));
  EXPECT_FALSE(KvAboutPlatform::ReadVersionRecord(dir.Root(), file, product));  // a folder
  // The counterpart to the failures: the same file undamaged is accepted, so it was the damage
  // that was refused.
  EXPECT_TRUE(KvAboutPlatform::ReadVersionRecord(SelfExe(), file, product));
}

// --- The machine's own probes -------------------------------------------------------------

TEST(MachineProbes, MemoryMatchesTheKernelsFigures) {
  struct sysinfo si {};
  ASSERT_EQ(sysinfo(&si), 0);
  const uint64_t total = KvAboutPlatform::TotalPhys();
  const uint64_t avail = KvAboutPlatform::AvailPhys();
  // totalram counts units of mem_unit bytes and is widened to 64 bits before the product. Both
  // sides are compared in whole megabytes.
  EXPECT_EQ(total / MiB, uint64_t{si.totalram} * si.mem_unit / MiB);
  EXPECT_GT(avail, 0u);
  EXPECT_LE(avail, total);
}

TEST(MachineProbes, DiskOfTheRootFileSystem) {
  struct statvfs st {};
  ASSERT_EQ(statvfs("/", &st), 0);
  // f_blocks counts in units of f_frsize, so their product is the size in bytes.
  EXPECT_EQ(KvAboutPlatform::DiskTotal("/"), uint64_t{st.f_blocks} * st.f_frsize);
  EXPECT_LE(KvAboutPlatform::DiskFree("/"), KvAboutPlatform::DiskTotal("/"));
  // A path that cannot be asked about gives 0 and no error.
  EXPECT_EQ(KvAboutPlatform::DiskTotal("/no/such/folder"), 0u);
  EXPECT_EQ(KvAboutPlatform::DiskFree("/no/such/folder"), 0u);
}

TEST(MachineProbes, NamesOfTheComputerAndTheUser) {
  // HOST_NAME_MAX does not count the terminating zero, hence one more.
  char host[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(gethostname(host, sizeof host), 0);
  // The effective user is the one expected, also where it differs from the real one.
  const passwd* pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  // Takes the default set instead of the current SystemProbes(), so a replaced probe has no say in
  // the result.
  const TSystemProbes probes = DefaultSystemProbes();
  EXPECT_EQ(probes.ComputerName(), host);
  EXPECT_EQ(probes.UserName(), pw->pw_name);
  EXPECT_GE(probes.ProcessorCount(), 1);
  EXPECT_FALSE(probes.KernelName().empty());
}

TEST(MachineProbes, HeapUseCountsLiveBlocks) {
  // All the figures are declared first and checked after the last reading, because a check in
  // between could allocate memory itself and upset the counts.
  uint64_t blocks0 = 0, bytes0 = 0, blocks1 = 0, bytes1 = 0, blocks2 = 0, bytes2 = 0;
  KvAboutPlatform::HeapUse(blocks0, bytes0);
  char* block = new char[1000];
  // Gives the block a use, as a compiler may leave out an allocation that nothing touches.
  block[0] = 1;
  KvAboutPlatform::HeapUse(blocks1, bytes1);
  delete[] block;
  KvAboutPlatform::HeapUse(blocks2, bytes2);
  EXPECT_GT(blocks0, 0u);
  EXPECT_EQ(blocks1, blocks0 + 1);
  // At least 1000, as the allocator may round the block up; after the delete both figures must be
  // back exactly.
  EXPECT_GE(bytes1, bytes0 + 1000);
  EXPECT_EQ(blocks2, blocks0);
  EXPECT_EQ(bytes2, bytes0);
}

}  // namespace
