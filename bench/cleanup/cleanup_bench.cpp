// Clean-up benchmark, printing figures:
//   1. a keep rule applied to a search of 100,000 names and 300,000 copies (paths shaped like
//      real ones: deep, uneven, long and non-ASCII names): at once, and in the slices a
//      window's event loop runs, with the longest slice (goals: 0.2 s in all, 50 ms a slice);
//   2. moving 10,000 marked files to the trash through the identity check, beside
//      `trash-put` from trash-cli on the same kind of files (goal: at most half its time) and
//      beside a plain `mv` of the same files into one folder (the floor).
//   twinsweep-cleanup-bench DIR [--names N] [--files F] [--runs R]
// The files are made afresh under DIR for every run of every tool; the trash is DIR/home.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "dupes/Cleanup.h"
#include "dupes/CleanupBatch.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(const std::function<void()>& AWork) {
  const auto t0 = Clock::now();
  AWork();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Folder and file names as people have them: several scripts, spaces, long and short.
const char* const Words[] = {"Photos", "Фотографии",  "Übersicht", "projects",
                             "写真",   "backup 2019", "Musique",   "très long dossier de travail partagé",
                             "src",    "Été",         "archive"};
const char* const Stems[] = {"IMG_",          "Документ ", "résumé-", "notes ", "データ",
                             "Rechnung Nr. ", "report_",   "song – ", "scan",   "Präsentation "};

std::string FolderFor(uint64_t ASeed) {
  // Depth 1 to 9, uneven: most paths are shallow, some deep.
  const unsigned depth = 1 + static_cast<unsigned>((ASeed * 2654435761u >> 7) % 9 * ((ASeed >> 3) % 3) / 2);
  std::string f;
  for (unsigned d = 0; d < depth; ++d)
    f += "/" + std::string(Words[(ASeed + d * 7) % std::size(Words)]) + std::to_string((ASeed >> d) % 5);
  return f;
}

std::string NameFor(size_t AName) {
  return Stems[AName % std::size(Stems)] + std::to_string(AName) + (AName % 3 ? ".jpg" : " (copie).pdf");
}

// Part 1 ----------------------------------------------------------------------------------

void Record(TFileList& AList, size_t ANames) {
  uint64_t ino = 1;
  // 2 to 5 copies a name, 3 on average.
  static const unsigned counts[] = {2, 4, 3, 3, 5, 2, 3, 2};
  for (size_t n = 0; n < ANames; ++n) {
    const unsigned copies = counts[n % std::size(counts)];
    for (unsigned c = 0; c < copies; ++c) {
      const std::string path = "/srv/share" + FolderFor(n * 31 + c) + "/" + NameFor(n);
      const int64_t mtime = static_cast<int64_t>((n * 7919 + c * 104729) % 1000) * 1'000'000'000;
      const uint64_t size = 1000 + (n + c * 3) % 7;
      AList.Add(path, 0, size, false, false, {1, ino++, static_cast<int64_t>(size), mtime});
    }
  }
}

void RuleFigures(size_t ANames) {
  TFileList list;
  list.SetRoot({"/srv/share", 1, 1, true});
  const double rec = Seconds([&] { Record(list, ANames); });
  std::printf("keep rules: %zu names listed, %zu copies recorded (%.2f s to record)\n", list.ListedCount(),
              list.Count(), rec);
  struct TCase {
    const char* Name;
    TKeepOptions Options;
  };
  TKeepOptions newest;
  newest.Rule = krNewest;
  TKeepOptions tie = newest;
  tie.TieBreak = krShortestPath;
  TKeepOptions under = tie;
  under.KeepUnder = {"/srv/share/Photos0", "/srv/share/Фотографии1/写真2"};
  TKeepOptions first;
  first.Rule = krFirst;
  const TCase cases[] = {{"newest", newest},
                         {"newest,shortest-path", tie},
                         {"newest,shortest-path + 2 keep folders", under},
                         {"first", first}};
  for (const TCase& c : cases) {
    const double once = Seconds([&] { ApplyKeepRule(list, c.Options); });
    list.ClearMarks();
    // In slices of 20 ms, as the window runs them between events.
    TKeepPlanner planner(list, c.Options);
    double longest = 0, total = 0;
    size_t slices = 0;
    bool done = false;
    while (!done) {
      const double s = Seconds([&] { done = planner.Step(20'000'000); });
      longest = std::max(longest, s);
      total += s;
      ++slices;
    }
    std::printf(
        "  %-40s at once %.3f s; in %zu slices %.3f s, longest slice %.1f ms; %zu marked, %.1f MB to free "
        "(goal: 0.2 s, 50 ms)\n",
        c.Name, once, slices, total, longest * 1000, list.MarkedCount(), list.MarkedBytes() / 1e6);
  }
  const double totals = Seconds([&] { (void)AllNameTotals(list); });
  std::printf("  totals of every name (for ordering the list): %.3f s\n", totals);
}

// Part 2 ----------------------------------------------------------------------------------

// Makes AFiles files below ARoot (a third of the names three times), returning their paths.
std::vector<std::string> MakeFiles(const std::string& ARoot, size_t AFiles) {
  std::vector<std::string> paths;
  paths.reserve(AFiles);
  const std::string bytes(1024, 'x');
  for (size_t i = 0; i < AFiles; ++i) {
    const std::string folder = ARoot + FolderFor(i % 97 + (i / 3) % 11);
    fs::create_directories(folder);
    // Every name once, so that mv into one folder moves them all; the trash still sees a
    // folder of 10,000 entries.
    const std::string path = folder + "/" + std::to_string(i) + " " + NameFor(i / 3);
    std::ofstream(path, std::ios::binary) << bytes;
    paths.push_back(path);
  }
  return paths;
}

int Spawn(const std::vector<std::string>& AArgs, const std::string& AStdin) {
  std::vector<char*> argv;
  for (const std::string& a : AArgs) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, AStdin.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  const int err = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (err != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The paths, NUL-separated, for xargs -0.
std::string ListFile(const std::string& ADir, const std::vector<std::string>& APaths) {
  const std::string list = ADir + "/list";
  std::ofstream out(list, std::ios::binary);
  for (const std::string& p : APaths) out << p << '\0';
  return list;
}

double Twinsweep(const std::string& ATree, const std::vector<std::string>& APaths, TBatchReport& AReport) {
  TFileList list;
  struct stat st;
  stat(ATree.c_str(), &st);
  list.SetRoot({ATree, st.st_dev, st.st_ino, true});
  for (const std::string& p : APaths) {
    lstat(p.c_str(), &st);
    list.Add(p, 0, static_cast<uint64_t>(st.st_size), false, false, IdentityOf(st));
    list.SetMarked(list.Count() - 1, true);
  }
  std::atomic<bool> stop{false};
  return Seconds([&] { AReport = RunCleanupBatch(list.Root(), BatchOfMarked(list), caTrash, stop); });
}

void TrashFigures(const std::string& ADir, size_t AFiles, int ARuns) {
  const std::string home = ADir + "/home", tree = ADir + "/tree", sink = ADir + "/mv-sink";
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  const bool haveTrashPut = Spawn({"sh", "-c", "command -v trash-put"}, "/dev/null") == 0;
  double best[3] = {1e9, 1e9, 1e9};
  size_t moved = 0;
  for (int run = 0; run < ARuns; ++run) {
    for (int tool = 0; tool < 3; ++tool) {
      fs::remove_all(tree);
      fs::remove_all(home);
      fs::remove_all(sink);
      const std::vector<std::string> paths = MakeFiles(tree, AFiles);
      const std::string list = ListFile(ADir, paths);
      Spawn({"sync"}, "/dev/null");
      double t = 0;
      if (tool == 0) {
        TBatchReport report;
        t = Twinsweep(tree, paths, report);
        moved = report.Removed;
      } else if (tool == 1) {
        if (!haveTrashPut) continue;
        t = Seconds([&] { Spawn({"xargs", "-0", "trash-put", "--"}, list); });
      } else {
        fs::create_directories(sink);
        t = Seconds([&] { Spawn({"xargs", "-0", "mv", "-f", "-t", sink, "--"}, list); });
      }
      best[tool] = std::min(best[tool], t);
    }
  }
  fs::remove_all(tree);
  fs::remove_all(home);
  fs::remove_all(sink);
  std::printf(
      "moving %zu marked files to the trash (1 KiB each, deep uneven folders, non-ASCII names), best of "
      "%d:\n",
      AFiles, ARuns);
  std::printf("  twinsweep batch (identity check + .trashinfo): %.3f s, %zu moved, %.0f files/s\n", best[0],
              moved, AFiles / best[0]);
  if (haveTrashPut)
    std::printf(
        "  trash-put (trash-cli):                         %.3f s  -> twinsweep takes %.2f x its time (goal "
        "<= 0.5)\n",
        best[1], best[0] / best[1]);
  else
    std::printf("  trash-put: not installed (apt-get install trash-cli)\n");
  std::printf(
      "  mv -f into one folder (the floor: renames only): %.3f s  -> twinsweep takes %.1f x its time\n",
      best[2], best[0] / best[2]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [--names N] [--files F] [--runs R]\n", argv[0]);
    return 2;
  }
  const std::string dir = fs::absolute(argv[1]).string();
  size_t names = 100000, files = 10000;
  int runs = 3;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string o = argv[i];
    if (o == "--names") names = std::strtoull(argv[i + 1], nullptr, 10);
    if (o == "--files") files = std::strtoull(argv[i + 1], nullptr, 10);
    if (o == "--runs") runs = std::atoi(argv[i + 1]);
  }
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures as they come
  std::printf("open files limit: %llu\n", static_cast<unsigned long long>(lim.rlim_cur));
  fs::create_directories(dir);
  RuleFigures(names);
  TrashFigures(dir, files, runs);
  return 0;
}
