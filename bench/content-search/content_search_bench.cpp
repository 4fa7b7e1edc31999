// Content-search benchmark: the search by contents (the real walk, then GroupByContent; and
// twinsweep-cli --match content, as a user runs it) beside jdupes -Q, rmlint -a xxhash and
// rdfind on the same tree, warm (every file read once before,
// median of RUNS) and, as root, with the page cache dropped before each run; the bytes read
// against the least any method must read; a second run with the hash cache against the search
// by name; with --million a tree of small files: the peak memory per file and the time beside
// rmlint. Every program runs in a process of its own, timed from outside.
//   twinsweep-content-search-bench DIR [--runs R] [--no-cold] [--million DIR]
//   twinsweep-content-search-bench --child content|name DIR [--cache PATH] [--threads N]  (one search)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dupes/ContentSearch.h"
#include "dupes/FileList.h"
#include "dupes/Search.h"
#include "fscomp/FileIdentity.h"
#include "fscomp/ReadableFile.h"

extern char** environ;

namespace {

using TClock = std::chrono::steady_clock;
double Since(TClock::time_point A) { return std::chrono::duration<double>(TClock::now() - A).count(); }

std::string Self;
std::string Temp;

void Walk(TFileList& AList, const std::string& ADir, bool AContent = false) {
  AList.SetKeepCtimes(AContent);
  TSearch search(AList);
  search.SetFolder(ADir);
  search.SetMask("*");
  search.Run();
}

// One search in this process; its figures as "key=value" words on standard output.
// This process's own peak resident size (VmHWM): the parent's pages a child was spawned with
// count in its rusage peak, but not here, where only the memory since exec counts.
long OwnPeakKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

int Child(const std::string& AMode, const std::string& ADir, const std::string& ACache, unsigned AThreads) {
  const TClock::time_point t0 = TClock::now();
  TFileList list;
  Walk(list, ADir, AMode == "content");
  const double walk = Since(t0);
  if (AMode == "name") {
    std::printf("records=%zu listed=%zu walk=%.3f\n", list.Count(), list.ListedCount(), walk);
    return 0;
  }
  TContentSearchOptions o;
  o.UseCache = !ACache.empty();
  o.Cache.Path = ACache;
  o.MaxThreads = AThreads;
  o.OnWarning = [](const std::string& W) { std::fprintf(stderr, "%s\n", W.c_str()); };
  TContentSearchStats stats;
  const std::atomic<bool> stop{false};
  const TGroupSet groups = GroupByContent(list, o, stop, &stats);
  std::string devices;
  for (const TDeviceReading& d : stats.Devices)
    devices += (devices.empty() ? "" : ",") + std::to_string(d.Readers) + (d.Ordered ? "o" : "") +
               (d.Measured ? "m" : "");
  size_t copies = 0;
  for (const TCopyGroup& g : groups.Groups)
    for (size_t e = 0; e < g.Records.size(); ++e) copies += g.Leads(e);
  std::printf(
      "records=%zu groups=%zu copies=%zu bytes_read=%llu probe=%llu hits=%llu faults=%zu readers=%s "
      "walk=%.3f all=%.3f peak_kb=%ld\n",
      list.Count(), groups.Groups.size(), copies, static_cast<unsigned long long>(stats.BytesRead),
      static_cast<unsigned long long>(stats.ProbeBytes), static_cast<unsigned long long>(stats.CacheHits),
      stats.Unreadable.size() + stats.Changed.size(), devices.c_str(), walk, Since(t0), OwnPeakKb());
  return 0;
}

struct TResult {
  double Seconds = 0;
  long PeakKb = 0;
  std::map<std::string, std::string> Figures;  // of our own children
};

// Runs AArgv in Temp with its output in AOut; timed from outside.
TResult Spawn(const std::vector<std::string>& AArgv, const std::string& AOut = "/dev/null") {
  std::vector<char*> argv;
  for (const std::string& a : AArgv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, AOut.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&fa, Temp.c_str());
  TResult r;
  pid_t pid;
  const TClock::time_point t0 = TClock::now();
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cannot run %s\n", argv[0]);
    std::exit(1);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  r.Seconds = Since(t0);
  r.PeakKb = ru.ru_maxrss;
  posix_spawn_file_actions_destroy(&fa);
  std::ifstream in(AOut);
  std::string word;
  while (AOut != "/dev/null" && in >> word)
    if (const size_t eq = word.find('='); eq != std::string::npos)
      r.Figures[word.substr(0, eq)] = word.substr(eq + 1);
  return r;
}

void DropCaches() {
  sync();
  std::ofstream("/proc/sys/vm/drop_caches") << "3\n";
}

// Every file of the tree read once, so that a warm run finds it in memory.
void Warm(const TFileList& AList) {
  TFolderLookup finder(AList.Root());
  std::vector<char> buf(1 << 20);
  for (size_t i = 0; i < AList.Count(); ++i) {
    TReadableFile f;
    if (f.Open(finder, AList.FullPath(i), AList.Identity(i)) != TOpenStatus::osOk) continue;
    while (read(f.Fd(), buf.data(), buf.size()) > 0) {
    }
  }
}

double Median(std::vector<double> A) {
  std::sort(A.begin(), A.end());
  return A.empty() ? 0 : A[A.size() / 2];
}

// The duplicate sets an fdupes-style output lists (sets separated by empty lines).
size_t FdupesSets(const std::string& APath) {
  std::ifstream in(APath);
  std::string line;
  size_t sets = 0;
  bool inSet = false;
  while (std::getline(in, line)) {
    if (line.empty()) {
      inSet = false;
    } else if (!inSet && line[0] != '#') {
      inSet = true;
      ++sets;
    }
  }
  return sets;
}

size_t RdfindSets(const std::string& APath) {
  std::ifstream in(APath);
  std::string line;
  size_t sets = 0;
  while (std::getline(in, line)) sets += line.rfind("DUPTYPE_FIRST_OCCURRENCE", 0) == 0;
  return sets;
}

const std::string Ours = "twinsweep (contents)", Cli = "twinsweep-cli --match content";

// The groups of the command line's text report: its counter "groups / files".
size_t CliSets(const std::string& APath) {
  std::ifstream in(APath);
  std::string line, last;
  while (std::getline(in, line)) last = line;
  return std::strtoull(last.c_str(), nullptr, 10);
}

struct TTool {
  std::string Name;
  std::vector<std::string> Argv;
  std::string Out;
};

std::vector<TTool> Tools(const std::string& ADir) {
  return {{Ours, {Self, "--child", "content", ADir}, Temp + "/ours.txt"},
          {Cli,
           {TWINSWEEP_CLI, "--match=content", "--no-cache", "--no-progress", "--mask=*", ADir},
           Temp + "/cli.txt"},
          {"jdupes -Q -r", {"jdupes", "-Q", "-r", "-q", ADir}, Temp + "/jdupes.txt"},
          {"rmlint -a xxhash",
           {"rmlint", "-a", "xxhash", "-T", "df", "-o", "fdupes:" + Temp + "/rmlint.txt", ADir},
           "/dev/null"},
          {"rdfind", {"rdfind", "-dryrun", "true", "-outputname", Temp + "/rdfind.txt", ADir}, "/dev/null"}};
}

std::string Sets(const TTool& ATool, const TResult& AR) {
  if (ATool.Name == Ours) return AR.Figures.count("groups") ? AR.Figures.at("groups") : "?";
  if (ATool.Name == Cli) return std::to_string(CliSets(Temp + "/cli.txt"));
  if (ATool.Name.rfind("jdupes", 0) == 0) return std::to_string(FdupesSets(Temp + "/jdupes.txt"));
  if (ATool.Name.rfind("rmlint", 0) == 0) return std::to_string(FdupesSets(Temp + "/rmlint.txt"));
  return std::to_string(RdfindSets(Temp + "/rdfind.txt"));
}

uint64_t Figure(const TResult& AR, const char* AKey) {
  const auto it = AR.Figures.find(AKey);
  return it == AR.Figures.end() ? 0 : std::strtoull(it->second.c_str(), nullptr, 10);
}

}  // namespace

uint64_t LeastBytes(const TFileList& AList);  // least_bytes.cpp

namespace {

int Compare(const std::string& ADir, int ARuns, bool ACold, const std::string& AMillion) {
  TFileList list;
  Walk(list, ADir);
  uint64_t bytes = 0;
  for (size_t i = 0; i < list.Count(); ++i) bytes += list.FileSize(i);
  const uint64_t least = LeastBytes(list);
  std::printf("tree: %s\n  %zu files, %.2f GiB; the least any method must read: %.1f MiB\n\n", ADir.c_str(),
              list.Count(), bytes / 1073741824.0, least / 1048576.0);
  const bool root = geteuid() == 0;
  ACold = ACold && root;
  std::printf("%-30s %12s %12s %8s\n", "", "warm (s)", ACold ? "cold (s)" : "", "sets");
  double oursWarm = 0, oursCold = 0, cliWarm = 0, cliCold = 0, peerWarm = 1e9, peerCold = 1e9;
  uint64_t oursRead = 0;
  for (const TTool& t : Tools(ADir)) {
    Warm(list);
    std::vector<double> warm;
    TResult last;
    for (int r = 0; r < ARuns; ++r) warm.push_back((last = Spawn(t.Argv, t.Out)).Seconds);
    double cold = 0;
    if (ACold) {
      DropCaches();
      cold = Spawn(t.Argv, t.Out).Seconds;
    }
    if (t.Name == Ours) {
      oursWarm = Median(warm), oursCold = cold, oursRead = Figure(last, "bytes_read");
    } else if (t.Name == Cli) {
      cliWarm = Median(warm), cliCold = cold;
    } else {
      peerWarm = std::min(peerWarm, Median(warm)), peerCold = std::min(peerCold, cold);
    }
    std::printf("%-30s %12.3f %12s %8s\n", t.Name.c_str(), Median(warm),
                ACold ? std::to_string(cold).substr(0, 6).c_str() : "", Sets(t, last).c_str());
  }
  std::printf("%-30s %12.2f %12s    goal <= 0.5\n", "ours / fastest peer", oursWarm / peerWarm,
              ACold ? std::to_string(oursCold / peerCold).substr(0, 5).c_str() : "");
  std::printf("%-30s %12.2f %12s    goal <= 0.5\n", "cli / fastest peer", cliWarm / peerWarm,
              ACold ? std::to_string(cliCold / peerCold).substr(0, 5).c_str() : "");
  std::printf("\nbytes read: ours %.1f MiB, least %.1f MiB: %.3f x (goal <= 1.1)\n", oursRead / 1048576.0,
              least / 1048576.0, least ? static_cast<double>(oursRead) / static_cast<double>(least) : 0);
  // The cache: filled once, then warm runs with it beside the search by name.
  const std::string cache = Temp + "/hashes.sqlite";
  Spawn({Self, "--child", "content", ADir, "--cache", cache});
  std::vector<double> cached, named;
  TResult hit;
  for (int r = 0; r < ARuns; ++r) {
    cached.push_back(
        (hit = Spawn({Self, "--child", "content", ADir, "--cache", cache}, Temp + "/hit.txt")).Seconds);
    named.push_back(Spawn({Self, "--child", "name", ADir}).Seconds);
  }
  std::printf("with the cache: %.3f s (read %.1f MiB), the search by name %.3f s: %.2f x (goal <= 1.5)\n",
              Median(cached), Figure(hit, "bytes_read") / 1048576.0, Median(named),
              Median(cached) / Median(named));
  if (AMillion.empty()) return 0;
  TFileList small;
  Walk(small, AMillion);
  // The whole program's peak, as the search itself measures it (its own VmHWM), per file.
  const auto perFile = [&](const TResult& AR) {
    return Figure(AR, "peak_kb") * 1024.0 / static_cast<double>(small.Count());
  };
  const std::string millionCache = Temp + "/million.sqlite";
  const TResult plain = Spawn({Self, "--child", "content", AMillion}, Temp + "/million.txt");
  const TResult first =
      Spawn({Self, "--child", "content", AMillion, "--cache", millionCache}, Temp + "/m1.txt");
  const TResult second =
      Spawn({Self, "--child", "content", AMillion, "--cache", millionCache}, Temp + "/m2.txt");
  const TResult rmlint =
      Spawn({"rmlint", "-a", "xxhash", "-T", "df", "-o", "fdupes:" + Temp + "/m.txt", AMillion});
  std::printf(
      "\n%zu small files, peak memory of the whole program per file (goal <= 160): without the cache "
      "%.0f B, first run with the cache %.0f B, second %.0f B\n"
      "  %.2f s (with the cache: %.2f s, then %.2f s), rmlint %.2f s (%zu and %zu sets)\n",
      small.Count(), perFile(plain), perFile(first), perFile(second), plain.Seconds, first.Seconds,
      second.Seconds, rmlint.Seconds, static_cast<size_t>(Figure(plain, "groups")),
      FdupesSets(Temp + "/m.txt"));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Self = std::filesystem::canonical("/proc/self/exe");
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 3 && args[0] == "--child") {
    std::string cache;
    unsigned threads = 0;
    for (size_t i = 3; i + 1 < args.size(); i += 2) {
      if (args[i] == "--cache") cache = args[i + 1];
      if (args[i] == "--threads") threads = static_cast<unsigned>(std::atoi(args[i + 1].c_str()));
    }
    return Child(args[1], args[2], cache, threads);
  }
  if (args.empty()) {
    std::fprintf(stderr,
                 "usage: twinsweep-content-search-bench DIR [--runs R] [--no-cold] [--million DIR]\n");
    return 2;
  }
  int runs = 3;
  bool cold = true;
  std::string million;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--runs" && i + 1 < args.size())
      runs = std::max(1, std::atoi(args[++i].c_str()));
    else if (args[i] == "--no-cold")
      cold = false;
    else if (args[i] == "--million" && i + 1 < args.size())
      million = args[++i];
  }
  char tmpl[] = "/tmp/twinsweep-content-bench-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  Temp = tmpl;
  const int rc = Compare(std::filesystem::canonical(args[0]), runs, cold, million);
  std::filesystem::remove_all(Temp);
  return rc;
}
