// Scan benchmark: files per second of a walk with duplicate detection, beside find on the
// same tree, the same walk run by the window (offscreen, pumping messages) and by
// twinsweep-cli --format json, fd with two threads; the peak memory per recorded file; the
// opening calls per folder (strace); and, as root, cold-cache races beside fd (also pinned
// to two CPUs). Warm cache: every walk runs once before it is timed; each figure is the
// median of RUNS runs (5), the cases taking turns. The descriptor limit is the one it is started with (raised
// as the programs raise it): run it under "ulimit -n 1024" for a limit that cannot be raised.
//   twinsweep-scan-bench DIR [MASK] [RUNS]
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/Unit1.h"
#include "dupes/FileList.h"
#include "dupes/Search.h"
#include "fscomp/KvDir.h"
#include "qt/Application.h"
#include "rtl/Hooks.h"
#include "rtl/SysUtils.h"

namespace {

double Seconds(const std::function<void()>& AWork) {
  const auto t0 = std::chrono::steady_clock::now();
  AWork();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::string Quote(const std::string& A) {
  std::string r = "'";
  for (char c : A) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return r + "'";
}

void Shell(const std::string& ACmd) {
  if (std::system(ACmd.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", ACmd.c_str());
}

struct TScanResult {
  uint64_t Entries = 0;
  size_t Recorded = 0;
  size_t Listed = 0;
  uint64_t Folders = 0;
};

// The core walk with detection, exactly as the command line runs it (without the report).
TScanResult CoreScan(const std::string& ADir, const std::string& AMask, TFileList& AList, int AThreads = 2) {
  TScanResult r;
  TSearch search(AList);
  search.SetThreads(AThreads);
  search.SetFolder(ADir);
  search.SetMask(AMask);
  search.OnProgress = [&](TObject*) { ++r.Entries; };
  search.Run();
  r.Folders = search.FoldersRead();
  r.Recorded = AList.Count();
  r.Listed = AList.ListedCount();
  return r;
}

double Median(std::vector<double> A) {
  std::sort(A.begin(), A.end());
  return A.empty() ? 0 : A[A.size() / 2];
}

// Peak resident memory of a command, from the kernel's account of the child. A child forked
// from this large process starts with its resident pages counted, so the command is forked
// from a small one: this program run afresh in its "--peak-rss" mode, which prints it.
long PeakRssKbOf(const std::string& ACmd) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  FILE* p = popen((Quote(self) + " --peak-rss " + Quote(ACmd)).c_str(), "r");
  if (!p) return 0;
  long kb = 0;
  if (std::fscanf(p, "%ld", &kb) != 1) kb = 0;
  return pclose(p) == 0 ? kb : 0;  // 0: the command failed
}

// The "--peak-rss" mode: runs ACmd and prints its peak resident memory in KiB.
int PrintPeakRss(const std::string& ACmd) {
  const pid_t pid = fork();
  if (pid == 0) {
    execl("/bin/sh", "sh", "-c", ("exec " + ACmd).c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  std::printf("%ld\n", ru.ru_maxrss);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}

// The calls that open a file or folder (openat, openat2, open) a command makes, counted by
// strace over all its threads; -1 without strace.
long OpenCallsOf(const std::string& ACmd) {
  const std::string out = "/tmp/twinsweep-bench-strace.txt";
  if (std::system(("strace -f -c -e trace=open,openat,openat2 -o " + out + " " + ACmd + " >/dev/null 2>&1")
                      .c_str()) != 0)
    return -1;
  std::ifstream f(out);
  long calls = 0;
  for (std::string line; std::getline(f, line);) {
    // "% time seconds usecs/call calls errors syscall": the calls column, on a syscall's row.
    char name[64];
    double pct, secs;
    long usecs, n;
    if (std::sscanf(line.c_str(), "%lf %lf %ld %ld %*s %63s", &pct, &secs, &usecs, &n, name) >= 4 &&
        line.find("total") == std::string::npos)
      calls += n;
  }
  std::remove(out.c_str());
  return calls;
}

bool DropCaches() {
  Shell("sync");
  std::ofstream f("/proc/sys/vm/drop_caches");
  if (!f) return false;
  f << "3\n";
  return static_cast<bool>(f.flush());
}

// The command line and fd, each with its own default threads, the page cache dropped before
// every run, taking turns: the disk, not the cores, is what they wait for. fd reads the
// folders only; the command line also reads the status of every file the mask accepts. fd
// takes the glob as its pattern and DIR as its only path (a "." before DIR would be a second
// path, the current folder, walked as well).
// APrefix goes before both commands (taskset). Prints the medians and the ratio.
void ColdRace(const std::string& ADir, const std::string& AMask, const std::string& APrefix) {
  constexpr int Runs = 5;
  const std::string ours = APrefix + Quote(TWINSWEEP_CLI) + " --no-progress --mask " + Quote(AMask) + " " +
                           Quote(ADir) + " >/dev/null";
  const std::string fd = APrefix + "fdfind -u -t f -g " + Quote(AMask) + " " + Quote(ADir) + " >/dev/null";
  std::vector<double> oursTimes, fdTimes, ratios;
  for (int i = 0; i < Runs; ++i) {
    // Which goes first alternates, so that a trend of the machine hits both alike.
    double o = 0, f = 0;
    for (int k = 0; k < 2; ++k) {
      DropCaches();
      if ((k == 0) == (i % 2 == 0))
        o = Seconds([&] { Shell(ours); });
      else
        f = Seconds([&] { Shell(fd); });
    }
    oursTimes.push_back(o);
    fdTimes.push_back(f);
    ratios.push_back(o / f);
  }
  std::printf("\ncold cache%s (page cache dropped before each run), medians of %d runs\n",
              APrefix.empty() ? "" : (", " + APrefix + "on both").c_str(), Runs);
  std::printf("  %-36s %8.3f s\n  %-36s %8.3f s\n", "twinsweep-cli (its default threads)", Median(oursTimes),
              "fdfind -u -g (its default threads)", Median(fdTimes));
  std::printf("  command line / fd, median of the runs' own  %6.2f  (<= 0.75)\n", Median(ratios));
  std::printf("  command line / fd, of the medians           %6.2f\n", Median(oursTimes) / Median(fdTimes));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--peak-rss") return PrintPeakRss(argv[2]);
  // As the programs do at their start.
  RaiseDescriptorLimit();
  if (argc < 2) {
    std::fprintf(stderr, "usage: twinsweep-scan-bench DIR [MASK] [RUNS]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::string mask = argc > 2 ? argv[2] : "*.zip";
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("TWINSWEEP_REGISTRY", "/tmp/twinsweep-bench-registry.reg", 1);
  const bool haveFd = std::system("command -v fdfind >/dev/null 2>&1") == 0;
  // fd's extension filter stands for a mask of the form "*.ext".
  const std::string ext = mask.rfind("*.", 0) == 0 ? mask.substr(2) : "";
  const std::string cli = Quote(TWINSWEEP_CLI) + " --no-progress --format json --mask " + Quote(mask) + " ";

  TFileList list;
  TScanResult res;
  // In each round the cases a ratio compares run one after the other, so that the machine
  // is alike for both: the in-process walk and the command line, the command line and fd,
  // find and the one-thread walk.
  enum TId { cReadAhead, cCli, cFd, cFind, cOneThread };
  struct TCase {
    TId Id;
    const char* Name;
    std::function<void()> Work;
    std::vector<double> Times;
  };
  std::vector<TCase> cases = {
      {cReadAhead, "ours, read-ahead (2 readers)", [&] { res = CoreScan(dir, mask, list, 2); }, {}},
      {cCli, "twinsweep-cli --format json", [&] { Shell(cli + Quote(dir) + " >/dev/null"); }, {}},
  };
  const bool haveFdCase = haveFd && !ext.empty();
  if (haveFdCase)
    cases.push_back({cFd,
                     "fdfind -j 2 (examines each match)",
                     [&] {
                       Shell("fdfind -u -j 2 -t f -e " + Quote(ext) +
                             " --changed-before '2100-01-01 00:00:00' . " + Quote(dir) + " >/dev/null");
                     },
                     {}});
  cases.push_back({cFind,
                   "find -type f -iname -printf",
                   [&] {
                     Shell("find " + Quote(dir) + " -type f -iname " + Quote(mask) +
                           " -printf '%s %T@ %p\\n' >/dev/null");
                   },
                   {}});
  cases.push_back({cOneThread, "ours, one thread", [&] { res = CoreScan(dir, mask, list, 1); }, {}});
  auto at = [&](TId AId) -> TCase& {
    return *std::find_if(cases.begin(), cases.end(), [&](const TCase& c) { return c.Id == AId; });
  };

  // Warm cache: one round first, then the cases in turn, so drift hits them alike.
  for (TCase& c : cases) c.Work();
  for (int i = 0; i < runs; ++i)
    for (TCase& c : cases) c.Times.push_back(Seconds(c.Work));
  list.Clear();
  const uint64_t entries = res.Entries;

  std::vector<double> window;
  {
    int qargc = 1;
    QApplication app(qargc, argv);
    TApplication::Initialize();
    SetBeepHook(nullptr);
    TForm1 form;
    form.show();
    form.Dir->setText(QString::fromStdString(dir));
    form.Ext->setEditText(QString::fromStdString(mask));
    form.RunClick(nullptr);
    for (int i = 0; i < runs; ++i) window.push_back(Seconds([&] { form.RunClick(nullptr); }));
  }

  // A stop in the middle of a walk: how long until Scan returns (every folder still queued
  // is opened once more after the stop, as the walk's rules want).
  std::vector<double> stopLatency;
  for (int threads : {2, 1}) {
    TKvDirScan scan;
    scan.SetDirectory(dir);
    scan.SetSubdirectories(true);
    scan.SetThreads(threads);
    const auto t0 = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point stopped{};
    scan.OnProgress = [&](TObject*) {
      if (stopped == std::chrono::steady_clock::time_point{} &&
          std::chrono::steady_clock::now() - t0 > std::chrono::milliseconds(300)) {
        stopped = std::chrono::steady_clock::now();
        scan.Stop();
      }
    };
    scan.Scan();
    // -1: the walk ended before it was stopped.
    stopLatency.push_back(
        stopped == std::chrono::steady_clock::time_point{}
            ? -1
            : std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count());
  }

  // Memory: the command line with every file recorded, JSON and two readers.
  size_t recordedAll = 0;
  {
    TFileList all;
    recordedAll = CoreScan(dir, "*.*", all).Recorded;
  }
  const long peakKb =
      PeakRssKbOf(Quote(TWINSWEEP_CLI) + " --no-progress --threads 2 --format json --mask '*.*' " +
                  Quote(dir) + " >/dev/null");
  const long opens = OpenCallsOf(cli + Quote(dir));

  struct rlimit rl {};
  getrlimit(RLIMIT_NOFILE, &rl);
  std::printf(
      "tree %s, mask %s, descriptor limit %llu (hard %llu): %llu folders and %llu entries walked, %zu files "
      "recorded, %zu names listed; medians of %d runs\n",
      dir.c_str(), mask.c_str(), static_cast<unsigned long long>(rl.rlim_cur),
      static_cast<unsigned long long>(rl.rlim_max), static_cast<unsigned long long>(res.Folders),
      static_cast<unsigned long long>(entries), res.Recorded, res.Listed, runs);
  const double cliTime = Median(at(cCli).Times);
  std::printf("\nwarm cache\n");
  for (const TCase& c : cases)
    std::printf("  %-36s %8.3f s  %12.0f entries/s\n", c.Name, Median(c.Times), entries / Median(c.Times));
  std::printf("  %-36s %8.3f s  %12.0f entries/s\n", "window (offscreen, pumping)", Median(window),
              entries / Median(window));
  // Each ratio is the median of the rounds' own ratios: drift between rounds cancels out.
  auto ratio = [&](TId A, TId B) {
    std::vector<double> r;
    for (size_t i = 0; i < at(A).Times.size(); ++i) r.push_back(at(A).Times[i] / at(B).Times[i]);
    return Median(r);
  };
  std::printf("\nratios, medians of the %d rounds' own (goal)\n", runs);
  if (haveFdCase) std::printf("  command line / fd -j 2       %6.2f  (<= 0.75)\n", ratio(cCli, cFd));
  std::printf("  command line / find -printf  %6.2f  (<= 0.55)\n", ratio(cCli, cFind));
  std::printf("  one thread / find -printf    %6.2f  (<= 0.50)\n", ratio(cOneThread, cFind));
  std::printf("  command line / in-process    %6.2f  (<= 1.10)\n", ratio(cCli, cReadAhead));
  if (haveFdCase) std::printf("  read-ahead / fd -j 2         %6.2f\n", ratio(cReadAhead, cFd));
  std::printf("  window / command line        %6.2f  (<= 1.10, medians)\n", Median(window) / cliTime);
  if (stopLatency[0] >= 0 && stopLatency[1] >= 0)
    std::printf("\nstop 0.3 s into the walk, until Scan returns: read-ahead %.0f ms, one thread %.0f ms\n",
                stopLatency[0] * 1000, stopLatency[1] * 1000);
  else
    std::printf("\nstop 0.3 s into the walk: the walk ended sooner\n");
  if (peakKb > 0)
    std::printf(
        "\nmemory: twinsweep-cli --format json --mask '*.*', peak %ld KiB for %zu files: %.0f bytes per "
        "recorded "
        "file (<= 110)\n",
        peakKb, recordedAll, recordedAll ? peakKb * 1024.0 / recordedAll : 0.0);
  else
    std::printf("\nmemory: twinsweep-cli --mask '*.*' failed\n");
  if (opens >= 0 && res.Folders > 0)
    std::printf(
        "opening calls (open, openat, openat2) of the command line: %ld for %llu folders, %.3f per folder "
        "(<= 1.05)\n",
        opens, static_cast<unsigned long long>(res.Folders), static_cast<double>(opens) / res.Folders);
  else
    std::printf("opening calls: skipped (needs strace)\n");

  if (getuid() == 0 && haveFd && DropCaches()) {
    ColdRace(dir, mask, "");
    // As on a machine with two cores (CI's, many users'): both programs pinned to two
    // CPUs, so each also picks its threads for two.
    if (std::thread::hardware_concurrency() > 2 && std::system("command -v taskset >/dev/null 2>&1") == 0)
      ColdRace(dir, mask, "taskset -c 0,1 ");
  } else {
    std::printf("\ncold cache: skipped (needs root and fdfind)\n");
  }
  return 0;
}
