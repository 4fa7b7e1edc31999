#pragma once
// TKvAbout: the product's identity, a description of the machine it runs on, and the
// process-wide format overrides it applies once it has been read from its form. Also the
// probes the about box shows (memory, disk, display, processor clock, heap use, the program
// file's version record) and the texts the box builds from them.
//
// Every platform query goes through SystemProbes(), a process-wide set of replaceable
// functions, so tests can put fixed figures in place of the machine's. The core fills in
// everything that needs no screen; the UI installs the screen probes (about/ScreenProbes.h).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "rtl/Colors.h"
#include "rtl/Component.h"

// The platform queries behind the component and the about box. An empty function means
// "not available here" and gives 0 (screen probes) or nothing (ApplySmallIcon).
struct TSystemProbes {
  // Read once at construction.
  std::function<int()> ProcessorCount;
  std::function<std::string()> ProcessorModel;    // "" when the platform names none
  std::function<std::string()> KernelName;        // uname's system name
  std::function<std::string()> KernelRelease;     // uname's release
  std::function<std::string()> DistributionName;  // PRETTY_NAME of os-release, or ""
  std::function<void()> ApplySmallIcon;           // gives the application its small icon, if one is bundled
  // Read on every call.
  std::function<std::string()> ComputerName;                    // "Unknown" when the query fails
  std::function<std::string()> UserName;                        // "Unknown" when the query fails
  std::function<uint64_t()> TotalPhys;                          // bytes
  std::function<uint64_t()> AvailPhys;                          // bytes
  std::function<uint64_t(const std::string& APath)> DiskTotal;  // bytes, 0 on failure
  std::function<uint64_t(const std::string& APath)> DiskFree;   // bytes available to the user, 0 on failure
  std::function<int32_t()> CpuSpeed;                            // MHz
  std::function<void(uint64_t& ABlocks, uint64_t& ABytes)> HeapUse;
  std::function<std::string()> ExeName;  // the program file that holds the version record
  std::function<int()> ScreenWidth;
  std::function<int()> ScreenHeight;
  std::function<int()> ColorBits;
  std::function<int()> RefreshRate;
  std::function<int()> LogPixelsX;
};

// The process-wide probes; starts as DefaultSystemProbes(). Tests replace members and put
// the saved copy back afterwards. UI thread only.
TSystemProbes& SystemProbes();
// The machine's own probes, without the screen ones (those need the UI).
TSystemProbes DefaultSystemProbes();

class TKvAbout;

// The about box as the component sees it. One object serves one ShowAboutBox.
class TAboutPresenter {
 public:
  virtual ~TAboutPresenter() = default;
  // Fills the box from AAbout and shows it modally; true only when it ends with OK.
  virtual bool Show(const TKvAbout& AAbout, const std::string& AExtraText, bool AAllowApplets) = 0;
};

using TAboutPresenterFactory = std::function<std::unique_ptr<TAboutPresenter>()>;

class TKvAbout : public TComponent {
 public:
  // Gathers the machine description; see the .cpp for the steps.
  explicit TKvAbout(TComponent* AOwner = nullptr);

  // Applies the eight format overrides to FormatSettings(), except at design time.
  void Loaded() override;

  // Creates, fills and shows the about box modally through the presenter; true only when it
  // ends with OK, which no control of the box gives. Throws Exception when no presenter is
  // installed.
  bool ShowAboutBox(const std::string& AExtraText, bool AAllowApplets);

  // The presenter every component uses unless given its own; the UI installs it at start.
  static void SetDefaultAboutPresenter(TAboutPresenterFactory AFactory);
  static const TAboutPresenterFactory& DefaultAboutPresenter();
  void SetAboutPresenter(TAboutPresenterFactory AFactory) { FPresenterFactory = std::move(AFactory); }

  // The program file's file and product versions ("a.b.c.d"), each cut to ACapacity
  // characters; "0" for both when the file carries no readable version record.
  void ReadVersionInfo(std::string& AFileVersion, std::string& AProductVersion, size_t ACapacity = 255) const;
  // Physical memory in bytes (64-bit), queried afresh on every call.
  uint64_t GetTotalPhys() const;
  uint64_t GetAvailPhys() const;

  // Format overrides (stored with the form).
  const std::string& SetCurrencyString() const { return FCurrencyString; }
  void SetSetCurrencyString(const std::string& AValue) { FCurrencyString = AValue; }
  const std::string& SetThousandSeparator() const { return FThousandSeparator; }
  void SetSetThousandSeparator(const std::string& AValue) { FThousandSeparator = AValue; }
  const std::string& SetDecimalSeparator() const { return FDecimalSeparator; }
  void SetSetDecimalSeparator(const std::string& AValue) { FDecimalSeparator = AValue; }
  const std::string& SetDateSeparator() const { return FDateSeparator; }
  void SetSetDateSeparator(const std::string& AValue) { FDateSeparator = AValue; }
  const std::string& SetShortDateFormat() const { return FShortDateFormat; }
  void SetSetShortDateFormat(const std::string& AValue) { FShortDateFormat = AValue; }
  const std::string& SetTimeSeparator() const { return FTimeSeparator; }
  void SetSetTimeSeparator(const std::string& AValue) { FTimeSeparator = AValue; }
  const std::string& SetShortTimeFormat() const { return FShortTimeFormat; }
  void SetSetShortTimeFormat(const std::string& AValue) { FShortTimeFormat = AValue; }
  const std::string& SetLongTimeFormat() const { return FLongTimeFormat; }
  void SetSetLongTimeFormat(const std::string& AValue) { FLongTimeFormat = AValue; }

  // The machine, taken at construction. A form may store values for them: they are dropped.
  const std::string& OSystem() const { return FOSystem; }
  void SetOSystem(const std::string&) {}
  const std::string& OSVersion() const { return FOSVersion; }
  void SetOSVersion(const std::string&) {}
  const std::string& OSBuild() const { return FOSBuild; }
  void SetOSBuild(const std::string&) {}
  const std::string& OSCPU() const { return FOSCPU; }
  void SetOSCPU(const std::string&) {}

  // The product's identity.
  const std::string& ProductName() const { return FProductName; }
  void SetProductName(const std::string& AValue) { FProductName = AValue; }
  const std::string& Version() const { return FVersion; }
  void SetVersion(const std::string& AValue) { FVersion = AValue; }
  const std::string& Copyright() const { return FCopyright; }
  void SetCopyright(const std::string& AValue) { FCopyright = AValue; }
  const std::string& Comments() const { return FComments; }
  void SetComments(const std::string& AValue) { FComments = AValue; }

  // Live queries: asked afresh on every read; writes are dropped.
  std::string SystemDir() const;  // "/usr/lib"
  void SetSystemDir(const std::string&) {}
  std::string WindowsDir() const;  // "/usr"
  void SetWindowsDir(const std::string&) {}
  std::string TempDir() const;  // $TMPDIR or "/tmp", with one trailing "/"
  void SetTempDir(const std::string&) {}
  std::string NameComputer() const;  // host name, "Unknown" on failure
  void SetNameComputer(const std::string&) {}
  std::string NameUser() const;  // login name of the effective user, "Unknown" on failure
  void SetNameUser(const std::string&) {}

  // The same values as taken once at construction; the about box shows these.
  const std::string& CachedSystemDir() const { return FSystemDir; }
  const std::string& CachedWindowsDir() const { return FWindowsDir; }
  const std::string& CachedTempDir() const { return FTempDir; }
  const std::string& CachedNameComputer() const { return FNameComputer; }
  const std::string& CachedNameUser() const { return FNameUser; }

  // Held and stored with the form; nothing reads them.
  int32_t HintFontSize() const { return FHintFontSize; }
  void SetHintFontSize(int32_t AValue) { FHintFontSize = AValue; }
  TColor HintBackColor() const { return FHintBackColor; }
  void SetHintBackColor(TColor AValue) { FHintBackColor = AValue; }

 private:
  std::string FOSCPU;
  std::string FOSBuild;
  std::string FOSystem;
  std::string FOSVersion;
  std::string FProductName;
  std::string FVersion;
  std::string FCopyright;
  std::string FComments;
  std::string FSystemDir;
  std::string FWindowsDir;
  std::string FTempDir;
  std::string FNameComputer;
  std::string FNameUser;
  int32_t FHintFontSize = 0;
  TColor FHintBackColor = clLime;
  std::string FCurrencyString;
  std::string FThousandSeparator;
  std::string FDecimalSeparator;
  std::string FDateSeparator;
  std::string FShortDateFormat;
  std::string FTimeSeparator;
  std::string FShortTimeFormat;
  std::string FLongTimeFormat;
  TAboutPresenterFactory FPresenterFactory;
};

// Probes of the unit, through SystemProbes().
uint64_t GetDiskTotal(const std::string& APath);  // 0 for an empty path or a failed query
uint64_t GetDiskFree(const std::string& APath);   // bytes available to the calling user
int GetColorBits();
int GetScreenWidth();
int GetScreenHeight();
int GetRefreshRate();
// "SmallFont" at 96 logical dots per inch, "BigFont" at 120; any other density leaves AText.
void GetFontSizeName(std::string& AText);
int32_t GetCpuSpeed();
// Blocks the program holds from its heap and their total size in bytes.
void GetHeapUse(uint64_t& ABlocks, uint64_t& ABytes);

// The machine's own measurements (what the default probes call).
namespace KvAboutPlatform {
// Ticks of the cycle counter over 0.5 s, raised to real-time priority where allowed and
// restored after; about 510 ms. 0 where the processor has no counter we can read.
int32_t MeasureCpuSpeed();
// The measured MHz from a tick difference over 0.5 s: its low 32 bits / 500000, rounded
// to the nearest whole number (ties to even).
int32_t CpuSpeedFromTicks(uint64_t ATicks);
uint64_t TotalPhys();
uint64_t AvailPhys();
uint64_t DiskTotal(const std::string& APath);
uint64_t DiskFree(const std::string& APath);
// The counting allocator's figures when the program links it (twinsweep_count_heap in
// CMake); otherwise 0 blocks and the C library's count of bytes in use.
void HeapUse(uint64_t& ABlocks, uint64_t& ABytes);
// Reads the version record that twinsweep_embed_version put into an executable. False
// (and both texts "0") for a file without one, a missing file or anything not an ELF file.
bool ReadVersionRecord(const std::string& AFileName, std::string& AFileVersion, std::string& AProductVersion);
// Splits a kernel release such as "6.1.0-18-amd64" into "6.1" and "0-18-amd64".
void SplitKernelRelease(const std::string& ARelease, std::string& AVersion, std::string& ARest);
// PRETTY_NAME from os-release text (quotes and backslash escapes removed), or "".
std::string PrettyNameFromOsRelease(const std::string& AText);
}  // namespace KvAboutPlatform

// The texts of the about box, from the probes' figures.
// "Total: T MB     Free: F MB" (bytes / 1024 / 1024, truncated).
std::string MemoryText(uint64_t ATotal, uint64_t AAvail);
// "Use blocks: N  bytes: B".
std::string HeapUseText(uint64_t ABlocks, uint64_t ABytes);
// "<system> <version> Build: <build>".
std::string OSNameText(const std::string& AOSystem, const std::string& AOSVersion,
                       const std::string& AOSBuild);
// "<processor> - <MHz> Mhz".
std::string CpuText(const std::string& AOSCPU, int32_t AMhz);
// "W x H   C colors  R Hz S", C = 2^ABits (64-bit; 0 outside 0..63 bits).
std::string DisplayModeText(int AWidth, int AHeight, int ABits, int ARefresh,
                            const std::string& AFontSizeName);
// "/ Total=T MB  Free=F MB" for the root file system.
std::string DiskText(uint64_t ATotal, uint64_t AFree);
