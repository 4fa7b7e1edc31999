// The window while a keep rule is applied to every name: 100,000 names with 300,000 copies
// (or the counts given) recorded in the real window, one name shown in the grid and the names
// ordered by space to free, then the rule applied as the Clean Up menu applies it. A probe
// timer on the window's event loop records every gap between its ticks: the longest gap is the
// longest time the window could not answer. Prints the time of the whole application, the
// longest gap (and the thread's own processor time in the longest stretch between two ticks,
// which a busy machine does not inflate) and how many gaps passed 16, 33 and 50 ms, for three
// rules.
//   twinsweep-cleanup-window-bench [NAMES] [COPIES-PER-NAME]
#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "app/NameListModel.h"
#include "app/Unit1.h"
#include "dupes/FileList.h"

namespace {

// Paths shaped like a real tree: uneven depth, long names, names that are not ASCII.
std::string PathOf(size_t AName, size_t ACopy) {
  static const char* const tops[] = {"/bench/Фото/2019", "/bench/Music/Various Artists/Compilations",
                                     "/bench/backup", "/bench/home/ann/Documents/Projekte/Übersicht"};
  std::string p = tops[(AName + ACopy) % 4];
  for (size_t d = 0; d < (AName * 7 + ACopy) % 6; ++d) p += "/folder " + std::to_string((AName >> d) % 97);
  return p + "/copy " + std::to_string(ACopy) + "/résumé — file number " + std::to_string(AName) + ".dat";
}

void Fill(TForm1& AForm, size_t ANames, size_t ACopies) {
  TFileList& list = AForm.FileList();
  list.SetRoot({"/bench", 1, 1, true});
  uint64_t ino = 1;
  for (size_t c = 0; c < ACopies; ++c)
    for (size_t n = 0; n < ANames; ++n) {
      const uint64_t size = 1000 + (n * 37 + c * 11) % 100000;
      const int64_t mtime = static_cast<int64_t>(1'600'000'000 + (n * 13 + c * 101) % 100000) * 1'000'000'000;
      const TFoundResult r =
          RecordFoundFile(list, PathOf(n, c), static_cast<int64_t>(size), 44000 + c, "0", false, false,
                          TFileIdentity{1, ++ino, static_cast<int64_t>(size), mtime});
      if (r == frListed) AForm.ListBoxItems()->Add(list.Listed().back(), list.ListedCount() - 1);
    }
  AForm.ListBoxItems()->Flush();
}

// The processor time of the calling thread, in ms: on a busy machine a gap in wall time may
// be a wait for a processor, while the thread's own time between two ticks is the work that
// kept the event loop.
double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

struct TGaps {
  double Longest = 0;
  double LongestCpu = 0;
  double LastCpu = 0;
  int Over16 = 0, Over33 = 0, Over50 = 0;
};

// Applies AOptions to every name while a probe ticks on the event loop.
void Measure(TForm1& AForm, const char* ATitle, const TKeepOptions& AOptions) {
  AForm.FileList().ClearMarks();
  TGaps gaps;
  QElapsedTimer since;
  QTimer probe;
  probe.setTimerType(Qt::PreciseTimer);
  probe.setInterval(1);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const double gap = static_cast<double>(since.nsecsElapsed()) / 1e6;
    since.restart();
    gaps.Longest = std::max(gaps.Longest, gap);
    const double cpu = ThreadCpuMs();
    gaps.LongestCpu = std::max(gaps.LongestCpu, cpu - gaps.LastCpu);
    gaps.LastCpu = cpu;
    gaps.Over16 += gap > 16;
    gaps.Over33 += gap > 33;
    gaps.Over50 += gap > 50;
  });
  since.start();
  gaps.LastCpu = ThreadCpuMs();
  probe.start();
  const auto start = std::chrono::steady_clock::now();
  AForm.ApplyKeepRules(AOptions, true);
  while (AForm.Applying()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  const double applied = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The names' totals and their new order follow shortly after: measured too.
  QElapsedTimer after;
  after.start();
  while (after.elapsed() < 300 || AForm.NameTotalsPending())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  probe.stop();
  std::printf(
      "%-38s %6.3f s  %7zu marked  longest gap %5.1f ms (its own work %5.1f ms)  "
      "gaps >16 ms: %d, >33 ms: %d, >50 ms: %d\n",
      ATitle, applied, AForm.FileList().MarkedCount(), gaps.Longest, gaps.LongestCpu, gaps.Over16,
      gaps.Over33, gaps.Over50);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t names = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100000;
  const size_t copies = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 3;
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  const std::string settings = std::filesystem::temp_directory_path() / "twinsweep-cleanup-bench.reg";
  setenv("TWINSWEEP_REGISTRY", settings.c_str(), 1);
  QApplication app(argc, argv);
  {
    TForm1 form;
    form.show();
    QElapsedTimer fill;
    fill.start();
    Fill(form, names, copies);
    std::printf("%zu names, %zu copies recorded in %.2f s\n", form.FileList().ListedCount(),
                form.FileList().Count(), static_cast<double>(fill.elapsed()) / 1000);
    form.ListBox->setCurrentIndex(form.ListBoxItems()->index(0));  // a group in the grid
    form.SetNameOrder(noSpaceToFree);
    while (form.NameTotalsPending()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    Measure(form, "keep the newest", {krNewest, krNone, {}, false});
    Measure(form, "keep the shortest path, ties: oldest", {krShortestPath, krOldest, {}, false});
    Measure(form, "keep the largest + keep folder", {krLargest, krNone, {"/bench/backup"}, false});
    form.FileList().ClearMarks();
  }
  std::filesystem::remove(settings);
  return 0;
}
