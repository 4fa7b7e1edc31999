// Group view benchmark: a name with 100,000 copies (or the count given) shown in the
// window's grid. Prints the time to fill the table (ListBoxClick) and the time of a full
// repaint of the grid at 50 scroll positions spread over the table.
//   twinsweep-grid-bench [COPIES]
#include <QApplication>
#include <QListView>
#include <QScrollBar>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "app/Unit1.h"
#include "qt/NameListModel.h"

namespace {
double Ms(std::chrono::steady_clock::time_point A) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - A).count();
}
}  // namespace

int main(int argc, char** argv) {
  const int copies = argc > 1 ? std::atoi(argv[1]) : 100000;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("TWINSWEEP_REGISTRY", "/tmp/twinsweep-bench-registry.reg", 1);
  QApplication app(argc, argv);
  TForm1 form;
  form.resize(1000, 700);
  form.show();
  for (int i = 0; i < copies; ++i)
    RecordFoundFile(form.FileList(), "/nonexistent/d" + std::to_string(i) + "/copy.zip", i, 45000.5, "0", false, false);
  form.ListBoxItems()->Add("COPY.ZIP");
  form.ListBoxItems()->Flush();

  auto t0 = std::chrono::steady_clock::now();
  form.ListBox->setCurrentIndex(form.ListBoxItems()->index(0));  // ListBoxClick
  form.DBGrid2->Refresh();
  const double fill = Ms(t0);

  QScrollBar* bar = form.DBGrid2->verticalScrollBar();
  double worst = 0, total = 0;
  const int steps = 50;
  for (int k = 0; k < steps; ++k) {
    bar->setValue(bar->maximum() * k / (steps - 1));
    auto t = std::chrono::steady_clock::now();
    form.DBGrid2->viewport()->grab();
    const double ms = Ms(t);
    total += ms;
    worst = std::max(worst, ms);
  }
  std::printf("grid with %d rows: filling the table %.1f ms (%.2f us per row)\n", form.DBGrid2->model()->rowCount(),
              fill, fill * 1000 / copies);
  std::printf("repaint of the visible rows at %d scroll positions: mean %.2f ms, worst %.2f ms (smooth: < 16 ms)\n",
              steps, total / steps, worst);
  return 0;
}
