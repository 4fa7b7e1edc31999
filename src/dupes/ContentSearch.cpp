#include "dupes/ContentSearch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <xxhash.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <thread>
#include <unordered_map>
#if defined(__x86_64__) && __has_include(<xxh_x86dispatch.h>)
// The library's plain entry points use SSE2 only; these pick AVX2 or AVX-512 where present.
#include <xxh_x86dispatch.h>
#endif

#include "dupes/FileList.h"
#include "dupes/HashCache.h"
#include "fscomp/DeviceReaders.h"
#include "fscomp/FileIdentity.h"
#include "fscomp/FileSystemId.h"
#include "fscomp/ReadableFile.h"

namespace {

constexpr uint32_t EdgeBytes = 4096;
constexpr uint64_t WholeAtOnce = 2 * EdgeBytes;  // a file no larger is read whole in the first stage
constexpr size_t ReadBytes = 1u << 20;           // the largest single read: a stop is seen between reads
constexpr uint64_t ReleaseBehindBytes = 32u << 20;
constexpr int64_t AdviseAbove = 128 << 10;  // the kernel's read-ahead window
constexpr unsigned DefaultThreads = MostDeviceReaders;
constexpr unsigned MostKnownReaders = 8;
constexpr auto ReportEvery = std::chrono::milliseconds(100);

using TClock = std::chrono::steady_clock;

struct THash {
  uint64_t Hi = 0, Lo = 0;
  auto operator<=>(const THash&) const = default;
};

THash HashOf(XXH128_hash_t AHash) { return {AHash.high64, AHash.low64}; }

THash128 Canonical(const THash& AHash) {
  XXH128_canonical_t c;
  XXH128_canonicalFromHash(&c, {AHash.Lo, AHash.Hi});
  THash128 out;
  std::memcpy(out.data(), c.digest, out.size());
  return out;
}

THash FromCanonical(const THash128& AHash) {
  XXH128_canonical_t c;
  std::memcpy(c.digest, AHash.data(), AHash.size());
  return HashOf(XXH128_hashFromCanonical(&c));
}

// The key after the last blocks: both edges in one value, equal for equal edges.
THash Joined(const THash& AFirst, const THash& ALast) {
  const THash both[2] = {AFirst, ALast};
  return HashOf(XXH3_128bits(both, sizeof both));
}

// A file still tied with another: 24 bytes, the bulk of the memory of a large search. Its
// status-change time is the walk's, kept by the list (or, for a list that keeps none, by the run).
struct TCandidate {
  uint32_t Record = 0;  // its first path's record
  uint32_t Flags = 0;
  THash Hash;  // what the stages so far learnt of its bytes
};
static_assert(sizeof(TCandidate) == 24);
constexpr uint32_t fDropped = 1;   // left out: unreadable or changed
constexpr uint32_t fSettled = 2;   // this stage has its part
constexpr uint32_t fCacheHit = 8;  // counted among the files the cache knew

// Candidates of one size (and file time) that the stages so far could not tell apart:
// Items[Begin, End). Final: settled for good (read whole).
struct TSpan {
  uint32_t Begin = 0, End = 0;
  uint64_t Size = 0;
  bool Final = false;
};

struct TCandidates {
  std::vector<TCandidate> Items;
  std::vector<TSpan> Groups;
  std::vector<std::pair<uint32_t, uint32_t>> Links;  // (first path's record, another path's), sorted
};

// What the cache knows of a candidate's blocks, while the groups it can settle alone are found:
// shortened, as they only sort (the whole file's hash, which decides, waits in the candidate's
// Hash, and which parts are known in its flags).
struct TKnownBlocks {
  uint32_t First = 0, Last = 0;
};
constexpr uint32_t fKnownFirst = 16, fKnownLast = 32, fKnownWhole = 64;

// The part of a file a stage reads.
struct TPart {
  THashPart Part;
  uint64_t Offset, Length;
};

TPart PartOf(TContentStage AStage, uint64_t ASize) {
  if (ASize <= WholeAtOnce || AStage == stWholeFiles) return {THashPart::hpWhole, 0, ASize};
  if (AStage == stFirstBlocks) return {THashPart::hpFirst, 0, EdgeBytes};
  return {THashPart::hpLast, ASize - EdgeBytes, EdgeBytes};
}

const std::optional<THash128>& CachedPart(const TCachedFile& AEntry, THashPart APart) {
  return APart == THashPart::hpFirst ? AEntry.First : APart == THashPart::hpLast ? AEntry.Last : AEntry.Whole;
}

uint64_t TimeKey(TDateTime ATime) { return std::bit_cast<uint64_t>(ATime == 0 ? 0.0 : ATime); }

// What one reading thread keeps for itself.
struct TWorker {
  explicit TWorker(const TWalkRoot& ARoot) : Folders(ARoot) {
    State = XXH3_createState();
    if (!State) throw std::bad_alloc();
  }
  ~TWorker() { XXH3_freeState(State); }
  TWorker(const TWorker&) = delete;
  TWorker& operator=(const TWorker&) = delete;
  TFolderLookup Folders;
  // A buffer of at least ALength bytes (at most ReadBytes are asked for): only as large as the
  // reads so far, so that the readers of a million small files hold no megabyte each.
  char* BufferFor(size_t ALength) {
    if (ALength > BufferSize) {
      BufferSize = std::max(ALength, std::min<size_t>(ReadBytes, BufferSize * 2));
      Buffer = std::make_unique_for_overwrite<char[]>(BufferSize);
    }
    return Buffer.get();
  }
  std::unique_ptr<char[]> Buffer;
  size_t BufferSize = 0;
  XXH3_state_t* State;
};

struct TDevice {
  int64_t Fs = -1;  // the cache's number of its file system, -1 for none
  TDevicePlan Plan;
  size_t Files = 0;  // still to read once the cache has answered
  uint64_t Bytes = 0;
  uint32_t Sample = UINT32_MAX;  // a candidate on it
};

// The figures of the stage running now, shared with the readers.
struct TStageCount {
  TContentStage Stage = stSizes;
  size_t FilesTotal = 0;
  std::atomic<size_t> FilesDone{0};
  std::atomic<uint64_t> BytesDone{0};
  std::atomic<uint64_t> BytesTotal{0};
  TClock::time_point Start;
};

// ---------------------------------------------------------------------------------------
// One search: the state every stage shares.

class TContentRun {
 public:
  TContentRun(const TFileList& AList, const TContentSearchOptions& AOptions, const std::atomic<bool>& AStop)
      : FList(AList), FOptions(AOptions), FStop(AStop) {
    FMaxThreads = AOptions.MaxThreads ? AOptions.MaxThreads : DefaultThreads;
  }

  const TFileList& List() const { return FList; }
  bool Stopped() const { return FStopped; }
  bool StopWanted() const { return FStop.load(std::memory_order_relaxed); }
  void NoteStop() { FStopped = FStopped || StopWanted(); }

  void Prepare(const TCandidates& AC);
  void PlanReading(const TCandidates& AC);
  void KnownStage(TCandidates& AC);
  void HashStage(TCandidates& AC, TContentStage AStage);
  void Begin(TContentStage AStage, size_t AFiles, uint64_t ABytes);
  void Finish(TContentSearchStats* AStats);

 private:
  void OpenCache(const TCandidates& AC);
  void PlanDevices(const TCandidates& AC);
  std::vector<TProbeBlock> ProbeBlocks(const TCandidates& AC, uint64_t ADev,
                                       std::deque<TReadableFile>& AOpen);
  void EnsureWorkers(unsigned ACount);
  std::optional<TCacheKey> CacheKey(const TFileIdentity& AId) const;
  void PlaceFiles(const TCandidates& AC);
  std::vector<TReadQueue> Queues(const TCandidates& AC, TContentStage AStage, uint64_t& ABytes);
  TWorker& Worker(unsigned AIndex) { return *FWorkers[AIndex]; }
  void ReadPart(unsigned AWorker, TCandidate& AC, TContentStage AStage);
  enum TCacheAnswer { caNone, caEntry, caFault };
  TCacheAnswer CachedEntry(unsigned AWorker, TCandidate& AC, const TFileIdentity& AId, TCacheKey& AKey,
                           TCachedFile& AEntry);
  TCacheAnswer Holds(unsigned AWorker, TCandidate& AC, const TCachedFile& AEntry);
  bool FromCache(unsigned AWorker, TCandidate& AC, TContentStage AStage, const TFileIdentity& AId,
                 const TPart& APart);
  void KnownParts(unsigned AWorker, TCandidate& AC, const TCacheKey& AKey, const TCachedFile& AEntry,
                  TKnownBlocks& ABlocks);
  std::vector<uint32_t> ByInode(const TCandidates& AC, std::vector<std::pair<uint32_t, uint32_t>>& ARuns);
  void CountHit(TCandidate& AC);
  int HashRange(TWorker& AW, const TReadableFile& AFile, const std::string& APath, const TPart& APart,
                THash& AHash);
  void Settle(TCandidate& AC, TContentStage AStage, const THash& AHash);
  int64_t WalkCtime(uint32_t ARecord) const;
  void Fault(TCandidate& AC, const std::string& APath, TContentFaultKind AKind, int AError);
  void WhileReading();
  void Report(bool AForce);
  void Warn();

  const TFileList& FList;
  const TContentSearchOptions& FOptions;
  const std::atomic<bool>& FStop;
  unsigned FMaxThreads;
  bool FStopped = false;
  std::unique_ptr<THashCache> FCache;
  std::map<uint64_t, TDevice> FDevices;
  std::unordered_map<uint32_t, uint64_t> FPlaces;  // record → physical place, on disks that seek
  // Per record, for a list that keeps no status-change times: the first one this run saw.
  std::vector<int64_t> FOwnCtimes;
  std::vector<std::unique_ptr<TWorker>> FWorkers;
  TStageCount FCount;
  TClock::time_point FLastReport{};
  std::atomic<uint64_t> FBytesRead{0}, FFilesRead{0}, FCacheHits{0};
  uint64_t FProbeBytes = 0;
  std::mutex FFaultLock;
  std::vector<TContentFault> FUnreadable, FChanged;  // under FFaultLock
};

void TContentRun::Begin(TContentStage AStage, size_t AFiles, uint64_t ABytes) {
  FCount.Stage = AStage;
  FCount.FilesTotal = AFiles;
  FCount.FilesDone = 0;
  FCount.BytesDone = 0;
  FCount.BytesTotal = ABytes;
  FCount.Start = TClock::now();
  Report(AStage == stSizes);
}

void TContentRun::Report(bool AForce) {
  if (!FOptions.OnProgress) return;
  const TClock::time_point now = TClock::now();
  if (!AForce && now - FLastReport < ReportEvery) return;
  FLastReport = now;
  TContentSearchProgress p;
  p.Stage = FCount.Stage;
  p.StageText = ContentStageText(p.Stage);
  p.FilesTotal = FCount.FilesTotal;
  p.FilesDone = std::min(FCount.FilesDone.load(), p.FilesTotal);
  p.BytesTotal = FCount.BytesTotal;
  p.BytesDone = std::min(FCount.BytesDone.load(), p.BytesTotal);
  p.BytesRead = FBytesRead;
  // Opening a file costs about as long as reading 64 KiB of it.
  constexpr double fileCost = 65536;
  const double total = static_cast<double>(p.BytesTotal) + fileCost * static_cast<double>(p.FilesTotal);
  const double done = static_cast<double>(p.BytesDone) + fileCost * static_cast<double>(p.FilesDone);
  const double elapsed = std::chrono::duration<double>(now - FCount.Start).count();
  if (elapsed >= 0.5 && total > 0 && done / total >= 0.01) p.SecondsLeft = elapsed * (total - done) / done;
  FOptions.OnProgress(p);
}

void TContentRun::Warn() {
  if (!FCache) return;
  for (const std::string& w : FCache->TakeWarnings())
    if (FOptions.OnWarning) FOptions.OnWarning(w);
}

// On the calling thread while the readers work.
void TContentRun::WhileReading() {
  Warn();
  Report(false);
}

void TContentRun::Fault(TCandidate& AC, const std::string& APath, TContentFaultKind AKind, int AError) {
  AC.Flags |= fDropped;
  FCount.FilesDone++;
  std::lock_guard lock(FFaultLock);
  (AKind == TContentFaultKind::cfUnreadable ? FUnreadable : FChanged)
      .push_back({AC.Record, APath, AKind, AError});
}

void TContentRun::Finish(TContentSearchStats* AStats) {
  if (FCache) {
    FCache->Close();
    Warn();
  }
  if (!AStats) return;
  const auto byRecord = [](const TContentFault& A, const TContentFault& B) { return A.Record < B.Record; };
  std::sort(FUnreadable.begin(), FUnreadable.end(), byRecord);
  std::sort(FChanged.begin(), FChanged.end(), byRecord);
  AStats->Unreadable = std::move(FUnreadable);
  AStats->Changed = std::move(FChanged);
  AStats->BytesRead = FBytesRead;
  AStats->ProbeBytes = FProbeBytes;
  AStats->FilesRead = FFilesRead;
  AStats->CacheHits = FCacheHits;
  AStats->CacheWrites = FCache ? FCache->Written() : 0;
  AStats->CacheUsed = FCache && !FCache->Failed();
  for (const auto& [dev, d] : FDevices)
    AStats->Devices.push_back({dev, d.Plan.Readers, d.Plan.Ordered, d.Plan.Measured});
}

// ---------------------------------------------------------------------------------------
// Preparing: the cache, and how to read each device.

void TContentRun::Prepare(const TCandidates& AC) {
  if (AC.Items.empty()) return;
  if (std::any_of(AC.Items.begin(), AC.Items.end(),
                  [&](const TCandidate& A) { return FList.CtimeNs(A.Record) == TFileList::NoCtime; }))
    FOwnCtimes.assign(FList.Count(), TFileList::NoCtime);
  // The devices, each with a file on it; what each has to read is counted once the cache has
  // answered (PlanReading).
  for (uint32_t i = 0; i < AC.Items.size(); ++i) {
    TDevice& d = FDevices[FList.Identity(AC.Items[i].Record).Dev];
    if (d.Sample == UINT32_MAX) d.Sample = i;
  }
  if (FOptions.UseCache) OpenCache(AC);
}

// Once the cache has said what it knows: each device's plan for what is left to read.
void TContentRun::PlanReading(const TCandidates& AC) {
  for (const TSpan& s : AC.Groups) {
    if (s.Final) continue;
    for (uint32_t i = s.Begin; i < s.End; ++i) {
      TDevice& d = FDevices.at(FList.Identity(AC.Items[i].Record).Dev);
      ++d.Files;
      d.Bytes += s.Size;
    }
  }
  PlanDevices(AC);
  PlaceFiles(AC);
}

// The cache, and the number it knows each device's file system by. A device whose file system
// cannot be named is searched without the cache.
void TContentRun::OpenCache(const TCandidates& AC) {
  FCache = std::make_unique<THashCache>(FOptions.Cache);
  TFolderLookup folders(FList.Root());
  for (auto& [dev, d] : FDevices) {
    if (!FCache->Usable()) break;
    const uint32_t rec = AC.Items[d.Sample].Record;
    struct stat file, st;
    int folder = -1;
    std::string_view name;
    // The folder names the file system, unless the file is mounted over by another one.
    if (folders.Status(FList.FullPath(rec), file, folder, name) != 0 ||
        !IsRecordedFile(file, FList.Identity(rec)) || fstat(folder, &st) != 0 || st.st_dev != dev)
      continue;
    const std::string fs = FileSystemIdOf(folder);
    if (!fs.empty()) d.Fs = FCache->FileSystem(fs);
  }
  Warn();
}

void TContentRun::PlanDevices(const TCandidates& AC) {
  for (auto& [dev, d] : FDevices) {
    if (FOptions.Order == roSeeking) {
      d.Plan = {1, true, false};
    } else if (FOptions.Order == roParallel) {
      d.Plan.Readers = std::min(FMaxThreads, MostDeviceReaders);
    } else {
      std::deque<TReadableFile> open;  // held until the probe is over
      const uint64_t device = dev;
      d.Plan = PlanForDevice(
          dev, d.Bytes, d.Files, FMaxThreads, [&] { return ProbeBlocks(AC, device, open); }, FProbeBytes);
    }
  }
  FBytesRead += FProbeBytes;
}

// Blocks of files spread over the candidates of device ADev: large files give several at
// scattered places, small ones their first.
std::vector<TProbeBlock> TContentRun::ProbeBlocks(const TCandidates& AC, uint64_t ADev,
                                                  std::deque<TReadableFile>& AOpen) {
  constexpr size_t mostFiles = 64, mostBlocks = 96;
  std::vector<TProbeBlock> blocks;
  TFolderLookup folders(FList.Root());
  const size_t step = std::max<size_t>(1, FDevices.at(ADev).Files / mostFiles);
  size_t seen = 0;
  // Of the files still to read: what the cache settled is never read.
  for (const TSpan& s : AC.Groups) {
    if (s.Final) continue;
    for (uint32_t i = s.Begin; i < s.End; ++i) {
      if (blocks.size() >= mostBlocks || AOpen.size() >= mostFiles) return blocks;
      const TCandidate& c = AC.Items[i];
      const TFileIdentity id = FList.Identity(c.Record);
      if (id.Dev != ADev || seen++ % step != 0) continue;
      TReadableFile& f = AOpen.emplace_back();
      if (f.Open(folders, FList.FullPath(c.Record), id) != TOpenStatus::osOk) {
        AOpen.pop_back();
        continue;
      }
      const uint64_t size = static_cast<uint64_t>(id.Size);
      const uint64_t n = size >= (256u << 10) ? 4 : 1;
      for (uint64_t k = 0; k < n; ++k)
        blocks.push_back({f.Fd(), n == 1 ? 0 : (size * (k + 1) / (n + 1)) & ~uint64_t{ProbeBlockBytes - 1}});
    }
  }
  return blocks;
}

void TContentRun::EnsureWorkers(unsigned ACount) {
  while (FWorkers.size() < ACount) FWorkers.push_back(std::make_unique<TWorker>(FList.Root()));
}

// On a disk that seeks, where each file's data lies, found in inode order (on most file
// systems close to the order of the inodes' own place).
void TContentRun::PlaceFiles(const TCandidates& AC) {
  if (std::none_of(FDevices.begin(), FDevices.end(), [](const auto& A) { return A.second.Plan.Ordered; }))
    return;
  std::vector<TReadQueue> queues;
  std::map<uint64_t, size_t> queueOf;
  for (uint32_t i = 0; i < AC.Items.size(); ++i) {
    const uint64_t dev = FList.Identity(AC.Items[i].Record).Dev;
    const TDevice& d = FDevices.at(dev);
    if (!d.Plan.Ordered) continue;
    auto [it, added] = queueOf.try_emplace(dev, queues.size());
    if (added) queues.emplace_back().Plan = d.Plan;
    queues[it->second].Items.push_back(i);
  }
  if (queues.empty()) return;
  for (TReadQueue& q : queues)
    std::sort(q.Items.begin(), q.Items.end(), [&](uint32_t A, uint32_t B) {
      return FList.Identity(AC.Items[A].Record).Ino < FList.Identity(AC.Items[B].Record).Ino;
    });
  std::mutex lock;
  EnsureWorkers(ReaderThreads(queues, FMaxThreads));
  ReadQueues(
      queues, FMaxThreads,
      [&](uint32_t AItem, unsigned AWorker) {
        const uint32_t rec = AC.Items[AItem].Record;
        TReadableFile f;
        // A file that cannot be opened now is left to the first stage, which says why.
        if (f.Open(Worker(AWorker).Folders, FList.FullPath(rec), FList.Identity(rec)) != TOpenStatus::osOk)
          return;
        const uint64_t place = PhysicalPlace(f.Fd());
        std::lock_guard l(lock);
        FPlaces[rec] = place;
      },
      [&] { WhileReading(); }, FStop);
}

// ---------------------------------------------------------------------------------------
// Reading one part of one file.

void TContentRun::Settle(TCandidate& AC, TContentStage AStage, const THash& AHash) {
  AC.Hash = AStage == stLastBlocks ? Joined(AC.Hash, AHash) : AHash;
  AC.Flags |= fSettled;
  FCount.FilesDone++;
}

// The status-change time the walk saw of ARecord; where the list keeps none, the one the first
// status of the file in this run found (NoCtime until then).
int64_t TContentRun::WalkCtime(uint32_t ARecord) const {
  const int64_t walk = FList.CtimeNs(ARecord);
  return walk != TFileList::NoCtime || FOwnCtimes.empty() ? walk : FOwnCtimes[ARecord];
}

std::optional<TCacheKey> TContentRun::CacheKey(const TFileIdentity& AId) const {
  const auto d = FDevices.find(AId.Dev);
  if (!FCache || d == FDevices.end() || d->second.Fs < 0) return std::nullopt;
  return TCacheKey{d->second.Fs, AId.Ino, AId.Size, AId.MtimeNs};
}

// The cache's entry of AC's file while it holds: the entry's size and times are the ones the
// walk saw, its status-change time too. Where the list keeps no times, that one is taken once a
// run, without opening the file (a later stage trusts what an earlier one compared); a file found
// gone or changed then is left out: caFault.
TContentRun::TCacheAnswer TContentRun::CachedEntry(unsigned AWorker, TCandidate& AC, const TFileIdentity& AId,
                                                   TCacheKey& AKey, TCachedFile& AEntry) {
  const std::optional<TCacheKey> key = CacheKey(AId);
  if (!key) return caNone;
  AKey = *key;
  std::optional<TCachedFile> entry = FCache->Find(AKey, AWorker);
  if (!entry) return caNone;
  AEntry = std::move(*entry);
  return Holds(AWorker, AC, AEntry);
}

// Whether AEntry, found for AC's file by its size and modification time, holds for it.
TContentRun::TCacheAnswer TContentRun::Holds(unsigned AWorker, TCandidate& AC, const TCachedFile& AEntry) {
  if (const int64_t ctime = WalkCtime(AC.Record); ctime != TFileList::NoCtime)
    return ctime == AEntry.CtimeNs ? caEntry : caNone;  // else rewritten in place: read again
  const std::string path = FList.FullPath(AC.Record);
  TReadableFile f;
  const TOpenStatus s = f.Check(Worker(AWorker).Folders, path, FList.Identity(AC.Record));
  if (s != TOpenStatus::osOk) {
    Fault(AC, path,
          s == TOpenStatus::osUnreadable ? TContentFaultKind::cfUnreadable : TContentFaultKind::cfChanged,
          f.Error());
    return caFault;
  }
  FOwnCtimes[AC.Record] = f.CtimeNs();
  return f.CtimeNs() == AEntry.CtimeNs ? caEntry : caNone;
}

void TContentRun::CountHit(TCandidate& AC) {
  if (AC.Flags & fCacheHit) return;
  AC.Flags |= fCacheHit;
  FCacheHits++;
}

// The part from the cache; true when the file is settled (or left out) by it.
bool TContentRun::FromCache(unsigned AWorker, TCandidate& AC, TContentStage AStage, const TFileIdentity& AId,
                            const TPart& APart) {
  TCacheKey key;
  TCachedFile entry;
  const TCacheAnswer a = CachedEntry(AWorker, AC, AId, key, entry);
  if (a == caFault) return true;
  if (a == caNone || !CachedPart(entry, APart.Part)) return false;
  FCache->Met(key, entry);
  CountHit(AC);
  FCount.BytesTotal -= APart.Length;
  Settle(AC, AStage, FromCanonical(*CachedPart(entry, APart.Part)));
  return true;
}

// Before any block is read: what the cache's entry AEntry knows of the file, where it holds.
void TContentRun::KnownParts(unsigned AWorker, TCandidate& AC, const TCacheKey& AKey,
                             const TCachedFile& AEntry, TKnownBlocks& ABlocks) {
  if (Holds(AWorker, AC, AEntry) != caEntry) return;
  FCache->Met(AKey, AEntry);
  CountHit(AC);
  if (AEntry.First) ABlocks.First = static_cast<uint32_t>(FromCanonical(*AEntry.First).Lo);
  if (AEntry.Last) ABlocks.Last = static_cast<uint32_t>(FromCanonical(*AEntry.Last).Lo);
  if (AEntry.Whole) AC.Hash = FromCanonical(*AEntry.Whole);
  AC.Flags |=
      (AEntry.First ? fKnownFirst : 0) | (AEntry.Last ? fKnownLast : 0) | (AEntry.Whole ? fKnownWhole : 0);
}

// Hashes APart of the open file. Returns 0, ECANCELED when a stop came first, ENODATA when the
// file ended early, or the errno of a failed read.
int TContentRun::HashRange(TWorker& AW, const TReadableFile& AFile, const std::string& APath,
                           const TPart& APart, THash& AHash) {
  XXH3_128bits_reset(AW.State);
  uint64_t offset = APart.Offset, left = APart.Length;
  while (left > 0) {
    if (StopWanted()) return ECANCELED;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(left, ReadBytes));
    if (FOptions.BeforeRead)
      if (const int e = FOptions.BeforeRead(APath, offset, want)) return e;
    char* buffer = AW.BufferFor(want);
    if (const int e = AFile.ReadAt(buffer, want, offset)) return e;
    XXH3_128bits_update(AW.State, buffer, want);
    FBytesRead += want;
    FCount.BytesDone += want;
    offset += want;
    left -= want;
  }
  AHash = HashOf(XXH3_128bits_digest(AW.State));
  return 0;
}

void TContentRun::ReadPart(unsigned AWorker, TCandidate& AC, TContentStage AStage) {
  if (StopWanted()) return;
  TWorker& AW = Worker(AWorker);
  const TFileIdentity id = FList.Identity(AC.Record);
  const std::string path = FList.FullPath(AC.Record);
  const TPart part = PartOf(AStage, static_cast<uint64_t>(id.Size));
  if (FCache && FromCache(AWorker, AC, AStage, id, part)) return;
  TReadableFile f;
  const TOpenStatus s = f.Open(AW.Folders, path, id);
  if (s != TOpenStatus::osOk)
    return Fault(
        AC, path,
        s == TOpenStatus::osUnreadable ? TContentFaultKind::cfUnreadable : TContentFaultKind::cfChanged,
        f.Error());
  // Rewritten since the walk (or, where the list keeps no times, since an earlier stage read it):
  // its parts would not be of one version.
  if (const int64_t ctime = WalkCtime(AC.Record); ctime == TFileList::NoCtime)
    FOwnCtimes[AC.Record] = f.CtimeNs();
  else if (f.CtimeNs() != ctime)
    return Fault(AC, path, TContentFaultKind::cfChanged, 0);
  const bool whole = part.Length == static_cast<uint64_t>(id.Size);
  const bool release =
      whole && part.Length >= ReleaseBehindBytes && CachedFraction(f.Fd(), part.Length) < 0.5;
  // A small file comes in one request whatever the advice; of a larger one, read-ahead would
  // fetch what nobody asked for around a block, and should fetch far ahead of a whole read.
  if (id.Size > AdviseAbove) posix_fadvise(f.Fd(), 0, 0, whole ? POSIX_FADV_SEQUENTIAL : POSIX_FADV_RANDOM);
  THash h;
  const int err = HashRange(AW, f, path, part, h);
  if (err == ECANCELED) return;  // stopped: left unsettled
  FFilesRead++;
  if (err == ENODATA || (err == 0 && !f.Unchanged())) return Fault(AC, path, TContentFaultKind::cfChanged, 0);
  if (err != 0) return Fault(AC, path, TContentFaultKind::cfUnreadable, err);
  if (release) posix_fadvise(f.Fd(), 0, 0, POSIX_FADV_DONTNEED);
  Settle(AC, AStage, h);
  if (const std::optional<TCacheKey> key = CacheKey(id))
    FCache->Put(*key, f.CtimeNs(), part.Part, Canonical(h));
}

// ---------------------------------------------------------------------------------------
// The stages.

// Ties of two or more candidates in Items[ABegin, AEnd) (sorted so that ties are neighbours)
// move down to AWrite, each as a group of its own.
template <class TEqual>
void KeepTies(TCandidates& AC, uint32_t ABegin, uint32_t AEnd, uint64_t ASize, bool AFinal, TEqual AEqual,
              uint32_t& AWrite, std::vector<TSpan>& AGroups) {
  for (uint32_t r = ABegin; r < AEnd;) {
    uint32_t t = r + 1;
    while (t < AEnd && AEqual(AC.Items[r], AC.Items[t])) ++t;
    if (t - r >= 2) {
      AGroups.push_back({AWrite, AWrite + (t - r), ASize, AFinal});
      for (uint32_t k = r; k < t; ++k) AC.Items[AWrite++] = AC.Items[k];  // AWrite <= k
    }
    r = t;
  }
}

void Compact(TCandidates& AC, uint32_t AKept, std::vector<TSpan>&& AGroups) {
  AC.Items.resize(AKept);
  if (AC.Items.size() < AC.Items.capacity() / 2) AC.Items.shrink_to_fit();
  AC.Groups = std::move(AGroups);
}

bool HashLess(const TCandidate& A, const TCandidate& B) {
  return A.Hash != B.Hash ? A.Hash < B.Hash : A.Record < B.Record;
}
bool SameHash(const TCandidate& A, const TCandidate& B) { return A.Hash == B.Hash; }

// Stage "sizes": the present, non-empty records grouped by size (and file time). The key rides
// in the hash field while it is sorted.
TCandidates GroupBySize(const TFileList& AList, bool ACheckTime) {
  // Sorted by size (and time), ties in record order: one key of both, compared at once.
  struct TKey {
    uint64_t Size, Time;
    uint32_t Record;
    bool operator<(const TKey& A) const {
      return std::tie(Size, Time, Record) < std::tie(A.Size, A.Time, A.Record);
    }
  };
  std::vector<TKey> keys;
  keys.reserve(AList.Count());
  for (size_t i = 0; i < AList.Count(); ++i) {
    const uint64_t size = AList.FileSize(i);
    if (size == 0 || AList.IsGone(i) || (ACheckTime && std::isnan(AList.Time(i)))) continue;
    keys.push_back({size, ACheckTime ? TimeKey(AList.Time(i)) : 0, static_cast<uint32_t>(i)});
  }
  std::sort(keys.begin(), keys.end());
  TCandidates c;
  std::vector<TSpan> groups;
  for (size_t r = 0, t; r < keys.size(); r = t) {
    for (t = r + 1; t < keys.size() && keys[t].Size == keys[r].Size && keys[t].Time == keys[r].Time;) ++t;
    if (t - r < 2) continue;
    const auto begin = static_cast<uint32_t>(c.Items.size());
    for (size_t k = r; k < t; ++k) c.Items.push_back({keys[k].Record, 0, {}});
    groups.push_back({begin, static_cast<uint32_t>(c.Items.size()), keys[r].Size, false});
  }
  Compact(c, static_cast<uint32_t>(c.Items.size()), std::move(groups));
  return c;
}

// Stage "hard links": one candidate per (device, inode), its first record leading; the other
// paths go to Links. A group left with one file is no group.
void MergeHardLinks(const TFileList& AList, TCandidates& AC) {
  std::vector<TSpan> groups;
  uint32_t w = 0;
  for (const TSpan& s : AC.Groups) {
    const auto begin = AC.Items.begin() + s.Begin, end = AC.Items.begin() + s.End;
    // Most sizes have two files: two inodes stay as they are, one is a file of two names.
    if (s.End - s.Begin == 2) {
      const TFileIdentity a = AList.Identity(begin->Record), b = AList.Identity((begin + 1)->Record);
      if (a.Dev == b.Dev && a.Ino == b.Ino) continue;
      groups.push_back({w, w + 2, s.Size, false});
      AC.Items[w++] = *begin;
      AC.Items[w++] = *(begin + 1);
      continue;
    }
    for (auto it = begin; it != end; ++it) {
      const TFileIdentity id = AList.Identity(it->Record);
      it->Hash = {id.Dev, id.Ino};
    }
    std::sort(begin, end, HashLess);
    size_t files = 0;
    for (auto it = begin; it != end; ++it) files += it == begin || !SameHash(*(it - 1), *it);
    if (files < 2) continue;
    const uint32_t first = w;
    for (auto it = begin; it != end; ++it) {
      if (it == begin || !SameHash(*(it - 1), *it))
        AC.Items[w++] = *it;  // w <= the index of it
      else
        AC.Links.emplace_back(AC.Items[w - 1].Record, it->Record);
    }
    std::sort(AC.Items.begin() + first, AC.Items.begin() + w,
              [](const TCandidate& A, const TCandidate& B) { return A.Record < B.Record; });
    groups.push_back({first, w, s.Size, false});
  }
  Compact(AC, w, std::move(groups));
  for (TCandidate& x : AC.Items) x.Hash = {};
  std::sort(AC.Links.begin(), AC.Links.end());
}

// After a stage: each group split by what the stage learnt; ties of two or more stay. After a
// stop a group with a file the stage did not settle is dropped: it is not confirmed.
void Regroup(TCandidates& AC, TContentStage AStage, bool AStopped) {
  std::vector<TSpan> groups;
  uint32_t w = 0;
  const auto dropped = [](const TCandidate& A) { return (A.Flags & fDropped) != 0; };
  for (const TSpan& s : AC.Groups) {
    const auto begin = AC.Items.begin() + s.Begin, end = AC.Items.begin() + s.End;
    if (s.Final) {
      KeepTies(
          AC, s.Begin, s.End, s.Size, true, [](auto&, auto&) { return true; }, w, groups);
      continue;
    }
    if (AStopped &&
        std::any_of(begin, end, [](const TCandidate& A) { return !(A.Flags & (fSettled | fDropped)); }))
      continue;
    const auto live = std::stable_partition(begin, end, [&](const TCandidate& A) { return !dropped(A); });
    std::sort(begin, live, HashLess);
    const bool final = AStage == stWholeFiles || s.Size <= WholeAtOnce;
    KeepTies(AC, s.Begin, static_cast<uint32_t>(live - AC.Items.begin()), s.Size, final, SameHash, w, groups);
  }
  Compact(AC, w, std::move(groups));
}

// The readers' queues of a stage, one per device, in the order to read them: on a disk that
// seeks by place; else the whole files largest first (a stop then leaves the groups that free
// most), the blocks in walk order (neighbours share their folder).
std::vector<TReadQueue> TContentRun::Queues(const TCandidates& AC, TContentStage AStage, uint64_t& ABytes) {
  std::vector<TReadQueue> queues;
  std::map<uint64_t, size_t> queueOf;
  ABytes = 0;
  for (const TSpan& s : AC.Groups) {
    if (s.Final) continue;
    for (uint32_t i = s.Begin; i < s.End; ++i) {
      const uint64_t dev = FList.Identity(AC.Items[i].Record).Dev;
      auto [it, added] = queueOf.try_emplace(dev, queues.size());
      if (added) {
        TReadQueue& q = queues.emplace_back();
        q.Plan = FDevices.at(dev).Plan;
        q.Batch = AStage == stWholeFiles ? 1 : 16;
      }
      queues[it->second].Items.push_back(i);
      ABytes += PartOf(AStage, s.Size).Length;
    }
  }
  const auto place = [&](uint32_t A) {
    const auto p = FPlaces.find(AC.Items[A].Record);
    return p == FPlaces.end() ? UINT64_MAX : p->second;
  };
  const auto size = [&](uint32_t A) { return FList.FileSize(AC.Items[A].Record); };
  for (TReadQueue& q : queues) {
    auto& items = q.Items;
    if (q.Plan.Ordered)
      std::stable_sort(items.begin(), items.end(),
                       [&](uint32_t A, uint32_t B) { return place(A) < place(B); });
    else if (AStage == stWholeFiles)
      std::stable_sort(items.begin(), items.end(), [&](uint32_t A, uint32_t B) { return size(A) > size(B); });
    else
      std::sort(items.begin(), items.end(),
                [&](uint32_t A, uint32_t B) { return AC.Items[A].Record < AC.Items[B].Record; });
  }
  return queues;
}

void TContentRun::HashStage(TCandidates& AC, TContentStage AStage) {
  if (FStopped) return;
  uint64_t bytes = 0;
  const std::vector<TReadQueue> queues = Queues(AC, AStage, bytes);
  size_t files = 0;
  for (const TReadQueue& q : queues) {
    files += q.Items.size();
    for (uint32_t i : q.Items) AC.Items[i].Flags &= ~fSettled;
  }
  Begin(AStage, files, bytes);
  if (files == 0) return;
  const unsigned workers = ReaderThreads(queues, FMaxThreads);
  EnsureWorkers(workers);
  if (FCache) FCache->SetReaders(workers);
  ReadQueues(
      queues, FMaxThreads,
      [&](uint32_t AItem, unsigned AWorker) { ReadPart(AWorker, AC.Items[AItem], AStage); },
      [&] { WhileReading(); }, FStop);
  NoteStop();
  if (FCache) FCache->Flush();
  Warn();
  Regroup(AC, AStage, FStopped);
}

// The groups of AS's files as the stages would find them (first blocks, then last blocks, then
// whole files) from what the cache knows alone; false where a part they would need is not known.
bool FromKnown(const TCandidates& AC, const std::vector<TKnownBlocks>& ABlocks, const TSpan& AS,
               std::vector<std::vector<uint32_t>>& AGroups) {
  // The stages' ties, found with one sort by all three parts: files tied on the parts before a
  // step are neighbours, and only those need that step's part known.
  const int first = AS.Size <= WholeAtOnce ? 2 : 0;
  struct TKey {
    uint32_t First, Last;
    THash Whole;
    uint32_t Record, Item;
    bool Same(const TKey& A, int AStep) const {
      return (AStep < 1 || First == A.First) && (AStep < 2 || Last == A.Last) &&
             (AStep < 3 || Whole == A.Whole);
    }
  };
  std::vector<TKey> keys;
  keys.reserve(AS.End - AS.Begin);
  for (uint32_t i = AS.Begin; i < AS.End; ++i) {
    const TCandidate& c = AC.Items[i];
    if (c.Flags & fDropped) continue;
    keys.push_back(
        {first == 0 ? ABlocks[i].First : 0, first == 0 ? ABlocks[i].Last : 0, c.Hash, c.Record, i});
  }
  std::sort(keys.begin(), keys.end(), [](const TKey& A, const TKey& B) {
    return std::tie(A.First, A.Last, A.Whole, A.Record) < std::tie(B.First, B.Last, B.Whole, B.Record);
  });
  // Step s (0 first blocks, 1 last blocks, 2 whole) is read for the files tied on the steps
  // before it: a run of two or more with the same parts up to it.
  for (int step = first; step < 3; ++step)
    for (size_t r = 0, t; r < keys.size(); r = t) {
      for (t = r + 1; t < keys.size() && keys[t].Same(keys[r], step);) ++t;
      if (t - r < 2) continue;
      for (size_t k = r; k < t; ++k)
        if (!(AC.Items[keys[k].Item].Flags & (fKnownFirst << step))) return false;
    }
  AGroups.clear();
  for (size_t r = 0, t; r < keys.size(); r = t) {
    for (t = r + 1; t < keys.size() && keys[t].Same(keys[r], 3);) ++t;
    if (t - r < 2) continue;
    std::vector<uint32_t>& g = AGroups.emplace_back();
    for (size_t k = r; k < t; ++k) g.push_back(keys[k].Item);
  }
  return true;
}

// Every group the cache can settle alone is settled; the others go through the stages, with the
// status checked kept.
void SettleKnown(TCandidates& AC, std::vector<TKnownBlocks>&& ABlocks) {
  std::vector<TSpan> groups;
  std::vector<std::vector<uint32_t>> known;
  std::vector<TCandidate> span;
  uint32_t w = 0;
  for (const TSpan& s : AC.Groups) {
    span.assign(AC.Items.begin() + s.Begin, AC.Items.begin() + s.End);
    if (FromKnown(AC, ABlocks, s, known)) {
      for (const std::vector<uint32_t>& g : known) {
        groups.push_back({w, w + static_cast<uint32_t>(g.size()), s.Size, true});
        for (uint32_t i : g) AC.Items[w++] = span[i - s.Begin];
      }
      continue;
    }
    const auto live =
        std::count_if(span.begin(), span.end(), [](const TCandidate& A) { return !(A.Flags & fDropped); });
    if (live < 2) continue;
    groups.push_back({w, w + static_cast<uint32_t>(live), s.Size, false});
    for (TCandidate& c : span) {
      if (c.Flags & fDropped) continue;
      c.Hash = {};
      c.Flags &= ~(fKnownFirst | fKnownLast | fKnownWhole);
      AC.Items[w++] = c;  // w <= its index
    }
  }
  ABlocks = {};  // before the candidates shrink: not both at once
  Compact(AC, w, std::move(groups));
}

// The candidates the cache can know (their file system named), by file system and inode, and in
// ARuns the runs [begin, end) of them that one pass over the cache's entries looks up: KnownRun
// at most, all of one file system. 4 bytes a candidate (12 more while they are sorted).
std::vector<uint32_t> TContentRun::ByInode(const TCandidates& AC,
                                           std::vector<std::pair<uint32_t, uint32_t>>& ARuns) {
  constexpr uint32_t knownRun = 1024;
  std::vector<uint32_t> order;
  for (const auto& [dev, d] : FDevices) {
    if (d.Fs < 0) continue;
    std::vector<std::pair<int64_t, uint32_t>> keys;  // the table's order: signed
    for (uint32_t i = 0; i < AC.Items.size(); ++i)
      if (FDevices.size() == 1 || FList.Identity(AC.Items[i].Record).Dev == dev)
        keys.emplace_back(static_cast<int64_t>(FList.Ino(AC.Items[i].Record)), i);
    if (!std::is_sorted(keys.begin(), keys.end())) std::sort(keys.begin(), keys.end());
    const auto begin = static_cast<uint32_t>(order.size());
    order.reserve(order.size() + keys.size());
    for (const auto& k : keys) order.push_back(k.second);
    for (uint32_t r = begin; r < order.size(); r += knownRun)
      ARuns.emplace_back(r, std::min<uint32_t>(r + knownRun, static_cast<uint32_t>(order.size())));
  }
  return order;
}

// What the cache knows, before any file is read: in a search run again over files that did
// not change, every group is settled here, by passes over the cache's entries in inode order on
// threads of their own, with no status of any file where the list kept the walk's times.
void TContentRun::KnownStage(TCandidates& AC) {
  if (!FCache || !FCache->Usable() || FStopped) return;
  std::vector<std::pair<uint32_t, uint32_t>> runs;
  const std::vector<uint32_t> order = ByInode(AC, runs);
  Begin(stFirstBlocks, order.size(), 0);
  std::vector<TReadQueue> queues(1);
  // Lookups wait for no device: a thread per core, up to a few (each a connection of its own).
  queues[0].Plan.Readers =
      std::min({FMaxThreads, MostKnownReaders, std::max(1u, std::thread::hardware_concurrency()),
                static_cast<unsigned>(runs.size())});
  queues[0].Batch = 1;
  for (uint32_t r = 0; r < runs.size(); ++r) queues[0].Items.push_back(r);
  const unsigned workers = ReaderThreads(queues, FMaxThreads);
  EnsureWorkers(workers);
  FCache->SetReaders(workers);
  std::vector<TKnownBlocks> blocks(AC.Items.size());
  ReadQueues(
      queues, FMaxThreads,
      [&](uint32_t ARun, unsigned AWorker) {
        const auto [begin, end] = runs[ARun];
        // A run is of one file system: its key is known from its first candidate's device.
        const int64_t fs = CacheKey(FList.Identity(AC.Items[order[begin]].Record))->Fs;
        FCache->FindSorted(
            end - begin,
            [&](size_t K) {
              const uint32_t rec = AC.Items[order[begin + K]].Record;
              return TCacheKey{fs, FList.Ino(rec), static_cast<int64_t>(FList.FileSize(rec)),
                               FList.MtimeNs(rec)};
            },
            [&](size_t K, const TCacheKey& AKey, TCachedFile&& AEntry) {
              const uint32_t item = order[begin + K];
              KnownParts(AWorker, AC.Items[item], AKey, AEntry, blocks[item]);
            },
            AWorker);
        FCount.FilesDone += end - begin;
      },
      [&] { WhileReading(); }, FStop);
  NoteStop();
  FCache->Flush();
  Warn();
  if (!FStopped) SettleKnown(AC, std::move(blocks));
}

// The groups: each final group of candidates with every path of its files.
TGroupSet MakeGroups(const TCandidates& AC) {
  TGroupSet set;
  set.Match = mtContent;
  set.Groups.reserve(static_cast<size_t>(
      std::count_if(AC.Groups.begin(), AC.Groups.end(), [](const TSpan& A) { return A.Final; })));
  for (const TSpan& s : AC.Groups) {
    if (!s.Final) continue;
    TCopyGroup& g = set.Groups.emplace_back();
    g.Size = s.Size;
    g.Hash = Canonical(AC.Items[s.Begin].Hash);
    bool links = false;
    for (uint32_t i = s.Begin; i < s.End; ++i) {
      const uint32_t rec = AC.Items[i].Record;
      const auto leader = static_cast<uint32_t>(g.Records.size());
      g.Records.push_back(rec);
      g.FileOf.push_back(leader);
      const auto lo =
          std::lower_bound(AC.Links.begin(), AC.Links.end(), std::pair<uint32_t, uint32_t>(rec, 0));
      for (auto l = lo; l != AC.Links.end() && l->first == rec; ++l) {
        g.Records.push_back(l->second);
        g.FileOf.push_back(leader);
        links = true;
      }
    }
    if (!links) g.FileOf.clear();  // every path a file of its own
  }
  return set;
}

// Largest space to free first (size × (copies − 1)), then by the first copy's path. The paths
// are made only for groups that free the same space, one such run at a time: a million groups'
// paths at once would cost more than the groups.
void SortGroups(const TFileList& AList, std::vector<TCopyGroup>& AGroups) {
  struct TKey {
    unsigned __int128 Space;
    size_t Index;
  };
  std::vector<TKey> keys;
  keys.reserve(AGroups.size());
  for (size_t i = 0; i < AGroups.size(); ++i) {
    const TCopyGroup& g = AGroups[i];
    size_t copies = 0;
    for (size_t e = 0; e < g.Records.size(); ++e) copies += g.Leads(e);
    keys.push_back({static_cast<unsigned __int128>(g.Size) * (copies - 1), i});
  }
  std::sort(keys.begin(), keys.end(), [](const TKey& A, const TKey& B) { return A.Space > B.Space; });
  std::vector<std::pair<std::string, size_t>> tie;
  for (size_t r = 0, t; r < keys.size(); r = t) {
    for (t = r + 1; t < keys.size() && keys[t].Space == keys[r].Space;) ++t;
    if (t - r < 2) continue;
    tie.clear();
    for (size_t k = r; k < t; ++k)
      tie.emplace_back(AList.FullPath(AGroups[keys[k].Index].Records[0]), keys[k].Index);
    std::sort(tie.begin(), tie.end());
    for (size_t k = r; k < t; ++k) keys[k].Index = tie[k - r].second;
  }
  // The order applied in place, one cycle of the permutation at a time.
  std::vector<bool> placed(AGroups.size());
  for (size_t k = 0; k < keys.size(); ++k) {
    for (size_t at = k; !placed[at];) {
      placed[at] = true;
      const size_t from = keys[at].Index;  // the group that belongs at position at
      if (from == k) break;
      std::swap(AGroups[at], AGroups[from]);
      at = from;
    }
  }
}

}  // namespace

TGroupSet GroupByContent(const TFileList& AList, const TContentSearchOptions& AOptions,
                         const std::atomic<bool>& AStop, TContentSearchStats* AStats) {
  TContentRun run(AList, AOptions, AStop);
  run.Begin(stSizes, AList.Count(), 0);
  TCandidates candidates = GroupBySize(AList, AOptions.CheckTime);
  MergeHardLinks(AList, candidates);
  run.Prepare(candidates);
  run.KnownStage(candidates);
  run.PlanReading(candidates);
  run.HashStage(candidates, stFirstBlocks);
  run.HashStage(candidates, stLastBlocks);
  run.HashStage(candidates, stWholeFiles);
  TGroupSet groups = MakeGroups(candidates);
  candidates = {};
  SortGroups(AList, groups.Groups);
  groups.Complete = !run.Stopped();
  run.Finish(AStats);
  return groups;
}

std::string_view ContentStageText(TContentStage AStage) {
  switch (AStage) {
    case stSizes:
      return "sizes";
    case stFirstBlocks:
      return "first blocks";
    case stLastBlocks:
      return "last blocks";
    case stWholeFiles:
      break;
  }
  return "whole files";
}
