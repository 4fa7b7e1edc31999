// Links benchmark: 10,000 surplus copies replaced by hard links beside `jdupes -L`, and by
// reflinks on a btrfs image beside `jdupes -B`, on the same files, in one run.
//   twinsweep-links-bench DIR [--copies N] [--per-group C] [--kb K] [--image-mb M]
// The copies come in groups of C files (one kept, C - 1 copies) of K KiB each; every group
// holds other bytes. Each side gets a tree of its own, freshly written (warm cache, written
// back before the clock starts). Our time covers finding every file again from the start
// folder, the byte-for-byte check (the kernel's, for a reflink), the act and the journal
// (written before the batch, marked as it goes); jdupes's covers its whole run (its walk,
// its hashing, its own byte-for-byte check and the act), so its find-only run (`jdupes -r`
// on the same tree) is shown too: the difference is what its linking costs it.
// Then the whole run, as a user types it: our command line (`--match content --keep first
// --link`, or `--reflink` on the btrfs image) against `jdupes -r -L` (`-B`), each on a fresh
// tree of its own with the same files, warm in the cache and written back before the clock
// starts; our run has a journal and a hash cache of its own, both new. The median of R runs
// of each, and their ratio.
//   twinsweep-links-bench DIR [...] [--runs R] [--cli PATH]   (PATH: twinsweep-cli; by default
//   the one of the same build)
// The reflink part needs root (a loop mount) and mkfs.btrfs; it is skipped otherwise.
#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dupes/Journal.h"
#include "fscomp/FileIdentity.h"
#include "fscomp/Link.h"
#include "fscomp/SpaceUsage.h"

extern char** environ;

namespace {

struct TConfig {
  std::string Dir;
  int Copies = 10000;
  int PerGroup = 6;
  int Kb = 8;
  int ImageMb = 700;
  int Runs = 3;
  std::string Cli;  // twinsweep-cli
};

double Seconds(const std::function<void()>& AWork) {
  const auto t0 = std::chrono::steady_clock::now();
  AWork();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs a program with its output thrown away, with AEnv ("NAME=value") added to the
// environment; whether it exited with 0.
bool Run(const std::vector<std::string>& AArgs, const std::vector<std::string>& AEnv = {}) {
  std::vector<char*> envp;
  for (const std::string& e : AEnv) envp.push_back(const_cast<char*>(e.c_str()));
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (const std::string& a : AArgs) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int err = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (err != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A group's files: the kept one first.
using TGroup = std::vector<std::string>;

// Writes the tree under ARoot: the groups' files in folders of 50 groups each.
std::vector<TGroup> MakeTree(const TConfig& AConfig, const std::string& ARoot) {
  std::filesystem::remove_all(ARoot);
  const int groups = (AConfig.Copies + AConfig.PerGroup - 2) / (AConfig.PerGroup - 1);
  std::vector<TGroup> r;
  std::string bytes(static_cast<size_t>(AConfig.Kb) << 10, '\0');
  for (int g = 0; g < groups; ++g) {
    const std::string dir = ARoot + "/d" + std::to_string(g / 50);
    std::filesystem::create_directories(dir);
    uint64_t state = 0x9e3779b97f4a7c15ull * static_cast<uint64_t>(g + 1);
    for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      std::memcpy(bytes.data() + i, &state, 8);
    }
    TGroup group;
    for (int f = 0; f < AConfig.PerGroup; ++f) {
      group.push_back(dir + "/g" + std::to_string(g) + "-" + std::to_string(f));
      const int fd = open(group.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::exit(1);
      close(fd);
    }
    r.push_back(std::move(group));
  }
  sync();
  return r;
}

TWalkRoot RootOf(const std::string& APath) {
  struct stat st {};
  stat(APath.c_str(), &st);
  return {APath, st.st_dev, st.st_ino, true};
}

// The plan: every copy after the first of its group, linked to the first.
std::vector<TJournalFile> Plan(const std::vector<TGroup>& AGroups) {
  std::vector<TJournalFile> r;
  for (const TGroup& g : AGroups) {
    struct stat kept {};
    lstat(g[0].c_str(), &kept);
    for (size_t i = 1; i < g.size(); ++i) {
      struct stat st {};
      lstat(g[i].c_str(), &st);
      TJournalFile f;
      f.Path = g[i];
      f.Stamp = StampOf(st);
      f.Attrs = OwnAttrsOf(st);
      f.KeptPath = g[0];
      f.Kept = IdentityOf(kept);
      r.push_back(std::move(f));
    }
  }
  return r;
}

struct TOurs {
  double Seconds = 0, JournalSeconds = 0;
  size_t Done = 0, NotDone = 0;
};

TOurs RunOurs(const TConfig& AConfig, const std::string& ARoot, const std::vector<TGroup>& AGroups,
              TJournalAction AAction) {
  std::vector<TJournalFile> plan = Plan(AGroups);
  const std::string journalPath = AConfig.Dir + "/journal.sqlite";
  for (const char* end : {"", "-wal", "-shm", "-lock"}) std::filesystem::remove(journalPath + end);
  TOurs r;
  auto journal = [&](const std::function<void()>& AWork) { r.JournalSeconds += Seconds(AWork); };
  r.Seconds = Seconds([&] {
    std::string error;
    std::unique_ptr<TJournal> j;
    int64_t id = 0;
    journal([&] {
      j = TJournal::Open(journalPath, error);
      if (j) id = j->BeginBatch(AAction, RootOf(ARoot), plan);
    });
    if (!id) {
      std::fprintf(stderr, "journal: %s\n", j ? j->LastError().c_str() : error.c_str());
      std::exit(1);
    }
    TFileFinder finder(RootOf(ARoot));
    TFdReleaser release;              // as a batch does: replaced copies are closed aside
    std::unique_ptr<TKeptFile> kept;  // opened once for the copies of its group
    for (const TJournalFile& f : plan) {
      if (!kept || kept->Found().Name != f.KeptPath.substr(f.KeptPath.rfind('/') + 1))
        kept = std::make_unique<TKeptFile>(finder.Find(f.KeptPath, f.Kept), f.Kept);
      const TFoundFile copy = finder.Find(f.Path, f.Stamp.Identity);
      const TLinkResult res = AAction == jaLink
                                  ? HardLinkCopy(copy, f.Stamp, *kept, bcCompare, nullptr, &release)
                                  : ReflinkCopy(copy, f.Stamp, *kept);
      ++(res.Ok() ? r.Done : r.NotDone);
      journal([&] { j->Mark(id, f.Index, res.Ok() ? jfDone : jfFailed, res.Error, res.Reason); });
    }
    journal([&] { j->EndBatch(id); });
  });
  return r;
}

// How many copies of the groups are now hard links of (or share blocks with) their kept file.
size_t Linked(const std::vector<TGroup>& AGroups, bool AShared) {
  size_t n = 0;
  for (const TGroup& g : AGroups) {
    struct stat kept {};
    lstat(g[0].c_str(), &kept);
    for (size_t i = 1; i < g.size(); ++i) {
      struct stat st {};
      lstat(g[i].c_str(), &st);
      if (!AShared) {
        n += st.st_ino == kept.st_ino;
        continue;
      }
      const int fd = open(g[i].c_str(), O_RDONLY | O_CLOEXEC);
      n += fd >= 0 && st.st_ino != kept.st_ino && SharedBytes(fd) >= st.st_size;
      if (fd >= 0) close(fd);
    }
  }
  return n;
}

// One race: ours on one fresh tree, jdupes (find only, then with AFlag) on another.
void Race(const TConfig& AConfig, const char* ATitle, const std::string& ABase, TJournalAction AAction,
          const char* AFlag) {
  const bool shared = AAction == jaReflink;
  const std::vector<TGroup> ours = MakeTree(AConfig, ABase + "/ours");
  const TOurs us = RunOurs(AConfig, ABase + "/ours", ours, AAction);
  const size_t ourLinked = Linked(ours, shared);
  const std::vector<TGroup> theirs = MakeTree(AConfig, ABase + "/jdupes");
  bool ran = true;
  const double find = Seconds([&] { ran = Run({"jdupes", "-r", "-q", ABase + "/jdupes"}); });
  const double act = Seconds([&] { ran = ran && Run({"jdupes", "-r", "-q", AFlag, ABase + "/jdupes"}); });
  const size_t theirLinked = Linked(theirs, shared);
  std::printf("%-9s %zu copies of %d KiB: ours %6.3f s (journal %5.3f s), %zu done, %zu not;", ATitle,
              us.Done + us.NotDone, AConfig.Kb, us.Seconds, us.JournalSeconds, ourLinked, us.NotDone);
  if (!ran) {
    std::printf("  jdupes failed or is missing (Debian package jdupes)\n");
    return;
  }
  std::printf("  jdupes %s %6.3f s (find only %6.3f s), %zu done;  ratio %.2f (%.2f against its act alone)\n",
              AFlag, act, find, theirLinked, us.Seconds / act, act > find ? us.Seconds / (act - find) : 0.0);
  std::filesystem::remove_all(ABase + "/ours");
  std::filesystem::remove_all(ABase + "/jdupes");
}

double Median(std::vector<double> AValues) {
  std::sort(AValues.begin(), AValues.end());
  const size_t n = AValues.size();
  return n == 0 ? 0 : n % 2 ? AValues[n / 2] : (AValues[n / 2 - 1] + AValues[n / 2]) / 2;
}

// The whole run of each program on a fresh tree of its own, R times.
void WholeRace(const TConfig& AConfig, const char* ATitle, const std::string& ABase, TJournalAction AAction) {
  const bool shared = AAction == jaReflink;
  const std::string ourFlag = shared ? "--reflink" : "--link", theirFlag = shared ? "-B" : "-L";
  const std::string state = AConfig.Dir + "/whole-state";
  std::vector<double> ours, theirs;
  size_t ourLinked = 0, theirLinked = 0, copies = 0;
  bool ran = true;
  for (int run = 0; run < AConfig.Runs && ran; ++run) {
    const std::vector<TGroup> a = MakeTree(AConfig, ABase + "/ours");
    const std::vector<TGroup> b = MakeTree(AConfig, ABase + "/jdupes");
    std::filesystem::remove_all(state);
    std::filesystem::create_directories(state);
    const std::vector<std::string> env{"TWINSWEEP_JOURNAL=" + state + "/journal.sqlite",
                                       "TWINSWEEP_CACHE=" + state + "/hashes.sqlite"};
    bool ok = true;
    ours.push_back(Seconds([&] {
      ok = Run({AConfig.Cli, "--match", "content", "--keep", "first", ourFlag, ABase + "/ours"}, env);
    }));
    theirs.push_back(Seconds([&] { ran = Run({"jdupes", "-r", "-q", theirFlag, ABase + "/jdupes"}); }));
    if (!ok) std::printf("%-9s whole run: %s failed\n", ATitle, AConfig.Cli.c_str());
    ourLinked = Linked(a, shared);
    theirLinked = Linked(b, shared);
    copies = a.size() * static_cast<size_t>(AConfig.PerGroup - 1);
    std::filesystem::remove_all(ABase + "/ours");
    std::filesystem::remove_all(ABase + "/jdupes");
  }
  std::filesystem::remove_all(state);
  if (!ran) {
    std::printf("%-9s whole run: jdupes failed or is missing (Debian package jdupes)\n", ATitle);
    return;
  }
  const double us = Median(ours), them = Median(theirs);
  std::printf(
      "%-9s whole run, %zu copies, median of %d: twinsweep-cli %s %6.3f s (%zu done);"
      "  jdupes -r %s %6.3f s (%zu done);  ratio %.2f\n",
      ATitle, copies, AConfig.Runs, ourFlag.c_str(), us, ourLinked, theirFlag.c_str(), them, theirLinked,
      them > 0 ? us / them : 0.0);
}

// The reflink race on a btrfs image mounted for it.
void ReflinkRace(const TConfig& AConfig) {
  const std::string image = AConfig.Dir + "/btrfs.img", mnt = AConfig.Dir + "/btrfs";
  std::filesystem::create_directories(mnt);
  std::filesystem::remove(image);
  const int fd = open(image.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  const bool sized = fd >= 0 && ftruncate(fd, static_cast<off_t>(AConfig.ImageMb) << 20) == 0;
  if (fd >= 0) close(fd);
  if (geteuid() != 0 || !sized || !Run({"mkfs.btrfs", "-q", image}) ||
      !Run({"mount", "-o", "loop", image, mnt})) {
    std::printf(
        "reflink   skipped: a btrfs image cannot be made and mounted here (needs root, btrfs-progs)\n");
    std::filesystem::remove(image);
    return;
  }
  Race(AConfig, "reflink", mnt, jaReflink, "-B");
  WholeRace(AConfig, "reflink", mnt, jaReflink);
  if (umount2(mnt.c_str(), 0) != 0) umount2(mnt.c_str(), MNT_DETACH);
  std::filesystem::remove(image);
}

int Usage() {
  std::fprintf(
      stderr,
      "usage: twinsweep-links-bench DIR [--copies N] [--per-group C] [--kb K] [--image-mb M] [--runs R]"
      " [--cli PATH]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  TConfig config;
  config.Dir = std::filesystem::absolute(argv[1]).string();
  // The command line of the same build: bench/links/ and src/app/ are siblings under it.
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", ec);
  config.Cli = (self.parent_path().parent_path().parent_path() / "src/app/twinsweep-cli").string();
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (opt == "--cli")
      config.Cli = std::filesystem::absolute(argv[i + 1]).string();
    else if (opt == "--runs")
      config.Runs = value;
    else if (opt == "--copies")
      config.Copies = value;
    else if (opt == "--per-group")
      config.PerGroup = value;
    else if (opt == "--kb")
      config.Kb = value;
    else if (opt == "--image-mb")
      config.ImageMb = value;
    else
      return Usage();
  }
  if (config.Copies < 1 || config.PerGroup < 2 || config.Kb < 1 || config.Runs < 1) return Usage();
  std::filesystem::create_directories(config.Dir);
  Race(config, "hard link", config.Dir + "/link", jaLink, "-L");
  WholeRace(config, "hard link", config.Dir + "/link", jaLink);
  ReflinkRace(config);
  return 0;
}
