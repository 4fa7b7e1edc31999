/*
 * Checks how found files are recorded and when a name becomes listed as a duplicate. Files go in
 * through RecordFoundFile, whose result tells whether the file was skipped, recorded, or made its
 * name listed. Fixed cases cover keys, the size minimum, the size and time checks and clearing. A
 * randomised test then runs the same files through a plain linear model and compares results,
 * records and copies.
 */
#include <gtest/gtest.h>

#include <random>

#include "app/FileList.h"
#include "rtl/SysUtils.h"

namespace {

struct TNote {
  std::string Path;
  int64_t Size;
  TDateTime Time;
};

// Feeds notifications and returns the listed names in listing order.
std::vector<std::string> Listed(TFileList& AList) { return {AList.Listed().begin(), AList.Listed().end()}; }

// The plain rule, one linear pass per file, as the reference the index must equal.
struct TLinearReference {
  struct TRec {
    std::string Key, Path;
    TDateTime Time;
    uint64_t Size;
  };
  std::vector<TRec> Recs;
  std::vector<std::string> Names;

  // Compares the new file with each earlier record of its key. One that agrees on the checks
  // switched on is enough to list the name, and the search in Names keeps it there once.
  void Add(const std::string& AKey, const std::string& APath, TDateTime ATime, uint64_t ASize, bool ACT,
           bool ACS) {
    for (const auto& r : Recs) {
      if (r.Key != AKey) continue;
      if (ACT && r.Time != ATime) continue;
      if (ACS && r.Size != ASize) continue;
      if (std::find(Names.begin(), Names.end(), AKey) == Names.end()) Names.push_back(AKey);
    }
    // Stored after the loop, so a file never matches itself.
    Recs.push_back({AKey, APath, ATime, ASize});
  }
};

}  // namespace

TEST(FileList, NamesDifferingInAsciiCaseAreOneKey) {
  TFileList l;
  EXPECT_EQ(RecordFoundFile(l, "/x/a.zip", 10, 1.0, "0", false, false), frRecorded);
  EXPECT_EQ(RecordFoundFile(l, "/y/A.ZIP", 20, 2.0, "0", false, false), frListed);
  EXPECT_EQ(Listed(l), std::vector<std::string>{"A.ZIP"});
  EXPECT_EQ(l.Count(), 2u);
  // The key is upper-cased, while the path keeps its own spelling.
  EXPECT_EQ(l[0].KeyName, "A.ZIP");
  EXPECT_EQ(l[0].FullPath, "/x/a.zip");
  // Beyond ASCII case is kept: two different keys.
  RecordFoundFile(l, "/x/ä.zip", 1, 1, "0", false, false);
  RecordFoundFile(l, "/y/Ä.zip", 1, 1, "0", false, false);
  // Still only A.ZIP.
  EXPECT_EQ(l.ListedCount(), 1u);
}

TEST(FileList, ANameIsListedOnceWhateverTheNumberOfCopies) {
  TFileList l;
  for (int i = 0; i < 3; ++i)
    RecordFoundFile(l, "/d" + std::to_string(i) + "/f.zip", 5, 1.0, "0", false, false);
  EXPECT_EQ(Listed(l), std::vector<std::string>{"F.ZIP"});
  // Positions in the list, the first copy included.
  EXPECT_EQ(l.CopiesOf("F.ZIP"), (std::vector<size_t>{0, 1, 2}));
  EXPECT_TRUE(l.CopiesOf("NONE").empty());
}

TEST(FileList, TheMinimumSizeIsInKilobytesAndSkippedFilesAreNotCounted) {
  TFileList l;
  // One kilobyte is 1024 bytes, so 1023 falls short and 1024 passes.
  EXPECT_EQ(RecordFoundFile(l, "/a", 1023, 0, "1", false, false), frSkipped);
  EXPECT_EQ(RecordFoundFile(l, "/b", 1024, 0, "1", false, false), frRecorded);
  EXPECT_EQ(RecordFoundFile(l, "/c", 0, 0, "0", false, false), frRecorded);
  EXPECT_EQ(l.Count(), 2u);
  // Sizes are 64-bit: 4 GiB apart is not "equal", 5 GiB passes a 2 GB minimum.
  EXPECT_EQ(RecordFoundFile(l, "/x/big", 5LL << 30, 0, "2000000", false, true), frRecorded);
  // 5 and 9 GiB have the same low 32 bits, so a size cut to 32 bits would match here and give
  // frListed.
  EXPECT_EQ(RecordFoundFile(l, "/y/big", (5LL << 30) + (4LL << 30), 0, "0", false, true), frRecorded);
  EXPECT_EQ(l[2].FileSize, 5ULL << 30);
  EXPECT_THROW(RecordFoundFile(l, "/d", 1, 0, "abc", false, false), EConvertError);
  EXPECT_THROW(RecordFoundFile(l, "/d", 1, 0, "99999999999", false, false), EConvertError);
  // /b, /c and the two big files; the calls that threw added nothing.
  EXPECT_EQ(l.Count(), 4u);
}

TEST(FileList, CheckSizeAndCheckTimeCompareWithEveryEarlierCopy) {
  TFileList l;
  RecordFoundFile(l, "/1/s.zip", 100, 1.0, "0", false, true);
  RecordFoundFile(l, "/2/s.zip", 200, 1.0, "0", false, true);
  EXPECT_EQ(l.ListedCount(), 0u);
  EXPECT_EQ(l.Count(), 2u);
  // t1 t2 t1: listed when the third arrives, as it agrees with the first.
  EXPECT_EQ(RecordFoundFile(l, "/1/t.zip", 1, 10.5, "0", true, false), frRecorded);
  EXPECT_EQ(RecordFoundFile(l, "/2/t.zip", 1, 11.5, "0", true, false), frRecorded);
  EXPECT_EQ(RecordFoundFile(l, "/3/t.zip", 1, 10.5, "0", true, false), frListed);
  // Switching a check on in mid-run applies from the next file.
  RecordFoundFile(l, "/1/m.zip", 1, 1.0, "0", false, false);
  EXPECT_EQ(RecordFoundFile(l, "/2/m.zip", 1, 2.0, "0", true, false), frRecorded);
  // With the check off again, the differing times no longer matter.
  EXPECT_EQ(RecordFoundFile(l, "/3/m.zip", 1, 3.0, "0", false, false), frListed);
}

TEST(FileList, ClearReleasesEverything) {
  TFileList l;
  RecordFoundFile(l, "/1/a", 1, 1, "0", false, false);
  RecordFoundFile(l, "/2/a", 1, 1, "0", false, false);
  l.Clear();
  EXPECT_EQ(l.Count(), 0u);
  EXPECT_EQ(l.ListedCount(), 0u);
  // An index entry left behind by Clear would make this frListed.
  EXPECT_EQ(RecordFoundFile(l, "/3/a", 1, 1, "0", false, false), frRecorded);
}

TEST(FileList, TheIndexGivesExactlyWhatTheLinearRuleGives) {
  // A fixed seed, so a failing round can be repeated.
  std::mt19937 rng(12345);
  for (int round = 0; round < 40; ++round) {
    TFileList l;
    TLinearReference ref;
    const int names = 1 + static_cast<int>(rng() % 30);
    bool ct = false, cs = false;
    for (int i = 0; i < 600; ++i) {
      if (rng() % 25 == 0) ct = !ct;  // the check boxes change during the run
      if (rng() % 25 == 0) cs = !cs;
      const std::string name = "n" + std::to_string(rng() % names) + (rng() % 2 ? ".zip" : ".ZIP");
      const std::string path = "/d" + std::to_string(i) + "/" + name;
      // Eight possible times and three sizes make agreement frequent. Halves are exact in binary,
      // so comparing with == is sound.
      const TDateTime time = static_cast<double>(rng() % 4) + (rng() % 2 ? 0.5 : 0.0);
      const int64_t size = static_cast<int64_t>(rng() % 3);
      const TFoundResult r = RecordFoundFile(l, path, size, time, "0", ct, cs);
      // Taken before Add, because frListed is expected only for the file that puts the name on the
      // list; later copies give frRecorded.
      const size_t before = ref.Names.size();
      ref.Add(UpperCase(name), path, time, static_cast<uint64_t>(size), ct, cs);
      ASSERT_EQ(r == frListed, ref.Names.size() > before) << "round " << round << " file " << i;
    }
    ASSERT_EQ(Listed(l), ref.Names);
    ASSERT_EQ(l.Count(), ref.Recs.size());
    for (size_t i = 0; i < ref.Recs.size(); ++i) {
      ASSERT_EQ(l[i].KeyName, ref.Recs[i].Key);
      ASSERT_EQ(l[i].FullPath, ref.Recs[i].Path);
      ASSERT_EQ(l[i].FileTime, ref.Recs[i].Time);
      ASSERT_EQ(l[i].FileSize, ref.Recs[i].Size);
    }
    // The copies of a name, in recording order, as a walk of the whole list finds them.
    for (const auto& n : ref.Names) {
      std::vector<size_t> expect;
      for (size_t i = 0; i < ref.Recs.size(); ++i)
        if (ref.Recs[i].Key == n) expect.push_back(i);
      ASSERT_EQ(l.CopiesOf(n), expect);
    }
  }
}

TEST(NameLess, OrdersCaseBlindByCharacter) {
  std::vector<std::string> v{"B.ZIP", "a.zip", "_X", "A.ZIP", "Ä.ZIP"};
  std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return NameLess(a, b); });
  // The underscore (95) sorts before "a" (97) but after "A" (65), so letters compare as lower
  // case. std::sort is not stable, so NameLess itself must put "A.ZIP" before "a.zip".
  EXPECT_EQ(v, (std::vector<std::string>{"_X", "A.ZIP", "a.zip", "B.ZIP", "Ä.ZIP"}));
}
