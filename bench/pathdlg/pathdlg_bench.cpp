// How the folder browser copes with a huge folder: it opens the browser on a folder of N
// sub-folders (default 100,000, made in a temporary folder) and prints how long the opening
// took, how long the listing took to arrive, and the longest the event loop was held up
// meanwhile (the measure of a freeze). Runs on the offscreen platform unless told otherwise.
//   twinsweep-pathdlg-bench [N [FOLDER]]
// With FOLDER, FOLDER/big is made once and kept for the next run (removing 100,000 folders
// takes minutes on some file systems).
#include <sys/stat.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QTreeView>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fscomp/PathDlg.h"
#include "qt/FolderBrowserDialog.h"
#include "qt/Text.h"

int main(int argc, char** argv) {
  if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  const int count = argc > 1 ? std::atoi(argv[1]) : 100000;

  const bool keep = argc > 2;
  std::string root =
      keep ? std::string(argv[2])
           : (std::filesystem::temp_directory_path() / "twinsweep-pathdlg-bench-XXXXXX").string();
  if (!keep && !mkdtemp(root.data())) return 1;
  const std::string big = root + "/big";
  mkdir(big.c_str(), 0755);
  QElapsedTimer made;
  made.start();
  for (int i = 0; i < count; ++i) mkdir((big + "/d" + std::to_string(i)).c_str(), 0755);
  std::printf("made %d folders in %lld ms\n", count, static_cast<long long>(made.elapsed()));

  InstallFolderBrowser();
  TPathDlg dlg;
  dlg.SetDirectory(big + "/d" + std::to_string(count / 2));  // deep in the middle of the listing

  QElapsedTimer clock;
  qint64 opened = -1, listed = -1, maxGap = 0, lastTick = 0;
  QTimer ticker;
  ticker.setInterval(5);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    maxGap = std::max(maxGap, now - lastTick);
    lastTick = now;
  });
  TFolderBrowserDialog::TestHooks().Opened = [&](TFolderBrowserDialog& d) {
    opened = clock.elapsed();
    lastTick = opened;
    maxGap = 0;
    ticker.start();
    QTimer* poll = new QTimer(&d);
    QObject::connect(poll, &QTimer::timeout, [&, poll] {
      QAbstractItemModel* m = d.Tree()->model();
      const QModelIndex folder = d.ItemOf(big);
      if (listed < 0 && folder.isValid() && m->rowCount(folder) >= count) {
        listed = clock.elapsed();
        poll->stop();
        QTimer::singleShot(500, &d, [&d] { d.reject(); });  // settle: sorting and scrolling
      }
      if (clock.elapsed() > 120000) d.reject();
    });
    poll->start(20);
  };
  clock.start();
  dlg.Execute();
  ticker.stop();
  std::printf("opened after %lld ms; all %d rows listed after %lld ms; longest event-loop stall %lld ms\n",
              static_cast<long long>(opened), count, static_cast<long long>(listed),
              static_cast<long long>(maxGap));
  if (!keep) {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  return 0;
}
