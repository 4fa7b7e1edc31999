#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <set>
#include <thread>

#include "AsNobody.h"
#include "ContentSearchModel.h"
#include "TempTree.h"

using namespace content_test;

namespace {

constexpr size_t Edge = 4096;

// A tree with every kind of file the search must tell apart.
void MakeMixedTree(const TTempTree& AT) {
  const std::string photo = Bytes(100000, 1), report = Bytes(50000, 2);
  Write(AT / "photos/IMG_1234.JPG", photo);
  Write(AT / "photos/IMG_1234 (1).jpg", photo);  // a copy under another name
  Write(AT / "backup/Copy of report.pdf", report);
  Write(AT / "docs/report.pdf", report);
  Write(AT / "docs/draft.pdf", Bytes(50000, 3));  // the same size, other bytes
  // One size, the first and the last 4 KiB the same, the middles not: only a and c agree.
  std::string trap = Bytes(3 * Edge + 500, 4), other = trap;
  other[2 * Edge] ^= 1;
  Write(AT / "traps/a.bin", trap);
  Write(AT / "traps/b.bin", other);
  Write(AT / "traps/c.bin", trap);
  // Small files, read whole at once; and the sizes around the edges.
  Write(AT / "small/x.txt", Bytes(100, 5));
  Write(AT / "small/y.txt", Bytes(100, 5));
  Write(AT / "small/z.txt", Bytes(100, 6));
  for (size_t size : {Edge, 2 * Edge, 2 * Edge + 1}) {
    Write(AT / ("edges/" + std::to_string(size) + "-1"), Bytes(size, 7));
    Write(AT / ("edges/" + std::to_string(size) + "-2"), Bytes(size, 7));
  }
  // Two links of one file and nothing else: no group. A file with a link and a real copy:
  // a group of two copies, one of them with its link.
  Write(AT / "links/one.bin", Bytes(30000, 8));
  ASSERT_EQ(link((AT / "links/one.bin").c_str(), (AT / "links/one-link.bin").c_str()), 0);
  Write(AT / "links/two.bin", Bytes(30001, 9));
  ASSERT_EQ(link((AT / "links/two.bin").c_str(), (AT / "links/two-link.bin").c_str()), 0);
  Write(AT / "other/two-copy.bin", Bytes(30001, 9));
  // Empty files free nothing; a hidden folder and links are not walked; a FIFO is no file.
  Write(AT / "empty/e1", "");
  Write(AT / "empty/e2", "");
  Write(AT / ".hidden/IMG_1234.JPG", photo);
  Write(AT / "photos/.IMG_1234.JPG", photo);
  ASSERT_EQ(symlink((AT / "photos/IMG_1234.JPG").c_str(), (AT / "photos/link.jpg").c_str()), 0);
  ASSERT_EQ(mkfifo((AT / "photos/fifo.jpg").c_str(), 0644), 0);
  Write(AT / "unique/u1", Bytes(77777, 10));
}

}  // namespace

TEST(ContentSearch, AgreesWithAModelThatHashesEveryFile) {
  TTempTree t;
  MakeMixedTree(t);
  TFileList list;
  Walk(list, t.Root());
  TContentSearchStats stats;
  const TGroupSet got = Search(list, NoCache(), &stats);
  EXPECT_EQ(Text(list, got, t.Root()), Text(list, Model(list), t.Root()));
  EXPECT_EQ(Text(list, got, t.Root(), true),
            "100000: photos/IMG_1234 (1).jpg | photos/IMG_1234.JPG\n"
            "50000: backup/Copy of report.pdf | docs/report.pdf\n"
            "30001: links/two-link.bin & links/two.bin | other/two-copy.bin\n"
            "12788: traps/a.bin | traps/c.bin\n"
            "8193: edges/8193-1 | edges/8193-2\n"
            "8192: edges/8192-1 | edges/8192-2\n"
            "4096: edges/4096-1 | edges/4096-2\n"
            "100: small/x.txt | small/y.txt\n");
  EXPECT_EQ(got.Match, mtContent);
  EXPECT_TRUE(got.Complete);
  EXPECT_TRUE(stats.Unreadable.empty());
  EXPECT_TRUE(stats.Changed.empty());
}

TEST(ContentSearch, GroupsCarryTheirSizeHashAndLinks) {
  TTempTree t;
  const std::string bytes = Bytes(20000, 1);
  Write(t / "a", bytes);
  ASSERT_EQ(link((t / "a").c_str(), (t / "b").c_str()), 0);
  Write(t / "c", bytes);
  TFileList list;
  Walk(list, t.Root());
  const TGroupSet got = Search(list, NoCache());
  ASSERT_EQ(got.Groups.size(), 1u);
  const TCopyGroup& g = got.Groups[0];
  EXPECT_EQ(g.Size, 20000u);
  XXH128_canonical_t want;
  XXH128_canonicalFromHash(&want, XXH3_128bits(bytes.data(), bytes.size()));
  EXPECT_EQ(std::memcmp(g.Hash.data(), want.digest, 16), 0);
  ASSERT_EQ(g.Records.size(), 3u);
  ASSERT_EQ(g.FileOf.size(), 3u);
  EXPECT_TRUE(g.Leads(0));
  EXPECT_FALSE(g.Leads(1));
  EXPECT_EQ(g.FileOf[1], 0u);
  EXPECT_TRUE(g.Leads(2));
}

// Every way of reading gives the same groups.
TEST(ContentSearch, EveryReadingOrderGivesTheSameGroups) {
  TTempTree t;
  MakeMixedTree(t);
  TFileList list;
  Walk(list, t.Root());
  const std::string want = Text(list, Model(list), t.Root());
  struct TCase {
    const char* Name;
    TReadOrder Order;
    unsigned Threads;
  } cases[] = {{"measured", roMeasure, 0},
               {"parallel", roParallel, 8},
               {"seeking", roSeeking, 0},
               {"one thread", roParallel, 1}};
  for (const TCase& c : cases) {
    TContentSearchOptions o = NoCache();
    o.Order = c.Order;
    o.MaxThreads = c.Threads;
    EXPECT_EQ(Text(list, Search(list, o), t.Root()), want) << c.Name;
  }
}

TEST(ContentSearch, CheckTimeSplitsCopiesOfAnotherFileTime) {
  TTempTree t;
  const std::string bytes = Bytes(10000, 1);
  const int64_t base = 1700000000;  // even: the next second shares its 2-second step
  for (const auto& [name, time] :
       std::vector<std::pair<std::string, int64_t>>{{"a", base}, {"b", base + 1}, {"c", base + 2}}) {
    Write(t / name, bytes);
    const timespec times[2] = {{time, 0}, {time, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (t / name).c_str(), times, 0), 0);
  }
  TFileList list;
  Walk(list, t.Root());
  TContentSearchOptions o = NoCache();
  EXPECT_EQ(Text(list, Search(list, o), t.Root(), true), "10000: a | b | c\n");
  o.CheckTime = true;
  EXPECT_EQ(Text(list, Search(list, o), t.Root(), true), "10000: a | b\n");
}

TEST(ContentSearch, GoneRecordsAreLeftOut) {
  TTempTree t;
  for (const char* n : {"a", "b", "c"}) Write(t / n, Bytes(10000, 1));
  TFileList list;
  Walk(list, t.Root());
  list.MarkGone(RecordOf(list, t / "a"));
  EXPECT_EQ(Text(list, Search(list, NoCache()), t.Root(), true), "10000: b | c\n");
  list.MarkGone(RecordOf(list, t / "b"));
  EXPECT_EQ(Text(list, Search(list, NoCache()), t.Root()), "");
}

// Each stage reads only files still tied: the first blocks of all of one size, the last blocks
// of those whose first agree, the whole of those whose edges agree; a small file once.
TEST(ContentSearch, ReadsOnlyWhatTheStagesBeforeCouldNotTellApart) {
  TTempTree t;
  const size_t big = 100000, small = 5000;
  const std::string same = Bytes(big, 1);
  std::string middle = Bytes(big, 2), first = middle, last = middle;
  Write(t / "same/1", same);
  Write(t / "same/2", same);
  Write(t / "middle/1", middle);
  middle[big / 2] ^= 1;
  Write(t / "middle/2", middle);
  first = Bytes(big + 1, 3);
  Write(t / "first/1", first);
  first[0] ^= 1;
  Write(t / "first/2", first);
  last = Bytes(big + 2, 4);
  Write(t / "last/1", last);
  last[big + 1] ^= 1;
  Write(t / "last/2", last);
  Write(t / "small/1", Bytes(small, 5));
  Write(t / "small/2", Bytes(small, 5));
  Write(t / "alone", Bytes(big + 3, 6));
  TFileList list;
  Walk(list, t.Root());
  TContentSearchStats stats;
  const TGroupSet got = Search(list, NoCache(), &stats);
  EXPECT_EQ(Text(list, got, t.Root(), true), "100000: same/1 | same/2\n5000: small/1 | small/2\n");
  const uint64_t want = 2 * (2 * Edge + big)    // same
                        + 2 * (2 * Edge + big)  // middle
                        + 2 * Edge              // first
                        + 2 * (2 * Edge)        // last
                        + 2 * small;            // small
  EXPECT_EQ(stats.BytesRead, want);
  EXPECT_EQ(stats.ProbeBytes, 0u);  // too little to read to probe the device
}

TEST(ContentSearch, AFileThatCannotBeReadIsLeftOutAndReported) {
  TTempTree t;
  chmod(t.Root().c_str(), 0755);
  for (const char* n : {"a", "b", "c", "d"}) Write(t / n, Bytes(20000, 1));
  chmod((t / "c").c_str(), 0600);  // root's: nobody may not read it
  const std::string got = AsNobody([&] {
    TFileList list;
    Walk(list, t.Root());
    TContentSearchStats stats;
    std::string s = Text(list, Search(list, NoCache(), &stats), t.Root(), true);
    for (const TContentFault& f : stats.Unreadable)
      s += "unreadable " + f.Path.substr(t.Root().size() + 1) + " " + std::to_string(f.Error) + "\n";
    return s;
  });
  EXPECT_EQ(got, "20000: a | b | d\nunreadable c " + std::to_string(EACCES) + "\n");
}

// A file swapped for something else after the walk, gone, failing, or changed while it is read:
// left out of every group and reported, the others grouped as before.
TEST(ContentSearch, AFileThatChangesIsLeftOutAndReported) {
  struct TCase {
    const char* Name;
    size_t Size;
    std::function<void(const std::string& APath)> AfterWalk;
    uint64_t RewriteAt;  // rewrite c before its read at this offset (UINT64_MAX: never)
    int Fail;            // errno the read of c fails with
    const char* Want;    // "changed <errno>" or "unreadable <errno>"
  } cases[] = {
      {"a FIFO in its place", 20000, [](const std::string& p) { unlink(p.c_str()), mkfifo(p.c_str(), 0644); },
       UINT64_MAX, 0, "changed 0"},
      {"a link in its place", 20000, [](const std::string& p) { unlink(p.c_str()), symlink("a", p.c_str()); },
       UINT64_MAX, 0, "changed 0"},
      {"gone", 20000, [](const std::string& p) { unlink(p.c_str()); }, UINT64_MAX, 0, "changed 2"},
      {"rewritten at its first block", 20000, nullptr, 0, 0, "changed 0"},
      {"rewritten at its last block", 20000, nullptr, 20000 - Edge, 0, "changed 0"},
      {"rewritten while read whole", 20000, nullptr, 1, 0, "changed 0"},
      {"a small one rewritten", 3000, nullptr, 0, 0, "changed 0"},
      {"a read that fails", 20000, nullptr, UINT64_MAX, EIO, "unreadable 5"},
  };
  for (const TCase& c : cases) {
    TTempTree t;
    for (const char* n : {"a", "b", "c"}) Write(t / n, Bytes(c.Size, 1));
    TFileList list;
    Walk(list, t.Root());
    if (c.AfterWalk) c.AfterWalk(t / "c");
    TContentSearchOptions o = NoCache();
    const std::string target = t / "c";
    std::atomic<bool> rewritten{false};
    o.BeforeRead = [&](const std::string& APath, uint64_t AOffset, size_t ALength) {
      if (APath != target) return 0;
      // The whole-file read starts at 0 too; offset 1 stands for "the read of the whole file".
      const bool at = c.RewriteAt == 1 ? ALength == c.Size && c.Size > 2 * Edge : AOffset == c.RewriteAt;
      if (at && !rewritten.exchange(true)) RewriteKeepingTime(target, Bytes(c.Size, 2));
      return c.Fail;
    };
    TContentSearchStats stats;
    const std::string got = Text(list, Search(list, o, &stats), t.Root(), true);
    EXPECT_EQ(got, std::to_string(c.Size) + ": a | b\n") << c.Name;
    std::string faults;
    for (const TContentFault& f : stats.Changed) faults += "changed " + std::to_string(f.Error);
    for (const TContentFault& f : stats.Unreadable) faults += "unreadable " + std::to_string(f.Error);
    EXPECT_EQ(faults, c.Want) << c.Name;
    ASSERT_EQ(stats.Changed.size() + stats.Unreadable.size(), 1u) << c.Name;
    const TContentFault& f = stats.Changed.empty() ? stats.Unreadable[0] : stats.Changed[0];
    EXPECT_EQ(f.Path, target) << c.Name;
    EXPECT_EQ(f.Record, RecordOf(list, target)) << c.Name;
  }
}

// Stopped after any number of reads, the search lists only groups the model has, each whole.
TEST(ContentSearch, AStopListsOnlyConfirmedGroups) {
  TTempTree t;
  for (unsigned i = 0; i < 12; ++i) {
    const size_t size = 20000 + 1000 * i;
    Write(t / ("big/" + std::to_string(i) + "-a"), Bytes(size, i));
    Write(t / ("big/" + std::to_string(i) + "-b"), Bytes(size, i));
    Write(t / ("big/" + std::to_string(i) + "-c"), Bytes(size, i + 100));
    Write(t / ("small/" + std::to_string(i) + "-a"), Bytes(100 + i, i));
    Write(t / ("small/" + std::to_string(i) + "-b"), Bytes(100 + i, i));
  }
  TFileList list;
  Walk(list, t.Root());
  const TGroupSet model = Model(list);
  std::set<std::string> modelLines;
  {
    const std::string all = Text(list, model, t.Root());
    for (size_t a = 0, b; (b = all.find('\n', a)) != std::string::npos; a = b + 1)
      modelLines.insert(all.substr(a, b - a));
  }
  for (int stopAfter : {0, 1, 10, 30, 60, 90, 1000}) {
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    TContentSearchOptions o = NoCache();
    o.MaxThreads = 1;
    o.BeforeRead = [&](const std::string&, uint64_t, size_t) {
      if (++reads > stopAfter) stop = true;
      return 0;
    };
    const TGroupSet got = Search(list, o, nullptr, &stop);
    const std::string text = Text(list, got, t.Root());
    for (size_t a = 0, b; (b = text.find('\n', a)) != std::string::npos; a = b + 1)
      EXPECT_TRUE(modelLines.count(text.substr(a, b - a))) << stopAfter << ": " << text.substr(a, b - a);
    if (stopAfter >= 1000) {
      EXPECT_TRUE(got.Complete);
      EXPECT_EQ(text, Text(list, model, t.Root()));
    } else {
      EXPECT_FALSE(got.Complete) << stopAfter;
    }
  }
}

TEST(ContentSearch, ProgressNamesTheStagesInOrder) {
  TTempTree t;
  for (unsigned i = 0; i < 20; ++i) {
    Write(t / ("a" + std::to_string(i)), Bytes(20000, 1));
  }
  TFileList list;
  Walk(list, t.Root());
  TContentSearchOptions o = NoCache();
  o.MaxThreads = 1;
  // Slow reads, so that every stage lasts long enough to be reported.
  o.BeforeRead = [](const std::string&, uint64_t, size_t) {
    std::this_thread::sleep_for(std::chrono::milliseconds(12));
    return 0;
  };
  std::vector<TContentSearchProgress> seen;
  const std::thread::id caller = std::this_thread::get_id();
  bool onCaller = true;
  o.OnProgress = [&](const TContentSearchProgress& P) {
    onCaller = onCaller && std::this_thread::get_id() == caller;
    seen.push_back(P);
  };
  Search(list, o);
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(onCaller);
  EXPECT_EQ(seen.front().Stage, stSizes);
  std::set<TContentStage> stages;
  for (size_t i = 0; i < seen.size(); ++i) {
    const TContentSearchProgress& p = seen[i];
    stages.insert(p.Stage);
    EXPECT_EQ(p.StageText, ContentStageText(p.Stage));
    EXPECT_LE(p.FilesDone, p.FilesTotal);
    EXPECT_LE(p.BytesDone, p.BytesTotal);
    if (i > 0) {
      EXPECT_GE(p.Stage, seen[i - 1].Stage);
    }
  }
  EXPECT_TRUE(stages.count(stFirstBlocks));
  EXPECT_TRUE(stages.count(stWholeFiles));
  EXPECT_EQ(ContentStageText(stLastBlocks), "last blocks");
}

TEST(ContentSearch, GroupsThatFreeAsMuchAreOrderedByTheirFirstPath) {
  TTempTree t;
  // Five groups freeing 1000 bytes each (one of three copies of 500 bytes), one freeing more.
  for (const char* n : {"d", "b", "e", "a", "c"}) {
    Write(t / (std::string(n) + "1"), Bytes(1000, n[0]));
    Write(t / (std::string(n) + "2"), Bytes(1000, n[0]));
  }
  for (const char* n : {"f1", "f2", "f3"}) Write(t / n, Bytes(500, 99));
  Write(t / "g1", Bytes(5000, 7));
  Write(t / "g2", Bytes(5000, 7));
  TFileList list;
  Walk(list, t.Root());
  const TGroupSet got = Search(list, NoCache());
  EXPECT_EQ(Text(list, got, t.Root()), Text(list, Model(list), t.Root()));
  std::string firsts;
  for (const TCopyGroup& g : got.Groups) firsts += list.FullPath(g.Records[0]).substr(t.Root().size() + 1, 1);
  // Walk order decides which copy leads; the names here sort the same either way.
  EXPECT_EQ(firsts.substr(0, 1), "g");
  EXPECT_EQ(firsts.size(), 7u);
  std::string rest = firsts.substr(1);
  EXPECT_TRUE(std::is_sorted(rest.begin(), rest.end())) << firsts;
}
