#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>

#include "AsNobody.h"
#include "TempTree.h"
#include "WalkView.h"
#include "dupes/ContentCompare.h"

namespace {

constexpr uint32_t Edge = 4096;

// Deterministic bytes; a different seed gives different bytes everywhere.
std::string Bytes(size_t ASize, unsigned ASeed = 1) {
  std::string s(ASize, '\0');
  for (size_t i = 0; i < ASize; ++i) s[i] = static_cast<char>((i * 131 + ASeed * 7 + (i >> 9)) & 0xff);
  return s;
}

void Write(const std::string& APath, const std::string& ABytes) {
  std::filesystem::create_directories(std::filesystem::path(APath).parent_path());
  int fd = open(APath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << APath;
  ASSERT_EQ(write(fd, ABytes.data(), ABytes.size()), static_cast<ssize_t>(ABytes.size()));
  close(fd);
}

// A copy as the walk records it.
TContentCopy CopyOf(const std::string& APath) { return {APath, IdentityOf(APath), false}; }

std::string Texts(const std::vector<TContentMark>& AMarks) {
  std::string s;
  for (size_t i = 0; i < AMarks.size(); ++i) s += (i ? "|" : "") + ContentText(AMarks[i]);
  return s;
}

// Signals from the comparing thread, waited for on the test's.
struct TSignal {
  std::mutex Lock;
  std::condition_variable Cv;
  bool Raised = false;
  void Raise() {
    std::lock_guard l(Lock);
    Raised = true;
    Cv.notify_all();
  }
  bool Wait() {
    std::unique_lock l(Lock);
    return Cv.wait_for(l, std::chrono::seconds(20), [&] { return Raised; });
  }
};

// Waits for a background comparison to end; its marks then.
std::vector<TContentMark> Finish(TContentComparison& AComparison, TSignal& AChanged) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!AComparison.Done() && std::chrono::steady_clock::now() < limit) {
    std::unique_lock l(AChanged.Lock);
    AChanged.Cv.wait_for(l, std::chrono::milliseconds(50), [&] { return AChanged.Raised; });
    AChanged.Raised = false;
  }
  return AComparison.Marks();
}

}  // namespace

TEST(ContentCompare, LettersOfAGroupWithEveryKindOfCopy) {
  TTempTree t;
  chmod(t.Root().c_str(), 0755);
  const size_t size = 3 * Edge + 100;
  const std::string base = Bytes(size);
  std::string middle = base, head = base;
  middle[size / 2] ^= 1;
  head[10] ^= 1;
  Write(t / "a/r.bin", base);             // A
  Write(t / "b/r.bin", base);             // the same bytes: A
  Write(t / "c/r.bin", middle);           // same size, edges agree, the middle differs: B
  Write(t / "d/r.bin", head);             // same size, the first block differs: C
  Write(t / "e/r.bin", Bytes(size + 1));  // another size: D without reading
  Write(t / "f/r.bin", base);             // unreadable: ?
  chmod((t / "f/r.bin").c_str(), 0);
  Write(t / "g/r.bin", base);  // swapped for a FIFO after the search: ?
  Write(t / "h/r.bin", base);  // flagged gone: nothing
  Write(t / "i/r.bin", base);  // A again, last
  for (const char* d : {"a", "b", "c", "d", "e", "f", "g", "h", "i"}) chmod((t / d).c_str(), 0755);
  std::vector<TContentCopy> copies;
  for (const char* d : {"a", "b", "c", "d", "e", "f", "g", "h", "i"})
    copies.push_back(CopyOf(t / d + "/r.bin"));
  copies[7].Gone = true;
  ASSERT_EQ(unlink((t / "g/r.bin").c_str()), 0);
  ASSERT_EQ(mkfifo((t / "g/r.bin").c_str(), 0666), 0);

  const std::string got = AsNobody([&] {
    TSignal changed;
    TContentComparison c(RootOf(t.Root()), copies, [&] { changed.Raise(); });
    return Texts(Finish(c, changed));
  });
  EXPECT_EQ(got, "A|A|B|C|D|?|?||A");
}

TEST(ContentCompare, StagedReadingReadsEachByteOnceAndEachFileOnce) {
  TTempTree t;
  const size_t size = 1 << 20;
  const std::string base = Bytes(size);
  std::string head = base, tail = base;
  head[0] ^= 1;
  tail[size - 1] ^= 1;
  Write(t / "a/r.bin", base);
  Write(t / "b/r.bin", base);
  Write(t / "c/r.bin", head);
  Write(t / "d/r.bin", tail);
  // The same files under other names, listed in a second group: known already.
  ASSERT_EQ(link((t / "a/r.bin").c_str(), (t / "a/s.bin").c_str()), 0);
  ASSERT_EQ(link((t / "d/r.bin").c_str(), (t / "d/s.bin").c_str()), 0);
  const std::vector<std::vector<TContentCopy>> groups = {
      {CopyOf(t / "a/r.bin"), CopyOf(t / "b/r.bin"), CopyOf(t / "c/r.bin"), CopyOf(t / "d/r.bin")},
      {CopyOf(t / "d/s.bin"), CopyOf(t / "a/s.bin")}};
  TContentProgress last;
  TContentOptions options;
  options.OnProgress = [&](const TContentProgress& AProgress) { last = AProgress; };
  std::atomic<bool> cancel{false};

  const auto marks = CompareContentOfGroups(RootOf(t.Root()), groups, cancel, options);
  ASSERT_EQ(marks.size(), 2u);
  EXPECT_EQ(Texts(marks[0]), "A|A|B|C");
  EXPECT_EQ(Texts(marks[1]), "A|B");
  // Edges of all four, the middles of the two whose edges agree; nothing for the links.
  EXPECT_EQ(last.BytesRead, 4 * 2 * Edge + 2 * (size - 2 * Edge));
  EXPECT_EQ(last.CopiesDone, 6u);
  EXPECT_EQ(last.CopiesTotal, 6u);
}

TEST(ContentCompare, ACopyChangedOrRefusedWhileReadShowsUnreadable) {
  struct TCase {
    const char* Name;
    std::function<int(const std::string& APath)> Meddle;
  };
  const std::vector<TCase> cases = {
      {"grows", [](const std::string& P) { return truncate(P.c_str(), 5 * Edge) == 0 ? 0 : errno; }},
      {"shrinks", [](const std::string& P) { return truncate(P.c_str(), Edge / 2) == 0 ? 0 : errno; }},
      {"touched",
       [](const std::string& P) {
         struct timespec ts[2] = {{1000, 0}, {1000, 0}};
         return utimensat(AT_FDCWD, P.c_str(), ts, 0) == 0 ? 0 : errno;
       }},
      {"read error", [](const std::string&) { return EIO; }},
  };
  // A small copy is read whole with its edges; a larger one is meddled with in its last step.
  for (const size_t size : {size_t{Edge + 100}, size_t{3 * Edge}}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.Name) + ", size " + std::to_string(size));
      TTempTree t;
      Write(t / "a/r.bin", Bytes(size));
      Write(t / "b/r.bin", Bytes(size));
      Write(t / "c/r.bin", Bytes(size));
      const std::string victim = t / "b/r.bin";
      const uint64_t lastStep = size <= 2 * Edge ? 0 : Edge;
      TContentOptions options;
      options.BeforeRead = [&](const std::string& APath, uint64_t AOffset, size_t) {
        return APath == victim && AOffset == lastStep ? c.Meddle(APath) : 0;
      };
      std::atomic<bool> cancel{false};
      const auto marks = CompareContentOfGroups(
          RootOf(t.Root()), {{CopyOf(t / "a/r.bin"), CopyOf(victim), CopyOf(t / "c/r.bin")}}, cancel,
          options);
      EXPECT_EQ(Texts(marks[0]), "A|?|A");
    }
  }
}

TEST(ContentCompare, CancelStopsTheReadsAtOnce) {
  TTempTree t;
  const size_t size = 2 << 20;
  std::vector<TContentCopy> copies;
  for (const char* d : {"a", "b", "c"}) {
    Write(t / d + "/r.bin", Bytes(size));
    copies.push_back(CopyOf(t / d + "/r.bin"));
  }
  std::atomic<int> reads{0};
  TSignal blocked, release, changed;
  constexpr uint32_t chunk = 64 << 10;
  TContentOptions options;
  options.ReadBytes = chunk;
  options.BeforeRead = [&](const std::string&, uint64_t AOffset, size_t) {
    ++reads;
    if (AOffset == Edge + 5 * chunk) {  // well inside the first middle
      blocked.Raise();
      release.Wait();
    }
    return 0;
  };
  int readsWhenCancelled = 0;
  uint64_t bytes = 0;
  {
    TContentComparison c(
        RootOf(t.Root()), copies, [&] { changed.Raise(); }, options);
    ASSERT_TRUE(blocked.Wait());
    c.Cancel();  // returns at once, with a read still under way
    readsWhenCancelled = reads;
    release.Raise();
    EXPECT_EQ(Texts(Finish(c, changed)), "\u2026|\u2026|\u2026");
    EXPECT_TRUE(c.Done());
    bytes = c.BytesRead();
  }
  EXPECT_EQ(reads, readsWhenCancelled);  // the read under way ended it: no other began
  EXPECT_LT(bytes, size);
}

TEST(ContentCompare, UniquenessOfACopysContents) {
  TTempTree t;
  const size_t size = 4 * Edge;
  Write(t / "a/r.bin", Bytes(size));
  Write(t / "b/r.bin", Bytes(size));
  Write(t / "c/r.bin", Bytes(size, 2));
  Write(t / "d/r.bin", Bytes(size + 1));
  Write(t / "e/r.bin", Bytes(size));
  std::vector<TContentCopy> copies;
  for (const char* d : {"a", "b", "c", "d", "e"}) copies.push_back(CopyOf(t / d + "/r.bin"));
  const std::string refused = t / "e/r.bin";
  TSignal blocked, release, changed;
  TContentOptions options;
  options.BeforeRead = [&](const std::string& APath, uint64_t, size_t) {
    if (!blocked.Raised) {
      blocked.Raise();
      release.Wait();
    }
    return APath == refused ? EACCES : 0;
  };
  TContentComparison c(
      RootOf(t.Root()), copies, [&] { changed.Raise(); }, options);
  ASSERT_TRUE(blocked.Wait());
  EXPECT_EQ(c.Uniqueness(0), TContentUniqueness::cuNotYetKnown);
  EXPECT_EQ(c.Uniqueness(3), TContentUniqueness::cuUnique);  // no other copy of its size
  release.Raise();
  EXPECT_EQ(Texts(Finish(c, changed)), "A|A|B|C|?");

  EXPECT_EQ(c.Uniqueness(0), TContentUniqueness::cuShared);
  EXPECT_EQ(c.Uniqueness(2), TContentUniqueness::cuUnique);  // the unreadable copy holds nothing
  EXPECT_EQ(c.Uniqueness(3), TContentUniqueness::cuUnique);
  EXPECT_EQ(c.Uniqueness(4), TContentUniqueness::cuUnknown);
  c.MarkGone(1);  // deleted: its twin is now the only one
  EXPECT_EQ(c.Uniqueness(0), TContentUniqueness::cuUnique);
  EXPECT_EQ(Texts(c.Marks()), "A||B|C|?");
}

TEST(ContentMarks, LettersFollowTheOrderOfTheCopiesWhateverOrderVerdictsCome) {
  std::vector<TContentCopy> copies(5);
  copies[4].Gone = true;
  TContentMarks m(copies);
  const auto letter = [](uint64_t AClass) { return TContentVerdict{TContentState::csLetter, AClass}; };
  struct TStep {
    size_t Index;
    TContentVerdict Verdict;
    const char* After;
  };
  const std::vector<TStep> steps = {
      {3, letter(30), "…|…|…|…|"}, {1, letter(10), "…|…|…|…|"},
      {2, letter(20), "…|…|…|…|"},  // its class is copy 2's own, yet copy 0 may come first
      {0, letter(20), "A|B|A|C|"}, {1, letter(99), "A|B|A|C|"},  // a second verdict changes nothing
  };
  for (const TStep& s : steps) {
    m.Resolve(s.Index, s.Verdict);
    EXPECT_EQ(Texts(m.Marks()), s.After) << "after copy " << s.Index;
  }

  // A copy deleted before its verdict: the letters start at the next one.
  TContentMarks n(std::vector<TContentCopy>(3));
  n.Resolve(1, letter(1));
  n.Resolve(2, {TContentState::csUnreadable, 0});
  EXPECT_EQ(Texts(n.Marks()), "…|…|?");
  n.MarkGone(0);
  EXPECT_EQ(Texts(n.Marks()), "|A|?");
}

TEST(ContentMarks, LetterTexts) {
  const std::vector<std::pair<uint32_t, const char*>> cases = {{0, "A"},   {25, "Z"},   {26, "AA"},
                                                               {27, "AB"}, {701, "ZZ"}, {702, "AAA"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(ContentLetterText(n), text) << n;
}
