#include "dupes/ContentCompare.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>
#if defined(__x86_64__) && __has_include(<xxh_x86dispatch.h>)
// The library's plain entry points use SSE2 only; these pick AVX2 or AVX-512 where present.
#include <xxh_x86dispatch.h>
#endif

#include "dupes/FileList.h"
#include "rtl/UniqueFd.h"

namespace {

XXH3_state_t* HashState(void* AState) { return static_cast<XXH3_state_t*>(AState); }

size_t Mix(size_t A, uint64_t B) { return A ^ (B + 0x9e3779b97f4a7c15ull + (A << 6) + (A >> 2)); }

}  // namespace

std::vector<TContentCopy> ContentCopiesOf(const TFileList& AList, const std::vector<size_t>& AIndices) {
  std::vector<TContentCopy> copies;
  copies.reserve(AIndices.size());
  for (size_t i : AIndices) {
    const TFileRec& r = AList[i];
    copies.push_back({std::string(r.FullPath), r.Identity(), !r.FileFlag.empty()});
  }
  return copies;
}

std::string ContentLetterText(uint32_t ALetter) {
  std::string s;
  uint64_t n = uint64_t{ALetter} + 1;
  while (n > 0) {
    s.insert(s.begin(), static_cast<char>('A' + (n - 1) % 26));
    n = (n - 1) / 26;
  }
  return s;
}

std::string ContentText(const TContentMark& AMark) {
  switch (AMark.State) {
    case TContentState::csPending:
      return "\u2026";
    case TContentState::csLetter:
      return ContentLetterText(AMark.Letter);
    case TContentState::csUnreadable:
      return "?";
    case TContentState::csGone:
      break;
  }
  return "";
}

// ---------------------------------------------------------------------------------------
// The classifier

// The descriptor of the file being read; closed when it goes.
class TContentClassifier::TOpenFile : public TUniqueFd {};

size_t TContentClassifier::TIdentityHasher::operator()(const TFileIdentity& A) const {
  return Mix(Mix(Mix(std::hash<uint64_t>()(A.Ino), A.Dev), static_cast<uint64_t>(A.Size)),
             static_cast<uint64_t>(A.MtimeNs));
}

size_t TContentClassifier::TClassHasher::operator()(const TClassKey& A) const {
  return Mix(Mix(A.Edges.Lo, A.Middle.Lo), static_cast<uint64_t>(A.Size));
}

TContentClassifier::TContentClassifier(TWalkRoot ARoot, TContentOptions AOptions,
                                       const std::atomic<bool>& ACancel)
    : FFinder(std::move(ARoot)), FOptions(std::move(AOptions)), FCancel(ACancel) {
  FOptions.EdgeBytes = std::max<uint32_t>(FOptions.EdgeBytes, 1);
  FOptions.ReadBytes = std::max(FOptions.ReadBytes, FOptions.EdgeBytes);
  FBuffer.reset(new char[FOptions.ReadBytes]);
  FState = XXH3_createState();
  if (!FState) throw std::bad_alloc();
}

TContentClassifier::~TContentClassifier() { XXH3_freeState(HashState(FState)); }

void TContentClassifier::Progress() {
  if (!FOptions.OnProgress) return;
  FProgress.BytesRead = FBytesRead;
  FOptions.OnProgress(FProgress);
}

// Is the open file still the regular file the walk saw? Asked after opening, and again after
// reading: a size or time that moved means the bytes read may be a mixture.
TContentClassifier::TRead TContentClassifier::Verified(TOpenFile& AFile, const TContentCopy& ACopy) {
  struct stat st;
  if (fstat(AFile.Get(), &st) != 0) return TRead::rUnreadable;
  return IsRecordedFile(st, ACopy.Identity) ? TRead::rOk : TRead::rUnreadable;
}

TContentClassifier::TRead TContentClassifier::Lookup(const TContentCopy& ACopy) {
  const TFoundFile found = FFinder.Find(ACopy.FullPath, ACopy.Identity);
  if (found.Status == TLookupStatus::lsGone) return TRead::rGone;
  return found.Status == TLookupStatus::lsMatch ? TRead::rOk : TRead::rUnreadable;
}

// Re-finds the copy and opens it for reading relative to its verified parent: no link is
// followed and opening never waits (a FIFO swapped in after the lookup would otherwise block
// the open until a writer comes).
TContentClassifier::TRead TContentClassifier::Open(const TContentCopy& ACopy, TOpenFile& AFile) {
  const TFoundFile found = FFinder.Find(ACopy.FullPath, ACopy.Identity);
  if (found.Status == TLookupStatus::lsGone) return TRead::rGone;
  if (found.Status != TLookupStatus::lsMatch) return TRead::rUnreadable;
  AFile.Reset(openat(found.ParentFd.Get(), found.Name.c_str(),
                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!AFile) return errno == ENOENT ? TRead::rGone : TRead::rUnreadable;
  return Verified(AFile, ACopy);
}

TContentClassifier::TRead TContentClassifier::HashRange(TOpenFile& AFile, const TContentCopy& ACopy,
                                                        uint64_t AOffset, uint64_t ALength) {
  while (ALength > 0) {
    if (Cancelled()) return TRead::rCancelled;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(ALength, FOptions.ReadBytes));
    if (FOptions.BeforeRead && FOptions.BeforeRead(ACopy.FullPath, AOffset, want) != 0)
      return TRead::rUnreadable;
    const ssize_t got = pread(AFile.Get(), FBuffer.get(), want, static_cast<off_t>(AOffset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return TRead::rUnreadable;  // an error, or the file ends before the walk's size
    ++FReads;
    FBytesRead += static_cast<uint64_t>(got);
    XXH3_128bits_update(HashState(FState), FBuffer.get(), static_cast<size_t>(got));
    AOffset += static_cast<uint64_t>(got);
    ALength -= static_cast<uint64_t>(got);
    Progress();
  }
  return TRead::rOk;
}

// A copy whose size no other copy shares needs no reading, only the proof that it is still
// the walk's file and can be opened.
TContentClassifier::TRead TContentClassifier::Probe(const TContentCopy& ACopy) {
  if (FKnown.contains(ACopy.Identity)) return Lookup(ACopy);
  TOpenFile file;
  return Open(ACopy, file);
}

// One part of a file hashed once: what was kept of it, or read by AReadPart from the file
// found and opened afresh, and checked again after reading.
TContentClassifier::TRead TContentClassifier::HashedPart(const TContentCopy& ACopy,
                                                         std::optional<THash> TKnown::*APart, THash& AHash,
                                                         const std::function<TRead(TOpenFile&)>& AReadPart) {
  auto known = FKnown.find(ACopy.Identity);
  if (known != FKnown.end() && known->second.*APart) {
    AHash = *(known->second.*APart);
    return Lookup(ACopy);
  }
  TOpenFile file;
  TRead r = Open(ACopy, file);
  if (r != TRead::rOk) return r;
  XXH3_128bits_reset(HashState(FState));
  r = AReadPart(file);
  if (r == TRead::rOk) r = Verified(file, ACopy);
  if (r != TRead::rOk) return r;
  const XXH128_hash_t h = XXH3_128bits_digest(HashState(FState));
  AHash = {h.low64, h.high64};
  FKnown[ACopy.Identity].*APart = AHash;
  return TRead::rOk;
}

// The first and the last block, or the whole file when it has no more than two blocks.
TContentClassifier::TRead TContentClassifier::EdgeHash(const TContentCopy& ACopy, THash& AHash) {
  return HashedPart(ACopy, &TKnown::Edges, AHash, [&](TOpenFile& AFile) {
    const uint64_t size = static_cast<uint64_t>(ACopy.Identity.Size);
    const uint64_t edge = FOptions.EdgeBytes;
    // A small file comes from the disk in one request, about as fast as its two blocks
    // would: if the middle is needed later it is in the cache. Of a large one, read-ahead
    // would only fetch what nobody asked for.
    posix_fadvise(AFile.Get(), 0, 0,
                  size <= FOptions.FetchWholeBytes ? POSIX_FADV_WILLNEED : POSIX_FADV_RANDOM);
    if (size <= 2 * edge) return HashRange(AFile, ACopy, 0, size);
    const TRead r = HashRange(AFile, ACopy, 0, edge);
    return r == TRead::rOk ? HashRange(AFile, ACopy, size - edge, edge) : r;
  });
}

// Everything between the first and the last block, front to back in large reads.
TContentClassifier::TRead TContentClassifier::MiddleHash(const TContentCopy& ACopy, THash& AHash) {
  return HashedPart(ACopy, &TKnown::Middle, AHash, [&](TOpenFile& AFile) {
    const uint64_t size = static_cast<uint64_t>(ACopy.Identity.Size);
    const uint64_t edge = FOptions.EdgeBytes;
    posix_fadvise(AFile.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    return HashRange(AFile, ACopy, edge, size - 2 * edge);
  });
}

uint64_t TContentClassifier::ClassOf(const TClassKey& AKey) {
  auto [it, added] = FClasses.try_emplace(AKey, FNextClass);
  if (added) ++FNextClass;
  return it->second;
}

// One size group, step by step. Expected cost: one lookup per copy; two small reads per copy
// of a shared size; whole reads only for copies whose edges agree with another's.
bool TContentClassifier::CompareSizeGroup(
    const std::vector<TContentCopy>& ACopies, const std::vector<size_t>& AMembers,
    const std::function<void(size_t, const TContentVerdict&)>& AResolve) {
  const int64_t size = ACopies[AMembers.front()].Identity.Size;
  const auto failed = [&](size_t AIndex, TRead ARead) {
    AResolve(AIndex, {ARead == TRead::rGone ? TContentState::csGone : TContentState::csUnreadable, 0});
  };

  // Step 1, sizes: alone in its size (or empty), a copy is settled without reading.
  if (AMembers.size() == 1 || size == 0) {
    for (size_t i : AMembers) {
      if (Cancelled()) return false;
      const TRead r = Probe(ACopies[i]);
      if (r == TRead::rCancelled) return false;
      if (r != TRead::rOk)
        failed(i, r);
      else
        AResolve(i, {TContentState::csLetter, size == 0 ? ClassOf({0, {}, {}}) : FNextClass++});
    }
    return true;
  }

  // Step 2, edges.
  std::vector<std::pair<size_t, THash>> edges;
  for (size_t i : AMembers) {
    THash h;
    const TRead r = EdgeHash(ACopies[i], h);
    if (r == TRead::rCancelled) return false;
    if (r != TRead::rOk)
      failed(i, r);
    else
      edges.emplace_back(i, h);
  }
  if (static_cast<uint64_t>(size) <= 2 * uint64_t{FOptions.EdgeBytes}) {  // the edges were the whole file
    for (const auto& [i, h] : edges) AResolve(i, {TContentState::csLetter, ClassOf({size, h, {}})});
    return true;
  }
  struct THashHasher {
    size_t operator()(const THash& A) const { return static_cast<size_t>(A.Lo); }
  };
  std::unordered_map<THash, size_t, THashHasher> alive;  // readable copies per edge hash
  for (const auto& e : edges) ++alive[e.second];
  std::vector<bool> settled(edges.size());
  for (size_t e = 0; e < edges.size(); ++e) {
    if (alive[edges[e].second] > 1) continue;
    AResolve(edges[e].first, {TContentState::csLetter, FNextClass++});
    settled[e] = true;
  }

  // Step 3, middles, where the edges agree.
  for (size_t e = 0; e < edges.size(); ++e) {
    if (settled[e]) continue;
    const auto& [i, h] = edges[e];
    size_t& peers = alive[h];
    if (peers < 2) {  // every other copy with these edges failed meanwhile
      AResolve(i, {TContentState::csLetter, FNextClass++});
      continue;
    }
    THash middle;
    const TRead r = MiddleHash(ACopies[i], middle);
    if (r == TRead::rCancelled) return false;
    if (r != TRead::rOk) {
      failed(i, r);
      --peers;
    } else {
      AResolve(i, {TContentState::csLetter, ClassOf({size, h, middle})});
    }
  }
  return true;
}

bool TContentClassifier::Compare(const std::vector<TContentCopy>& ACopies,
                                 const std::function<void(size_t, const TContentVerdict&)>& AResolved) {
  const auto resolve = [&](size_t AIndex, const TContentVerdict& AVerdict) {
    ++FProgress.CopiesDone;
    AResolved(AIndex, AVerdict);
    Progress();
  };
  // Size groups in the order of their first copy, so that verdicts come roughly in order.
  std::vector<std::vector<size_t>> groups;
  std::unordered_map<int64_t, size_t> groupOf;
  for (size_t i = 0; i < ACopies.size(); ++i) {
    if (ACopies[i].Gone) continue;
    auto [it, added] = groupOf.try_emplace(ACopies[i].Identity.Size, groups.size());
    if (added) groups.emplace_back();
    groups[it->second].push_back(i);
  }
  if (!FTotalSet)
    FProgress.CopiesTotal += static_cast<size_t>(
        std::count_if(ACopies.begin(), ACopies.end(), [](const auto& c) { return !c.Gone; }));
  for (size_t i = 0; i < ACopies.size(); ++i)
    if (ACopies[i].Gone) AResolved(i, {TContentState::csGone, 0});
  for (const auto& g : groups) {
    if (Cancelled() || !CompareSizeGroup(ACopies, g, resolve)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------
// Marks

TContentMarks::TContentMarks(const std::vector<TContentCopy>& ACopies)
    : FMarks(ACopies.size()), FVerdicts(ACopies.size()), FSizes(ACopies.size()) {
  for (size_t i = 0; i < ACopies.size(); ++i) {
    FSizes[i] = ACopies[i].Identity.Size;
    if (ACopies[i].Gone) FMarks[i].State = TContentState::csGone;
  }
  Advance();
}

void TContentMarks::Resolve(size_t AIndex, const TContentVerdict& AVerdict) {
  if (AIndex >= FVerdicts.size() || FVerdicts[AIndex].State != TContentState::csPending) return;
  FVerdicts[AIndex] = AVerdict;
  TContentMark& mark = FMarks[AIndex];
  if (mark.State == TContentState::csGone) return Advance();  // deleted by the user meanwhile
  if (AVerdict.State != TContentState::csLetter) {
    mark.State = AVerdict.State;
  } else if (auto known = FLetters.find(AVerdict.Class); known != FLetters.end()) {
    mark = {TContentState::csLetter, known->second};
  } else {
    FWaiting[AVerdict.Class].push_back(AIndex);
  }
  Advance();
}

void TContentMarks::MarkGone(size_t AIndex) {
  if (AIndex >= FMarks.size()) return;
  FMarks[AIndex] = {TContentState::csGone, 0};
  Advance();
}

// A class gets the next letter when the first copy of it that is still present is reached
// with every copy before it settled: later verdicts can then no longer change the order.
void TContentMarks::Advance() {
  for (; FFrontier < FMarks.size(); ++FFrontier) {
    if (FMarks[FFrontier].State == TContentState::csGone) continue;
    const TContentVerdict& v = FVerdicts[FFrontier];
    if (v.State == TContentState::csPending) break;
    if (v.State != TContentState::csLetter || FLetters.contains(v.Class)) continue;
    const uint32_t letter = FNextLetter++;
    FLetters.emplace(v.Class, letter);
    auto waiting = FWaiting.find(v.Class);
    if (waiting == FWaiting.end()) continue;
    for (size_t j : waiting->second)
      if (FMarks[j].State != TContentState::csGone) FMarks[j] = {TContentState::csLetter, letter};
    FWaiting.erase(waiting);
  }
}

TContentUniqueness TContentMarks::Uniqueness(size_t AIndex) const {
  if (AIndex >= FMarks.size() || FMarks[AIndex].State == TContentState::csGone)
    return TContentUniqueness::cuUnknown;
  const TContentVerdict& mine = FVerdicts[AIndex];
  bool sameSize = false, pending = false, shared = false;
  for (size_t j = 0; j < FMarks.size(); ++j) {
    if (j == AIndex || FMarks[j].State == TContentState::csGone || FSizes[j] != FSizes[AIndex]) continue;
    sameSize = true;
    const TContentVerdict& other = FVerdicts[j];
    if (other.State == TContentState::csPending)
      pending = true;
    else if (mine.State == TContentState::csLetter && other.State == TContentState::csLetter &&
             other.Class == mine.Class)
      shared = true;
  }
  if (!sameSize) return TContentUniqueness::cuUnique;  // nothing else has this size
  if (mine.State == TContentState::csUnreadable) return TContentUniqueness::cuUnknown;
  if (mine.State == TContentState::csPending) return TContentUniqueness::cuNotYetKnown;
  if (shared) return TContentUniqueness::cuShared;
  return pending ? TContentUniqueness::cuNotYetKnown : TContentUniqueness::cuUnique;
}

// ---------------------------------------------------------------------------------------
// In the background

TContentComparison::TContentComparison(TWalkRoot ARoot, std::vector<TContentCopy> ACopies,
                                       std::function<void()> AOnChanged, TContentOptions AOptions)
    : FOnChanged(std::move(AOnChanged)), FMarks(ACopies) {
  FThread = std::jthread(
      [this, root = std::move(ARoot), copies = std::move(ACopies), options = std::move(AOptions)]() mutable {
        Run(std::move(root), std::move(copies), std::move(options));
      });
}

TContentComparison::~TContentComparison() {
  Cancel();
  if (FThread.joinable()) FThread.join();
}

void TContentComparison::Run(TWalkRoot ARoot, std::vector<TContentCopy> ACopies, TContentOptions AOptions) {
  try {
    AOptions.OnProgress = [this, user = std::move(AOptions.OnProgress)](const TContentProgress& AProgress) {
      FBytesRead = AProgress.BytesRead;
      if (user) user(AProgress);
    };
    TContentClassifier classifier(std::move(ARoot), std::move(AOptions), FCancel);
    classifier.Compare(ACopies, [this](size_t AIndex, const TContentVerdict& AVerdict) {
      {
        std::lock_guard lock(FLock);
        FMarks.Resolve(AIndex, AVerdict);
      }
      Changed();
    });
  } catch (...) {
    // Out of memory: what is not known stays pending; the window must still learn the end.
  }
  FDone = true;
  FUnseen = true;
  if (FOnChanged) FOnChanged();
}

void TContentComparison::Changed() {
  if (!FUnseen.exchange(true) && FOnChanged) FOnChanged();
}

std::vector<TContentMark> TContentComparison::Marks() const {
  FUnseen = false;  // before copying: a change made after the copy notifies again
  std::lock_guard lock(FLock);
  return FMarks.Marks();
}

TContentMark TContentComparison::Mark(size_t AIndex) const {
  std::lock_guard lock(FLock);
  return AIndex < FMarks.Count() ? FMarks.Marks()[AIndex] : TContentMark{TContentState::csGone, 0};
}

TContentUniqueness TContentComparison::Uniqueness(size_t AIndex) const {
  std::lock_guard lock(FLock);
  return FMarks.Uniqueness(AIndex);
}

void TContentComparison::MarkGone(size_t AIndex) {
  std::lock_guard lock(FLock);
  FMarks.MarkGone(AIndex);
}

// ---------------------------------------------------------------------------------------

std::vector<std::vector<TContentMark>> CompareContentOfGroups(
    const TWalkRoot& ARoot, const std::vector<std::vector<TContentCopy>>& AGroups,
    const std::atomic<bool>& ACancel, TContentOptions AOptions) {
  TContentClassifier classifier(ARoot, std::move(AOptions), ACancel);
  size_t total = 0;
  for (const auto& g : AGroups)
    total += static_cast<size_t>(std::count_if(g.begin(), g.end(), [](const auto& c) { return !c.Gone; }));
  classifier.SetCopiesTotal(total);
  std::vector<std::vector<TContentMark>> result;
  result.reserve(AGroups.size());
  for (const auto& g : AGroups) {
    TContentMarks marks(g);
    if (!ACancel)
      classifier.Compare(
          g, [&](size_t AIndex, const TContentVerdict& AVerdict) { marks.Resolve(AIndex, AVerdict); });
    result.push_back(marks.Marks());
  }
  return result;
}
