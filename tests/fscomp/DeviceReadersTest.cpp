#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <numeric>
#include <stdexcept>
#include <thread>

#include "TempTree.h"
#include "WalkView.h"
#include "fscomp/DeviceReaders.h"
#include "fscomp/FileSystemId.h"
#include "fscomp/ReadableFile.h"

namespace {

std::vector<TReadQueue> Queues(const std::vector<std::pair<TDevicePlan, size_t>>& AShapes) {
  std::vector<TReadQueue> queues;
  uint32_t next = 0;
  for (const auto& [plan, items] : AShapes) {
    TReadQueue& q = queues.emplace_back();
    q.Plan = plan;
    q.Batch = 3;
    for (size_t i = 0; i < items; ++i) q.Items.push_back(next++);
  }
  return queues;
}

}  // namespace

// Every item once; no queue served by more readers than its plan allows, no more threads than
// the ceiling; an ordered queue's items in their order.
TEST(ReadQueues, ServeEveryItemOnceWithinTheirPlans) {
  const std::vector<TReadQueue> queues =
      Queues({{{1, true, true}, 40}, {{4, false, true}, 100}, {{2, false, false}, 30}});
  const unsigned ceiling = 5;
  std::vector<std::atomic<int>> served(170);
  std::vector<std::atomic<int>> active(3);
  std::atomic<int> threads{0}, mostThreads{0};
  std::vector<int> mostActive(3, 0);
  std::mutex lock;
  std::vector<uint32_t> orderedSeen;
  const auto queueOf = [](uint32_t AItem) { return AItem < 40 ? 0 : AItem < 140 ? 1 : 2; };
  const std::atomic<bool> stop{false};
  std::atomic<int> waits{0};
  ReadQueues(
      queues, ceiling,
      [&](uint32_t AItem, unsigned AWorker) {
        EXPECT_LT(AWorker, ReaderThreads(queues, ceiling));
        const int q = queueOf(AItem);
        const int now = ++active[q];
        {
          std::lock_guard l(lock);
          mostActive[q] = std::max(mostActive[q], now);
          if (q == 0) orderedSeen.push_back(AItem);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        ++served[AItem];
        --active[q];
      },
      [&] { ++waits; }, stop);
  for (size_t i = 0; i < served.size(); ++i) EXPECT_EQ(served[i], 1) << i;
  EXPECT_EQ(mostActive[0], 1);
  EXPECT_LE(mostActive[1], 4);
  EXPECT_LE(mostActive[2], 2);
  std::vector<uint32_t> inOrder(40);
  std::iota(inOrder.begin(), inOrder.end(), 0u);
  EXPECT_EQ(orderedSeen, inOrder);
  EXPECT_GE(waits, 1);  // at least once, at the end
  EXPECT_EQ(ReaderThreads(queues, ceiling), ceiling);
  EXPECT_EQ(ReaderThreads(queues, 100), 1u + 4u + 2u);
}

TEST(ReadQueues, AStopStartsNoFurtherBatch) {
  const std::vector<TReadQueue> queues = Queues({{{1, true, true}, 100}});
  std::atomic<bool> stop{false};
  std::atomic<int> served{0};
  ReadQueues(
      queues, 4,
      [&](uint32_t, unsigned) {
        if (++served == 5) stop = true;
      },
      [] {}, stop);
  EXPECT_EQ(served, 5);
}

TEST(ReadQueues, AnErrorOfTheWorkReachesTheCaller) {
  const std::vector<TReadQueue> queues = Queues({{{4, false, true}, 1000}});
  const std::atomic<bool> stop{false};
  std::atomic<int> served{0};
  EXPECT_THROW(ReadQueues(
                   queues, 4,
                   [&](uint32_t AItem, unsigned) {
                     ++served;
                     if (AItem == 10) throw std::runtime_error("out of memory");
                   },
                   [] {}, stop),
               std::runtime_error);
  EXPECT_LT(served, 1000);
  // And one of the caller's own, while the readers work.
  EXPECT_THROW(
      ReadQueues(
          queues, 4, [](uint32_t, unsigned) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); },
          [] { throw std::runtime_error("the window is gone"); }, stop),
      std::runtime_error);
}

// The probe gives a plan it can keep (nothing is measured on too few blocks) and reads what it
// says it read.
TEST(DeviceProbe, GivesAPlanWithinTheCeiling) {
  TTempTree t;
  std::vector<TProbeBlock> blocks;
  std::vector<int> fds;
  for (int i = 0; i < 30; ++i) {
    WriteText(t / std::to_string(i), std::string(3 * 4096, static_cast<char>('a' + i % 26)));
    fds.push_back(open((t / std::to_string(i)).c_str(), O_RDONLY | O_CLOEXEC));
    for (uint64_t k = 0; k < 3; ++k) blocks.push_back({fds.back(), k * 4096});
  }
  uint64_t bytes = 0;
  const TDevicePlan few = MeasureDevice({blocks.begin(), blocks.begin() + 10}, 32, bytes);
  EXPECT_FALSE(few.Measured);
  EXPECT_EQ(bytes, 0u);
  for (unsigned ceiling : {1u, 3u, 32u}) {
    bytes = 0;
    const TDevicePlan p = MeasureDevice(blocks, ceiling, bytes);
    EXPECT_GE(p.Readers, 1u);
    EXPECT_LE(p.Readers, ceiling);
    EXPECT_TRUE(!p.Ordered || p.Readers == 1);
    EXPECT_EQ(bytes % 4096, 0u);
    EXPECT_LE(bytes, blocks.size() * 4096);
  }
  for (int fd : fds) close(fd);
}

// A file read is found again through its folder, not through a link; what took its place is
// never opened.
TEST(ReadableFile, OpensOnlyTheWalksRegularFile) {
  TTempTree t;
  t.AddDir("d");
  WriteText(t / "d/f", "contents");
  const TFileIdentity id = IdentityOf(t / "d/f");
  TFolderLookup folders(RootOf(t.Root()));
  TReadableFile f;
  ASSERT_EQ(f.Open(folders, t / "d/f", id), TOpenStatus::osOk);
  char buf[8];
  EXPECT_EQ(f.ReadAt(buf, 8, 0), 0);
  EXPECT_EQ(std::string(buf, 8), "contents");
  EXPECT_TRUE(f.Unchanged());
  EXPECT_EQ(f.ReadAt(buf, 8, 4), ENODATA);  // past the end
  WriteText(t / "d/f", "CONTENTS");
  EXPECT_FALSE(f.Unchanged());
  f.Close();
  // A folder on the way that became a link, a FIFO in the file's place, a file gone.
  ASSERT_EQ(rename((t / "d").c_str(), (t / "e").c_str()), 0);
  ASSERT_EQ(symlink("e", (t / "d").c_str()), 0);
  TFolderLookup again(RootOf(t.Root()));
  EXPECT_EQ(f.Open(again, t / "d/f", IdentityOf(t / "e/f")), TOpenStatus::osChanged);
  EXPECT_EQ(f.Error(), ELOOP);
  ASSERT_EQ(unlink((t / "e/f").c_str()), 0);
  ASSERT_EQ(mkfifo((t / "e/f").c_str(), 0644), 0);
  EXPECT_EQ(f.Open(again, t / "e/f", id), TOpenStatus::osChanged);
  EXPECT_EQ(f.Check(again, t / "e/g", id), TOpenStatus::osChanged);
  EXPECT_EQ(f.Error(), ENOENT);
  EXPECT_EQ(f.Open(again, "/elsewhere/f", id), TOpenStatus::osUnreadable);
  EXPECT_EQ(f.Error(), EINVAL);
}

// Files of one file system share its name, one of another has another; a file system without
// a lasting identity (proc) is named by its device.
TEST(FileSystemId, NamesEachFileSystemOnce) {
  TTempTree t;
  t.AddDir("a");
  const int a = open(t.Root().c_str(), O_PATH | O_CLOEXEC), b = open((t / "a").c_str(), O_PATH | O_CLOEXEC);
  const int proc = open("/proc/self", O_PATH | O_CLOEXEC);
  const std::string name = FileSystemIdOf(a);
  EXPECT_FALSE(name.empty());
  EXPECT_EQ(FileSystemIdOf(b), name);
  EXPECT_EQ(FileSystemIdOf(a), name);  // remembered
  EXPECT_EQ(FileSystemIdOf(proc).rfind("dev:", 0), 0u) << FileSystemIdOf(proc);
  EXPECT_NE(FileSystemIdOf(proc), name);
  EXPECT_EQ(FileSystemIdOf(-1), "");
  for (int fd : {a, b, proc}) close(fd);
}
