// Scan benchmark: files per second of a walk with duplicate detection, beside find on the
// same tree, the same walk run by the window (offscreen, pumping messages) and by
// twinsweep-cli --format json; and the peak memory per recorded file. Warm cache: every
// walk runs once before it is timed; each figure is the best of three runs.
//   twinsweep-scan-bench DIR [MASK]
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "app/FileList.h"
#include "app/Unit1.h"
#include "fscomp/KvDir.h"
#include "qt/Application.h"
#include "rtl/Hooks.h"

namespace {

double Seconds(const std::function<void()>& AWork) {
  const auto t0 = std::chrono::steady_clock::now();
  AWork();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double Best(const std::function<void()>& AWork) {
  AWork();  // warm-up
  double best = 1e30;
  for (int i = 0; i < 3; ++i) best = std::min(best, Seconds(AWork));
  return best;
}

std::string Quote(const std::string& A) { return "'" + A + "'"; }

void Shell(const std::string& ACmd) {
  if (std::system(ACmd.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", ACmd.c_str());
}

struct TScanResult { uint64_t Entries = 0; size_t Recorded = 0; size_t Listed = 0; };

// The core walk with detection, exactly as the command line runs it (without the report).
TScanResult CoreScan(const std::string& ADir, const std::string& AMask, TFileList& AList) {
  TScanResult r;
  AList.Clear();
  TKvDirScan scan;
  scan.SetDirectory(ADir);
  scan.SetFileSpec(AMask);
  scan.SetSubdirectories(true);
  scan.OnFileFound = [&](TObject*, const std::string& f, int64_t s, int, TDateTime t) {
    RecordFoundFile(AList, f, s, t, "0", false, false);
  };
  scan.OnProgress = [&](TObject*) { ++r.Entries; };
  scan.Scan();
  r.Recorded = AList.Count();
  r.Listed = AList.ListedCount();
  return r;
}

long RssKb() {
  std::ifstream f("/proc/self/statm");
  long size = 0, resident = 0;
  f >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Peak memory of a walk, measured in a child process so nothing else is counted.
double PeakBytesPerRecordedFile(const std::string& ADir, const std::string& AMask) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    malloc_trim(0);
    const long before = RssKb();
    TFileList list;
    TScanResult r = CoreScan(ADir, AMask, list);
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    double perFile = r.Recorded ? (ru.ru_maxrss - before) * 1024.0 / r.Recorded : 0;
    if (write(fds[1], &perFile, sizeof perFile) != sizeof perFile) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  double perFile = -1;
  if (read(fds[0], &perFile, sizeof perFile) != sizeof perFile) perFile = -1;
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  return perFile;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: twinsweep-scan-bench DIR [MASK]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::string mask = argc > 2 ? argv[2] : "*.zip";
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("TWINSWEEP_REGISTRY", "/tmp/twinsweep-bench-registry.reg", 1);

  TFileList list;
  TScanResult res;
  const double core = Best([&] { res = CoreScan(dir, mask, list); });
  list.Clear();
  const uint64_t files = res.Entries;  // every entry delivered, files and folders

  const double find = Best([&] {
    Shell("find " + Quote(dir) + " -type f -iname " + Quote(mask) + " -printf '%s %T@ %p\\n' >/dev/null");
  });
  const double cli = Best([&] {
    Shell(Quote(TWINSWEEP_CLI) + " --no-progress --format json --mask " + Quote(mask) + " " + Quote(dir) +
          " >/dev/null");
  });
  const double perFile = PeakBytesPerRecordedFile(dir, mask);

  double window = 0;
  {
    int qargc = 1;
    QApplication app(qargc, argv);
    TApplication::Initialize();
    SetBeepHook(nullptr);
    TForm1 form;
    form.show();
    form.Dir->setText(QString::fromStdString(dir));
    form.Ext->setEditText(QString::fromStdString(mask));
    window = Best([&] { form.RunClick(nullptr); });
  }

  std::printf("tree %s, mask %s: %llu entries walked, %zu files recorded, %zu names listed\n", dir.c_str(),
              mask.c_str(), static_cast<unsigned long long>(files), res.Recorded, res.Listed);
  std::printf("%-34s %8.3f s  %12.0f entries/s\n", "core scan with detection", core, files / core);
  std::printf("%-34s %8.3f s  %12.0f entries/s  (core is %.2fx find's speed, goal >= 1)\n", "find -iname -printf", find,
              files / find, find / core);
  std::printf("%-34s %8.3f s  %12.0f entries/s  (%.3fx the core time, goal <= 1.2)\n", "window (offscreen, pumping)",
              window, files / window, window / core);
  std::printf("%-34s %8.3f s  %12.0f entries/s  (%.3fx the core time, goal <= 1.05)\n", "twinsweep-cli --format json",
              cli, files / cli, cli / core);
  std::printf("%-34s %8.0f bytes per recorded file (goal < 250)\n", "peak memory of the walk", perFile);
  return 0;
}
