#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "EnvVar.h"
#include "TempTree.h"
#include "fscomp/KvDir.h"

namespace {

// Runs a walk and returns what it reported, one line per event.
struct TWalk {
  std::vector<std::string> Files, Dirs;
  int Progress = 0;
  bool Result = false;
};

TWalk Walk(const std::string& ADir, const std::string& ASpec = "*.*", bool ASubdirs = true) {
  TKvDirScan scan;
  TWalk w;
  scan.SetDirectory(ADir);
  scan.SetFileSpec(ASpec);
  scan.SetSubdirectories(ASubdirs);
  scan.OnFileFound = [&](TObject*, const std::string& f, int64_t, int, TDateTime) { w.Files.push_back(f); };
  scan.OnDirectoryFound = [&](TObject*, const std::string& d) { w.Dirs.push_back(d); };
  scan.OnProgress = [&](TObject*) { ++w.Progress; };
  w.Result = scan.Scan();
  EXPECT_FALSE(scan.Busy());
  return w;
}

std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

TEST(MatchSpec, FollowsTheMaskRule) {
  struct Case { const char* Spec; std::vector<const char*> Yes, No; };
  const Case cases[] = {
      {"*", {"readme", "a.zip", ".profile"}, {}},
      {"*.*", {"readme", "a.zip", "a.b.c"}, {}},
      {"*.", {"readme", "Makefile"}, {"a.zip", "a.b"}},
      {"*.ZIP", {"a.zip", "A.ZIP", "a.b.zip"}, {"a.zip1", "a.zi", "zip"}},
      {"*.z*", {"a.z", "a.zip"}, {"a.arj"}},
      {"*.?", {"a.c"}, {"a.cc"}},
      {"readme.txt", {"README.TXT", "readme.txt"}, {"readme.txt1", "xreadme.txt"}},
      {"abc*", {"abcdef.txt", "abc.d", "ABCx"}, {"abx.txt"}},
      {"abc?.txt", {"abcd.txt", "ab.txt", "a.txt"}, {"abx.txt"}},
      {"a?.txt", {"ab.txt"}, {"abc.txt"}},
      {"a?c", {"abc"}, {"abc.txt", "abcd"}},
      {"*.ÄÖ", {"x.äö", "X.ÄÖ"}, {"x.ao"}},
      {"?.txt", {"ü.txt"}, {}},  // "?" is one character, not one byte
  };
  for (const auto& c : cases) {
    for (const char* n : c.Yes) EXPECT_TRUE(TKvDirScan::MatchSpec(c.Spec, n)) << c.Spec << " vs " << n;
    for (const char* n : c.No) EXPECT_FALSE(TKvDirScan::MatchSpec(c.Spec, n)) << c.Spec << " vs " << n;
  }
}

TEST(ExtPart, GivesTheExtensionAndTheLastDotPosition) {
  int pos = -1;
  EXPECT_EQ(TKvDirScan::ExtPart("a.b.zip", pos), ".zip");
  EXPECT_EQ(pos, 4);
  EXPECT_EQ(TKvDirScan::ExtPart("readme", pos), ".");
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(TKvDirScan::ExtPart(".profile", pos), ".profile");
  EXPECT_EQ(pos, 1);
}

TEST(KvDirScan, WalksBreadthFirstAndReportsFullPathsAndFolderNames) {
  TTempTree t;
  t.Add({{"a/x/deep.zip"}, {"a/one.zip"}, {"b/two.zip"}, {"top.zip"}, {"top.txt"}});
  TWalk w = Walk(t.Root(), "*.zip");
  ASSERT_EQ(w.Files.size(), 4u);
  // Level by level: the start folder's file first, then its sub-folders', then the deepest.
  EXPECT_EQ(w.Files[0], t / "top.zip");
  EXPECT_EQ(Sorted({w.Files[1], w.Files[2]}), Sorted({t / "a/one.zip", t / "b/two.zip"}));
  EXPECT_EQ(w.Files[3], t / "a/x/deep.zip");
  EXPECT_EQ(Sorted(w.Dirs), (std::vector<std::string>{"a", "b", "x"}));
  EXPECT_TRUE(w.Result);
}

TEST(KvDirScan, TrailingSlashAndBlanksAreDroppedAndAnEmptySpecMeansAll) {
  TTempTree t;
  t.Add({{"f.zip"}});
  EXPECT_EQ(Walk(t.Root() + "/", "  *.zip ").Files, std::vector<std::string>{t / "f.zip"});
  EXPECT_EQ(Walk("  " + t.Root() + " \t", "   ").Files, std::vector<std::string>{t / "f.zip"});
}

TEST(KvDirScan, TheRootIsReportedWithASingleSlash) {
  TKvDirScan scan;
  scan.SetDirectory("/");
  std::vector<std::string> files;
  scan.OnFileFound = [&](TObject* s, const std::string& f, int64_t, int, TDateTime) {
    files.push_back(f);
    static_cast<TKvDirScan*>(s)->Stop();
  };
  scan.OnDirectoryFound = [&](TObject* s, const std::string&) { static_cast<TKvDirScan*>(s)->Stop(); };
  scan.SetSubdirectories(true);
  scan.Scan();
  for (const auto& f : files) EXPECT_EQ(f.rfind("//", 0), std::string::npos) << f;
}

TEST(KvDirScan, AnEmptyOrBlankStartFolderReportsNothing) {
  for (const char* dir : {"", "   "}) {
    TWalk w = Walk(dir);
    EXPECT_TRUE(w.Files.empty());
    EXPECT_FALSE(w.Result);
    EXPECT_EQ(w.Progress, 0);
  }
}

TEST(KvDirScan, HiddenLinksAndSpecialFilesAreNeitherReportedNorEntered) {
  TTempTree t;
  t.Add({{".hidden.zip"}, {".cache/in.zip"}, {"ok.zip"}, {"sub/ok2.zip"}});
  ASSERT_EQ(symlink((t / "ok.zip").c_str(), (t / "link.zip").c_str()), 0);
  ASSERT_EQ(symlink(t.Root().c_str(), (t / "loop").c_str()), 0);
  ASSERT_EQ(mkfifo((t / "pipe.zip").c_str(), 0644), 0);
  TWalk w = Walk(t.Root(), "*.zip");
  EXPECT_EQ(Sorted(w.Files), Sorted({t / "ok.zip", t / "sub/ok2.zip"}));
  EXPECT_EQ(w.Dirs, std::vector<std::string>{"sub"});
}

TEST(KvDirScan, ReportsSizeAttributesAndTime) {
  TTempTree t;
  t.AddFile("big.bin", 5'000'000'000ULL, 1622541603);  // sparse, 5 GB
  chmod((t / "big.bin").c_str(), 0444);
  TKvDirScan scan;
  scan.SetDirectory(t.Root());
  int64_t size = 0;
  int attr = 0;
  TDateTime time = 0;
  scan.OnFileFound = [&](TObject*, const std::string&, int64_t s, int a, TDateTime tm) {
    size = s;
    attr = a;
    time = tm;
  };
  scan.Scan();
  EXPECT_EQ(size, 5'000'000'000LL);
  EXPECT_EQ(attr, faArchive | faReadOnly);
  EXPECT_EQ(time, FileTimeToDateTime(1622541603));
}

TEST(KvDirScan, WithoutSubdirectoriesOnlyTheStartFolderIsListed) {
  TTempTree t;
  t.Add({{"a.zip"}, {"sub/b.zip"}});
  TWalk w = Walk(t.Root(), "*.zip", false);
  EXPECT_EQ(w.Files, std::vector<std::string>{t / "a.zip"});
  EXPECT_TRUE(w.Dirs.empty());
  EXPECT_TRUE(Walk(t.Root(), "*.none", false).Result == false);
}

TEST(KvDirScan, AnEmptyFolderFiresProgressForDotAndDotDotOnly) {
  TTempTree t;
  TWalk w = Walk(t.Root());
  EXPECT_EQ(w.Progress, 2);
  EXPECT_FALSE(w.Result);
}

TEST(KvDirScan, StopFromOnFileFoundKeepsThatFileAndEndsTheWalk) {
  TTempTree t;
  t.Add({{"a.zip"}, {"b.zip"}, {"c.zip"}, {"s1/d.zip"}, {"s2/e.zip"}});
  TKvDirScan scan;
  scan.SetDirectory(t.Root());
  scan.SetSubdirectories(true);
  int files = 0;
  scan.OnFileFound = [&](TObject*, const std::string&, int64_t, int, TDateTime) {
    ++files;
    scan.Stop();
  };
  EXPECT_TRUE(scan.Scan());
  EXPECT_EQ(files, 1);
  // A stop request made while idle is cleared by the next walk.
  scan.OnFileFound = [&](TObject*, const std::string&, int64_t, int, TDateTime) { ++files; };
  scan.Stop();
  files = 0;
  scan.Scan();
  EXPECT_EQ(files, 5);
}

TEST(KvDirScan, ANestedScanIsRefusedAndAnExceptionLeavesItIdle) {
  TTempTree t;
  t.Add({{"a.zip"}});
  TKvDirScan scan;
  scan.SetDirectory(t.Root());
  bool nested = true;
  scan.OnFileFound = [&](TObject*, const std::string&, int64_t, int, TDateTime) { nested = scan.Scan(); };
  EXPECT_TRUE(scan.Scan());
  EXPECT_FALSE(nested);
  int progress = 0;
  scan.OnProgress = [&](TObject*) { ++progress; };
  scan.OnFileFound = [&](TObject*, const std::string&, int64_t, int, TDateTime) { throw std::runtime_error("x"); };
  EXPECT_THROW(scan.Scan(), std::runtime_error);
  EXPECT_FALSE(scan.Busy());
  const int before = progress;
  scan.OnFileFound = nullptr;
  EXPECT_TRUE(scan.Scan());
  EXPECT_GT(progress, before);  // usable again, final progress fires
}

TEST(KvDirScan, UnreadableFoldersAreSkippedSilently) {
  // Root reads everything, so the walk runs in a child process as an unprivileged user.
  TTempTree t;
  t.Add({{"a.zip"}, {"closed/secret.zip"}, {"open/b.zip"}});
  chmod(t.Root().c_str(), 0755);
  chmod((t / "closed").c_str(), 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
    TWalk w = Walk(t.Root(), "*.zip");
    std::string out;
    for (const auto& f : Sorted(w.Files)) out += f + "\n";
    if (write(fds[1], out.data(), out.size()) < 0) _exit(4);
    _exit(0);
  }
  close(fds[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(got, t / "a.zip" + "\n" + t / "open/b.zip" + "\n");
}

TEST(KvDirScan, AFolderReachedTwiceIsWalkedOnce) {
  // A bind mount of the tree inside itself loops forever unless folders are recognised.
  TTempTree t;
  t.Add({{"a.zip"}, {"inner/"}});
  if (mount(t.Root().c_str(), (t / "inner").c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "bind mounts are not allowed here";
  TWalk w = Walk(t.Root(), "*.zip");
  umount2((t / "inner").c_str(), MNT_DETACH);
  EXPECT_EQ(w.Files, std::vector<std::string>{t / "a.zip"});
}

TEST(KvDirScan, AfterAStopEachQueuedFolderFiresProgressOnceAndReportsNothing) {
  TTempTree t;
  t.Add({{"s1/a.zip"}, {"s1/b.zip"}, {"s2/c.zip"}, {"s3/d.zip"}, {"s3/deeper/e.zip"}});
  TKvDirScan scan;
  scan.SetDirectory(t.Root());
  scan.SetSubdirectories(true);
  int files = 0, progressAfterStop = -1;
  std::string stopFolder;
  scan.OnFileFound = [&](TObject*, const std::string&, int64_t, int, TDateTime) {
    ++files;
    if (progressAfterStop < 0) {
      scan.Stop();
      stopFolder = scan.CurrentFolder();
      progressAfterStop = 0;
    }
  };
  scan.OnProgress = [&](TObject*) {
    if (progressAfterStop >= 0 && scan.CurrentFolder() != stopFolder) ++progressAfterStop;
  };
  EXPECT_TRUE(scan.Scan());
  EXPECT_EQ(files, 1);
  // Once for each of the two folders still queued, and the final one of a walk that
  // counted something.
  EXPECT_EQ(progressAfterStop, 3);
}

// A file system such as tmpfs keeps any 64-bit time; the walk goes on and shows each end of
// the date range.
TEST(KvDirScan, FileTimesAtTheEndsOfTheSixtyFourBitRangeAreReportedAtTheDateRangesEnds) {
  TEnvVar tmp("TMPDIR", "/dev/shm");
  TTempTree t;
  struct Case {
    const char* Name;
    int64_t Seconds;
    const char* Shown;
  };
  const Case cases[] = {{"late.zip", INT64_MAX, "31.12.9999 23:59:58"},
                        {"early.zip", INT64_MIN, "01.01.0001 00:00:00"}};
  for (const auto& c : cases) {
    t.AddFile(c.Name);
    const timespec times[2] = {{c.Seconds, 0}, {c.Seconds, 0}};
    struct stat st {};
    if (utimensat(AT_FDCWD, (t / c.Name).c_str(), times, 0) != 0 || stat((t / c.Name).c_str(), &st) != 0 ||
        st.st_mtime != c.Seconds)
      GTEST_SKIP() << "no file system here keeps such times";
  }
  TKvDirScan scan;
  scan.SetDirectory(t.Root());
  std::map<std::string, std::string> shown;
  scan.OnFileFound = [&](TObject*, const std::string& f, int64_t, int, TDateTime tm) {
    shown[f] = FormatDateTime("dd.mm.yyyy hh:nn:ss", tm);
  };
  EXPECT_TRUE(scan.Scan());
  for (const auto& c : cases) EXPECT_EQ(shown[t / c.Name], c.Shown) << c.Name;
}
