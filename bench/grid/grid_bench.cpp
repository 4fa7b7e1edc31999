// Group view benchmark: a name with 100,000 copies (or the count given) shown in the
// window's grid. The copies are real files, one per folder of a temporary tree (every tenth
// removed after the search, so the lookup finds both present and gone copies). Prints the
// time to show the group (ListBoxClick: the lookups, the table's rows, the grid's refresh)
// and the time of a full repaint of the grid at 50 scroll positions spread over the table.
//   twinsweep-grid-bench [COPIES]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QListView>
#include <QScrollBar>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "app/NameListModel.h"
#include "app/Unit1.h"

namespace {
double Ms(std::chrono::steady_clock::time_point A) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - A).count();
}

// Processor time of the process so far (user and system), in ms: on a busy machine the wall
// time also counts the waits for a processor.
double CpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Makes AFolder/d<i>/copy.zip for each copy and records them as a search would.
bool MakeAndRecord(TFileList& AList, const std::string& AFolder, int ACopies) {
  const int root = open(AFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  struct stat st;
  if (root < 0 || fstat(root, &st) != 0) return false;
  AList.SetRoot({AFolder, st.st_dev, st.st_ino, true});
  for (int i = 0; i < ACopies; ++i) {
    const std::string dir = "d" + std::to_string(i);
    mkdirat(root, dir.c_str(), 0755);
    const std::string rel = dir + "/copy.zip";
    const int fd = openat(root, rel.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 || fstat(fd, &st) != 0) return false;
    close(fd);
    const TFileIdentity id{st.st_dev, st.st_ino, st.st_size,
                           static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    RecordFoundFile(AList, AFolder + "/" + rel, st.st_size, 45000.5, "0", false, false, id);
    if (i % 10 == 9) unlinkat(root, rel.c_str(), 0);
  }
  close(root);
  return true;
}
}  // namespace

int main(int argc, char** argv) {
  const int copies = argc > 1 ? std::atoi(argv[1]) : 100000;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("TWINSWEEP_REGISTRY", "/tmp/twinsweep-bench-registry.reg", 1);
  QApplication app(argc, argv);
  std::string folder = (std::filesystem::temp_directory_path() / "twinsweep-grid-bench-XXXXXX").string();
  if (!mkdtemp(folder.data())) return 1;
  int status = 0;
  {
    TForm1 form;
    form.resize(1000, 700);
    form.show();
    if (!MakeAndRecord(form.FileList(), folder, copies)) {
      std::fprintf(stderr, "cannot make the tree in %s\n", folder.c_str());
      status = 1;
    } else {
      form.ListBoxItems()->Add("COPY.ZIP");
      form.ListBoxItems()->Flush();
      // The lookups alone, as showing the group makes them (a warm cache, as after a search).
      auto tl = std::chrono::steady_clock::now();
      const double cpuL = CpuMs();
      {
        TFileList& list = form.FileList();
        std::vector<size_t> copies = list.CopiesOf("COPY.ZIP");
        TFileFinder finder(list.Root());
        for (size_t i : copies) finder.IsGone(list[i].FullPath, list[i].Identity());
      }
      const double lookups = Ms(tl), lookupsCpu = CpuMs() - cpuL;
      auto t0 = std::chrono::steady_clock::now();
      const double cpu0 = CpuMs();
      form.ListBox->setCurrentIndex(form.ListBoxItems()->index(0));  // ListBoxClick
      form.DBGrid2->Refresh();
      const double fill = Ms(t0), fillCpu = CpuMs() - cpu0;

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
      std::printf(
          "grid with %d rows: showing the group %.1f ms (%.2f us per row; goal: < 300 ms for 100,000), "
          "processor time %.1f ms\n",
          form.DBGrid2->model()->rowCount(), fill, fill * 1000 / copies, fillCpu);
      std::printf(
          "  of which the lookups of the copies (gone or not): about %.1f ms, processor time %.1f ms\n",
          lookups, lookupsCpu);
      std::printf(
          "repaint of the visible rows at %d scroll positions: mean %.2f ms, worst %.2f ms (smooth: < 16 "
          "ms)\n",
          steps, total / steps, worst);
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return status;
}
