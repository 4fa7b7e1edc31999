// Stall probe: how long the window's event loop goes without turning during a search. A
// 1 ms timer in the window's thread notes the longest gap between its ticks while the window
// (offscreen) walks DIR with its Search button, and for a while after it (deferred layouts),
// with the window's own CPU time in that gap: a gap with little CPU time of its own was spent
// waiting for a processor (another job on the machine), not working. Where it happened is the
// share of the run's files recorded by then. One run first warms the cache and counts the
// files; each further run prints its figures.
//   twinsweep-stall-probe DIR [MASK] [RUNS]      (mask *.*, 3 runs)
#include <time.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "app/NameListModel.h"
#include "app/Unit1.h"
#include "dupes/FileList.h"
#include "qt/Application.h"
#include "rtl/Hooks.h"
#include "rtl/SysUtils.h"

namespace {

double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double NowMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string LoadAverage() {
  std::ifstream f("/proc/loadavg");
  std::string one, five;
  f >> one >> five;
  return one + " " + five;
}

struct TGaps {
  double Longest = 0;        // ms, wall clock
  double LongestCpu = 0;     // ms of the window thread's CPU time in it
  size_t FilesAt = 0;        // files recorded when it ended
  bool AfterSearch = false;  // it ended after the search had returned
  double LongestOwnCpu = 0;  // the gap with the most CPU time of its own
  size_t Over50 = 0;         // gaps over 50 ms
  size_t OwnOver50 = 0;      // gaps with over 50 ms of own CPU time
  size_t Ticks = 0;
};

// One search from the window's button, inside the running event loop, then 500 ms more.
TGaps Probe(QApplication& AApp, TForm1& AForm) {
  TGaps g;
  bool searchDone = false;
  double last = NowMs(), lastCpu = ThreadCpuMs();
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(1);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const double now = NowMs(), cpu = ThreadCpuMs();
    const double gap = now - last, own = cpu - lastCpu;
    ++g.Ticks;
    if (gap > 50) ++g.Over50;
    if (own > 50) ++g.OwnOver50;
    g.LongestOwnCpu = std::max(g.LongestOwnCpu, own);
    if (gap > g.Longest) {
      g.Longest = gap;
      g.LongestCpu = own;
      g.FilesAt = AForm.FileList().Count();
      g.AfterSearch = searchDone;
    }
    last = NowMs();
    lastCpu = ThreadCpuMs();
  });
  QTimer::singleShot(0, &AForm, [&] {
    last = NowMs();
    lastCpu = ThreadCpuMs();
    tick.start();
    AForm.RunClick(nullptr);
    searchDone = true;
    QTimer::singleShot(500, &AForm, [&] { AApp.quit(); });
  });
  AApp.exec();
  tick.stop();
  return g;
}

// The list's share of a gap: a batch of 1,000 new names (all over the list) flushed into a list of ANames
// names shown in a list view, with the relayout that follows; the longest of 20 batches, in ms.
double FlushMs(size_t ANames) {
  QListView view;
  view.setUniformItemSizes(true);
  TNameListModel model;
  view.setModel(&model);
  view.resize(400, 600);
  view.show();
  for (size_t i = 0; i < ANames; ++i) model.Add("NAME " + std::to_string(i * 7919 % ANames) + ".TXT");
  model.Flush();
  QCoreApplication::processEvents();
  double longest = 0;
  for (int b = 0; b < 20; ++b) {
    for (int i = 0; i < 1000; ++i)
      model.Add("NAME " + std::to_string((b * 1000 + i) * 997 % ANames) + "B.TXT");
    const double t0 = NowMs();
    model.Flush();
    QCoreApplication::processEvents();
    longest = std::max(longest, NowMs() - t0);
  }
  return longest;
}

}  // namespace

int main(int argc, char** argv) {
  RaiseDescriptorLimit();
  if (argc < 2) {
    std::fprintf(stderr, "usage: twinsweep-stall-probe DIR [MASK] [RUNS]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::string mask = argc > 2 ? argv[2] : "*.*";
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("TWINSWEEP_REGISTRY", "/tmp/twinsweep-stall-registry.reg", 1);
  int qargc = 1;
  QApplication app(qargc, argv);
  TApplication::Initialize();
  SetBeepHook(nullptr);
  TForm1 form;
  form.show();
  form.Dir->setText(QString::fromStdString(dir));
  form.Ext->setEditText(QString::fromStdString(mask));
  Probe(app, form);  // warms the cache, counts the files
  const size_t files = form.FileList().Count();
  std::printf("tree %s, mask %s: %zu files recorded, %zu names listed; load average %s\n", dir.c_str(),
              mask.c_str(), files, form.FileList().ListedCount(), LoadAverage().c_str());
  std::printf("longest gap between 1 ms ticks (goal <= 50 ms of the window's own work)\n");
  for (int i = 0; i < runs; ++i) {
    const TGaps g = Probe(app, form);
    std::printf(
        "  run %d: longest gap %6.1f ms (own CPU %5.1f ms) at %5.1f%% of the files%s; most own CPU in a gap "
        "%5.1f ms; gaps over 50 ms: %zu (own CPU over 50 ms: %zu) of %zu ticks; load %s\n",
        i + 1, g.Longest, g.LongestCpu, files ? 100.0 * g.FilesAt / files : 0.0,
        g.AfterSearch ? ", after the search returned" : "", g.LongestOwnCpu, g.Over50, g.OwnOver50, g.Ticks,
        LoadAverage().c_str());
  }
  std::printf(
      "the list's own share: 1,000 names flushed into a list of n names, then its relayout (longest of "
      "20)\n");
  for (size_t n : {10000, 100000, 1000000}) std::printf("  %7zu names: %6.1f ms\n", n, FlushMs(n));
  return 0;
}
