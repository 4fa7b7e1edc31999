#include "fscomp/ListingSource.h"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "rtl/Hooks.h"

namespace {

int64_t Nanoseconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Whether this thread read from a disk since the last call (ALast: its count then). A
// folder read that took long only because the thread was preempted reads nothing.
bool ReadFromDisk(long& ALast) {
  rusage u{};
  if (getrusage(RUSAGE_THREAD, &u) != 0) return false;
  const bool read = u.ru_inblock > ALast;
  ALast = u.ru_inblock;
  return read;
}

}  // namespace

TListingSource::TListingSource(TFolderWalk& AWalk, const std::atomic<bool>& AStop, int AReaders,
                               int AFirstReaders)
    : FWalk(AWalk),
      FStop(AStop),
      FActive(0),
      FCeiling(AReaders < 2 ? 0 : AReaders),
      // Folders read ahead of an unfinished one hold descriptors: their number is bounded
      // by what the walk leaves over. While one folder waits for the disk (its entries, or
      // the block of its files' inodes) each other reader gets through dozens: with room
      // for only a few per reader, all would soon wait for that one.
      FMaxInFlight(
          std::clamp<size_t>(AWalk.FdBudget() / 4, 2, 32 * static_cast<size_t>(std::max(FCeiling, 1)))) {
  std::lock_guard lock(FMutex);
  for (int i = 0; i < std::min(FCeiling, std::max(AFirstReaders, 2)); ++i)
    if (!StartReader()) break;
  // No thread at all (refused, or no memory for one): the walk reads on the caller's thread.
  FDone = FCeiling > 0 && FActive == 0;
  // Decided once: the readers add threads of their own later, under the lock.
  FOnCaller = FThreads.empty();
}

bool TListingSource::StartReader() {
  try {
    FThreads.emplace_back([this] { Run(); });
  } catch (const std::exception&) {
    return false;
  }
  ++FActive;
  return true;
}

TListingSource::~TListingSource() {
  if (FOnCaller) return;
  {
    std::lock_guard lock(FMutex);
    FQuit = true;
  }
  FWork.notify_all();
  for (std::thread& t : FThreads) t.join();
  for (TSlot& s : FInFlight) TFolderWalk::Abandon(s.Task);
}

bool TListingSource::Next(TFolderListing& AOut) {
  if (FOnCaller) {
    if (!FWalk.HasNext()) return false;
    FWalk.ReadNext(AOut, FStop.load(std::memory_order_relaxed));
    return true;
  }
  std::unique_lock lock(FMutex);
  while (FReady.empty() && !FDone) {
    FDeliveryWaiting = true;
    const bool ready =
        FReadyCv.wait_for(lock, std::chrono::milliseconds(2), [this] { return !FReady.empty() || FDone; });
    FDeliveryWaiting = false;
    if (ready) break;
    lock.unlock();
    ProcessMessages();
    lock.lock();
  }
  if (FReady.empty()) {
    if (FError) std::rethrow_exception(FError);
    return false;
  }
  // The caller's old listing goes back to the readers, buffers and all.
  FEntries -= FReady.front().Entries.size() + 1;
  std::swap(AOut, FReady.front());
  // Kept for reuse with room for a usual folder, not for the largest one it ever held.
  if (FReady.front().Entries.capacity() > SpareEntries || FReady.front().Names.capacity() > SpareEntries * 64)
    FReady.front() = {};
  if (FSpare.size() < MaxSpare) FSpare.push_back(std::move(FReady.front()));
  FReady.pop_front();
  // Readers are woken only once the queue has room for a good batch: a wake-up per
  // folder would cost more than reading it.
  if (FReadersWaiting > 0 && FEntries <= MaxEntries / 2 && FReady.size() <= MaxListings / 2) WakeReaders();
  return true;
}

void TListingSource::Run() {
  std::vector<char> buffer;
  std::vector<int> toClose;
  TFolderListing listing;
  long blocksRead = 0;
  ReadFromDisk(blocksRead);
  // Descriptors the last commit let go, closed with the next folder's read: one pass
  // through the lock per folder.
  auto closeReleased = [&toClose] {
    for (int fd : toClose) close(fd);
    toClose.clear();
  };
  std::unique_lock lock(FMutex);
  try {
    for (;;) {
      while (!FQuit && !FError && !Finished() && !(FWalk.HasNext() && Room())) {
        if (!toClose.empty()) {
          lock.unlock();
          closeReleased();
          lock.lock();
          continue;
        }
        ++FReadersWaiting;
        FWork.wait(lock);
        --FReadersWaiting;
      }
      if (FQuit || FError || Finished()) break;
      if (!FSpare.empty()) {
        listing = std::move(FSpare.back());
        FSpare.pop_back();
      }
      TFolderTask task;
      FWalk.Claim(task, listing, FStop.load(std::memory_order_relaxed));
      FInFlight.emplace_back();
      lock.unlock();
      closeReleased();
      const int64_t start = Nanoseconds();
      FWalk.Read(task, listing, buffer);
      // The clock is cheap; the count of disk reads is asked only after a slow folder.
      const bool waited = Nanoseconds() - start > WaitedNs && ReadFromDisk(blocksRead);
      lock.lock();
      if (waited && static_cast<int>(FThreads.size()) < FCeiling && FWalk.HasNext() && !FQuit) StartReader();
      TSlot& slot = FInFlight[task.Index - FInFlightBase];
      slot.Task = std::move(task);
      slot.Listing = std::move(listing);
      slot.Weight = slot.Listing.Entries.size() + 1;
      slot.Done = true;
      FParkedEntries += slot.Weight;
      CommitDone(toClose);
    }
  } catch (...) {
    if (!lock.owns_lock()) lock.lock();
    FError = std::current_exception();
    FWork.notify_all();
  }
  if (--FActive == 0) {
    FDone = true;
    FReadyCv.notify_one();
  }
  lock.unlock();
  closeReleased();
}

void TListingSource::CommitDone(std::vector<int>& AClose) {
  bool committed = false;
  while (!FInFlight.empty() && FInFlight.front().Done) {
    TSlot& s = FInFlight.front();
    FWalk.Commit(s.Task, s.Listing, AClose);
    FParkedEntries -= s.Weight;
    FEntries += s.Listing.Entries.size() + 1;
    FReady.push_back(std::move(s.Listing));
    FInFlight.pop_front();
    ++FInFlightBase;
    committed = true;
  }
  if (!committed) return;
  // Only a waiting delivery needs the news, and only once a batch is ready: a wake-up per
  // folder costs more than the folder. A waiting delivery looks by itself every few
  // milliseconds, so a slow disk never holds a listing back for long.
  const bool finished = Finished();
  if (FDeliveryWaiting && (FEntries >= WakeEntries || FReady.size() >= WakeListings || finished))
    FReadyCv.notify_one();
  if (finished && FReadersWaiting > 0) {
    FWork.notify_all();
  } else if (FReadersWaiting > 0) {
    WakeReaders();
  }
}

void TListingSource::WakeReaders() {
  const size_t n = std::min(static_cast<size_t>(FReadersWaiting), FWalk.Claimable());
  for (size_t i = 0; i < n; ++i) FWork.notify_one();
}
