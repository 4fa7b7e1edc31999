// Content comparison benchmark: which copies of a group hold the same bytes, beside
// `xxhsum -H128` on the same files in the same run.
//   1. a group of large identical copies (every byte must be read): warm and cold cache;
//   2. a group of many small copies of one size, most of which differ in their first block:
//      the bytes the staged reading reads against the bytes a whole-file hash reads.
// Cold figures drop the page cache before each run (needs root; skipped otherwise).
//   twinsweep-content-bench DIR [--files N] [--mb M] [--small N] [--small-kb K] [--same-percent P] [--runs R]
//                           [--read-kb K] [--cold 0|1]
// The files are made under DIR once and kept for later runs.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dupes/ContentCompare.h"

extern char** environ;

namespace {

struct TConfig {
  std::string Dir;
  int Files = 20;
  int64_t Mb = 200;
  int Small = 10000;
  int64_t SmallKb = 64;
  int SamePercent = 25;
  int Runs = 3;
  uint32_t ReadKb = 0;  // 0: the comparison's default
  bool Cold = true;
};

double Seconds(const std::function<void()>& AWork) {
  const auto t0 = std::chrono::steady_clock::now();
  AWork();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Fills ABuf from a xorshift generator: the same seed gives the same bytes.
void Fill(std::vector<char>& ABuf, uint64_t& AState) {
  for (size_t i = 0; i + 8 <= ABuf.size(); i += 8) {
    AState ^= AState << 13;
    AState ^= AState >> 7;
    AState ^= AState << 17;
    std::memcpy(ABuf.data() + i, &AState, 8);
  }
}

// Writes a file of ASize bytes from the generator seeded with ASeed; AHeadSeed, when not 0,
// replaces the first 64 bytes (a copy that differs at once).
bool MakeFile(const std::string& APath, uint64_t ASize, uint64_t ASeed, uint64_t AHeadSeed = 0) {
  std::filesystem::create_directories(std::filesystem::path(APath).parent_path());
  const int fd = open(APath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::vector<char> buf(std::min<uint64_t>(ASize, 1 << 20) + 8);
  uint64_t state = ASeed * 0x9e3779b97f4a7c15ull + 1;
  bool ok = true;
  for (uint64_t done = 0; ok && done < ASize;) {
    Fill(buf, state);
    if (done == 0 && AHeadSeed != 0)
      std::snprintf(buf.data(), 64, "differs %llu", (unsigned long long)AHeadSeed);
    const size_t n = static_cast<size_t>(std::min<uint64_t>(ASize - done, buf.size() - 8));
    ok = write(fd, buf.data(), n) == static_cast<ssize_t>(n);
    done += n;
  }
  return close(fd) == 0 && ok;
}

TContentCopy CopyOf(const std::string& APath) {
  struct stat st {};
  lstat(APath.c_str(), &st);
  return {APath,
          {st.st_dev, st.st_ino, st.st_size, int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec}};
}

TWalkRoot RootOf(const std::string& APath) {
  struct stat st {};
  stat(APath.c_str(), &st);
  return {APath, st.st_dev, st.st_ino, true};
}

bool DropCaches() {
  sync();
  const int fd = open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write(fd, "3", 1) == 1;
  close(fd);
  return ok;
}

// Bytes fetched from the disk by this process, or by its children that ended.
uint64_t DiskBytes(int AWho) {
  struct rusage ru {};
  getrusage(AWho, &ru);
  return uint64_t(ru.ru_inblock) * 512;
}

// Processor seconds (user and system) of this process, or of its children that ended.
double CpuSeconds(int AWho) {
  struct rusage ru {};
  getrusage(AWho, &ru);
  const auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return s(ru.ru_utime) + s(ru.ru_stime);
}

// Runs xxhsum -H128 over the files, its output thrown away; false if it could not run.
bool XxhSum(const std::vector<std::string>& APaths) {
  std::vector<char*> argv = {const_cast<char*>("xxhsum"), const_cast<char*>("-H128")};
  for (const auto& p : APaths) argv.push_back(const_cast<char*>(p.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);  // its progress line
  pid_t pid = 0;
  const int err = posix_spawnp(&pid, "xxhsum", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (err != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct TOurs {
  double Seconds = 0;
  uint64_t Bytes = 0;
  uint64_t Disk = 0;
  double Cpu = 0;
  std::string Letters;
};

TOurs Compare(const TConfig& AConfig, const std::vector<TContentCopy>& ACopies) {
  TOurs r;
  std::atomic<bool> cancel{false};
  TContentOptions options;
  if (AConfig.ReadKb) options.ReadBytes = AConfig.ReadKb << 10;
  options.OnProgress = [&](const TContentProgress& AProgress) { r.Bytes = AProgress.BytesRead; };
  std::vector<std::vector<TContentMark>> marks;
  const uint64_t disk = DiskBytes(RUSAGE_SELF);
  const double cpu = CpuSeconds(RUSAGE_SELF);
  r.Seconds =
      Seconds([&] { marks = CompareContentOfGroups(RootOf(AConfig.Dir), {ACopies}, cancel, options); });
  r.Disk = DiskBytes(RUSAGE_SELF) - disk;
  r.Cpu = CpuSeconds(RUSAGE_SELF) - cpu;
  uint32_t classes = 0;
  size_t unreadable = 0;
  for (const auto& m : marks[0]) {
    if (m.State == TContentState::csLetter) classes = std::max(classes, m.Letter + 1);
    if (m.State != TContentState::csLetter) ++unreadable;
  }
  r.Letters = std::to_string(classes) + " contents" +
              (unreadable ? ", " + std::to_string(unreadable) + " not compared" : "");
  return r;
}

double Mb(uint64_t ABytes) { return double(ABytes) / (1 << 20); }

// Best of ARuns (warm: after one unmeasured run each) or each after dropping the cache (cold).
void Race(const char* ATitle, const TConfig& AConfig, const std::vector<std::string>& APaths,
          const std::vector<TContentCopy>& ACopies, uint64_t ATotal, bool ACold) {
  double ours = 1e30, theirs = 1e30, ourCpu = 1e30, theirCpu = 1e30;
  uint64_t theirDisk = 0;
  TOurs last;
  if (!ACold) {
    XxhSum(APaths);
    Compare(AConfig, ACopies);
  }
  for (int i = 0; i < AConfig.Runs; ++i) {
    if (ACold && !DropCaches()) {
      std::printf("%-26s skipped: cannot drop the page cache (needs root)\n", ATitle);
      return;
    }
    bool ran = true;
    const uint64_t disk = DiskBytes(RUSAGE_CHILDREN);
    const double cpu = CpuSeconds(RUSAGE_CHILDREN);
    theirs = std::min(theirs, Seconds([&] { ran = XxhSum(APaths); }));
    theirDisk = DiskBytes(RUSAGE_CHILDREN) - disk;
    theirCpu = std::min(theirCpu, CpuSeconds(RUSAGE_CHILDREN) - cpu);
    if (!ran) {
      std::printf("%-26s xxhsum failed or is missing (Debian package xxhash)\n", ATitle);
      return;
    }
    if (ACold) DropCaches();
    last = Compare(AConfig, ACopies);
    ours = std::min(ours, last.Seconds);
    ourCpu = std::min(ourCpu, last.Cpu);
  }
  std::printf("%-26s ours %7.3f s (cpu %6.3f s), read %7.1f of %7.1f MiB", ATitle, ours, ourCpu,
              Mb(last.Bytes), Mb(ATotal));
  if (ACold) std::printf(" (disk %7.1f MiB)", Mb(last.Disk));
  std::printf(", %s;  xxhsum -H128 %7.3f s (cpu %6.3f s)", last.Letters.c_str(), theirs, theirCpu);
  if (ACold) std::printf(" (disk %7.1f MiB)", Mb(theirDisk));
  std::printf(";  ratio %.2f\n", ours / theirs);
}

int Usage() {
  std::fprintf(stderr,
               "usage: twinsweep-content-bench DIR [--files N] [--mb M] [--small N] [--small-kb K]"
               " [--same-percent P] [--runs R] [--read-kb K] [--cold 0|1]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  TConfig c;
  c.Dir = std::filesystem::absolute(argv[1]).lexically_normal().string();
  if (c.Dir.size() > 1 && c.Dir.back() == '/') c.Dir.pop_back();
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string k = argv[i];
    const long long v = std::atoll(argv[i + 1]);
    if (v < 0) return Usage();
    if (k == "--files")
      c.Files = int(v);
    else if (k == "--mb")
      c.Mb = v;
    else if (k == "--small")
      c.Small = int(v);
    else if (k == "--small-kb")
      c.SmallKb = v;
    else if (k == "--same-percent")
      c.SamePercent = int(v);
    else if (k == "--runs")
      c.Runs = std::max(1, int(v));
    else if (k == "--read-kb")
      c.ReadKb = uint32_t(v);
    else if (k == "--cold")
      c.Cold = v != 0;
    else
      return Usage();
  }
  std::filesystem::create_directories(c.Dir);

  // Keep well clear of a full disk: shrink the large copies when space is short.
  struct statvfs vfs {};
  statvfs(c.Dir.c_str(), &vfs);
  const uint64_t avail = uint64_t(vfs.f_bavail) * vfs.f_frsize;
  const uint64_t smallBytes = uint64_t(c.Small) * c.SmallKb << 10;
  while (c.Mb > 1 && (uint64_t(c.Files) * (c.Mb << 20) + smallBytes) * 2 > avail) c.Mb /= 2;

  // 1. Large identical copies.
  const uint64_t bigSize = uint64_t(c.Mb) << 20;
  const std::string bigDir = c.Dir + "/big-" + std::to_string(c.Files) + "x" + std::to_string(c.Mb) + "M";
  std::vector<std::string> bigPaths;
  for (int i = 0; i < c.Files; ++i) bigPaths.push_back(bigDir + "/d" + std::to_string(i) + "/copy.bin");
  if (!std::filesystem::exists(bigDir + "/done")) {
    std::printf("making %d files of %lld MB in %s ...\n", c.Files, (long long)c.Mb, bigDir.c_str());
    for (const auto& p : bigPaths)
      if (!MakeFile(p, bigSize, 42)) return std::fprintf(stderr, "cannot write %s\n", p.c_str()), 1;
    MakeFile(bigDir + "/done", 0, 0);
  }
  std::vector<TContentCopy> bigCopies;
  for (const auto& p : bigPaths) bigCopies.push_back(CopyOf(p));

  // 2. Many small copies of one size: some the same, the rest differing in the first block.
  const std::string smallDir = c.Dir + "/small-" + std::to_string(c.Small) + "x" + std::to_string(c.SmallKb) +
                               "K-" + std::to_string(c.SamePercent);
  std::vector<std::string> smallPaths;
  for (int i = 0; i < c.Small; ++i) smallPaths.push_back(smallDir + "/d" + std::to_string(i) + "/copy.bin");
  if (!std::filesystem::exists(smallDir + "/done")) {
    std::printf("making %d files of %lld KiB in %s ...\n", c.Small, (long long)c.SmallKb, smallDir.c_str());
    for (int i = 0; i < c.Small; ++i) {
      const bool same = (i % 100) < c.SamePercent;
      if (!MakeFile(smallPaths[i], uint64_t(c.SmallKb) << 10, 7, same ? 0 : uint64_t(i) + 1))
        return std::fprintf(stderr, "cannot write %s\n", smallPaths[i].c_str()), 1;
    }
    MakeFile(smallDir + "/done", 0, 0);
  }
  std::vector<TContentCopy> smallCopies;
  for (const auto& p : smallPaths) smallCopies.push_back(CopyOf(p));

  std::printf("content comparison: best of %d runs; xxhsum -H128 reads every byte of every file\n", c.Runs);
  const std::string big = std::to_string(c.Files) + " x " + std::to_string(c.Mb) + " MB";
  Race((big + ", warm").c_str(), c, bigPaths, bigCopies, uint64_t(c.Files) * bigSize, false);
  if (c.Cold) Race((big + ", cold").c_str(), c, bigPaths, bigCopies, uint64_t(c.Files) * bigSize, true);
  const std::string small = std::to_string(c.Small) + " x " + std::to_string(c.SmallKb) + " KiB";
  Race((small + ", warm").c_str(), c, smallPaths, smallCopies, smallBytes, false);
  if (c.Cold) Race((small + ", cold").c_str(), c, smallPaths, smallCopies, smallBytes, true);
  return 0;
}
