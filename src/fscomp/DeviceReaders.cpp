#include "fscomp/DeviceReaders.h"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using TClock = std::chrono::steady_clock;
constexpr auto PhaseLimit = std::chrono::milliseconds(15);
constexpr size_t MostBlocks = 96;
// A read this quick came from memory, not from the device: nothing to learn about the device,
// and nothing to lose with many readers.
constexpr double MemoryReadSeconds = 10e-6;
// A read this slow waited for a head to move (a disk that spins takes 3 ms and more).
constexpr double SeekingReadSeconds = 1.5e-3;

struct TAlignedFree {
  void operator()(void* A) const { std::free(A); }
};
using TBlockBuffer = std::unique_ptr<char, TAlignedFree>;
TBlockBuffer BlockBuffer() {
  return TBlockBuffer(static_cast<char*>(std::aligned_alloc(ProbeBlockBytes, ProbeBlockBytes)));
}

// Reads ABlocks[i] for i = ABegin, ABegin + AStep, … below AEnd until the phase's time is up,
// and adds each read's time to ATimes when given. Returns the number read.
size_t ReadBlocks(const std::vector<TProbeBlock>& ABlocks, size_t ABegin, size_t AEnd, size_t AStep,
                  TClock::time_point AStart, std::atomic<uint64_t>& ABytes,
                  std::vector<double>* ATimes = nullptr) {
  TBlockBuffer buf = BlockBuffer();
  if (!buf) return 0;
  size_t n = 0;
  for (size_t i = ABegin; i < AEnd && TClock::now() - AStart < PhaseLimit; i += AStep) {
    const TClock::time_point t0 = TClock::now();
    const ssize_t got =
        pread(ABlocks[i].Fd, buf.get(), ProbeBlockBytes, static_cast<off_t>(ABlocks[i].Offset));
    if (got <= 0) continue;
    if (ATimes) ATimes->push_back(std::chrono::duration<double>(TClock::now() - t0).count());
    ABytes += static_cast<uint64_t>(got);
    ++n;
  }
  return n;
}

double SecondsSince(TClock::time_point AStart) {
  return std::chrono::duration<double>(TClock::now() - AStart).count();
}

double Median(std::vector<double> A) {
  std::sort(A.begin(), A.end());
  return A.empty() ? 0 : A[A.size() / 2];
}

// Reads per second of AReaders readers at once over ABlocks[ABegin, AEnd) (each its share),
// started together so that starting them is not measured; 0 when nothing was read.
double Throughput(const std::vector<TProbeBlock>& ABlocks, size_t ABegin, size_t AEnd, unsigned AReaders,
                  std::atomic<uint64_t>& ABytes) {
  std::atomic<size_t> read{0};
  std::atomic<bool> go{false};
  TClock::time_point start;  // read by the readers only after go
  {
    std::vector<std::jthread> readers;
    for (unsigned k = 0; k < AReaders; ++k) {
      try {
        readers.emplace_back([&, k] {
          while (!go) std::this_thread::yield();
          read += ReadBlocks(ABlocks, ABegin + k, AEnd, AReaders, start, ABytes);
        });
      } catch (const std::system_error&) {
        break;  // fewer readers measure less, never wrongly in favour of many
      }
    }
    start = TClock::now();
    go = true;
  }
  return static_cast<double>(read) / SecondsSince(start);
}

std::mutex PlansLock;
std::map<uint64_t, TDevicePlan>& Plans() {
  static std::map<uint64_t, TDevicePlan> plans;
  return plans;
}

}  // namespace

TDevicePlan MeasureDevice(const std::vector<TProbeBlock>& ABlocks, unsigned AMaxReaders,
                          uint64_t& ABytesRead) {
  const unsigned most = std::max(AMaxReaders, 1u);
  TDevicePlan plan;
  plan.Readers = std::min(DefaultDeviceReaders, most);
  if (ABlocks.size() < 24) return plan;
  // A twelfth of the blocks for one reader, a quarter for four, the rest for sixteen.
  const size_t n = std::min(ABlocks.size(), MostBlocks), one = n / 12, four = one + n / 4;
  for (size_t i = 0; i < n; ++i) {
    posix_fadvise(ABlocks[i].Fd, 0, 0, POSIX_FADV_RANDOM);  // no read-ahead: one block, one request
    posix_fadvise(ABlocks[i].Fd, static_cast<off_t>(ABlocks[i].Offset), ProbeBlockBytes, POSIX_FADV_DONTNEED);
  }
  std::atomic<uint64_t> bytes{0};
  std::vector<double> times;
  const TClock::time_point start = TClock::now();
  const size_t read = ReadBlocks(ABlocks, 0, one, 1, start, bytes, &times);
  const double single = static_cast<double>(read) / SecondsSince(start), latency = Median(times);
  plan.Measured = read > 0;
  if (read == 0 || latency < MemoryReadSeconds) {  // nothing to learn, or nothing waits
    plan.Readers = read == 0 ? plan.Readers : std::min(MostDeviceReaders, most);
    ABytesRead += bytes;
    return plan;
  }
  const double by4 = Throughput(ABlocks, one, four, 4, bytes) / single;
  // Only a disk whose reads wait milliseconds for its head is read by one reader in order:
  // four gain on it too (it orders what is queued), but whole files read side by side would
  // make it seek between them. One that gains as only an array of such disks does is not one.
  if (latency >= SeekingReadSeconds && by4 < 2.5) {
    ABytesRead += bytes;
    return {1, true, true};
  }
  const double by16 = by4 >= 1.2 ? Throughput(ABlocks, four, n, 16, bytes) / single : 0;
  ABytesRead += bytes;
  // A device that gains from four readers gets the most unless sixteen clearly read slower
  // than four: readers that wait cost little, and these phases are short enough for a busy
  // machine's scheduling to blur a gain that is there.
  plan.Readers = by4 < 1.2 ? DefaultDeviceReaders : by16 < 0.9 * by4 ? 8 : MostDeviceReaders;
  plan.Readers = std::min(plan.Readers, most);
  return plan;
}

TDevicePlan PlanForDevice(uint64_t ADev, uint64_t ABytesToRead, uint64_t AFilesToRead, unsigned AMaxReaders,
                          const std::function<std::vector<TProbeBlock>()>& ABlocks, uint64_t& ABytesRead) {
  const unsigned most = std::max(AMaxReaders, 1u);
  {
    std::lock_guard lock(PlansLock);
    if (auto it = Plans().find(ADev); it != Plans().end()) {
      TDevicePlan p = it->second;
      p.Readers = std::min(p.Readers, most);
      return p;
    }
  }
  if (ABytesToRead < ProbeMinBytes && AFilesToRead < ProbeMinFiles) {
    TDevicePlan p;
    p.Readers = std::min(DefaultDeviceReaders, most);
    return p;
  }
  // Measured with the most readers allowed, so that a later run with a higher ceiling finds the
  // device's own figure.
  TDevicePlan p = MeasureDevice(ABlocks(), MostDeviceReaders, ABytesRead);
  if (p.Measured) {
    std::lock_guard lock(PlansLock);
    Plans()[ADev] = p;
  }
  p.Readers = std::min(p.Readers, most);
  return p;
}

uint64_t PhysicalPlace(int AFd) {
  // The request and room for one extent behind it, as the kernel fills them.
  alignas(fiemap) unsigned char buf[sizeof(fiemap) + sizeof(fiemap_extent)] = {};
  auto* map = reinterpret_cast<fiemap*>(buf);
  map->fm_start = 0;
  map->fm_length = FIEMAP_MAX_OFFSET;
  map->fm_extent_count = 1;
  if (ioctl(AFd, FS_IOC_FIEMAP, map) != 0 || map->fm_mapped_extents == 0) return UINT64_MAX;
  return map->fm_extents[0].fe_physical;
}

double CachedFraction(int AFd, uint64_t ASize) {
  const long page = sysconf(_SC_PAGESIZE);
  if (ASize == 0 || page <= 0) return 1;
  void* map = mmap(nullptr, ASize, PROT_READ, MAP_SHARED, AFd, 0);  // maps only: nothing is read
  if (map == MAP_FAILED) return 1;
  const size_t pages = (ASize + static_cast<uint64_t>(page) - 1) / static_cast<uint64_t>(page);
  std::vector<unsigned char> resident(pages);
  size_t cached = 0;
  if (mincore(map, ASize, resident.data()) == 0)
    for (unsigned char r : resident) cached += r & 1;
  else
    cached = pages;
  munmap(map, ASize);
  return static_cast<double>(cached) / static_cast<double>(pages);
}

// ---------------------------------------------------------------------------------------

namespace {

// Which batch of which queue a reader takes next: the queue with the most free readers that
// still has items, so that devices share the threads by their plans.
class TQueueClaims {
 public:
  explicit TQueueClaims(const std::vector<TReadQueue>& AQueues) : FQueues(AQueues), FState(AQueues.size()) {}

  // The next batch [ABegin, AEnd) of queue AQueue; false when every queue is taken.
  bool Claim(size_t& AQueue, size_t& ABegin, size_t& AEnd) {
    std::lock_guard lock(FLock);
    size_t best = SIZE_MAX;
    unsigned bestFree = 0;
    for (size_t q = 0; q < FQueues.size(); ++q) {
      const TReadQueue& queue = FQueues[q];
      const unsigned readers = std::max(queue.Plan.Readers, 1u);
      if (FState[q].Next >= queue.Items.size() || FState[q].Active >= readers) continue;
      if (best == SIZE_MAX || readers - FState[q].Active > bestFree) {
        best = q;
        bestFree = readers - FState[q].Active;
      }
    }
    if (best == SIZE_MAX) return false;
    TState& s = FState[best];
    AQueue = best;
    ABegin = s.Next;
    AEnd = std::min(FQueues[best].Items.size(), s.Next + std::max(FQueues[best].Batch, 1u));
    s.Next = AEnd;
    ++s.Active;
    return true;
  }
  void Release(size_t AQueue) {
    std::lock_guard lock(FLock);
    --FState[AQueue].Active;
  }

 private:
  struct TState {
    size_t Next = 0;
    unsigned Active = 0;
  };
  const std::vector<TReadQueue>& FQueues;
  std::mutex FLock;
  std::vector<TState> FState;
};

// Everything a run of ReadQueues shares between its threads and the caller.
struct TReadRun {
  TReadRun(const std::vector<TReadQueue>& AQueues, const std::function<void(uint32_t, unsigned)>& AWork,
           const std::atomic<bool>& AStop)
      : Claims(AQueues), Queues(AQueues), Work(AWork), Stop(AStop) {}

  // One reader's loop. Returns after the last batch or a stop.
  void Serve(unsigned AWorker, const std::function<void()>* AWhileWaiting = nullptr) {
    size_t q, begin, end;
    TClock::time_point last = TClock::now();
    while (!Stop && !Failed && Claims.Claim(q, begin, end)) {
      try {
        for (size_t i = begin; i < end && !Stop; ++i) Work(Queues[q].Items[i], AWorker);
      } catch (...) {
        std::lock_guard lock(Lock);
        if (!Error) Error = std::current_exception();
        Failed = true;
      }
      Claims.Release(q);
      if (AWhileWaiting && TClock::now() - last >= std::chrono::milliseconds(100)) {
        (*AWhileWaiting)();
        last = TClock::now();
      }
    }
    std::lock_guard lock(Lock);
    ++Finished;
    Done.notify_all();
  }

  TQueueClaims Claims;
  const std::vector<TReadQueue>& Queues;
  const std::function<void(uint32_t, unsigned)>& Work;
  const std::atomic<bool>& Stop;
  std::atomic<bool> Failed{false};
  std::mutex Lock;
  std::condition_variable Done;
  unsigned Finished = 0;
  std::exception_ptr Error;
};

}  // namespace

unsigned ReaderThreads(const std::vector<TReadQueue>& AQueues, unsigned AMaxThreads) {
  uint64_t wanted = 0;
  for (const TReadQueue& q : AQueues)
    if (!q.Items.empty()) wanted += std::min<uint64_t>(std::max(q.Plan.Readers, 1u), q.Items.size());
  return static_cast<unsigned>(std::min<uint64_t>(wanted, std::max(AMaxThreads, 1u)));
}

void ReadQueues(const std::vector<TReadQueue>& AQueues, unsigned AMaxThreads,
                const std::function<void(uint32_t AItem, unsigned AWorker)>& AWork,
                const std::function<void()>& AWhileWaiting, const std::atomic<bool>& AStop) {
  const unsigned threads = ReaderThreads(AQueues, AMaxThreads);
  TReadRun run(AQueues, AWork, AStop);
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) {
    try {
      pool.emplace_back([&run, t] { run.Serve(t); });
    } catch (const std::system_error&) {
      break;  // the threads the system gives do all the work
    }
  }
  if (pool.empty() && threads > 0) {
    run.Serve(0, &AWhileWaiting);  // not even one thread: the caller reads
  } else {
    std::unique_lock lock(run.Lock);
    while (run.Finished < pool.size()) {
      run.Done.wait_for(lock, std::chrono::milliseconds(100));
      if (run.Finished == pool.size() || run.Failed) continue;
      lock.unlock();
      try {
        AWhileWaiting();
      } catch (...) {  // the readers stop first: nothing may outlive this call
        lock.lock();
        if (!run.Error) run.Error = std::current_exception();
        run.Failed = true;
        continue;
      }
      lock.lock();
    }
  }
  for (std::thread& t : pool) t.join();
  if (run.Error) std::rethrow_exception(run.Error);
  AWhileWaiting();
}
