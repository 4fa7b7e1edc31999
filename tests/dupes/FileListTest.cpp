#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <stdexcept>

#include "TempTree.h"
#include "dupes/Cleanup.h"
#include "dupes/FileList.h"
#include "dupes/Search.h"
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

  void Add(const std::string& AKey, const std::string& APath, TDateTime ATime, uint64_t ASize, bool ACT,
           bool ACS) {
    for (const auto& r : Recs) {
      if (r.Key != AKey) continue;
      if (ACT && r.Time != ATime) continue;
      if (ACS && r.Size != ASize) continue;
      if (std::find(Names.begin(), Names.end(), AKey) == Names.end()) Names.push_back(AKey);
    }
    Recs.push_back({AKey, APath, ATime, ASize});
  }
};

}  // namespace

// The minimum size as typed is read at every file: a change holds from the next file on,
// and a text that is no number raises at every file, before anything is recorded.
TEST(Search, TheMinimumSizeHoldsFromTheNextFileAndABadOneRaisesAtEveryFile) {
  TFileList l;
  TSearch search(l);
  std::string typed = "1";
  search.ReadOptions = [&](TSearchOptions& AOptions) { AOptions.MinKb = typed; };
  search.FileFound("/a/f", 1023, 0, {});
  search.FileFound("/a/g", 1024, 0, {});
  EXPECT_EQ(l.Count(), 1u);
  typed = "abc";
  for (int i = 0; i < 2; ++i)
    EXPECT_THROW(search.FileFound("/a/h", 5000, 0, {}), EConvertError) << "file " << i;
  typed = "0";
  search.FileFound("/a/i", 0, 0, {});
  typed = "2";
  search.FileFound("/a/j", 2047, 0, {});
  search.FileFound("/a/k", 2048, 0, {});
  ASSERT_EQ(l.Count(), 3u);
  EXPECT_EQ(l.FullPath(1), "/a/i");
  EXPECT_EQ(l.FullPath(2), "/a/k");
}

TEST(FileList, NamesDifferingInAsciiCaseAreOneKey) {
  TFileList l;
  EXPECT_EQ(RecordFoundFile(l, "/x/a.zip", 10, 1.0, "0", false, false), frRecorded);
  EXPECT_EQ(RecordFoundFile(l, "/y/A.ZIP", 20, 2.0, "0", false, false), frListed);
  EXPECT_EQ(Listed(l), std::vector<std::string>{"A.ZIP"});
  EXPECT_EQ(l.Count(), 2u);
  EXPECT_EQ(l[0].KeyName, "A.ZIP");
  EXPECT_EQ(l[0].FullPath, "/x/a.zip");
  // Beyond ASCII case is kept: two different keys.
  RecordFoundFile(l, "/x/ä.zip", 1, 1, "0", false, false);
  RecordFoundFile(l, "/y/Ä.zip", 1, 1, "0", false, false);
  EXPECT_EQ(l.ListedCount(), 1u);
}

TEST(FileList, ANameIsListedOnceWhateverTheNumberOfCopies) {
  TFileList l;
  for (int i = 0; i < 3; ++i)
    RecordFoundFile(l, "/d" + std::to_string(i) + "/f.zip", 5, 1.0, "0", false, false);
  EXPECT_EQ(Listed(l), std::vector<std::string>{"F.ZIP"});
  EXPECT_EQ(l.CopiesOf("F.ZIP"), (std::vector<size_t>{0, 1, 2}));
  EXPECT_TRUE(l.CopiesOf("NONE").empty());
}

TEST(FileList, TheMinimumSizeIsInKilobytesAndSkippedFilesAreNotCounted) {
  TFileList l;
  EXPECT_EQ(RecordFoundFile(l, "/a", 1023, 0, "1", false, false), frSkipped);
  EXPECT_EQ(RecordFoundFile(l, "/b", 1024, 0, "1", false, false), frRecorded);
  EXPECT_EQ(RecordFoundFile(l, "/c", 0, 0, "0", false, false), frRecorded);
  EXPECT_EQ(l.Count(), 2u);
  // Sizes are 64-bit: 4 GiB apart is not "equal", 5 GiB passes a 2 GB minimum.
  EXPECT_EQ(RecordFoundFile(l, "/x/big", 5LL << 30, 0, "2000000", false, true), frRecorded);
  EXPECT_EQ(RecordFoundFile(l, "/y/big", (5LL << 30) + (4LL << 30), 0, "0", false, true), frRecorded);
  EXPECT_EQ(l[2].FileSize, 5ULL << 30);
  EXPECT_THROW(RecordFoundFile(l, "/d", 1, 0, "abc", false, false), EConvertError);
  EXPECT_THROW(RecordFoundFile(l, "/d", 1, 0, "99999999999", false, false), EConvertError);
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
  EXPECT_EQ(RecordFoundFile(l, "/3/m.zip", 1, 3.0, "0", false, false), frListed);
}

// The status-change times are kept beside the records only when the list is told so before
// they come: a list by name holds none, and records made before the setting hold none either.
TEST(FileList, StatusChangeTimesAreKeptOnlyWhenAsked) {
  TFileList l;
  EXPECT_FALSE(l.KeepsCtimes());
  RecordFoundFile(l, "/1/a", 1, 1, "0", false, false, {1, 10, 1, 5}, 111);
  EXPECT_EQ(l.CtimeNs(0), TFileList::NoCtime);
  l.SetKeepCtimes(true);
  RecordFoundFile(l, "/2/a", 1, 1, "0", false, false, {1, 11, 1, 5}, 222);  // a second copy of a name
  RecordFoundFile(l, "/2/b", 1, 1, "0", false, false, {1, 12, 1, 5});       // the walk gave none
  RecordFoundFile(l, "/2/c", 1, 1, "0", false, false, {1, 13, 1, 5}, -7);   // before 1970
  EXPECT_EQ(l.CtimeNs(0), TFileList::NoCtime);
  EXPECT_EQ(l.CtimeNs(1), 222);
  EXPECT_EQ(l.CtimeNs(2), TFileList::NoCtime);
  EXPECT_EQ(l.CtimeNs(3), -7);
  EXPECT_EQ(l.CtimeNs(4), TFileList::NoCtime);  // no such record
  // A new search keeps the setting, not the times.
  l.Clear();
  EXPECT_TRUE(l.KeepsCtimes());
  EXPECT_EQ(l.CtimeNs(0), TFileList::NoCtime);
  RecordFoundFile(l, "/3/a", 1, 1, "0", false, false, {1, 14, 1, 5}, 333);
  EXPECT_EQ(l.CtimeNs(0), 333);
}

// The walk hands each file's status-change time from the status it takes to the list.
TEST(Search, TheWalkGivesEachFileItsStatusChangeTime) {
  TTempTree t;
  for (const char* name : {"a", "b/c", "b/d"}) {
    const std::string path = t / name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "x", 1), 1);
    close(fd);
  }
  for (const bool keep : {false, true}) {
    TFileList l;
    l.SetKeepCtimes(keep);
    TSearch search(l);
    search.SetFolder(t.Root());
    search.Run();
    ASSERT_EQ(l.Count(), 3u);
    for (size_t i = 0; i < l.Count(); ++i) {
      struct stat st;
      ASSERT_EQ(lstat(l.FullPath(i).c_str(), &st), 0);
      const int64_t ctime = st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
      EXPECT_EQ(l.CtimeNs(i), keep ? ctime : TFileList::NoCtime) << l.FullPath(i);
    }
  }
}

TEST(FileList, ClearReleasesEverything) {
  TFileList l;
  RecordFoundFile(l, "/1/a", 1, 1, "0", false, false);
  RecordFoundFile(l, "/2/a", 1, 1, "0", false, false);
  l.Clear();
  EXPECT_EQ(l.Count(), 0u);
  EXPECT_EQ(l.ListedCount(), 0u);
  EXPECT_EQ(RecordFoundFile(l, "/3/a", 1, 1, "0", false, false), frRecorded);
}

// A path that holds a new file (an undone link) is gone to every rule, flagged "N", and a
// hand mark on it says why; put back, found gone or cleared, the flag goes.
TEST(FileList, AReplacedCopyIsGoneToEveryRuleButFlaggedNew) {
  TFileList l;
  const auto record = [&l] {
    for (uint64_t i = 1; i <= 3; ++i) l.Add("/" + std::to_string(i) + "/a", 0, 1, false, false, {1, i, 1, 0});
  };
  record();
  l.MarkReplaced(1);
  EXPECT_TRUE(l.IsGone(1));
  EXPECT_TRUE(l.IsReplaced(1));
  EXPECT_EQ(l[1].FileFlag, "N");
  EXPECT_FALSE(l.SetMarked(1, true));
  const TMarkResult m = MarkByHand(l, 1, true);
  EXPECT_FALSE(m.Done);
  EXPECT_EQ(m.Reason.rfind(std::string(ReplacedReason), 0), 0u) << m.Reason;
  EXPECT_EQ(m.Reason.substr(m.Reason.size() - 4), "/2/a");
  // The other two: one may be marked, the last is kept.
  EXPECT_TRUE(MarkByHand(l, 0, true).Done);
  EXPECT_FALSE(MarkByHand(l, 2, true).Done);
  l.MarkGone(1);
  EXPECT_EQ(l[1].FileFlag, "D");
  l.MarkReplaced(1);
  l.MarkPresent(1);
  EXPECT_EQ(l[1].FileFlag, "");
  EXPECT_FALSE(l.IsReplaced(1));
  l.MarkReplaced(2);
  l.Clear();
  record();
  EXPECT_EQ(l[2].FileFlag, "");
}

TEST(FileList, TheIndexGivesExactlyWhatTheLinearRuleGives) {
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
      const TDateTime time = static_cast<double>(rng() % 4) + (rng() % 2 ? 0.5 : 0.0);
      const int64_t size = static_cast<int64_t>(rng() % 3);
      const TFoundResult r = RecordFoundFile(l, path, size, time, "0", ct, cs);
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

// Enough names that the index grows many times over: every name is still found, with its
// copies, after the growth, and a name seen once is never listed.
TEST(FileList, EveryNameIsFoundAgainAfterTheIndexGrows) {
  TFileList l;
  const size_t n = 40000;
  for (size_t i = 0; i < n; ++i)
    ASSERT_EQ(RecordFoundFile(l, "/a/f" + std::to_string(i) + ".txt", 1, 1, "0", false, false), frRecorded);
  for (size_t i = 0; i < n; i += 2)
    ASSERT_EQ(RecordFoundFile(l, "/b/F" + std::to_string(i) + ".TXT", 1, 1, "0", false, false), frListed);
  EXPECT_EQ(l.ListedCount(), n / 2);
  for (size_t i = 0; i < n; ++i) {
    const std::vector<size_t> expect = i % 2 ? std::vector<size_t>{i} : std::vector<size_t>{i, n + i / 2};
    ASSERT_EQ(l.CopiesOf("F" + std::to_string(i) + ".TXT"), expect) << i;
  }
}

// Paths as a walk can report them and beyond: folders revisited after others, the root,
// no folder at all, stray bytes, a name of 255 bytes, an empty name; a file now and then on
// a device other than its folder's. Every part of every record must come back as given.
TEST(FileList, RecordsGiveBackExactlyWhatWasRecorded) {
  const std::vector<std::string> folders{"/",
                                         "",
                                         "/x//y/",
                                         "/a/b\xff\x01/",
                                         "/t42/s1234/",
                                         "/t42/s1235/",
                                         "rel/",
                                         "/x/",
                                         "/y/",
                                         "/t42/s1234/deeper/still/",
                                         "/t42/s1234/deeper/",
                                         "/t42/s1234/deeper/still/and/on/"};
  const std::vector<std::string> names{"a.zip",
                                       "A.ZIP",
                                       "\xe4.zip",
                                       "\xc3\xa4.Zip",
                                       "x\ny",
                                       std::string(255, 'n'),
                                       std::string(254, 'n') + "N",
                                       "",
                                       ".hidden",
                                       "a.zip\x7f"};
  std::mt19937 rng(777);
  for (int round = 0; round < 30; ++round) {
    TFileList l;
    TLinearReference ref;
    std::vector<TFileIdentity> ids;
    std::vector<uint32_t> prior;
    std::vector<bool> gone;
    bool ct = false, cs = false;
    size_t folder = 0;
    for (int i = 0; i < 500; ++i) {
      if (rng() % 20 == 0) ct = !ct;
      if (rng() % 20 == 0) cs = !cs;
      if (rng() % 6 == 0) folder = rng() % folders.size();  // runs of files per folder, folders revisited
      const std::string path = folders[folder] + names[rng() % names.size()];
      const uint64_t dev = rng() % 9 == 0 ? 99 : folder + 1;  // now and then not the folder's device
      const TFileIdentity id{dev, rng(), static_cast<int64_t>(rng() % 3),
                             static_cast<int64_t>(rng()) - (1LL << 40)};
      const TDateTime time = static_cast<double>(rng() % 3);
      const size_t before = ref.Names.size();
      const TFoundResult r = RecordFoundFile(l, path, id.Size, time, "0", ct, cs, id);
      const std::string key = TFileList::KeyOf(path);
      uint32_t p = 0;
      for (size_t k = 0; k < ref.Recs.size(); ++k)
        if (ref.Recs[k].Key == key) p = static_cast<uint32_t>(k + 1);
      ref.Add(key, path, time, static_cast<uint64_t>(id.Size), ct, cs);
      ids.push_back(id);
      prior.push_back(p);
      gone.push_back(rng() % 5 == 0);
      if (gone.back()) l.MarkGone(l.Count() - 1);
      ASSERT_EQ(r == frListed, ref.Names.size() > before) << "round " << round << " file " << i;
    }
    ASSERT_EQ(Listed(l), ref.Names);
    ASSERT_EQ(l.Count(), ref.Recs.size());
    for (size_t i = 0; i < ref.Recs.size(); ++i) {
      const TFileRec r = l[i];
      const auto& e = ref.Recs[i];
      ASSERT_EQ(r.FullPath, e.Path) << i;
      ASSERT_EQ(l.FullPath(i), e.Path) << i;
      ASSERT_TRUE(l.HasPath(i, e.Path)) << i;
      ASSERT_FALSE(l.HasPath(i, e.Path + "x")) << i;
      ASSERT_FALSE(l.HasPath(i, "/" + e.Path)) << i;
      ASSERT_EQ(l.Name(i), e.Path.substr(e.Path.rfind('/') + 1)) << i;
      ASSERT_EQ(r.KeyName, e.Key) << i;
      ASSERT_EQ(l.Key(i), e.Key) << i;
      ASSERT_EQ(r.FileTime, e.Time) << i;
      ASSERT_EQ(r.FileSize, e.Size) << i;
      ASSERT_EQ(r.PriorCopy, prior[i]) << i;
      ASSERT_EQ(r.FileFlag, gone[i] ? "D" : "") << i;
      ASSERT_EQ(l.IsGone(i), gone[i]) << i;
      ASSERT_EQ(r.Identity(), ids[i]) << i;
      ASSERT_EQ(l.Identity(i), ids[i]) << i;
    }
    // Every key, with one copy or many, gives its copies in recording order.
    for (const auto& e : ref.Recs) {
      std::vector<size_t> expect;
      for (size_t i = 0; i < ref.Recs.size(); ++i)
        if (ref.Recs[i].Key == e.Key) expect.push_back(i);
      ASSERT_EQ(l.CopiesOf(e.Key), expect) << e.Key;
    }
    // A listed name's copies, found through the listing, are the same.
    for (size_t k = 0; k < l.ListedCount(); ++k)
      ASSERT_EQ(l.CopiesOfListed(k), l.CopiesOf(l.Listed()[k])) << k;
  }
}

TEST(FileList, ANameLongerThanAnyFileSystemAllowsIsRefusedAndNothingRecorded) {
  TFileList l;
  RecordFoundFile(l, "/x/" + std::string(255, 'n'), 1, 1, "0", false, false);
  EXPECT_THROW(RecordFoundFile(l, "/x/" + std::string(256, 'n'), 1, 1, "0", false, false), std::length_error);
  EXPECT_EQ(l.Count(), 1u);
  EXPECT_EQ(RecordFoundFile(l, "/y/" + std::string(255, 'N'), 1, 1, "0", false, false), frListed);
}

TEST(FileList, AFolderWithManyLongNamesKeepsEveryName) {
  // The names of one folder span more than a name's offset from its folder can reach.
  TFileList l;
  const int n = 20000;
  auto nameOf = [](int i) { return std::to_string(i) + std::string(250 - std::to_string(i).size(), 'q'); };
  for (int i = 0; i < n; ++i) RecordFoundFile(l, "/big/" + nameOf(i), i, 0, "0", false, false);
  ASSERT_EQ(l.Count(), static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) ASSERT_EQ(l.FullPath(i), "/big/" + nameOf(i)) << i;
}

TEST(NameLess, OrdersCaseBlindByCharacter) {
  std::vector<std::string> v{"B.ZIP", "a.zip", "_X", "A.ZIP", "Ä.ZIP"};
  std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return NameLess(a, b); });
  EXPECT_EQ(v, (std::vector<std::string>{"_X", "A.ZIP", "a.zip", "B.ZIP", "Ä.ZIP"}));
}
