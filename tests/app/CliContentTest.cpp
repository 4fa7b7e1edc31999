// twinsweep-cli --match content run on fixture trees: groups of files with the same bytes,
// their reports, the keep rules and the clean-up over them, the cache and a stop.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <nlohmann/json.hpp>
#include <set>

#include "CliRun.h"
#include "EnvVar.h"
#include "TempTree.h"
#include "dupes/ContentSearchModel.h"

using namespace cli_test;
using content_test::Bytes;
using nlohmann::json;

namespace {

// 2021-06-01 12:00:02 in Berlin (the tests run with TZ=Europe/Berlin).
constexpr int64_t T1 = 1622541602;
// One day after T1, so a file written with T2 is the newer one for the keep rules and prints as
// 02.06.2021 12:00:02.
constexpr int64_t T2 = T1 + 86400;
constexpr const char* Time1 = "01.06.2021 12:00:02";

// APath written with ABytes and modified at ATime.
void Put(const std::string& APath, const std::string& ABytes, int64_t ATime = T1) {
  // The bytes go in before the time is set, because writing would move the modification time to
  // now and the reports compare exact times.
  content_test::Write(APath, ABytes);
  const timespec times[2] = {{ATime, 0}, {ATime, 0}};
  // A failed ASSERT returns from Put alone. The calling test is marked as failed but runs on.
  ASSERT_EQ(utimensat(AT_FDCWD, APath.c_str(), times, 0), 0) << APath;
}

void Link(const std::string& AFrom, const std::string& ATo) {
  // link() makes no folders, so the parents of ATo are created first. AFrom must already exist and
  // lie on the same file system.
  std::filesystem::create_directories(std::filesystem::path(ATo).parent_path());
  ASSERT_EQ(link(AFrom.c_str(), ATo.c_str()), 0) << ATo;
}

bool Exists(const std::string& APath) {
  struct stat st;
  // lstat does not follow links, so a symbolic link whose target is gone still counts as existing.
  // A failing call, whatever its reason, reads as "not there".
  return lstat(APath.c_str(), &st) == 0;
}

// The hash a group of these bytes carries: XXH3-128, canonical, in hexadecimal.
std::string HashOf(const std::string& ABytes) {
  // The canonical form has a fixed byte order, so the digits come out the same on machines of
  // either endianness.
  XXH128_canonical_t c;
  XXH128_canonicalFromHash(&c, XXH3_128bits(ABytes.data(), ABytes.size()));
  static constexpr char digits[] = "0123456789abcdef";
  std::string r;
  // High half first: the byte 0xa3 gives "a3". The 16 bytes of the digest become 32 digits. The
  // unsigned type keeps b >> 4 within 0 to 15.
  for (unsigned char b : c.digest) r.append(1, digits[b >> 4]).append(1, digits[b & 15]);
  return r;
}

// ASize is text because the line of a hard link carries the word "link" in that column. The time
// is fixed to Time1, so this suits files modified at T1. The path is followed by an empty column,
// and a verdict adds one more: path, tab, tab, "keep".
std::string Line(const std::string& ASize, const std::string& APath, const std::string& AVerdict = "") {
  return ASize + "\t" + Time1 + "\t" + APath + "\t" + (AVerdict.empty() ? "" : "\t" + AVerdict) + "\n";
}

// Copies under other names, a same-size trap whose first and last 4 KiB agree, a copy with a
// hard link, a file with a link and nothing else, empty files, hidden entries, a link and a
// FIFO. Each group's copies sit at different depths, so the walk's order fixes their order.
struct TMixedTree {
  TTempTree T;
  // The sizes are 9000, 12788 (3 * 4096 + 500) and 30001 bytes. They differ, so each group in the
  // report can be told by its size.
  std::string Photo = Bytes(9000, 1), Trap = Bytes(3 * 4096 + 500, 4), Linked = Bytes(30001, 9);
  TMixedTree() {
    std::string other = Trap;
    // Offset 8192 lies behind the first 4 KiB (0 to 4095) and before the last 4 KiB (8692 to
    // 12787). Comparing only the two ends would take this file for a copy of Trap. Its middle has
    // to be read to tell them apart.
    other[2 * 4096] ^= 1;
    Put(T / "p/IMG_1234.JPG", Photo);
    Put(T / "p/q/IMG_1234 (1).jpg", Photo);
    Put(T / "t/a.bin", Trap);
    Put(T / "t/x/c.bin", Trap);
    Put(T / "t/y/b.bin", other);
    Put(T / "l/two.bin", Linked);
    Put(T / "l/m/n/two-copy.bin", Linked);
    // The link shares its inode with two.bin, so the group has three paths but two copies.
    Link(T / "l/two.bin", T / "l/m/two-link.bin");
    // Two paths of one inode are a single copy, so these 777 bytes form no group, though both
    // paths count among the recorded files.
    Put(T / "k/one.bin", Bytes(777, 2));
    Link(T / "k/one.bin", T / "k/z/one-link.bin");
    // The two empty files hold equal (no) bytes, yet the expected report has no group for them.
    // They are still part of the 13 recorded files.
    Put(T / "e/e1", "");
    Put(T / "e/f/e2", "");
    // One photo in a hidden folder and one under a hidden name. If the walk took them in, the
    // 9000-byte group would show four copies instead of two.
    Put(T / ".h/IMG.JPG", Photo);
    Put(T / "p/.IMG.JPG", Photo);
    // Same size as Photo but made from another second argument, so a group built on size alone
    // would wrongly include it.
    Put(T / "u/only.bin", Bytes(9000, 3));
    // EXPECT rather than ASSERT, since ASSERT returns from the function and cannot be used in a
    // constructor.
    EXPECT_EQ(symlink((T / "p/IMG_1234.JPG").c_str(), (T / "p/sym.jpg").c_str()), 0);
    // Opening a FIFO for reading normally blocks until a writer comes, so a search that tried to
    // read this entry could hang.
    EXPECT_EQ(mkfifo((T / "p/fifo.jpg").c_str(), 0644), 0);
  }
  // The text report as it must be (13 files recorded: no link, FIFO or hidden entry).
  std::string Text() const {
    // Groups run from the largest size to the smallest, and a link's line follows directly after
    // its file's line. The last line gives groups and recorded files: 3 / 13.
    return "30001 bytes, 2 copies (3 paths), " + HashOf(Linked) + "\n" + Line("30001", T / "l/two.bin") +
           Line("link", T / "l/m/two-link.bin") + Line("30001", T / "l/m/n/two-copy.bin") +
           "12788 bytes, 2 copies, " + HashOf(Trap) + "\n" + Line("12788", T / "t/a.bin") +
           Line("12788", T / "t/x/c.bin") + "9000 bytes, 2 copies, " + HashOf(Photo) + "\n" +
           Line("9000", T / "p/IMG_1234.JPG") + Line("9000", T / "p/q/IMG_1234 (1).jpg") + "3 / 13\n";
  }
};

// A run with the cache in ACache (a file below a temporary folder).
TRun RunWithCache(const std::vector<std::string>& AArgs, const std::string& ACache,
                  const std::string& APrefix = "") {
  // The assignment stands before APrefix, so a command in the prefix, such as strace, inherits the
  // variable and hands it on to the program.
  return RunCli(AArgs, "TWINSWEEP_CACHE=" + Quote(ACache) + " " + APrefix);
}

// The identity fields of a JSON copy, from the file itself.
std::string IdentityJson(const std::string& APath) {
  struct stat st {};
  // Read at the time of the call, so the file must still be in place. If lstat failed, both
  // numbers would be 0 from the initializer.
  lstat(APath.c_str(), &st);
  return ", \"dev\": " + std::to_string(st.st_dev) + ", \"ino\": " + std::to_string(st.st_ino);
}

}  // namespace

TEST(CliContent, GroupsTheFilesThatHoldTheSameBytesWhateverTheirNames) {
  TMixedTree m;
  // The cache has a tree of its own. Inside the searched folder its file could be counted and
  // spoil the 13.
  TTempTree cache;
  const TRun r = RunWithCache({"--match", "content", m.T.Root()}, cache / "h.sqlite");
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, m.Text());
  EXPECT_EQ(r.Err, "");
  // Sizes are implied, --content and --same-content too; the other checks still hold.
  for (const auto& extra :
       std::vector<std::vector<std::string>>{{"--check-size"}, {"--content"}, {"--threads=1"}}) {
    std::vector<std::string> args{"--match=content", "--no-cache", m.T.Root()};
    args.insert(args.begin(), extra.begin(), extra.end());
    EXPECT_EQ(RunCli(args).Out, m.Text()) << extra[0];
  }
  // The limit lies between 9000 and 12788 bytes, so the photos and smaller files are not recorded.
  // Three paths below l and three below t remain, which gives 2 / 6.
  const TRun small = RunCli({"--match=content", "--no-cache", "--min-kb=10", m.T.Root()});
  EXPECT_EQ(small.Out.substr(0, small.Out.find('\n')),
            "30001 bytes, 2 copies (3 paths), " + HashOf(m.Linked));
  EXPECT_TRUE(small.Out.ends_with("12788\t" + std::string(Time1) + "\t" + m.T / "t/x/c.bin" + "\t\n2 / 6\n"))
      << small.Out;
  // The mask is in lower case while one of the two photos ends in .JPG. Getting both copies shows
  // that the mask ignores case.
  const TRun zips = RunCli({"--match=content", "--no-cache", "--mask=*.jpg", m.T.Root()});
  EXPECT_TRUE(zips.Out.starts_with("9000 bytes, 2 copies, ")) << zips.Out;
}

TEST(CliContent, CheckTimeSplitsCopiesOfAnotherTime) {
  TTempTree t;
  Put(t / "a.bin", Bytes(5000, 1), T1);
  Put(t / "d/b.bin", Bytes(5000, 1), T2);
  // The bytes agree but the times are a day apart, so with the time check each file stands alone
  // and the report is just the count line.
  EXPECT_EQ(RunCli({"--match=content", "--no-cache", "--check-time", t.Root()}).Out, "0 / 2\n");
  EXPECT_TRUE(RunCli({"--match=content", "--no-cache", t.Root()}).Out.ends_with("1 / 2\n"));
}

TEST(CliContent, JsonGivesEachGroupItsSizeHashAndCopiesWithTheirLinks) {
  TTempTree t;
  const std::string bytes = Bytes(5000, 1);
  Put(t / "f.bin", bytes);
  Put(t / "d/e/copy.bin", bytes);
  Link(t / "f.bin", t / "d/f-link.bin");
  const TRun r = RunCli({"--match=content", "--no-cache", "--format=json", t.Root()});
  EXPECT_EQ(r.Status, 0) << r.Err;
  struct stat root {};
  stat(t.Root().c_str(), &root);
  // Both copies have 5000 bytes and the time T1, so they share this beginning. The offset is
  // +02:00 because June is summer time in Berlin, and mtime_ns is T1 times 10^9.
  const std::string copy =
      "{\"size\": 5000, \"time\": \"01.06.2021 12:00:02\", \"time_iso\": "
      "\"2021-06-01T12:00:02+02:00\", \"mtime_ns\": 1622541602000000000, \"path\": \"";
  // The whole output is compared as text, so the order of keys, the spacing and the line breaks
  // are fixed too. "listed" counts groups (1) and "recorded" counts paths (3). The link appears
  // under its file's "links" and not as a copy.
  EXPECT_EQ(
      r.Out,
      "{\"match\": \"content\", \"listed\": 1, \"recorded\": 3, \"skipped\": 0, \"skipped_folders\": [], "
      "\"unreadable\": 0, \"unreadable_files\": [], \"complete\": true, \"groups\": [\n"
      "  {\"size\": 5000, \"hash\": \"" +
          HashOf(bytes) + "\", \"copies\": [\n    " + copy + t / "f.bin" + "\", \"flag\": \"\"" +
          IdentityJson(t / "f.bin") + ", \"links\": [\"" + t / "d/f-link.bin" + "\"]},\n    " + copy +
          t / "d/e/copy.bin" + "\", \"flag\": \"\"" + IdentityJson(t / "d/e/copy.bin") +
          ", \"links\": []}\n  ]}\n], \"root\": \"" + t.Root() + "\", \"root_dev\": " +
          std::to_string(root.st_dev) + ", \"root_ino\": " + std::to_string(root.st_ino) + "}\n");
  // Without groups the array stays on one line, and the root's path, device and inode are left
  // out.
  TTempTree empty;
  EXPECT_EQ(
      RunCli({"--match=content", "--no-cache", "--format=json", empty.Root()}).Out,
      "{\"match\": \"content\", \"listed\": 0, \"recorded\": 0, \"skipped\": 0, \"skipped_folders\": [], "
      "\"unreadable\": 0, \"unreadable_files\": [], \"complete\": true, \"groups\": []}\n");
}

// A copy with hard links is one copy: kept with all its paths, or removed with all of them.
TEST(CliContent, KeepRulesPlanOverGroupsAndALinkedCopyGoesWithAllItsPaths) {
  struct TCase {
    std::vector<std::string> Rule;
    std::string Old, Link, New;  // the verdicts of a/f (old, linked from a/g/f-link) and b/x/y (new)
    // A linked copy frees its bytes once: removing a/f and a/g/f-link gives 4000 bytes, not 8000.
    // The number of paths is added only where it differs from the number of copies.
    std::string ToFree;
  } cases[] = {
      {{"--keep=newest"}, "remove", "remove", "keep", "to remove: 1 copy (2 paths), 4000 bytes to free\n"},
      {{"--keep=oldest"}, "keep", "keep", "remove", "to remove: 1 copy, 4000 bytes to free\n"},
      {{"--keep=shortest-path", "--same-content"},
       "keep",
       "keep",
       "remove",
       "to remove: 1 copy, 4000 bytes to free\n"},
      // The link is in the keep folder: its file is kept, whatever path the rule prefers.
      {{"--keep=newest", "--keep-under=a/g"},
       "keep",
       "keep",
       "keep",
       "to remove: 0 copies, 0 bytes to free\n"},
      {{"--keep-under=a/g"}, "keep", "keep", "remove", "to remove: 1 copy, 4000 bytes to free\n"},
  };
  for (const TCase& c : cases) {
    TTempTree t;
    Put(t / "a/f", Bytes(4000, 1), T1);
    Link(t / "a/f", t / "a/g/f-link");
    Put(t / "b/x/y", Bytes(4000, 1), T2);
    std::vector<std::string> args{"--match=content", "--no-cache", t.Root()};
    args.insert(args.end(), c.Rule.begin(), c.Rule.end());
    // The keep folder a/g is a relative path, so the program has to start inside the tree for it
    // to be found.
    const TRun r = RunCli(args, "cd " + Quote(t.Root()) + " && ");
    EXPECT_EQ(r.Status, 0) << r.Err;
    // Spelled out by hand because Line() prints Time1, while this file was modified a day later.
    const std::string newLine =
        "4000\t" + std::string("02.06.2021 12:00:02\t") + t / "b/x/y" + "\t\t" + c.New + "\n";
    EXPECT_EQ(r.Out, "4000 bytes, 2 copies (3 paths), " + HashOf(Bytes(4000, 1)) + "\n" +
                         Line("4000", t / "a/f", c.Old) + Line("link", t / "a/g/f-link", c.Link) + newLine +
                         "1 / 3\n" + c.ToFree)
        << c.Rule[0];
  }
}

TEST(CliContent, TrashAndDeleteRemoveEveryPathOfACopyAndTheDryRunNothing) {
  // The second folder stands in as XDG_DATA_HOME, so the trashed files land there and not in the
  // trash of the user running the tests.
  TTempTree t, home;
  Put(t / "a/f", Bytes(4000, 1), T1);
  Link(t / "a/f", t / "a/g/f-link");
  Put(t / "b/x/y", Bytes(4000, 1), T2);
  // Same size and time as a/f but other bytes. It belongs to no group and has to survive the
  // clean-up.
  Put(t / "c/other", Bytes(4000, 2), T1);
  const std::string env = "XDG_DATA_HOME=" + Quote(home.Root()) + " ";
  const TRun dry =
      RunCli({"--match=content", "--no-cache", "--keep=newest", "--trash", "--dry-run", t.Root()}, env);
  EXPECT_EQ(dry.Status, 0) << dry.Err;
  EXPECT_NE(dry.Out.find("would move to the trash: " + t / "a/f\n"), std::string::npos) << dry.Out;
  EXPECT_NE(dry.Out.find("would move to the trash: " + t / "a/g/f-link\n"), std::string::npos) << dry.Out;
  // Checked before the real run below, which needs both paths still in place.
  EXPECT_TRUE(Exists(t / "a/f") && Exists(t / "a/g/f-link"));
  const TRun done = RunCli({"--match=content", "--no-cache", "--keep=newest", "--trash", t.Root()}, env);
  EXPECT_EQ(done.Status, 0) << done.Err;
  EXPECT_FALSE(Exists(t / "a/f"));
  EXPECT_FALSE(Exists(t / "a/g/f-link"));
  EXPECT_TRUE(Exists(t / "b/x/y"));
  EXPECT_TRUE(Exists(t / "c/other"));
  // The link gets an entry of its own in the trash, under its own name, rather than vanishing
  // along with a/f.
  EXPECT_TRUE(Exists(home / "Trash/files/f-link"));
}

TEST(CliContent, ASavedReportOfGroupsIsAppliedWithTheGuardPerGroup) {
  // The reports are written to io, outside the searched tree, so they cannot turn up among the
  // files.
  TTempTree t, io;
  Put(t / "a/f", Bytes(4000, 1), T1);
  Link(t / "a/f", t / "a/g/f-link");
  Put(t / "b/x/y", Bytes(4000, 1), T2);
  Put(t / "c/p", Bytes(6000, 2), T1);
  Put(t / "c/d/q", Bytes(6000, 2), T2);
  const TRun saved = RunCli({"--match=content", "--no-cache", "--keep=newest", "--format=json", t.Root()});
  ASSERT_EQ(saved.Status, 0) << saved.Err;
  json plan = json::parse(saved.Out);
  // The larger size comes first: groups[0] holds the 6000-byte files and groups[1] the 4000-byte
  // ones. The edits below rely on that order.
  ASSERT_EQ(plan["groups"].size(), 2u);
  // Writes the given plan over r.json and applies it, so each call works from its own report and
  // no edit carries over.
  auto apply = [&](const json& APlan, const std::vector<std::string>& AArgs) {
    content_test::Write(io / "r.json", APlan.dump());
    std::vector<std::string> args{"--apply", io / "r.json"};
    args.insert(args.end(), AArgs.begin(), AArgs.end());
    return RunCli(args);
  };
  // Every copy of the first group marked: that group is left alone whole, the other applied.
  json greedy = plan;
  // The saved plan removes a/f and keeps b/x/y. With both marked, nothing of that content would be
  // left.
  for (json& c : greedy["groups"][1]["copies"]) c["action"] = "remove";
  TRun r = apply(greedy, {"--delete", "--dry-run"});
  // Status 1 says that a group was left alone, although the other group went through.
  EXPECT_EQ(r.Status, 1) << r.Err;
  EXPECT_NE(r.Err.find("group '4000 bytes, " + HashOf(Bytes(4000, 1)) +
                       "' left alone: it would remove every present copy of the group"),
            std::string::npos)
      << r.Err;
  EXPECT_NE(r.Out.find("would delete: " + t / "c/p\n"), std::string::npos) << r.Out;
  // A copy put into a group of another size: the group is refused.
  json moved = plan;
  // This is c/p with its 6000 bytes, added to the group of 4000.
  json stray = moved["groups"][0]["copies"][0];
  stray["action"] = "remove";
  moved["groups"][1]["copies"].push_back(stray);
  r = apply(moved, {"--delete", "--dry-run"});
  EXPECT_NE(r.Err.find("left alone: a copy's size is not the group's: " + t / "c/p"), std::string::npos)
      << r.Err;
  // Reports that must be refused as a whole: a group without a hash, a hash of 2 digits instead of
  // 32, and an unknown kind of match. They list no copies, so running them with a real --delete
  // names no file to remove.
  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"no hash",
            "{\"match\": \"content\", \"root\": \"/\", \"groups\": [{\"size\": 1, \"copies\": []}]}"},
           {"short hash",
            "{\"match\": \"content\", \"root\": \"/\", \"groups\": [{\"size\": 1, \"hash\": \"ab\", "
            "\"copies\": []}]}"},
           {"other match", "{\"match\": \"bytes\", \"root\": \"/\", \"groups\": []}"}}) {
    content_test::Write(io / "bad.json", text);
    const TRun bad = RunCli({"--apply", io / "bad.json", "--delete"});
    EXPECT_EQ(bad.Status, 2) << name;
    EXPECT_NE(bad.Err.find("Nothing was changed"), std::string::npos) << name << ": " << bad.Err;
  }
  // The plan as saved: the older copy goes with its link.
  r = apply(plan, {"--delete"});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_FALSE(Exists(t / "a/f"));
  EXPECT_FALSE(Exists(t / "a/g/f-link"));
  EXPECT_FALSE(Exists(t / "c/p"));
  EXPECT_TRUE(Exists(t / "b/x/y"));
  EXPECT_TRUE(Exists(t / "c/d/q"));
}

// The cache is made on the first run, read on the second (nothing is opened for reading),
// and --no-cache leaves it out.
TEST(CliContent, TheCacheSparesTheSecondRunsReadsAndNoCacheLeavesItOut) {
  TMixedTree m;
  TTempTree cache;
  // The place the program uses below XDG_CACHE_HOME. The second run names the same file through
  // TWINSWEEP_CACHE and so finds what the first one stored.
  const std::string path = cache / "twinsweep/hashes.sqlite";
  const TRun none = RunWithCache({"--match=content", "--no-cache", m.T.Root()}, path);
  EXPECT_EQ(none.Out, m.Text());
  // The variable was set for this run, yet not even the folder was made: --no-cache wins over it.
  EXPECT_FALSE(Exists(cache / "twinsweep"));
  // Through XDG_CACHE_HOME when TWINSWEEP_CACHE is not set; the reads seen by strace.
  const bool traced = std::system("command -v strace >/dev/null") == 0;
  auto trace = [&](const std::string& AName) {
    return traced ? "strace -f -qq -e trace=open,openat,openat2 -o " + Quote(cache / AName) + " "
                  : std::string();
  };
  // env -u drops a TWINSWEEP_CACHE inherited from the surroundings of the tests, which would
  // otherwise decide the place. It stands after strace, and -f with the exec keeps the program
  // itself traced.
  const TRun first = RunCli({"--match=content", m.T.Root()}, "XDG_CACHE_HOME=" + Quote(cache.Root()) + " " +
                                                                 trace("first") + "env -u TWINSWEEP_CACHE ");
  EXPECT_EQ(first.Out, m.Text());
  EXPECT_EQ(first.Err, "");
  EXPECT_TRUE(Exists(path));
  const TRun second = RunWithCache({"--match=content", m.T.Root()}, path, trace("second"));
  EXPECT_EQ(second.Out, m.Text());
  // The reports have been compared by now, so a machine without strace skips just the look at the
  // reads.
  if (!traced) GTEST_SKIP() << "needs strace to see the reads";
  const std::string before = ReadAll(cache / "first"), after = ReadAll(cache / "second");
  // Guards the checks below: in an empty trace no name would be found and they would pass without
  // proving anything.
  EXPECT_NE(after.find("hashes.sqlite"), std::string::npos) << "the trace is empty";
  // strace prints a path in quotes, so these match opens by bare name, relative to a folder's
  // descriptor. The opening quote also keeps "a.bin" from matching the end of a longer name.
  for (const char* name : {"\"two.bin\"", "\"IMG_1234.JPG\"", "\"a.bin\"", "\"b.bin\""}) {
    EXPECT_NE(before.find(name), std::string::npos) << name << " was not read at first";
    EXPECT_EQ(after.find(name), std::string::npos) << name << " was read again:\n" << after;
  }
}

TEST(CliContent, ADamagedCacheIsSaidOnceAndTheResultIsRight) {
  TMixedTree m;
  TTempTree cache;
  const std::string path = cache / "hashes.sqlite";
  // These bytes lack the header of an SQLite file, so the cache cannot be opened as a database.
  content_test::Write(path, std::string(20000, 'x'));
  const TRun r = RunWithCache({"--match=content", m.T.Root()}, path);
  EXPECT_EQ(r.Status, 0);
  EXPECT_EQ(r.Out, m.Text());
  // One line break means one message, even though many files are looked up during the run.
  EXPECT_EQ(std::count(r.Err.begin(), r.Err.end(), '\n'), 1) << r.Err;
  EXPECT_TRUE(r.Err.starts_with("twinsweep-cli: ")) << r.Err;
  EXPECT_NE(r.Err.find("damaged"), std::string::npos) << r.Err;
  // A new cache from then on, said nothing of.
  const TRun again = RunWithCache({"--match=content", m.T.Root()}, path);
  EXPECT_EQ(again.Out, m.Text());
  EXPECT_EQ(again.Err, "");
}

TEST(CliContent, AFileThatCannotBeReadIsNamedWithTheReasonAndCounted) {
  // Root is needed to start the program as another user, and the other user is needed because root
  // reads files whatever their mode.
  if (getuid() != 0 || std::system("command -v setpriv >/dev/null") != 0)
    GTEST_SKIP() << "needs root and setpriv";
  TTempTree t;
  Put(t / "a/x", Bytes(5000, 1));
  Put(t / "b/c/y", Bytes(5000, 1));
  Put(t / "z", Bytes(5000, 1));
  // The folders are opened to everyone so that the walk gets through. The failure must come from
  // reading z, not from a folder.
  for (const char* d : {"", "a", "b", "b/c"}) chmod((t / d).c_str(), 0755);
  chmod((t / "z").c_str(), 0600);
  const std::string nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  const TRun r = RunCli({"--match=content", "--no-cache", t.Root()}, nobody);
  EXPECT_EQ(r.Status, 0) << r.Err;
  // The unreadable z still counts as recorded (1 / 3), and the two readable copies form their
  // group without it.
  EXPECT_TRUE(r.Out.ends_with(Line("5000", t / "a/x") + Line("5000", t / "b/c/y") + "1 / 3\n")) << r.Out;
  EXPECT_EQ(r.Err, "twinsweep-cli: cannot read '" + t / "z" + "': " + strerror(EACCES) +
                       "\ntwinsweep-cli: 1 file could not be read\n");
  // An unreadable file does not make the search incomplete: "complete" stays true and the file is
  // listed with its error.
  const TRun j = RunCli({"--match=content", "--no-cache", "--format=json", t.Root()}, nobody);
  EXPECT_NE(j.Out.find("\"unreadable\": 1, \"unreadable_files\": [{\"path\": \"" + t / "z" +
                       "\", \"error\": \"" + strerror(EACCES) + "\"}], \"complete\": true"),
            std::string::npos)
      << j.Out;
}

TEST(CliContent, UsageErrors) {
  const struct {
    std::vector<std::string> Args;
    // Looked for as a part of the error output. Where the text ends in a line break, it also pins
    // the end of the message, for instance that no third possibility is offered.
    std::string Err;
  } cases[] = {
      {{"--match", "foo", "/tmp"}, "twinsweep-cli: unknown match 'foo' for '--match' (name or content)\n"},
      {{"--match=", "/tmp"}, "unknown match '' for '--match'"},
      {{"/tmp", "--match"}, "option '--match' needs a value"},
      {{"--ma=content", "/tmp"}, "option '--ma' is ambiguous; possibilities: '--mask' '--match'\n"},
      {{"--no", "/tmp"}, "option '--no' is ambiguous; possibilities: '--no-progress' '--no-cache'\n"},
      {{"--no-cache=maybe", "/tmp"}, "invalid value 'maybe' for '--no-cache' (1 or 0)"},
      {{"--match=content", "--trash", "/tmp"}, "'--trash' and '--delete' need '--keep'"},
  };
  for (const auto& c : cases) {
    const TRun r = RunCli(c.Args);
    EXPECT_EQ(r.Status, 2) << c.Args[0];
    // A usage error leaves the standard output empty, so a script reading it never gets half a
    // report.
    EXPECT_EQ(r.Out, "") << c.Args[0];
    EXPECT_NE(r.Err.find(c.Err), std::string::npos) << c.Args[0] << ": " << r.Err;
  }
}

TEST(CliContent, ProgressShowsTheStageAndTheBytesRead) {
  TMixedTree m;
  const TRun r = RunCli({"--match=content", "--no-cache", "--progress", m.T.Root()});
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Err.find(", 13 files recorded  "), std::string::npos);
  // The escape sequence clears the rest of the line, so nothing of a longer walk line stays behind
  // the shorter one.
  EXPECT_NE(r.Err.find("\033[Ksizes: 0 of 13 files, 0 bytes read"), std::string::npos) << r.Err;
  EXPECT_EQ(r.Err.find("listed"), std::string::npos) << r.Err;
}

// Ctrl+C during the walk groups nothing; while the whole files are read it lists the groups
// confirmed before (small files, settled by their first blocks) and not the pair still being
// read (two sparse files of 32 GiB whose blocks all agree). Either way: "complete": false and
// the status 130.
TEST(CliContent, CtrlCStopsTheSearchAndListsOnlyConfirmedGroups) {
  TTempTree t;
  std::set<std::string> small;
  for (unsigned g = 0; g < 3; ++g) {
    Put(t / ("s/g" + std::to_string(g)), Bytes(5000, g));
    Put(t / ("s/d/g" + std::to_string(g)), Bytes(5000, g));
    // The hashes are kept as a set, so the comparison at the end does not depend on the order of
    // the groups.
    small.insert(HashOf(Bytes(5000, g)));
  }
  for (const char* big : {"big/a", "big/b/c"}) {
    Put(t / big, "");
    // Growing an empty file this way stores no data, and it reads back as zeros. Both files thus
    // agree in size and in each block, and 32 GiB takes long enough to read for the signal to
    // arrive. off_t keeps the shift from overflowing an int.
    ASSERT_EQ(truncate((t / big).c_str(), off_t{32} << 30), 0);
  }
  const std::vector<std::string> args{"--match=content", "--no-cache", "--format=json", "--progress",
                                      t.Root()};
  for (const bool inWalk : {true, false}) {
    TChild c(args, inWalk ? STDERR_FILENO : -1);
    if (inWalk) {
      // The walk waits in its first progress line.
      ASSERT_TRUE(TChild::WaitFor([&] { return c.Writing(STDERR_FILENO); }));
    } else {
      std::string err;
      // The stage's name in the progress output is the sign that the small pairs are settled and
      // the big pair is being read.
      ASSERT_TRUE(c.ReadErrUntil("whole files: ", err)) << err;
    }
    // Without a handler in place SIGINT would simply kill the child, and there would be neither a
    // report nor an exit status.
    ASSERT_TRUE(c.Catches(SIGINT));
    kill(c.Pid, SIGINT);
    std::string out, err;
    const int st = c.Finish(out, err);
    // 130 is 128 plus the number of SIGINT, 2. WIFEXITED makes sure the program ended by itself
    // and was not killed by the signal.
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 130) << st << err;
    // parse throws on broken text, so a stopped run must still write a complete JSON document.
    const json part = json::parse(out);
    EXPECT_EQ(part["complete"], false);
    std::set<std::string> listed;
    for (const json& g : part["groups"]) listed.insert(g["hash"].get<std::string>());
    // Equality works both ways: a missing small group fails, and so does the hash of the
    // unfinished big pair.
    EXPECT_EQ(listed, inWalk ? std::set<std::string>{} : small) << inWalk;
  }
}
