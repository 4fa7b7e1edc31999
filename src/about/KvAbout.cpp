/*
 * Collects what an about box shows about the machine and the program, and turns it into display
 * text. Readings go through one shared table of replaceable probes: the KvAboutPlatform functions
 * and the helpers near the top supply the Linux defaults, and the Get functions and the component
 * call whatever the table holds at that moment. The component's constructor takes processor,
 * system and user names once, while memory, disk, heap and speed are read afresh on each call. Its
 * format fields reach the program's format settings only in Loaded, and showing the box needs a
 * presenter factory registered beforehand.
 */
#include "about/KvAbout.h"

#include <elf.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <pwd.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
// The time-stamp counter intrinsic exists only on x86; on other processors MeasureCpuSpeed
// compiles to a plain 0.
#define TWINSWEEP_HAVE_TSC 1
#endif

#include "about/VersionRecord.h"
#include "rtl/DateTime.h"
#include "rtl/MetricSettings.h"
#include "rtl/SysUtils.h"
#include "rtl/UniqueFd.h"

// Defined by the counting allocator (about/HeapCount.cpp) when a program links it.
extern "C" void TwinsweepHeapUse(uint64_t* ABlocks, uint64_t* ABytes) __attribute__((weak));

namespace {

// Reads to the end of the stream instead of asking for a size first, because files under /proc
// report a size of 0. An unreadable file gives the same empty string as an empty one.
std::string ReadTextFile(const char* AFileName) {
  std::ifstream in(AFileName);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The value of the first "key : value" line of /proc/cpuinfo or /proc/meminfo style text.
std::string FieldOf(const std::string& AText, std::string_view AKey) {
  std::istringstream in(AText);
  std::string line;
  while (std::getline(in, line)) {
    // Only the first colon separates key from value, so a value may contain colons itself.
    // Trimming both sides removes the tabs that pad the keys in /proc/cpuinfo.
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (Trim(std::string_view(line).substr(0, colon)) == AKey)
      return Trim(std::string_view(line).substr(colon + 1));
  }
  return {};
}

// "MemTotal:  16303412 kB" in bytes; 0 when missing.
uint64_t MemInfoBytes(std::string_view AKey) {
  const std::string v = FieldOf(ReadTextFile("/proc/meminfo"), AKey);
  if (v.empty()) return 0;
  // strtoull stops at the blank before the unit: "16303412 kB" gives 16303412, and the kB factor
  // makes it 16694693888 bytes.
  const uint64_t n = std::strtoull(v.c_str(), nullptr, 10);
  return v.find("kB") != std::string::npos ? n * 1024 : n;
}

// Counts the processors online now, not those configured. A failed sysconf gives -1, which becomes
// 1.
int ProcessorCountOfMachine() {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<int>(n) : 1;
}

// Empty when /proc/cpuinfo has no "model name" line; the constructor then leaves the processor
// text unset.
std::string ProcessorModelOfMachine() { return FieldOf(ReadTextFile("/proc/cpuinfo"), "model name"); }

std::string KernelField(bool ARelease) {
  utsname u{};
  if (uname(&u) != 0) return {};
  return ARelease ? u.release : u.sysname;
}

// /etc/os-release comes first; the copy under /usr/lib is read only when that one is missing or
// empty.
std::string DistributionNameOfMachine() {
  std::string text = ReadTextFile("/etc/os-release");
  if (text.empty()) text = ReadTextFile("/usr/lib/os-release");
  return KvAboutPlatform::PrettyNameFromOsRelease(text);
}

std::string ComputerNameOfMachine() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name) != 0) return "Unknown";
  // gethostname may cut a long name without terminating it, so the last byte is set by hand before
  // the buffer is read as a string.
  name[HOST_NAME_MAX] = '\0';
  return name[0] ? std::string(name) : std::string("Unknown");
}

std::string UserNameOfMachine() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  if (size <= 0) size = 16384;
  // The size from sysconf is only a hint, so ERANGE retries with four times the buffer: 16384,
  // 65536, 262144, 1048576, then it gives up with "Unknown". The upper limit keeps a broken user
  // database from growing the buffer without end.
  for (; size <= (1 << 20); size *= 4) {
    std::vector<char> buffer(static_cast<size_t>(size));
    passwd pw{};
    passwd* found = nullptr;
    // Looks up the effective user, which differs from the login user in a set-uid program or under
    // sudo.
    const int rc = getpwuid_r(geteuid(), &pw, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE) continue;
    if (rc != 0 || !found || !found->pw_name || !found->pw_name[0]) return "Unknown";
    // pw_name points into the local buffer; the returned string copies it before the buffer is
    // destroyed.
    return found->pw_name;
  }
  return "Unknown";
}

std::string VersionText(const uint16_t AParts[4]) {
  return IntToStr(AParts[0]) + "." + IntToStr(AParts[1]) + "." + IntToStr(AParts[2]) + "." +
         IntToStr(AParts[3]);
}

// A file opened for reading, closed on every path out.
class TReadOnlyFile {
 public:
  // A failed open, or anything but a regular file, leaves the size at 0, so each later read of at
  // least one byte is refused without an error being raised here.
  explicit TReadOnlyFile(const std::string& AFileName) : FFd(open(AFileName.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat st {};
    if (FFd && fstat(FFd.Get(), &st) == 0 && S_ISREG(st.st_mode)) FSize = static_cast<uint64_t>(st.st_size);
  }

  uint64_t Size() const { return FSize; }
  // Reads exactly ACount bytes at AOffset; false when any of them lies outside the file.
  bool ReadAt(uint64_t AOffset, void* ABuffer, uint64_t ACount) const {
    // The offset is tested first so that the subtraction cannot wrap, and the sum AOffset +
    // ACount, which could overflow with values taken from a file, is never formed.
    if (!FFd || AOffset > FSize || ACount > FSize - AOffset) return false;
    auto* p = static_cast<char*>(ABuffer);
    while (ACount > 0) {
      // pread may return fewer bytes than asked, so the loop moves on by what arrived. A return of
      // 0 means the file shrank after its size was taken; the buffer may then be partly filled
      // although the result is false.
      const ssize_t n = pread(FFd.Get(), p, ACount, static_cast<off_t>(AOffset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      p += n;
      AOffset += static_cast<uint64_t>(n);
      ACount -= static_cast<uint64_t>(n);
    }
    return true;
  }

 private:
  TUniqueFd FFd;
  uint64_t FSize = 0;
};

// Finds the version section in an ELF file of one class; every offset and count is checked
// against the file, so a damaged or hostile file gives false, never a bad read.
template <class Ehdr, class Shdr>
bool FindVersionRecord(const TReadOnlyFile& AFile, TVersionRecord& ARecord) {
  Ehdr eh{};
  if (!AFile.ReadAt(0, &eh, sizeof eh)) return false;
  if (eh.e_shoff == 0 || eh.e_shentsize < sizeof(Shdr)) return false;
  uint64_t count = eh.e_shnum;
  uint64_t names = eh.e_shstrndx;
  // ELF's escape for large section tables: a count of 0 or a name index of SHN_XINDEX means that
  // the real value did not fit the header and stands in the first section header, in sh_size and
  // sh_link.
  if (count == 0 || names == SHN_XINDEX) {
    Shdr first{};
    if (!AFile.ReadAt(eh.e_shoff, &first, sizeof first)) return false;
    if (count == 0) count = first.sh_size;
    if (names == SHN_XINDEX) names = first.sh_link;
  }
  // Dividing the file size keeps count * e_shentsize from overflowing on the next line and limits
  // the allocation to the size of the file. It also guarantees that the name table's index lies
  // within the table.
  if (count == 0 || names >= count || count > AFile.Size() / eh.e_shentsize) return false;
  std::vector<char> table(count * eh.e_shentsize);
  if (!AFile.ReadAt(eh.e_shoff, table.data(), table.size())) return false;
  // Entries are e_shentsize apart, which may be more than sizeof(Shdr), so the table cannot be
  // indexed as an array of Shdr. Copying each entry out also avoids misaligned access.
  auto header = [&](uint64_t AIndex) {
    Shdr sh{};
    std::memcpy(&sh, table.data() + AIndex * eh.e_shentsize, sizeof sh);
    return sh;
  };

  const Shdr strtab = header(names);
  // 16 MiB; sh_size comes from the file and is used as an allocation size just below.
  constexpr uint64_t MaxNames = 16u << 20;
  // A NOBITS section occupies no bytes in the file, so its offset and size describe nothing that
  // could be read.
  if (strtab.sh_type == SHT_NOBITS || strtab.sh_size == 0 || strtab.sh_size > MaxNames) return false;
  std::vector<char> text(strtab.sh_size);
  if (!AFile.ReadAt(strtab.sh_offset, text.data(), text.size())) return false;

  const std::string_view wanted(TWINSWEEP_VERSION_SECTION);
  for (uint64_t i = 0; i < count; ++i) {
    const Shdr sh = header(i);
    // The name and its terminator must both fit. With a table of 100 bytes and a wanted name of
    // 10, a name starting at 89 passes (11 bytes left) and one at 90 is skipped (10 left), which
    // keeps the terminator test below in range.
    if (sh.sh_name >= text.size() || text.size() - sh.sh_name <= wanted.size()) continue;
    if (std::memcmp(text.data() + sh.sh_name, wanted.data(), wanted.size()) != 0) continue;
    // Without this test a section whose name merely begins with the wanted one would match.
    if (text[sh.sh_name + wanted.size()] != '\0') continue;
    // The first section with the right name decides: if it is too short or carries the wrong
    // magic, the search ends with false instead of trying later sections.
    if (sh.sh_type == SHT_NOBITS || sh.sh_size < sizeof(TVersionRecord)) return false;
    if (!AFile.ReadAt(sh.sh_offset, &ARecord, sizeof ARecord)) return false;
    return std::memcmp(ARecord.Magic, TVersionRecordMagic, sizeof ARecord.Magic) == 0;
  }
  return false;
}

std::string UpToCapacity(const std::string& AText, size_t ACapacity) { return AText.substr(0, ACapacity); }

}  // namespace

// ---------------------------------------------------------------------------------------
// Probes

TSystemProbes DefaultSystemProbes() {
  // The probes for screen values, font resolution and the small icon are not assigned here, so
  // code that reads the table tests each one before calling it.
  TSystemProbes p;
  p.ProcessorCount = ProcessorCountOfMachine;
  p.ProcessorModel = ProcessorModelOfMachine;
  p.KernelName = [] { return KernelField(false); };
  p.KernelRelease = [] { return KernelField(true); };
  p.DistributionName = DistributionNameOfMachine;
  p.ComputerName = ComputerNameOfMachine;
  p.UserName = UserNameOfMachine;
  p.TotalPhys = KvAboutPlatform::TotalPhys;
  p.AvailPhys = KvAboutPlatform::AvailPhys;
  p.DiskTotal = KvAboutPlatform::DiskTotal;
  p.DiskFree = KvAboutPlatform::DiskFree;
  p.CpuSpeed = KvAboutPlatform::MeasureCpuSpeed;
  p.HeapUse = KvAboutPlatform::HeapUse;
  p.ExeName = [] { return std::string("/proc/self/exe"); };
  return p;
}

// Built on the first call and returned by reference, so replacing a probe takes effect for all
// later readings. Values a component already took in its constructor do not change.
TSystemProbes& SystemProbes() {
  static TSystemProbes probes = DefaultSystemProbes();
  return probes;
}

namespace {
// A function-local static is constructed on first use, so a factory can be registered even from
// another file's static initialisation.
TAboutPresenterFactory& PresenterSlot() {
  static TAboutPresenterFactory factory;
  return factory;
}
}  // namespace

void TKvAbout::SetDefaultAboutPresenter(TAboutPresenterFactory AFactory) {
  PresenterSlot() = std::move(AFactory);
}

const TAboutPresenterFactory& TKvAbout::DefaultAboutPresenter() { return PresenterSlot(); }

// The component's own factory takes precedence over the default one. No factory, or one that
// returns null, raises the exception. The presenter belongs to this call and is destroyed once
// Show has returned.
bool TKvAbout::ShowAboutBox(const std::string& AExtraText, bool AAllowApplets) {
  const TAboutPresenterFactory& factory = FPresenterFactory ? FPresenterFactory : PresenterSlot();
  std::unique_ptr<TAboutPresenter> presenter = factory ? factory() : nullptr;
  if (!presenter) throw Exception("No about box is installed");
  return presenter->Show(*this, AExtraText, AAllowApplets);
}

namespace {
int ScreenValue(const std::function<int()>& AProbe) { return AProbe ? AProbe() : 0; }
}  // namespace

// 0 stands for an empty path, a missing probe and, with the default probe, a failed statvfs alike.
uint64_t GetDiskTotal(const std::string& APath) {
  if (APath.empty() || !SystemProbes().DiskTotal) return 0;
  return SystemProbes().DiskTotal(APath);
}

uint64_t GetDiskFree(const std::string& APath) {
  if (APath.empty() || !SystemProbes().DiskFree) return 0;
  return SystemProbes().DiskFree(APath);
}

int GetColorBits() { return ScreenValue(SystemProbes().ColorBits); }
int GetScreenWidth() { return ScreenValue(SystemProbes().ScreenWidth); }
int GetScreenHeight() { return ScreenValue(SystemProbes().ScreenHeight); }
int GetRefreshRate() { return ScreenValue(SystemProbes().RefreshRate); }

// Leaves AText as it was for resolutions other than 96 and 120, so the caller must set it
// beforehand.
void GetFontSizeName(std::string& AText) {
  const int dpi = ScreenValue(SystemProbes().LogPixelsX);
  if (dpi == 96)
    AText = "SmallFont";
  else if (dpi == 120)
    AText = "BigFont";
}

// Measures anew on each call; the default probe blocks the calling thread for at least 510 ms on
// x86.
int32_t GetCpuSpeed() { return SystemProbes().CpuSpeed ? SystemProbes().CpuSpeed() : 0; }

void GetHeapUse(uint64_t& ABlocks, uint64_t& ABytes) {
  // Cleared first so that a missing probe yields zeros and not the caller's old values.
  ABlocks = 0;
  ABytes = 0;
  if (SystemProbes().HeapUse) SystemProbes().HeapUse(ABlocks, ABytes);
}

namespace KvAboutPlatform {

// Converts the ticks of half a second to MHz, rounding halves to the even number: 1,250,000 ticks
// are 2.5 and give 2, 1,750,000 are 3.5 and give 4. Only the low 32 bits count, which limits the
// result to 8590.
int32_t CpuSpeedFromTicks(uint64_t ATicks) {
  const uint32_t low = static_cast<uint32_t>(ATicks);
  constexpr uint32_t TicksPerMhz = 500000;  // ticks in 0.5 s for one MHz
  uint32_t mhz = low / TicksPerMhz;
  const uint32_t rest = low % TicksPerMhz;
  if (rest * 2 > TicksPerMhz || (rest * 2 == TicksPerMhz && (mhz & 1))) ++mhz;
  return static_cast<int32_t>(mhz);
}

int32_t MeasureCpuSpeed() {
#ifdef TWINSWEEP_HAVE_TSC
  // Priority first, so the two counter reads follow the sleeps as closely as possible. The
  // "process class" is the nice value (on Linux that of the calling thread), the "thread
  // priority" the real-time FIFO class. Either is skipped when not allowed.
  errno = 0;
  // -1 is also a valid nice value, so only errno, cleared just before, tells a failure. If the old
  // value is unknown the priority is not raised, as it could not be restored.
  const int oldNice = getpriority(PRIO_PROCESS, 0);
  const bool niceRaised = !(oldNice == -1 && errno != 0) && setpriority(PRIO_PROCESS, 0, -20) == 0;
  int oldPolicy = SCHED_OTHER;
  sched_param oldParam{};
  bool schedRaised = pthread_getschedparam(pthread_self(), &oldPolicy, &oldParam) == 0;
  if (schedRaised) {
    sched_param rt{};
    rt.sched_priority = sched_get_priority_max(SCHED_FIFO);
    // From here schedRaised means that the policy was really changed, so the restore below runs
    // only when there is something to undo.
    schedRaised = pthread_setschedparam(pthread_self(), SCHED_FIFO, &rt) == 0;
  }

  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const uint64_t start = __rdtsc();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const uint64_t stop = __rdtsc();

  if (schedRaised) pthread_setschedparam(pthread_self(), oldPolicy, &oldParam);
  if (niceRaised) setpriority(PRIO_PROCESS, 0, oldNice);
  return CpuSpeedFromTicks(stop - start);
#else
  return 0;
#endif
}

uint64_t TotalPhys() {
  if (const uint64_t n = MemInfoBytes("MemTotal")) return n;
  struct sysinfo si {};
  // Used when /proc/meminfo gives nothing. sysinfo counts in units of mem_unit bytes; widening
  // first keeps the product from overflowing where the fields are 32 bits wide.
  return sysinfo(&si) == 0 ? uint64_t{si.totalram} * si.mem_unit : 0;
}

uint64_t AvailPhys() {
  if (const uint64_t n = MemInfoBytes("MemAvailable")) return n;
  struct sysinfo si {};
  // This fallback counts only free and buffer memory, so it usually reports less than the kernel's
  // MemAvailable estimate.
  return sysinfo(&si) == 0 ? (uint64_t{si.freeram} + si.bufferram) * si.mem_unit : 0;
}

uint64_t DiskTotal(const std::string& APath) {
  struct statvfs st {};
  if (APath.empty() || statvfs(APath.c_str(), &st) != 0) return 0;
  // Block counts are in units of f_frsize; f_bsize is the preferred transfer size and may differ.
  return uint64_t{st.f_blocks} * st.f_frsize;
}

uint64_t DiskFree(const std::string& APath) {
  struct statvfs st {};
  if (APath.empty() || statvfs(APath.c_str(), &st) != 0) return 0;
  // f_bavail leaves out the blocks reserved for root, so total minus free can exceed what files
  // really occupy.
  return uint64_t{st.f_bavail} * st.f_frsize;
}

void HeapUse(uint64_t& ABlocks, uint64_t& ABytes) {
  // A weak symbol that no linked file defines has a null address, so this tests whether the
  // counting allocator is part of the program.
  if (TwinsweepHeapUse) {
    TwinsweepHeapUse(&ABlocks, &ABytes);
    return;
  }
  // The C library's figures have no count of blocks in use, hence 0. The bytes are those in use in
  // its arenas plus those of blocks mapped separately.
  const struct mallinfo2 mi = mallinfo2();
  ABlocks = 0;
  ABytes = mi.uordblks + mi.hblkhd;
}

bool ReadVersionRecord(const std::string& AFileName, std::string& AFileVersion,
                       std::string& AProductVersion) {
  // Both texts are "0" until a complete record has been found, so a false result still leaves them
  // fit to show.
  AFileVersion = "0";
  AProductVersion = "0";
  const TReadOnlyFile file(AFileName);
  unsigned char ident[EI_NIDENT] = {};
  if (!file.ReadAt(0, ident, sizeof ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0) return false;
  // The headers and the record are copied straight into structs without swapping bytes, so only
  // files in this machine's byte order are accepted. Both the 32-bit and the 64-bit class can be
  // read.
  const unsigned char nativeData = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
  if (ident[EI_DATA] != nativeData) return false;
  TVersionRecord record{};
  bool found = false;
  if (ident[EI_CLASS] == ELFCLASS64)
    found = FindVersionRecord<Elf64_Ehdr, Elf64_Shdr>(file, record);
  else if (ident[EI_CLASS] == ELFCLASS32)
    found = FindVersionRecord<Elf32_Ehdr, Elf32_Shdr>(file, record);
  if (!found) return false;
  AFileVersion = VersionText(record.FileVersion);
  AProductVersion = VersionText(record.ProductVersion);
  return true;
}

// Splits "6.8.0-45-generic" into version "6.8" and rest "0-45-generic". Missing numbers become
// "0", so an empty release gives "0.0" and an empty rest.
void SplitKernelRelease(const std::string& ARelease, std::string& AVersion, std::string& ARest) {
  size_t i = 0;
  // Takes the digits at i and moves i past them, so the order of the calls matters: major first,
  // then minor.
  auto number = [&] {
    const size_t from = i;
    while (i < ARelease.size() && ARelease[i] >= '0' && ARelease[i] <= '9') ++i;
    return i > from ? ARelease.substr(from, i - from) : std::string("0");
  };
  const std::string major = number();
  std::string minor = "0";
  if (i < ARelease.size() && ARelease[i] == '.' && i > 0) {
    ++i;
    minor = number();
  }
  // Drops one separator between the version and the rest. A release that starts with no digit has
  // i at 0 and is kept whole in the rest.
  if (i > 0 && i < ARelease.size() && std::strchr(".-+_", ARelease[i])) ++i;
  AVersion = major + "." + minor;
  ARest = ARelease.substr(i);
}

std::string PrettyNameFromOsRelease(const std::string& AText) {
  std::istringstream in(AText);
  std::string line;
  std::string result;
  while (std::getline(in, line)) {
    if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
    // 12 is the length of "PRETTY_NAME=".
    const std::string value = line.substr(12);
    // Starting afresh for each matching line makes the last assignment win, as it would in a
    // shell.
    result.clear();
    // Shell-style quoting as os-release allows it: "..." with backslash escapes, or '...'.
    char quote = 0;
    for (size_t i = 0; i < value.size(); ++i) {
      const char c = value[i];
      if (quote == 0 && (c == '"' || c == '\'')) {
        quote = c;
        continue;
      }
      // Only the quote that opened the text closes it, so an apostrophe inside double quotes is
      // kept.
      if (quote != 0 && c == quote) {
        quote = 0;
        continue;
      }
      if (quote == '"' && c == '\\' && i + 1 < value.size()) {
        result += value[++i];
        continue;
      }
      result += c;
    }
    result = Trim(result);
  }
  return result;
}

}  // namespace KvAboutPlatform

// ---------------------------------------------------------------------------------------
// The component

TKvAbout::TKvAbout(TComponent* AOwner) : TComponent(AOwner) {
  // The same shared table that the Get functions use, so probes must be replaced before the
  // component is created to affect the fields set here.
  TSystemProbes& probes = SystemProbes();
  if (probes.ApplySmallIcon) probes.ApplySmallIcon();

  // Only the component's fields are set here; the program's format settings stay untouched until
  // Loaded.
  FThousandSeparator = ",";
  FDecimalSeparator = ".";
  FDateSeparator = ".";
  FShortDateFormat = "dd.MM.yyyy";
  FTimeSeparator = ":";
  FShortTimeFormat = "hh:mm";
  FLongTimeFormat = "hh:mm:ss";

  // Processor: its count and model name; nothing when the platform names no model.
  const std::string model = probes.ProcessorModel ? probes.ProcessorModel() : std::string();
  if (!model.empty()) FOSCPU = IntToStr(probes.ProcessorCount ? probes.ProcessorCount() : 1) + " " + model;

  // Operating system: the kernel's name, its major.minor, the rest of its release and the
  // distribution. Without a distribution name the build text ends in the blank.
  FOSystem = probes.KernelName ? probes.KernelName() : std::string();
  std::string rest;
  KvAboutPlatform::SplitKernelRelease(probes.KernelRelease ? probes.KernelRelease() : std::string(),
                                      FOSVersion, rest);
  FOSBuild = rest + " " + (probes.DistributionName ? probes.DistributionName() : std::string());

  FWindowsDir = WindowsDir();
  FSystemDir = SystemDir();
  FTempDir = TempDir();
  FNameComputer = NameComputer();
  FNameUser = NameUser();

  // A thirty-second of the screen height: 1080 gives 33, and without a screen probe the size is 0.
  FHintFontSize = GetScreenHeight() / 32;
  FHintBackColor = clLime;
}

void TKvAbout::Loaded() {
  TComponent::Loaded();
  // At design time the format settings belong to the designer's own process, so they are left
  // alone.
  if (ComponentState().Contains(csDesigning)) return;
  // Keep the platform from re-reading the user's settings later, which would undo these.
  FormatSettings().UpdateFormatSettings = false;
  MetricSettings().UpdateMetricSettings = false;
  TFormatSettings& fs = FormatSettings();
  fs.CurrencyString = FCurrencyString;
  fs.ThousandSeparator = FThousandSeparator;
  fs.DecimalSeparator = FDecimalSeparator;
  fs.DateSeparator = FDateSeparator;
  fs.ShortDateFormat = FShortDateFormat;
  fs.TimeSeparator = FTimeSeparator;
  fs.ShortTimeFormat = FShortTimeFormat;
  fs.LongTimeFormat = FLongTimeFormat;
}

void TKvAbout::ReadVersionInfo(std::string& AFileVersion, std::string& AProductVersion,
                               size_t ACapacity) const {
  AFileVersion = "0";
  AProductVersion = "0";
  const std::string exe = SystemProbes().ExeName ? SystemProbes().ExeName() : std::string();
  std::string fileVersion, productVersion;
  // Without a program name or a readable record, both outputs keep the "0" set above.
  if (exe.empty() || !KvAboutPlatform::ReadVersionRecord(exe, fileVersion, productVersion)) return;
  // Cuts each text to at most ACapacity characters; no room is set aside for a terminator.
  AFileVersion = UpToCapacity(fileVersion, ACapacity);
  AProductVersion = UpToCapacity(productVersion, ACapacity);
}

uint64_t TKvAbout::GetTotalPhys() const { return SystemProbes().TotalPhys ? SystemProbes().TotalPhys() : 0; }
uint64_t TKvAbout::GetAvailPhys() const { return SystemProbes().AvailPhys ? SystemProbes().AvailPhys() : 0; }

std::string TKvAbout::SystemDir() const { return "/usr/lib"; }
std::string TKvAbout::WindowsDir() const { return "/usr"; }

// The result ends in exactly one slash, so a file name can be appended directly: "/var/tmp//"
// becomes "/var/tmp/", and "/" stays "/". An unset or empty TMPDIR means "/tmp/".
std::string TKvAbout::TempDir() const {
  const char* env = std::getenv("TMPDIR");
  std::string dir = env && *env ? env : "/tmp";
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir == "/" ? dir : dir + "/";
}

std::string TKvAbout::NameComputer() const {
  return SystemProbes().ComputerName ? SystemProbes().ComputerName() : std::string("Unknown");
}

std::string TKvAbout::NameUser() const {
  return SystemProbes().UserName ? SystemProbes().UserName() : std::string("Unknown");
}

// ---------------------------------------------------------------------------------------
// Texts of the about box

namespace {
// Whole units of 1024 * 1024 bytes, rounded down: 1,572,864 bytes show as 1.
std::string Megabytes(uint64_t ABytes) { return IntToStr(static_cast<long long>(ABytes / 1024 / 1024)); }
std::string Decimal(uint64_t AValue) { return std::to_string(AValue); }
}  // namespace

std::string MemoryText(uint64_t ATotal, uint64_t AAvail) {
  return "Total: " + Megabytes(ATotal) + " MB     Free: " + Megabytes(AAvail) + " MB";
}

std::string HeapUseText(uint64_t ABlocks, uint64_t ABytes) {
  return "Use blocks: " + Decimal(ABlocks) + "  bytes: " + Decimal(ABytes);
}

// The build text already holds the rest of the kernel release and the distribution, as in "Linux
// 6.8 Build: 0-45-generic" followed by the distribution's name.
std::string OSNameText(const std::string& AOSystem, const std::string& AOSVersion,
                       const std::string& AOSBuild) {
  return AOSystem + " " + AOSVersion + " Build: " + AOSBuild;
}

std::string CpuText(const std::string& AOSCPU, int32_t AMhz) {
  return AOSCPU + " - " + IntToStr(AMhz) + " Mhz";
}

std::string DisplayModeText(int AWidth, int AHeight, int ABits, int ARefresh,
                            const std::string& AFontSizeName) {
  // A colour depth of 24 gives 16777216 colours. Shifting a 64-bit value by a negative count or by
  // 64 or more is undefined, so such depths show 0; a depth of 0, as from a missing probe, shows
  // 1.
  const uint64_t colors = ABits >= 0 && ABits < 64 ? uint64_t{1} << ABits : 0;
  return IntToStr(AWidth) + " x " + IntToStr(AHeight) + "   " + Decimal(colors) + " colors  " +
         IntToStr(ARefresh) + " Hz " + AFontSizeName;
}

// The leading "/" is fixed text, so the figures passed in should be those of the root file system.
std::string DiskText(uint64_t ATotal, uint64_t AFree) {
  return "/ Total=" + Megabytes(ATotal) + " MB  Free=" + Megabytes(AFree) + " MB";
}
