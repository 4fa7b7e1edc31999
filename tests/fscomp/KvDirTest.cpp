#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <random>

#include "AsNobody.h"
#include "ChildProcess.h"
#include "EnvVar.h"
#include "Seccomp.h"
#include "TempTree.h"
#include "fscomp/FolderReader.h"
#include "fscomp/KvDir.h"
#include "fscomp/KvMask.h"
#include "fscomp/ListingSource.h"

namespace {

// Runs a walk and returns what it reported, one line per event.
struct TWalk {
  // Files holds full paths, Dirs the bare folder names, as the two events give them.
  std::vector<std::string> Files, Dirs;
  int Progress = 0;
  bool Result = false;
};

// One walk with the thread count left at its default. The scan must be idle again when Scan
// returns, which is checked here for all tests that use this helper.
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
  struct Case {
    const char* Spec;
    std::vector<const char*> Yes, No;
  };
  const Case cases[] = {
      {"*", {"readme", "a.zip", ".profile"}, {}},
      {"*.*", {"readme", "a.zip", "a.b.c"}, {}},
      {"*.", {"readme", "Makefile"}, {"a.zip", "a.b"}},
      {"*.ZIP", {"a.zip", "A.ZIP", "a.b.zip"}, {"a.zip1", "a.zi", "zip"}},
      {"*.z*", {"a.z", "a.zip"}, {"a.arj"}},
      {"*.?", {"a.c"}, {"a.cc"}},
      // A '?' of the extension passes also where the name's extension has ended; a letter
      // there does not.
      {"*.?*", {"readme", "Makefile", "a.", "z", "a.c", "a.cc"}, {}},
      {"*.c?*", {"a.c", "a.cc", "a.cpp"}, {"a.", "readme", "a.h"}},
      {"?*.?*", {"a.", "a.c", "readme"}, {}},
      {"*.??z*", {"a.xyz", "a.xyzw"}, {"a.xz", "a.x", "a.", "readme"}},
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
  // -1 is none of the expected answers, so the first check shows that the position was written. It
  // counts from 1: the last dot of a.b.zip is its fourth character, and 0 means that there is no
  // dot.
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

// The command line takes its folder and mask as given: a blank is part of a name there.
TEST(KvDirScan, WithoutTrimmingTheFolderAndTheSpecAreTakenExactly) {
  TTempTree t;
  // x and x with a blank at its end are two folders, and one file name begins with a blank, so a
  // trim in either place would change the result.
  t.Add({{"x/a.zip"}, {"x /b.zip"}, {"x / c.zip"}});
  TKvDirScan scan;
  std::vector<std::string> files;
  scan.OnFileFound = [&](TObject*, const std::string& f, int64_t, int, TDateTime) { files.push_back(f); };
  scan.SetTrimInputs(false);
  scan.SetDirectory(t / "x ");
  scan.SetFileSpec("*.zip");
  EXPECT_TRUE(scan.Scan());
  EXPECT_EQ(Sorted(files), Sorted({t / "x /b.zip", t / "x / c.zip"}));
  files.clear();
  scan.SetFileSpec(" c.zip");
  EXPECT_TRUE(scan.Scan());
  EXPECT_EQ(files, std::vector<std::string>{t / "x / c.zip"});
  files.clear();
  scan.SetDirectory(" " + t / "x");
  // With a blank in front the path no longer starts with a slash, so it names a relative folder
  // that does not exist. The walk returns false and lists that folder as skipped. Nothing is added
  // to files, which is why the next walk needs no clear.
  EXPECT_FALSE(scan.Scan());
  ASSERT_EQ(scan.SkippedFolders().size(), 1u);
  EXPECT_EQ(scan.SkippedFolders()[0].Path, " " + t / "x");
  EXPECT_EQ(scan.SkippedFolders()[0].Error, ENOENT);
  // Trimmed (the default), as the window wants it.
  scan.SetTrimInputs(true);
  scan.SetDirectory(" " + t / "x ");
  scan.SetFileSpec(" *.zip ");
  EXPECT_TRUE(scan.Scan());
  EXPECT_EQ(files, std::vector<std::string>{t / "x/a.zip"});
}

TEST(KvDirScan, TheRootIsReportedWithASingleSlash) {
  TKvDirScan scan;
  scan.SetDirectory("/");
  std::vector<std::string> files;
  // Both handlers stop the walk at the first event, so that the test does not read the whole
  // system.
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
  // The files here all match the mask, so only their kind or a leading dot can keep them out.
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
  // More than 32 bits can hold: cut to 32 bits, 5,000,000,000 would be reported as 705,032,704.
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
  // The folder is read without trouble, yet the result is false because no file matched: it tells
  // whether something was found, not whether the walk worked.
  EXPECT_TRUE(Walk(t.Root(), "*.none", false).Result == false);
}

TEST(KvDirScan, AnEmptyFolderFiresProgressForDotAndDotDotOnly) {
  TTempTree t;
  TWalk w = Walk(t.Root());
  // One for each of the two entries. The final event comes only after a walk that counted
  // something, so it is missing here.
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
  // A stopped walk still returns true, because one file had been reported by then.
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
  // Starts as true, so the false below can only come from the refused call. The outer walk goes on
  // after it and returns true.
  bool nested = true;
  scan.OnFileFound = [&](TObject*, const std::string&, int64_t, int, TDateTime) { nested = scan.Scan(); };
  EXPECT_TRUE(scan.Scan());
  EXPECT_FALSE(nested);
  int progress = 0;
  scan.OnProgress = [&](TObject*) { ++progress; };
  scan.OnFileFound = [&](TObject*, const std::string&, int64_t, int, TDateTime) {
    throw std::runtime_error("x");
  };
  // The exception passes through Scan to the caller, and the busy state must be undone on the way:
  // otherwise the next Scan would be refused as a nested one.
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
  const std::string got = AsNobody([&] {
    std::string out;
    for (const auto& f : Sorted(Walk(t.Root(), "*.zip").Files)) out += f + "\n";
    return out;
  });
  EXPECT_EQ(got, t / "a.zip" + "\n" + t / "open/b.zip" + "\n");
}

TEST(KvDirScan, AFolderReachedTwiceIsWalkedOnce) {
  // A bind mount of the tree inside itself loops forever unless folders are recognised.
  TTempTree t;
  t.Add({{"a.zip"}, {"inner/"}});
  if (mount(t.Root().c_str(), (t / "inner").c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "bind mounts are not allowed here";
  TWalk w = Walk(t.Root(), "*.zip");
  // The mount has to go before t is destroyed, or the removal of the tree would run into it.
  // MNT_DETACH takes it off even while something still uses it.
  umount2((t / "inner").c_str(), MNT_DETACH);
  EXPECT_EQ(w.Files, std::vector<std::string>{t / "a.zip"});
}

TEST(KvDirScan, AfterAStopEachQueuedFolderFiresProgressOnceAndReportsNothing) {
  TTempTree t;
  t.Add({{"s1/a.zip"}, {"s1/b.zip"}, {"s2/c.zip"}, {"s3/d.zip"}, {"s3/deeper/e.zip"}});
  TKvDirScan scan;
  scan.SetDirectory(t.Root());
  scan.SetSubdirectories(true);
  // progressAfterStop is -1 until the stop and a count from then on. The start folder has no
  // files, so the first one is met in s1, s2 or s3. What that folder itself still fires is left
  // out by comparing with stopFolder; the final event has an empty CurrentFolder, so it is
  // counted.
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

namespace {

// Every event of a walk as one line, in order: what must not change between the two ways of
// reading.
struct TEventLog {
  std::vector<std::string> Lines;
  bool Result = false;
  uint64_t Skipped = 0;
};

// One walk with AThreads threads, each event a line that starts with F, D or P. It is stopped at
// event number AStopAt, counted from 1; 0 never stops it, because the list already holds a line
// when its size is compared.
TEventLog LogWalk(const std::string& ADir, int AThreads, const std::string& ASpec = "*.*",
                  size_t AStopAt = 0) {
  TKvDirScan scan;
  TEventLog log;
  scan.SetDirectory(ADir);
  scan.SetFileSpec(ASpec);
  scan.SetSubdirectories(true);
  scan.SetThreads(AThreads);
  auto event = [&](std::string ALine) {
    log.Lines.push_back(std::move(ALine));
    if (log.Lines.size() == AStopAt) scan.Stop();
  };
  scan.OnFileFound = [&](TObject*, const std::string& f, int64_t s, int a, TDateTime t) {
    event("F " + f + " " + std::to_string(s) + " " + std::to_string(a) + " " + std::to_string(t));
  };
  scan.OnDirectoryFound = [&](TObject*, const std::string& d) { event("D " + d); };
  scan.OnProgress = [&](TObject*) { event("P " + scan.CurrentFolder()); };
  log.Result = scan.Scan();
  log.Skipped = scan.FoldersSkipped();
  return log;
}

// The first line where two logs part, for a readable failure.
std::string FirstDifference(const TEventLog& A, const TEventLog& B) {
  // Runs to the end of the longer log, so that a log that is merely cut short differs at (end).
  // Logs with equal lines give an empty text; callers that also compare Result or Skipped put
  // their own words in front, so such a difference is not lost.
  for (size_t i = 0; i < std::max(A.Lines.size(), B.Lines.size()); ++i) {
    const std::string a = i < A.Lines.size() ? A.Lines[i] : "(end)";
    const std::string b = i < B.Lines.size() ? B.Lines[i] : "(end)";
    if (a != b) return "event " + std::to_string(i) + ": " + a + " | " + b;
  }
  return "";
}

}  // namespace

TEST(KvDirScan, ReadAheadDeliversExactlyTheEventsOfOneThreadAlsoWhenStopped) {
  // A random tree of about 100,000 entries: folders of many widths and depths, hidden
  // entries, links, FIFOs and unreadable folders.
  TTempTree t;
  chmod(t.Root().c_str(), 0755);
  std::mt19937 rnd(20261216);
  // The empty name is the start folder. Each new folder joins the list and can become a parent,
  // which is what makes the depths vary.
  std::vector<std::string> folders{""};
  size_t entries = 0;
  for (size_t i = 0; entries < 100000; ++i) {
    const std::string parent = folders[rnd() % folders.size()];
    const std::string dir = parent + (parent.empty() ? "" : "/") + "d" + std::to_string(i);
    ASSERT_EQ(mkdir((t / dir).c_str(), 0755), 0);
    folders.push_back(dir);
    // About one folder in eight gets 200 to 999 files, the others 0 to 11.
    const size_t width = rnd() % 8 == 0 ? 200 + rnd() % 800 : rnd() % 12;
    for (size_t k = 0; k < width; ++k) {
      const std::string f = t / dir + "/" + (rnd() % 20 == 0 ? "." : "") + "f" + std::to_string(k) +
                            (rnd() % 3 ? ".zip" : ".txt");
      close(open(f.c_str(), O_WRONLY | O_CREAT, 0644));
    }
    if (rnd() % 25 == 0) symlink(t.Root().c_str(), (t / dir + "/loop").c_str());
    if (rnd() % 40 == 0) mkfifo((t / dir + "/pipe.zip").c_str(), 0644);
    // Closed to the walks below but still in the list: later folders can be made inside it as long
    // as the test itself runs as root.
    if (rnd() % 60 == 0) chmod((t / dir).c_str(), 0);
    entries += width + 1;
  }
  const std::string out = AsNobody([&] {
    const TEventLog one = LogWalk(t.Root(), 1, "*.zip");
    std::string r =
        "events " + std::to_string(one.Lines.size()) + " skipped " + std::to_string(one.Skipped) + "\n";
    // Two and three readers: folders are read out of order and must still come in order.
    for (int readers : {2, 3}) {
      const TEventLog more = LogWalk(t.Root(), readers, "*.zip");
      if (one.Lines != more.Lines || one.Result != more.Result || one.Skipped != more.Skipped)
        r += std::to_string(readers) + " readers, full walk: " + FirstDifference(one, more) + "\n";
    }
    // Stops at random points, the same in all.
    std::mt19937 stops(7);
    for (int i = 0; i < 6; ++i) {
      // From 1 to the number of lines, so each stop falls on a real event of the full walk. The
      // readers alternate between 2 and 3, and Skipped is not compared here.
      const size_t at = 1 + stops() % one.Lines.size();
      const int readers = 2 + i % 2;
      const TEventLog a = LogWalk(t.Root(), 1, "*.zip", at), b = LogWalk(t.Root(), readers, "*.zip", at);
      if (a.Lines != b.Lines || a.Result != b.Result)
        r += std::to_string(readers) + " readers, stop at " + std::to_string(at) + ": " +
             FirstDifference(a, b) + "\n";
    }
    return r;
  });
  // Each difference adds a colon, while the line of counts has none, and an answer that does not
  // begin with events did not come from the walks. The last check makes sure that closed folders
  // were met at all, so that the equal skip counts mean something.
  EXPECT_EQ(out.find(':'), std::string::npos) << out;
  EXPECT_EQ(out.rfind("events ", 0), 0u) << out;
  EXPECT_EQ(out.find(" skipped 0\n"), std::string::npos) << "no unreadable folder was met: " << out;
}

TEST(KvDirScan, AFolderSwappedForALinkDuringTheWalkNeverLeadsOutside) {
  for (int threads : {1, 2, 3}) {
    TTempTree t, outside;
    outside.Add({{"secret.zip"}});
    t.Add({{"a/shown.zip"}, {"b/other.zip"}});
    TKvDirScan scan;
    scan.SetDirectory(t.Root());
    scan.SetSubdirectories(true);
    scan.SetThreads(threads);
    std::vector<std::string> files;
    scan.OnDirectoryFound = [&](TObject*, const std::string& d) {
      // From this event on the name a leads outside, where secret.zip would be reported if the
      // link were followed. With read-ahead the real folder may already have been read by then, so
      // whether a/shown.zip is still reported is left open.
      if (d != "a") return;
      ASSERT_EQ(rename((t / "a").c_str(), (t / "a.old").c_str()), 0);
      ASSERT_EQ(symlink(outside.Root().c_str(), (t / "a").c_str()), 0);
    };
    scan.OnFileFound = [&](TObject*, const std::string& f, int64_t, int, TDateTime) { files.push_back(f); };
    scan.Scan();
    for (const std::string& f : files) EXPECT_EQ(f.find("secret"), std::string::npos) << threads << ": " << f;
    EXPECT_NE(std::find(files.begin(), files.end(), t / "b/other.zip"), files.end()) << threads;
  }
}

TEST(KvDirScan, ATreeDeeperThanThePathLimitIsWalkedCompletely) {
  TTempTree t;
  const std::string deep = t.AddDeepFolders("top", 10000, "d", "deep.zip");
  // Each level adds a slash and a letter, so 10,000 levels alone are 20,000 bytes, while the
  // system takes at most 4096 in one path. The bottom can be reached only in steps, from folder to
  // folder.
  ASSERT_GT(deep.size(), 20000u);
  for (int threads : {1, 2, 3}) {
    TKvDirScan scan;
    scan.SetDirectory(t.Root());
    scan.SetSubdirectories(true);
    scan.SetThreads(threads);
    std::vector<std::string> files;
    scan.OnFileFound = [&](TObject*, const std::string& f, int64_t, int, TDateTime) { files.push_back(f); };
    scan.Scan();
    EXPECT_EQ(files, std::vector<std::string>{deep}) << threads;
    // The start folder, top and 10,000 times d.
    EXPECT_EQ(scan.FoldersRead(), 10002u) << threads;
  }
}

TEST(KvDirScan, FoldersBeyondTheDescriptorBudgetAreFoundAgainFromTheStart) {
  // With few descriptors the walk cannot keep every folder with queued sub-folders open.
  TTempTree t;
  std::vector<std::string> expected;
  // 120 folders with two sub-folders each: far more folders with something still queued than the
  // 48 descriptors set below.
  for (int i = 0; i < 120; ++i)
    for (const char* sub : {"/x/f.zip", "/y/f.zip"}) {
      const std::string rel = "w" + std::to_string(i) + sub;
      t.AddFile(rel);
      expected.push_back(t / rel);
    }
  struct rlimit old;
  getrlimit(RLIMIT_NOFILE, &old);
  struct rlimit low = old;
  // Only the soft limit is lowered, so the old value can be set again at the end without special
  // rights. The limit holds for the whole process, and tests that run later need it back.
  low.rlim_cur = 48;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<std::string> files;
  for (int threads : {1, 2, 3}) {
    TKvDirScan scan;
    scan.SetDirectory(t.Root());
    scan.SetSubdirectories(true);
    scan.SetThreads(threads);
    files.clear();
    scan.OnFileFound = [&](TObject*, const std::string& f, int64_t, int, TDateTime) { files.push_back(f); };
    scan.Scan();
    EXPECT_EQ(Sorted(files), Sorted(expected)) << threads;
  }
  setrlimit(RLIMIT_NOFILE, &old);
}

TEST(KvDirScan, StartFoldersWithRepeatedSlashesReportSingleSlashes) {
  TTempTree t;
  t.Add({{"f.zip"}});
  EXPECT_EQ(Walk("//" + t.Root() + "//", "*.zip").Files, std::vector<std::string>{t / "f.zip"});
  for (const char* root : {"//", "///"}) {
    TKvDirScan scan;
    scan.SetDirectory(root);
    std::string first;
    scan.OnProgress = [&](TObject* s) {
      first = scan.CurrentFolder();
      static_cast<TKvDirScan*>(s)->Stop();
    };
    std::string file;
    scan.OnFileFound = [&](TObject*, const std::string& f, int64_t, int, TDateTime) { file = f; };
    scan.Scan();
    EXPECT_EQ(first, "/") << root;
    // The root is kept as an empty path: a slash and a name put behind it give one slash, while
    // CurrentFolder shows the folder as a slash.
    EXPECT_EQ(scan.Root().Path, "") << root;
  }
}

TEST(KvDirScan, FoldersThatCannotBeOpenedAreCounted) {
  TTempTree t;
  t.Add({{"gone/a.zip"}, {"kept/b.zip"}});
  TKvDirScan scan;
  scan.SetDirectory(t.Root());
  scan.SetSubdirectories(true);
  // With one thread the folder is not opened ahead of its event, so the removal in the handler
  // comes in time.
  scan.SetThreads(1);
  scan.OnDirectoryFound = [&](TObject*, const std::string& d) {
    if (d == "gone") std::filesystem::remove_all(t / "gone");
  };
  scan.Scan();
  EXPECT_EQ(scan.FoldersSkipped(), 1u);
  // The start folder and kept; a skipped folder is not counted as read.
  EXPECT_EQ(scan.FoldersRead(), 2u);
  // Which, and why.
  ASSERT_EQ(scan.SkippedFolders().size(), 1u);
  EXPECT_EQ(scan.SkippedFolders()[0].Path, t / "gone");
  EXPECT_EQ(scan.SkippedFolders()[0].Error, ENOENT);
}

// The clean-up comes first: the last progress event sees the walk over, on every number of
// threads, and may even start the next walk.
TEST(KvDirScan, TheLastProgressComesAfterTheCleanUp) {
  TTempTree t;
  t.Add({{"a.zip"}, {"d/b.zip"}});
  for (int threads : {1, 2}) {
    SCOPED_TRACE(threads);
    TKvDirScan scan;
    scan.SetDirectory(t.Root());
    scan.SetSubdirectories(true);
    scan.SetThreads(threads);
    std::vector<std::pair<bool, std::string>> seen;  // Busy and CurrentFolder at each event
    scan.OnProgress = [&](TObject*) { seen.emplace_back(scan.Busy(), scan.CurrentFolder()); };
    EXPECT_TRUE(scan.Scan());
    ASSERT_GE(seen.size(), 2u);
    for (size_t i = 0; i + 1 < seen.size(); ++i) EXPECT_TRUE(seen[i].first) << i;
    EXPECT_EQ(seen.back(), std::make_pair(false, std::string()));
    // A walk started from that event runs; the first walk's result stays its own.
    bool again = false, nestedResult = true;
    scan.OnProgress = [&](TObject*) {
      if (!scan.Busy() && !again) {
        // Set before the call: the nested walk ends with an idle event of its own in this same
        // handler, which would start yet another walk. It also proves below that nestedResult,
        // true from the start, was really written.
        again = true;
        nestedResult = scan.Scan();
      }
    };
    scan.SetFileSpec("*.zip");
    EXPECT_TRUE(scan.Scan());
    EXPECT_TRUE(again);
    EXPECT_TRUE(nestedResult);
  }
}

// Subdirectories is read at each sub-folder the events meet, so a handler may change it
// during the walk; read-ahead gives the very events of one thread.
TEST(KvDirScan, SubdirectoriesIsReadAtEachFolderAlsoWithReadAhead) {
  TTempTree t;
  t.Add({{"a.zip"}, {"s1/b.zip"}, {"s1/deep/c.zip"}, {"s2/d.zip"}, {"s3/e.zip"}});
  struct TCase {
    const char* Name;
    bool AtStart;
    // Called at every event with its line; may change the setting.
    std::function<void(TKvDirScan&, const std::string&)> OnEvent;
    std::vector<std::string> Files;  // relative, sorted
  };
  // When the setting goes off in the first folder event, the folder of that event is still read,
  // but no other is queued. Which of s1, s2 and s3 it is depends on the file system, so that list
  // is filled in the loop. s1/deep is not reached even if s1 comes first, because the setting is
  // off by the time s1 is read.
  const TCase cases[] = {
      {"off in the first event",
       true,
       [](TKvDirScan& s, const std::string&) { s.SetSubdirectories(false); },
       {"a.zip"}},
      {"off in the first folder event",
       true,
       [](TKvDirScan& s, const std::string& e) {
         if (e.starts_with("D ")) s.SetSubdirectories(false);
       },
       {}},  // filled below: the start folder and the one folder queued before the change
      {"on in the first event",
       false,
       [](TKvDirScan& s, const std::string&) { s.SetSubdirectories(true); },
       {"a.zip", "s1/b.zip", "s1/deep/c.zip", "s2/d.zip", "s3/e.zip"}},
      {"left on",
       true,
       [](TKvDirScan&, const std::string&) {},
       {"a.zip", "s1/b.zip", "s1/deep/c.zip", "s2/d.zip", "s3/e.zip"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::string> one;
    for (int threads : {1, 2, 3}) {
      TKvDirScan scan;
      scan.SetDirectory(t.Root());
      scan.SetSubdirectories(c.AtStart);
      scan.SetThreads(threads);
      std::vector<std::string> lines, files;
      std::string firstFolder;
      auto event = [&](const std::string& ALine) {
        lines.push_back(ALine);
        c.OnEvent(scan, ALine);
      };
      scan.OnFileFound = [&](TObject*, const std::string& f, int64_t, int, TDateTime) {
        files.push_back(f.substr(t.Root().size() + 1));
        event("F " + f);
      };
      scan.OnDirectoryFound = [&](TObject*, const std::string& d) {
        if (firstFolder.empty()) firstFolder = d;
        event("D " + d);
      };
      scan.OnProgress = [&](TObject*) { event("P " + scan.CurrentFolder()); };
      scan.Scan();
      // One thread comes first and is checked against the table; its lines are then the measure
      // for the other thread counts.
      if (threads == 1) {
        one = lines;
        std::vector<std::string> expect = c.Files;
        if (expect.empty()) {
          expect = {"a.zip"};
          // Adds the one file directly below the first reported folder: s2 gives a.zip and
          // s2/d.zip.
          for (const char* f : {"s1/b.zip", "s2/d.zip", "s3/e.zip"})
            if (std::string(f).starts_with(firstFolder + "/")) expect.push_back(f);
        }
        EXPECT_EQ(Sorted(files), expect);
      } else {
        EXPECT_EQ(lines, one) << threads << " threads";
      }
    }
  }
}

// A file system such as tmpfs keeps any 64-bit time; the walk goes on and shows each end of
// the date range.
TEST(KvDirScan, FileTimesAtTheEndsOfTheSixtyFourBitRangeAreReportedAtTheDateRangesEnds) {
  // Has to stand before t, which takes its place from TMPDIR when it is made.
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
    // A file system may refuse such a time or store the nearest one it can, so the stored value is
    // read back before anything is expected of it.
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

TEST(KvDirScan, ReadersTheSystemRefusesLeaveTheWalkToThoseStarted) {
  TTempTree t;
  chmod(t.Root().c_str(), 0755);
  // 40 files in 40 folders under d0 to d6. The 47 folders and 40 files alone make 87 lines, and
  // the progress events lift the log over the 100 asked for below.
  for (int i = 0; i < 40; ++i) t.Add({{"d" + std::to_string(i % 7) + "/s" + std::to_string(i) + "/f.zip"}});
  // As nobody with room for no further thread, then for one: the walk goes on with fewer
  // readers or alone, and its events are those of one thread.
  const std::string out = AsNobody([&] {
    const TEventLog one = LogWalk(t.Root(), 1, "*.zip");
    std::string r = one.Lines.size() > 100 ? "" : "too few events";
    for (rlim_t threads : {1, 2}) {
      // The system counts the threads of the user against this limit, and the child's own is the
      // first, so 1 leaves no room for a reader and 2 leaves room for one. The hard limit is 2
      // from the start, because an unprivileged process could not raise it again after lowering it
      // to 1. Root is not held to this limit, hence nobody.
      const struct rlimit limit = {threads, 2};
      if (setrlimit(RLIMIT_NPROC, &limit) != 0) return std::string("setrlimit failed");
      const TEventLog few = LogWalk(t.Root(), 3, "*.zip");
      if (few.Lines != one.Lines || few.Result != one.Result)
        r += "room for " + std::to_string(threads) + ": " + FirstDifference(one, few) + "\n";
    }
    return r;
  });
  EXPECT_EQ(out, "");
}

namespace {

// Runs AWork in a child process whose soft descriptor limit is ALimit, without openat2 when
// ANoOpenat2 (the kernel then answers ENOSYS, as one older than 5.6 does). Returns what
// the work returned, or "child failed: <status>".
std::string InChild(rlim_t ALimit, bool ANoOpenat2, const std::function<std::string()>& AWork) {
  return InChildProcess(
      [&] {
        struct rlimit rl;
        getrlimit(RLIMIT_NOFILE, &rl);
        rl.rlim_cur = ALimit;
        if (setrlimit(RLIMIT_NOFILE, &rl) != 0) return false;
        return !ANoOpenat2 || RefuseSystemCall(SYS_openat2, ENOSYS);
      },
      AWork);
}

// ACHains chains of folders ADepth levels deep ("c<i>/l1/l2/..."); each folder holds a file
// and an empty leaf folder. Breadth-first, every level has more folders with queued
// sub-folders than a low descriptor limit lets the walk keep open.
void AddChains(TTempTree& ATree, int AChains, int ADepth, const std::string& AFile = "f.zip") {
  for (int c = 0; c < AChains; ++c) {
    std::string dir = "c" + std::to_string(c);
    for (int level = 1; level <= ADepth; ++level) {
      // At level 1 the file goes into c0 itself, at level 2 into c0/l1. The name put together
      // after the last level is not made, so a chain holds exactly ADepth files.
      ATree.AddFile(dir + "/" + AFile);
      ATree.AddDir(dir + "/leaf");
      dir += "/l" + std::to_string(level);
    }
  }
}

}  // namespace

namespace {

// Every listing of a walk of ADir with the reading half alone, one line each: read on this
// thread (AReaders 1), or by AReaders readers all started at once.
std::vector<std::string> Listings(const std::string& ADir, int AReaders) {
  const TKvMask mask("*.zip");
  const std::atomic<bool> stop = false;
  TFolderWalk walk(ADir, mask, true);
  TListingSource source(walk, stop, AReaders, AReaders);
  std::vector<std::string> lines;
  for (TFolderListing l; source.Next(l);) {
    std::string line = l.Path + (l.Opened ? " opened" : "") + (l.Failed ? " failed" : "");
    for (const TListedEntry& e : l.Entries)
      line += " " + std::string(l.Name(e)) + ":" + std::to_string(static_cast<int>(e.Kind)) + ":" +
              std::to_string(e.Id.Size);
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace

TEST(KvDirScan, ManyReadersAtOnceHandOverTheListingsOfOneThreadAlsoUnderALowDescriptorLimit) {
  // Wide and deep at once: many folders to read at the same time, and folders whose parents'
  // descriptors had to be given up.
  TTempTree t;
  AddChains(t, 24, 12);
  for (int i = 0; i < 300; ++i) t.AddFile("w" + std::to_string(i % 60) + "/x" + std::to_string(i) + ".zip");
  const std::vector<std::string> one = Listings(t.Root(), 1);
  ASSERT_GT(one.size(), 24u * 12);
  for (rlim_t limit : {rlim_t(20000), rlim_t(64)}) {
    const std::string out = InChild(limit, false, [&] {
      std::string r;
      for (int readers : {8, 32, 64}) {
        const std::vector<std::string> many = Listings(t.Root(), readers);
        if (many == one) continue;
        size_t i = 0;
        while (i < many.size() && i < one.size() && many[i] == one[i]) ++i;
        r += std::to_string(readers) + " readers, listing " + std::to_string(i) + ": " +
             (i < many.size() ? many[i] : "(end)") + " | " + (i < one.size() ? one[i] : "(end)") + "\n";
      }
      return r;
    });
    EXPECT_EQ(out, "") << "descriptor limit " << limit;
  }
}

TEST(KvDirScan, UnderALowDescriptorLimitEveryFolderOfADeepTreeIsReachedWithTheSameEvents) {
  TTempTree t;
  AddChains(t, 40, 20);
  const TEventLog high = LogWalk(t.Root(), 1);
  const auto files = std::count_if(high.Lines.begin(), high.Lines.end(),
                                   [](const std::string& l) { return l.rfind("F ", 0) == 0; });
  ASSERT_EQ(files, 40 * 20);
  // With openat2 and without it (one component at a time), one reader and several.
  for (bool noOpenat2 : {false, true}) {
    const std::string out = InChild(64, noOpenat2, [&] {
      std::string r;
      for (int threads : {1, 2, 3}) {
        const TEventLog low = LogWalk(t.Root(), threads);
        if (low.Lines != high.Lines || low.Result != high.Result || low.Skipped != 0)
          r += std::to_string(threads) + " readers: " + FirstDifference(high, low) + " skipped " +
               std::to_string(low.Skipped) + "\n";
      }
      return r;
    });
    EXPECT_EQ(out, "") << (noOpenat2 ? "without openat2" : "with openat2");
  }
}

TEST(KvDirScan, MountPointsFoundAgainFromTheStartAreEnteredAsWithAHighLimit) {
  // A folder mounted over a folder of the tree is not the folder its parent lists (another
  // device, or another inode of the same one): found again from the start folder, it is
  // still taken, through its parent.
  TTempTree t, mounted;
  AddChains(t, 40, 12);
  mounted.Add({{"m.zip"}, {"sub/n.zip"}});
  std::vector<std::string> points;
  for (int c : {3, 17, 29}) {
    std::string dir = "c" + std::to_string(c);
    for (int level = 1; level < 9; ++level) dir += "/l" + std::to_string(level);
    points.push_back(t / dir);
  }
  for (const std::string& p : points)
    if (mount(mounted.Root().c_str(), p.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      for (const std::string& q : points) umount2(q.c_str(), MNT_DETACH);
      GTEST_SKIP() << "bind mounts are not allowed here";
    }
  const TEventLog high = LogWalk(t.Root(), 1);
  const std::string out = InChild(64, false, [&] {
    std::string r;
    for (int threads : {1, 2}) {
      const TEventLog low = LogWalk(t.Root(), threads);
      if (low.Lines != high.Lines || low.Skipped != 0)
        r += std::to_string(threads) + " readers: " + FirstDifference(high, low) + "\n";
    }
    return r;
  });
  for (const std::string& p : points) umount2(p.c_str(), MNT_DETACH);
  // The mounted tree is reached at one mount point only: the others are the same folders
  // again.
  auto reached = [&](const std::string& APath) {
    return std::count_if(high.Lines.begin(), high.Lines.end(),
                         [&](const std::string& l) { return l.rfind("F " + APath + " ", 0) == 0; });
  };
  EXPECT_EQ(reached(points[0] + "/sub/n.zip") + reached(points[1] + "/sub/n.zip") +
                reached(points[2] + "/sub/n.zip"),
            1);
  EXPECT_EQ(out, "");
}

TEST(KvDirScan, AFolderSwappedForALinkIsNotFollowedWhenFoundAgainFromTheStart) {
  // Under a low limit most folders of the chains are opened again from the start folder.
  // Half-way down, the top of every chain becomes a link to a tree of the same shape
  // outside: what is found from there on by path must never come from outside.
  for (bool noOpenat2 : {false, true}) {
    for (int threads : {1, 2}) {
      TTempTree t, outside;
      AddChains(t, 40, 16);
      // The outside tree has the names of a chain from l1 downwards, with a secret.zip in l1/l2
      // and in each folder below it down to l16. A walk that followed the link would therefore
      // find the folders it looks for and report a secret.
      for (int level = 2; level <= 16; ++level) {
        std::string dir = "l1";
        for (int k = 2; k <= level; ++k) dir += "/l" + std::to_string(k);
        outside.AddFile(dir + "/secret.zip");
      }
      const std::string out = InChild(64, noOpenat2, [&] {
        TKvDirScan scan;
        scan.SetDirectory(t.Root());
        scan.SetSubdirectories(true);
        scan.SetThreads(threads);
        bool swapped = false;
        std::string r;
        scan.OnDirectoryFound = [&](TObject*, const std::string& d) {
          // The event gives only the bare name, so l8 of whichever chain comes first sets off the
          // swap in all 40, once.
          if (swapped || d != "l8") return;
          swapped = true;
          for (int c = 0; c < 40; ++c) {
            // The real folders live on under l1.old: those the walk has open stay valid, while a
            // path through l1 now meets the link.
            const std::string top = t / ("c" + std::to_string(c) + "/l1");
            if (rename(top.c_str(), (top + ".old").c_str()) != 0 ||
                symlink((outside.Root() + "/l1").c_str(), top.c_str()) != 0)
              r += "swap failed\n";
          }
        };
        size_t reported = 0;
        scan.OnFileFound = [&](TObject*, const std::string& f, int64_t, int, TDateTime) {
          ++reported;
          if (f.find("secret") != std::string::npos) r += "followed: " + f + "\n";
        };
        scan.Scan();
        if (!swapped) r += "no swap\n";
        // Some folders below the swapped ones were found by path and refused.
        if (scan.FoldersSkipped() == 0) r += "nothing was found again from the start folder\n";
        // 40 * 16 = 640 is every file of the chains. Fewer must arrive, since folders that can be
        // found only through the swapped name are refused.
        if (reported >= 40 * 16) r += "every file reported\n";
        return r;
      });
      EXPECT_EQ(out, "") << threads << " readers" << (noOpenat2 ? ", without openat2" : "");
    }
  }
}
