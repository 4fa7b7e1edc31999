#include "fscomp/KvDir.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "fscomp/FolderReader.h"
#include "rtl/DateTime.h"
#include "rtl/Hooks.h"
#include "rtl/SysUtils.h"

namespace {

// Lower-cases AText into AOut, one code point per character.
void LowerInto(std::string_view AText, std::u32string& AOut) {
  AOut.clear();
  size_t i = 0;
  while (i < AText.size()) {
    unsigned char b = static_cast<unsigned char>(AText[i]);
    if (b < 0x80) {
      AOut += static_cast<char32_t>(b >= 'A' && b <= 'Z' ? b + 32 : b);
      ++i;
    } else {
      AOut += CharLower(NextChar(AText, i));
    }
  }
}

std::u32string ExtOf(const std::u32string& AText, size_t& ADotPos) {
  size_t p = AText.rfind(U'.');
  if (p == std::u32string::npos) {
    ADotPos = 0;
    return U".";
  }
  ADotPos = p + 1;
  return AText.substr(p);
}

}  // namespace

// ---------------------------------------------------------------------------------------

TKvMask::TKvMask(std::string_view ASpec) {
  LowerInto(ASpec, FMask);
  FHasWild = FMask.find_first_of(U"*?") != std::u32string::npos;
  if (!FHasWild) return;
  if (FMask.find(U'.') == std::u32string::npos && FMask.back() == U'*') FMask += U".*";
  size_t dot;
  FMaskExt = ExtOf(FMask, dot);
  FMaskExtHasStar = FMaskExt.find(U'*') != std::u32string::npos;
  FAll = FMask == U"*.*";
}

bool TKvMask::Matches(std::string_view AName) const {
  if (FAll) return true;
  thread_local std::u32string name;
  LowerInto(AName, name);
  if (!FHasWild) return name == FMask;

  // Extension test.
  size_t p = name.rfind(U'.');
  size_t dotPos = p == std::u32string::npos ? 0 : p + 1;
  std::u32string_view ext = dotPos ? std::u32string_view(name).substr(p) : std::u32string_view(U".");
  if (ext.size() != FMaskExt.size() && !FMaskExtHasStar) return false;
  if (ext != FMaskExt) {
    for (size_t i = 0; i < FMaskExt.size(); ++i) {
      char32_t c = FMaskExt[i];
      if (c == U'*') break;
      if (c == U'?') continue;
      if (i >= ext.size() || ext[i] != c) return false;
    }
  }

  // Base test: the name's text before its last dot (all of it when it has none) against
  // the mask position by position; the mask beyond the base is not looked at.
  size_t baseLen = dotPos ? dotPos - 1 : name.size();
  for (size_t i = 0; i < baseLen; ++i) {
    if (i >= FMask.size()) return false;
    char32_t c = FMask[i];
    if (c == U'*') return true;
    if (c != U'?' && c != name[i]) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------

TKvDirScan::TKvDirScan(TComponent* AOwner) : TComponent(AOwner) {}

bool TKvDirScan::MatchSpec(std::string_view ASpec, std::string_view AName) {
  return TKvMask(ASpec).Matches(AName);
}

std::string TKvDirScan::ExtPart(std::string_view AText, int& ADotPos) {
  size_t p = AText.rfind('.');
  if (p == std::string_view::npos) {
    ADotPos = 0;
    return ".";
  }
  ADotPos = static_cast<int>(p + 1);
  return std::string(AText.substr(p));
}

namespace {

// Hands out the listings of a walk in order. On one thread it reads each folder when asked.
// With read-ahead, reader threads read folders ahead through a bounded queue, several
// folders at once: a folder read early waits until those before it are in, so the order is
// the one of a single thread.
class TListingSource {
 public:
  TListingSource(TFolderWalk& AWalk, const std::atomic<bool>& AStop, int AReaders)
      : FWalk(AWalk),
        FStop(AStop),
        FActive(AReaders < 2 ? 0 : AReaders),
        // Folders read ahead of an unfinished one hold descriptors: their number is bounded
        // by what the walk leaves over, and a few per reader keep every reader busy.
        FMaxInFlight(
            std::clamp<size_t>(AWalk.FdBudget() / 4, 2, 8 * static_cast<size_t>(std::max(FActive, 1)))) {
    // FActive counts down as readers end, maybe before the last one is started.
    const int readers = FActive;
    for (int i = 0; i < readers; ++i) {
      try {
        FThreads.emplace_back([this] { Run(); });
      } catch (const std::exception&) {
        // No thread (refused, or no memory for it): the walk goes on with the readers
        // started, or alone.
        std::lock_guard lock(FMutex);
        FActive -= readers - i;
        FDone = FActive == 0;
        break;
      }
    }
  }
  ~TListingSource() {
    if (FThreads.empty()) return;
    {
      std::lock_guard lock(FMutex);
      FQuit = true;
    }
    FWork.notify_all();
    for (std::thread& t : FThreads) t.join();
    for (TSlot& s : FInFlight) TFolderWalk::Abandon(s.Task);
  }

  // The next listing, false when the walk has none left. Waits for the readers, letting the
  // application process its messages meanwhile; an error of a reader is raised here.
  bool Next(TFolderListing& AOut) {
    if (FThreads.empty()) {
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
    FSpare.push_back(std::move(FReady.front()));
    FReady.pop_front();
    // Readers are woken only once the queue has room for a good batch: a wake-up per
    // folder would cost more than reading it.
    const bool wake = FReadersWaiting > 0 && FEntries <= MaxEntries / 2 && FReady.size() <= MaxListings / 2;
    lock.unlock();
    if (wake) FWork.notify_all();
    return true;
  }

 private:
  // Bounds of the read-ahead queue: memory stays bounded however wide the tree is.
  static constexpr size_t MaxEntries = 1 << 14;
  static constexpr size_t MaxListings = 1024;
  static constexpr size_t WakeEntries = MaxEntries / 8;
  static constexpr size_t WakeListings = MaxListings / 8;

  // A folder claimed by a reader; Done once read, then committed in claim order.
  struct TSlot {
    TFolderTask Task;
    TFolderListing Listing;
    size_t Weight = 0;
    bool Done = false;
  };

  bool Finished() const { return !FWalk.HasNext() && FInFlight.empty(); }
  bool Room() const {
    if (FReady.empty() && FInFlight.empty()) return true;
    return FInFlight.size() < FMaxInFlight && FEntries + FParkedEntries < MaxEntries &&
           FReady.size() + FInFlight.size() < MaxListings;
  }

  void Run() {
    std::vector<char> buffer;
    std::vector<int> toClose;
    TFolderListing listing;
    std::unique_lock lock(FMutex);
    try {
      for (;;) {
        while (!FQuit && !FError && !Finished() && !(FWalk.HasNext() && Room())) {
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
        FWalk.Read(task, listing, buffer);
        lock.lock();
        TSlot& slot = FInFlight[task.Index - FInFlightBase];
        slot.Task = std::move(task);
        slot.Listing = std::move(listing);
        slot.Weight = slot.Listing.Entries.size() + 1;
        slot.Done = true;
        FParkedEntries += slot.Weight;
        CommitDone(toClose);
        if (!toClose.empty()) {
          lock.unlock();
          for (int fd : toClose) close(fd);
          toClose.clear();
          lock.lock();
        }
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
  }

  // Commits the folders read, in claim order, as far as they are done.
  void CommitDone(std::vector<int>& AClose) {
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
    if (FReadersWaiting > 0 && (finished || FWalk.HasNext())) FWork.notify_all();
  }

  TFolderWalk& FWalk;
  const std::atomic<bool>& FStop;
  int FActive;
  const size_t FMaxInFlight;
  std::vector<std::thread> FThreads;
  std::mutex FMutex;
  std::condition_variable FReadyCv, FWork;
  std::deque<TFolderListing> FReady;
  std::vector<TFolderListing> FSpare;
  std::deque<TSlot> FInFlight;
  uint64_t FInFlightBase = 0;  // claim index of FInFlight.front()
  size_t FEntries = 0;         // in FReady
  size_t FParkedEntries = 0;   // read but waiting for an earlier folder
  int FReadersWaiting = 0;
  bool FDone = false;
  bool FQuit = false;
  bool FDeliveryWaiting = false;
  std::exception_ptr FError;
};

// The start folder as the walk holds it: blanks trimmed, trailing slashes dropped, leading
// ones collapsed to one; the root is "" so that joining gives "/name".
std::string StartFolder(const std::string& ADirectory) {
  std::string start = Trim(ADirectory);
  if (start.empty()) return start;
  size_t lead = 0;
  while (lead + 1 < start.size() && start[lead] == '/' && start[lead + 1] == '/') ++lead;
  start.erase(0, lead);
  while (!start.empty() && start.back() == '/') start.pop_back();
  return start;
}

}  // namespace

bool TKvDirScan::Scan() {
  if (FBusy) return false;
  FStopRequest = false;
  FBusy = true;
  FFoundCount = 0;
  FFoldersRead = 0;
  FFoldersSkipped = 0;
  FSkippedFolders.clear();
  FRoot = {};

  // Clean-up also on an exception from a handler.
  struct TCleanup {
    TKvDirScan* Self;
    ~TCleanup() {
      Self->FBusy = false;
      Self->FCurrentFolder.clear();
    }
  } cleanup{this};

  std::string spec = Trim(FFileSpec);
  if (spec.empty()) spec = "*.*";
  // An empty start folder walks nothing (it must not mean the root).
  if (Trim(FDirectory).empty()) return false;
  const TKvMask mask(spec);
  // Sub-folders are queued by the reader, so the setting holds for the whole walk.
  const bool subfolders = FSubdirectories;
  TFolderWalk walk(StartFolder(FDirectory), mask, subfolders, &FStopRequest);
  {
    TListingSource source(walk, FStopRequest, FThreads);
    try {
      Deliver(source, walk, subfolders);
    } catch (...) {
      FStopRequest = true;  // the reader ends its folder at once
      throw;
    }
  }

  if (FFoundCount > 0 && OnProgress) OnProgress(this);
  return FFoundCount > 0;
}

template <class TSource>
void TKvDirScan::Deliver(TSource& ASource, const TFolderWalk& AWalk, bool ASubfolders) {
  TFolderListing listing;
  std::string path;
  // Every folder the events have queued is taken in turn, also after a stop.
  uint64_t queued = 1;
  for (uint64_t taken = 0; taken < queued; ++taken) {
    if (!ASource.Next(listing)) break;
    if (taken == 0) FRoot = AWalk.Root();
    if (listing.Failed && ++FFoldersSkipped <= MaxSkippedNamed)
      FSkippedFolders.push_back({listing.Path.empty() ? "/" : listing.Path, listing.Error});
    if (!listing.Opened) continue;
    FCurrentFolder = listing.Path.empty() ? "/" : listing.Path;
    // After a stop a folder that opens still delivers its first entry, and that is all.
    if (FStopRequest) {
      ProcessMessages();
      if (OnProgress) OnProgress(this);
      continue;
    }
    ++FFoldersRead;
    for (const TListedEntry& e : listing.Entries) {
      ProcessMessages();
      if (OnProgress) OnProgress(this);
      if (FStopRequest) break;
      switch (e.Kind) {
        case TEntryKind::ekDots:
        case TEntryKind::ekFile:
          break;
        case TEntryKind::ekFolder:
          if (!ASubfolders) break;
          ++FFoundCount;
          ++queued;
          if (OnDirectoryFound) OnDirectoryFound(this, std::string(listing.Name(e)));
          break;
        case TEntryKind::ekFound:
          ++FFoundCount;
          if (!OnFileFound) break;
          path.assign(listing.Path).append(1, '/').append(listing.Name(e));
          FFoundId = e.Id;
          OnFileFound(this, path, e.Id.Size, faArchive | (e.ReadOnly ? faReadOnly : 0),
                      FileTimeToDateTime(e.MtimeSec));
          break;
      }
    }
  }
}
