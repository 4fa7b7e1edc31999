#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <thread>

#include "AsNobody.h"
#include "ContentSearchModel.h"
#include "EnvVar.h"
#include "TempTree.h"
#include "WalkView.h"
#include "dupes/HashCache.h"

using namespace content_test;

namespace {

constexpr size_t Edge = 4096;

// Copies large and small, a trap whose edges agree, files alone in their size.
void MakeTree(const TTempTree& AT, unsigned AFiles = 4) {
  for (unsigned i = 0; i < AFiles; ++i) {
    const std::string n = std::to_string(i);
    Write(AT / ("big/" + n + "-a"), Bytes(30000 + i, i));
    Write(AT / ("big/" + n + "-b"), Bytes(30000 + i, i));
    std::string trap = Bytes(30000 + i, i);
    trap[15000] ^= 1;
    Write(AT / ("trap/" + n), trap);
    Write(AT / ("small/" + n + "-a"), Bytes(200 + i, i));
    Write(AT / ("small/" + n + "-b"), Bytes(200 + i, i));
    Write(AT / ("alone/" + n), Bytes(90000 + i, i));
  }
}

struct TRun {
  std::string Text;
  TContentSearchStats Stats;
  std::vector<std::string> Warnings;
};

TRun CachedRun(const TFileList& AList, const std::string& ARoot, const std::string& ACache,
               int ABusyMs = 3000) {
  TContentSearchOptions o;
  o.Cache.Path = ACache;
  o.Cache.BusyTimeoutMs = ABusyMs;
  TRun r;
  o.OnWarning = [&](const std::string& W) { r.Warnings.push_back(W); };
  r.Text = Text(AList, Search(AList, o, &r.Stats), ARoot);
  return r;
}

std::string Warnings(const TRun& ARun) {
  std::string s;
  for (const std::string& w : ARun.Warnings) s += w + "\n";
  return s;
}

// A fixture: the tree walked once, and a folder for the cache outside it.
class HashCacheRun : public ::testing::Test {
 protected:
  void SetUp() override {
    MakeTree(Tree);
    Walk(List, Tree.Root());
    Want = Text(List, Model(List), Tree.Root());
  }
  std::string CachePath() const { return CacheDir / "twinsweep/hashes.sqlite"; }

  TTempTree Tree, CacheDir;
  TFileList List;
  std::string Want;
};

}  // namespace

TEST_F(HashCacheRun, ASecondRunReadsNothing) {
  const TRun first = CachedRun(List, Tree.Root(), CachePath());
  EXPECT_EQ(first.Text, Want);
  EXPECT_GT(first.Stats.BytesRead, 0u);
  EXPECT_GT(first.Stats.CacheWrites, 0u);
  EXPECT_TRUE(first.Stats.CacheUsed);
  const TRun second = CachedRun(List, Tree.Root(), CachePath());
  EXPECT_EQ(second.Text, Want);
  EXPECT_EQ(second.Stats.BytesRead, 0u);
  EXPECT_EQ(second.Stats.FilesRead, 0u);
  EXPECT_GT(second.Stats.CacheHits, 0u);
  EXPECT_EQ(Warnings(first) + Warnings(second), "");
}

// Put back size and modification time, and only the status-change time tells: read again.
TEST_F(HashCacheRun, ARewriteKeepingSizeAndTimeIsReadAgain) {
  ASSERT_EQ(CachedRun(List, Tree.Root(), CachePath()).Text, Want);
  std::string changed = Bytes(30000, 0);
  changed[20000] ^= 1;
  RewriteKeepingTime(Tree / "big/0-b", changed);
  ASSERT_EQ(IdentityOf(Tree / "big/0-b"), List.Identity(RecordOf(List, Tree / "big/0-b")));  // as walked
  const TRun second = CachedRun(List, Tree.Root(), CachePath());
  EXPECT_EQ(second.Text, Text(List, Model(List), Tree.Root()));
  EXPECT_EQ(second.Text.find("big/0-a"), std::string::npos);
  EXPECT_GT(second.Stats.BytesRead, 0u);
}

// With the walk's status-change times kept in the list (as the front ends keep them) the cache
// needs no status of a file. An entry still counts only for the times the walk saw: a file
// rewritten in place before the walk is read again; one rewritten after it is not taken from
// an entry of its new version (another run's), but read, found changed since the walk, and
// left out.
TEST_F(HashCacheRun, WithTheWalksTimesAnEntryHoldsOnlyForWhatTheWalkSaw) {
  struct TCase {
    const char* Name;
    bool RewriteBeforeWalk;
  };
  for (const TCase& c :
       {TCase{"rewritten before the walk", true}, TCase{"rewritten after the walk", false}}) {
    SCOPED_TRACE(c.Name);
    TTempTree tree, cacheDir;
    MakeTree(tree);
    const std::string cache = cacheDir / "c.sqlite";
    TFileList first;
    first.SetKeepCtimes(true);
    Walk(first, tree.Root());
    const TRun filled = CachedRun(first, tree.Root(), cache);
    ASSERT_EQ(filled.Text, Text(first, Model(first), tree.Root()));
    const TRun again = CachedRun(first, tree.Root(), cache);
    EXPECT_EQ(again.Text, filled.Text);
    EXPECT_EQ(again.Stats.FilesRead, 0u);
    std::string changed = Bytes(30000, 0);
    changed[20000] ^= 1;
    const std::string path = tree / "big/0-b";
    TFileList walked;
    walked.SetKeepCtimes(true);
    if (!c.RewriteBeforeWalk) Walk(walked, tree.Root());
    RewriteKeepingTime(path, changed);
    TFileList now;
    now.SetKeepCtimes(true);
    Walk(now, tree.Root());
    if (c.RewriteBeforeWalk) {
      const TRun run = CachedRun(now, tree.Root(), cache);
      EXPECT_EQ(run.Text, Text(now, Model(now), tree.Root()));
      EXPECT_EQ(run.Text.find("big/0-a"), std::string::npos);
      EXPECT_GT(run.Stats.BytesRead, 0u);
      EXPECT_TRUE(run.Stats.Changed.empty());
      continue;
    }
    // Another run learns the new version; the run over the earlier walk must not use it.
    ASSERT_EQ(CachedRun(now, tree.Root(), cache).Text, Text(now, Model(now), tree.Root()));
    const size_t record = RecordOf(walked, path);
    ASSERT_EQ(IdentityOf(path), walked.Identity(record));  // size and time as walked
    const TRun run = CachedRun(walked, tree.Root(), cache);
    EXPECT_EQ(run.Text, Text(walked, Model(walked, {record}), tree.Root()));
    EXPECT_EQ(run.Text.find("big/0-a"), std::string::npos);
    ASSERT_EQ(run.Stats.Changed.size(), 1u);
    EXPECT_EQ(run.Stats.Changed[0].Record, record);
    EXPECT_EQ(Warnings(run), "");
  }
}

// The first blocks hashed once serve a later run: only the new file is read.
TEST(HashCache, EdgeHashesSpareLaterReads) {
  TTempTree t, cache;
  Write(t / "a", Bytes(50000, 1));
  Write(t / "b", Bytes(50000, 2));
  TFileList list;
  Walk(list, t.Root());
  EXPECT_EQ(CachedRun(list, t.Root(), cache / "c.sqlite").Stats.BytesRead, 2 * Edge);
  Write(t / "c", Bytes(50000, 3));
  Walk(list, t.Root());
  const TRun second = CachedRun(list, t.Root(), cache / "c.sqlite");
  EXPECT_EQ(second.Text, "");
  EXPECT_EQ(second.Stats.BytesRead, Edge);
  EXPECT_EQ(second.Stats.CacheHits, 2u);
}

TEST_F(HashCacheRun, ADamagedCacheIsSaidOnceAndSetAside) {
  struct TCase {
    const char* Name;
    std::function<void(const std::string&)> Damage;
  } cases[] = {
      {"not a database", [](const std::string& P) { WriteText(P, std::string(20000, 'x')); }},
      {"pages overwritten",
       [](const std::string& P) {
         const int fd = open(P.c_str(), O_WRONLY | O_CLOEXEC);
         const std::string junk(1 << 16, '\xff');
         ASSERT_EQ(pwrite(fd, junk.data(), junk.size(), 4096), static_cast<ssize_t>(junk.size()));
         close(fd);
       }},
  };
  for (const TCase& c : cases) {
    TTempTree dir;
    const std::string path = dir / "hashes.sqlite";
    ASSERT_EQ(CachedRun(List, Tree.Root(), path).Text, Want);
    c.Damage(path);
    const TRun damaged = CachedRun(List, Tree.Root(), path);
    EXPECT_EQ(damaged.Text, Want) << c.Name;
    ASSERT_EQ(damaged.Warnings.size(), 1u) << c.Name << ": " << Warnings(damaged);
    EXPECT_NE(damaged.Warnings[0].find("damaged"), std::string::npos) << damaged.Warnings[0];
    EXPECT_TRUE(Present(path + ".damaged")) << c.Name;
    // A new cache from then on.
    const TRun again = CachedRun(List, Tree.Root(), path);
    EXPECT_EQ(again.Text, Want) << c.Name;
    const TRun hit = CachedRun(List, Tree.Root(), path);
    EXPECT_EQ(hit.Text, Want) << c.Name;
    EXPECT_EQ(hit.Stats.BytesRead, 0u) << c.Name;
    EXPECT_EQ(Warnings(again) + Warnings(hit), "") << c.Name;
  }
}

TEST_F(HashCacheRun, ACacheThatCannotBeUsedIsSaidOnce) {
  // A file where its folder should be.
  WriteText(CacheDir / "file", "");
  TRun r = CachedRun(List, Tree.Root(), CacheDir / "file/hashes.sqlite");
  EXPECT_EQ(r.Text, Want);
  EXPECT_EQ(r.Warnings.size(), 1u) << Warnings(r);
  EXPECT_FALSE(r.Stats.CacheUsed);
  // Another program's database: left as it is.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((CacheDir / "other.db").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE mine(x)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  r = CachedRun(List, Tree.Root(), CacheDir / "other.db");
  EXPECT_EQ(r.Text, Want);
  EXPECT_EQ(r.Warnings.size(), 1u) << Warnings(r);
  EXPECT_FALSE(Present(CacheDir / "other.db.damaged"));
}

TEST_F(HashCacheRun, ACacheNobodyMayWriteIsSaidOnce) {
  chmod(CacheDir.Root().c_str(), 0755);
  chmod(Tree.Root().c_str(), 0755);
  for (const char* d : {"big", "trap", "small", "alone"}) chmod((Tree / d).c_str(), 0755);
  ASSERT_EQ(CachedRun(List, Tree.Root(), CacheDir / "hashes.sqlite").Warnings.size(), 0u);
  const std::string got = AsNobody([&] {
    TFileList list;
    Walk(list, Tree.Root());
    const TRun r = CachedRun(list, Tree.Root(), CacheDir / "hashes.sqlite");
    return r.Text + std::to_string(r.Warnings.size());
  });
  EXPECT_EQ(got, Want + "1");
}

TEST_F(HashCacheRun, ACacheLockedTooLongIsSaidOnce) {
  ASSERT_EQ(CachedRun(List, Tree.Root(), CachePath()).Text, Want);
  Write(Tree / "big/new", Bytes(30000, 0));  // something new to write
  Walk(List, Tree.Root());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(CachePath().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE; DELETE FROM meta", nullptr, nullptr, nullptr), SQLITE_OK);
  const TRun r = CachedRun(List, Tree.Root(), CachePath(), 50);
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(r.Text, Text(List, Model(List), Tree.Root()));
  ASSERT_EQ(r.Warnings.size(), 1u) << Warnings(r);
  EXPECT_NE(r.Warnings[0].find("locked"), std::string::npos) << r.Warnings[0];
}

// Two searches in two processes at once on one cache: both right, nothing said, and what they
// wrote serves a third.
TEST_F(HashCacheRun, TwoRunsAtOnceAreBothRight) {
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<std::pair<pid_t, int>> children;
  for (int k = 0; k < 2; ++k) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(out[0]);
      char c;
      if (read(go[0], &c, 1) != 1) _exit(2);
      const TRun r = CachedRun(List, Tree.Root(), CachePath());
      const std::string s = r.Text + Warnings(r);
      _exit(write(out[1], s.data(), s.size()) == static_cast<ssize_t>(s.size()) ? 0 : 1);
    }
    close(out[1]);
    children.emplace_back(pid, out[0]);
  }
  ASSERT_EQ(write(go[1], "gg", 2), 2);
  for (auto [pid, fd] : children) {
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(got, Want);
  }
  close(go[0]);
  close(go[1]);
  const TRun third = CachedRun(List, Tree.Root(), CachePath());
  EXPECT_EQ(third.Text, Want);
  EXPECT_EQ(third.Stats.BytesRead, 0u);
}

// ---------------------------------------------------------------------------------------
// The cache itself.

namespace {

THash128 H(uint8_t A) {
  THash128 h{};
  h.fill(A);
  return h;
}

THashCacheOptions At(const std::string& APath, int64_t AToday) {
  THashCacheOptions o;
  o.Path = APath;
  o.Today = AToday;
  return o;
}

}  // namespace

TEST(HashCache, AnEntryHoldsWhileItsSizeAndTimesDo) {
  TTempTree dir;
  THashCache c(At(dir / "h.sqlite", 100));
  const int64_t fs = c.FileSystem("uuid:test");
  ASSERT_GE(fs, 0);
  EXPECT_EQ(c.FileSystem("uuid:test"), fs);
  EXPECT_NE(c.FileSystem("uuid:other"), fs);
  const TCacheKey key{fs, 7, 5000, 123456789};
  c.Put(key, 42, THashPart::hpFirst, H(1));
  c.Put(key, 42, THashPart::hpWhole, H(3));
  c.Flush();
  std::optional<TCachedFile> e = c.Find(key);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->CtimeNs, 42);
  EXPECT_EQ(e->First, H(1));
  EXPECT_FALSE(e->Last);
  EXPECT_EQ(e->Whole, H(3));
  EXPECT_FALSE(c.Find({fs, 7, 5001, 123456789}));  // another size
  EXPECT_FALSE(c.Find({fs, 7, 5000, 123456780}));  // another time
  EXPECT_FALSE(c.Find({fs, 8, 5000, 123456789}));  // another inode
  EXPECT_FALSE(c.Find({fs + 1, 7, 5000, 123456789}));
  // The same file as before: its parts are kept; another version: they go.
  c.Put(key, 42, THashPart::hpLast, H(2));
  c.Flush();
  e = c.Find(key);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->First, H(1));
  EXPECT_EQ(e->Last, H(2));
  c.Put(key, 43, THashPart::hpLast, H(4));
  c.Flush();
  e = c.Find(key);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->CtimeNs, 43);
  EXPECT_FALSE(e->First);
  EXPECT_EQ(e->Last, H(4));
  EXPECT_FALSE(e->Whole);
  c.Close();
  EXPECT_TRUE(c.TakeWarnings().empty());
}

// Many files looked up in one pass over the entries in inode order find exactly what a lookup
// of each finds: neighbours, gaps longer than the pass steps over, entries of other versions,
// inodes before the first entry and past the last, another file system's entries between.
TEST(HashCache, OnePassFindsWhatALookupOfEachFinds) {
  TTempTree dir;
  THashCache c(At(dir / "h.sqlite", 100));
  const int64_t fs = c.FileSystem("uuid:test"), other = c.FileSystem("uuid:other");
  std::vector<TCacheKey> keys;
  for (uint64_t ino = 1; ino <= 400; ++ino) {
    const bool stored = ino % 7 != 0 && !(ino >= 100 && ino < 160);  // a gap of 60
    const TCacheKey key{fs, ino, static_cast<int64_t>(1000 + ino), 5};
    if (stored) c.Put(key, 9, THashPart::hpWhole, H(static_cast<uint8_t>(ino)));
    c.Put({other, ino, 1, 5}, 9, THashPart::hpWhole, H(1));
    if (ino % 3 == 0) continue;
    keys.push_back(ino % 11 == 0 ? TCacheKey{fs, ino, 1, 5} : key);  // some of another size
  }
  for (uint64_t ino = 1000; ino < 1010; ++ino) {  // only in the pass's entries
    c.Put({fs, ino, 1, 5}, 9, THashPart::hpWhole, H(2));
    keys.push_back({fs, ino, 1, 5});
  }
  keys.push_back({fs, 5000, 1, 5});  // past the last
  keys.insert(keys.begin(), TCacheKey{fs, 0, 1, 5});
  c.Flush();
  std::vector<std::optional<TCachedFile>> each;
  for (const TCacheKey& k : keys) each.push_back(c.Find(k));
  std::vector<std::optional<TCachedFile>> pass(keys.size());
  size_t calls = 0;
  c.FindSorted(
      keys.size(), [&](size_t I) { return keys[I]; },
      [&](size_t I, const TCacheKey& AKey, TCachedFile&& AEntry) {
        EXPECT_EQ(AKey.Ino, keys[I].Ino);
        EXPECT_FALSE(pass[I]) << "twice: " << I;
        pass[I] = std::move(AEntry);
        ++calls;
      },
      1);
  size_t found = 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE("inode " + std::to_string(keys[i].Ino));
    ASSERT_EQ(pass[i].has_value(), each[i].has_value());
    if (!each[i]) continue;
    ++found;
    EXPECT_EQ(pass[i]->Whole, each[i]->Whole);
    EXPECT_EQ(pass[i]->CtimeNs, each[i]->CtimeNs);
  }
  EXPECT_EQ(calls, found);
  EXPECT_GT(found, 150u);
  c.Close();
  EXPECT_TRUE(c.TakeWarnings().empty());
}

// Far more entries than one write holds, put from several threads at once: every one is written,
// in bounded batches while they come.
TEST(HashCache, EntriesPutFasterThanOneBatchAreAllWritten) {
  TTempTree dir;
  THashCache c(At(dir / "h.sqlite", 100));
  const int64_t fs = c.FileSystem("uuid:test");
  constexpr uint64_t perThread = 20000, threads = 4;
  std::vector<std::thread> pool;
  for (uint64_t t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      for (uint64_t i = 0; i < perThread; ++i)
        c.Put({fs, t * perThread + i, 10, 5}, 9, THashPart::hpWhole, H(static_cast<uint8_t>(t)));
    });
  for (std::thread& t : pool) t.join();
  c.Flush();
  EXPECT_EQ(c.Written(), threads * perThread);
  for (uint64_t ino : {uint64_t{0}, perThread - 1, 2 * perThread + 17, threads * perThread - 1}) {
    const std::optional<TCachedFile> e = c.Find({fs, ino, 10, 5});
    ASSERT_TRUE(e) << ino;
    EXPECT_EQ(e->Whole, H(static_cast<uint8_t>(ino / perThread)));
  }
  c.Close();
  EXPECT_TRUE(c.TakeWarnings().empty());
}

// Entries not met for KeepDays go, and beyond MaxEntries those met longest ago; one that a
// search meets stays.
TEST(HashCache, OldEntriesAreDropped) {
  TTempTree dir;
  const std::string path = dir / "h.sqlite";
  int64_t fs = 0;
  for (int64_t day = 10; day < 15; ++day) {
    THashCache c(At(path, day));
    fs = c.FileSystem("uuid:test");
    c.Put({fs, static_cast<uint64_t>(day), 1, 1}, 1, THashPart::hpWhole, H(1));
  }
  {
    THashCacheOptions o = At(path, 40);
    THashCache c(o);
    const std::optional<TCachedFile> e = c.Find({fs, 10, 1, 1});
    ASSERT_TRUE(e);
    c.Met({fs, 10, 1, 1}, *e);  // day 10's entry met on day 40
  }
  {
    THashCacheOptions o = At(path, 71);
    o.KeepDays = 60;  // entries older than day 11 go: day 10's was met since
    THashCache c(o);
  }
  THashCacheOptions o = At(path, 72);
  o.MaxEntries = 2;  // of day 12, 13, 14 and 40 (the one met), the two latest stay
  { THashCache c(o); }
  THashCache c(At(path, 72));
  std::string left;
  for (uint64_t ino = 10; ino < 15; ++ino) left += c.Find({fs, ino, 1, 1}) ? std::to_string(ino) + " " : "";
  EXPECT_EQ(left, "10 14 ");
}

TEST(HashCache, DefaultPathFollowsTheEnvironment) {
  struct TCase {
    const char* Cache;
    const char* Xdg;
    const char* Home;
    const char* Want;
  } cases[] = {
      {"/x/y.db", "/xdg", "/home/u", "/x/y.db"},
      {nullptr, "/xdg", "/home/u", "/xdg/twinsweep/hashes.sqlite"},
      {"", "relative", "/home/u", "/home/u/.cache/twinsweep/hashes.sqlite"},
      {nullptr, nullptr, "/home/u", "/home/u/.cache/twinsweep/hashes.sqlite"},
  };
  for (const TCase& c : cases) {
    TEnvVar cache("TWINSWEEP_CACHE", c.Cache), xdg("XDG_CACHE_HOME", c.Xdg), home("HOME", c.Home);
    EXPECT_EQ(THashCache::DefaultPath(), c.Want);
  }
}
