/*
 * Keeps the found files of a run in memory and decides, as each one arrives, whether it lists its
 * name as a duplicate. RecordFoundFile drops files below the minimum size and hands the rest to
 * Add, which finds or makes the name's group through a hash table of slots, tests the earlier
 * copies and appends the record. Names and paths are copied into arena blocks, so the views in
 * records, groups and the listed names share the list's lifetime. Records of one name are chained
 * from newest to oldest, which CopiesOf walks backwards. GoneCopies looks chosen records up on
 * disk, on several threads when there are many.
 */
#include "app/FileList.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <numeric>
#include <thread>
#include <unordered_set>

#include "rtl/SysUtils.h"

namespace {

constexpr size_t ArenaChunk = 256 * 1024;

// The bit pattern serves as a set key, so times that compare equal must give equal bits. Callers
// keep NaN out.
uint64_t TimeBits(TDateTime ATime) {
  if (ATime == 0) ATime = 0;  // +0 and -0 are the same time
  return std::bit_cast<uint64_t>(ATime);
}

struct TPairHash {
  size_t operator()(const std::pair<uint64_t, uint64_t>& P) const {
    return std::hash<uint64_t>()(P.first * 0x9E3779B97F4A7C15ULL ^ P.second);
  }
};

}  // namespace

// What an unlisted name with several copies needs to answer "does any earlier copy agree"
// in O(1) for each combination of the two tests.
struct TFileList::TGroupSets {
  // Both is needed beside the single sets: after copies (t1, 10) and (t2, 20), a file (t1, 20) is
  // found in Times and in Sizes, yet agrees with neither copy in both.
  std::unordered_set<uint64_t> Times;
  std::unordered_set<uint64_t> Sizes;
  std::unordered_set<std::pair<uint64_t, uint64_t>, TPairHash> Both;
};

bool NameLess(std::string_view A, std::string_view B) { return AnsiCompareText(A, B) < 0; }

static_assert(sizeof(TFileRec) <= 96, "a record is the bulk of the memory of a large run");

// Defined here because destroying a group needs the complete TGroupSets, which the header only
// declares.
TFileList::TFileList() = default;
TFileList::~TFileList() = default;

std::string TFileList::KeyOf(std::string_view AFullPath) { return UpperCase(ExtractFileName(AFullPath)); }

// Blocks are not moved or resized, so earlier views stay valid. A text longer than ArenaChunk gets
// a block of its own size, and what was left of the block before stays unused.
std::string_view TFileList::Store(std::string_view AText) {
  if (AText.empty()) return {};
  if (AText.size() > FArenaLeft) {
    size_t size = std::max(ArenaChunk, AText.size());
    FArena.push_back(std::make_unique<char[]>(size));
    FArenaPos = FArena.back().get();
    FArenaLeft = size;
  }
  std::memcpy(FArenaPos, AText.data(), AText.size());
  std::string_view r(FArenaPos, AText.size());
  FArenaPos += AText.size();
  FArenaLeft -= AText.size();
  return r;
}

// ACapacity must be a power of two, for the mask, and larger than the number of groups, or the
// probing would find no empty slot. The hash kept in each slot's high half saves hashing the names
// again.
void TFileList::Rehash(size_t ACapacity) {
  std::vector<uint64_t> slots(ACapacity, 0);
  const size_t mask = ACapacity - 1;
  for (uint64_t s : FSlots) {
    if (!s) continue;
    size_t i = (s >> 32) & mask;
    while (slots[i]) i = (i + 1) & mask;
    slots[i] = s;
  }
  FSlots.swap(slots);
}

// The group of AKey, or -1 with ASlot at the empty slot where it belongs.
int64_t TFileList::FindGroup(std::string_view AKey, uint64_t AHash, size_t& ASlot) const {
  // ASlot is left unset here, which is why FindOrAddGroup makes the table before it searches.
  if (FSlots.empty()) return -1;
  const size_t mask = FSlots.size() - 1;
  size_t i = AHash & mask;
  while (uint64_t s = FSlots[i]) {
    if ((s >> 32) == AHash) {
      const uint32_t g = static_cast<uint32_t>(s & 0xFFFFFFFFu) - 1;
      if (Group(g).Key == AKey) return g;
    }
    i = (i + 1) & mask;
  }
  ASlot = i;
  return -1;
}

uint32_t TFileList::FindOrAddGroup(std::string_view AKey) {
  // Growing comes before the search, since it would make a found slot stale. At most three
  // quarters fill up, so each probe meets an empty slot: 1024 slots take 768 groups, and the next
  // call doubles them.
  if ((FGroupCount + 1) * 4 > FSlots.size() * 3) Rehash(FSlots.empty() ? 1024 : FSlots.size() * 2);
  const uint64_t h = std::hash<std::string_view>()(AKey) & 0xFFFFFFFFu;
  size_t slot = 0;
  if (int64_t g = FindGroup(AKey, h, slot); g >= 0) return static_cast<uint32_t>(g);
  if ((FGroupCount >> GroupChunkBits) == FGroups.size())
    FGroups.push_back(std::make_unique<TGroup[]>(size_t{1} << GroupChunkBits));
  const uint32_t g = FGroupCount++;
  Group(g).Key = Store(AKey);
  // With g + 1 the slot of group 0 is not 0 even when its hash is, so it cannot pass for an empty
  // one.
  FSlots[slot] = (h << 32) | (g + 1);
  return g;
}

bool TFileList::Agrees(const TFileRec& ARec, TDateTime ATime, uint64_t ASize, bool ACheckTime,
                       bool ACheckSize) {
  if (ACheckTime && ARec.FileTime != ATime) return false;
  if (ACheckSize && ARec.FileSize != ASize) return false;
  return true;
}

bool TFileList::Matches(const TGroup& AGroup, TDateTime ATime, uint64_t ASize, bool ACheckTime,
                        bool ACheckSize) const {
  if (AGroup.Count == 0) return false;
  if (!ACheckTime && !ACheckSize) return true;
  if (ACheckTime && std::isnan(ATime)) return false;  // NaN equals nothing
  // An unlisted group without sets has exactly one copy, so comparing with the newest is the whole
  // test.
  if (!AGroup.Sets) return Agrees((*this)[AGroup.Newest], ATime, ASize, ACheckTime, ACheckSize);
  const TGroupSets& s = *AGroup.Sets;
  if (ACheckTime && ACheckSize) return s.Both.count({TimeBits(ATime), ASize}) != 0;
  if (ACheckTime) return s.Times.count(TimeBits(ATime)) != 0;
  return s.Sizes.count(ASize) != 0;
}

void TFileList::Remember(TGroup& AGroup, const TFileRec& ARec) {
  TGroupSets& s = *AGroup.Sets;
  s.Sizes.insert(ARec.FileSize);
  // A copy with a NaN time can still agree by size alone, so only its size is kept.
  if (std::isnan(ARec.FileTime)) return;
  s.Times.insert(TimeBits(ARec.FileTime));
  s.Both.insert({TimeBits(ARec.FileTime), ARec.FileSize});
}

bool TFileList::Add(std::string_view AKey, std::string_view AFullPath, TDateTime ATime, uint64_t ASize,
                    bool ACheckTime, bool ACheckSize, const TFileIdentity& AId) {
  // 1. The name's group: expected O(1) through the hash index.
  TGroup& g = Group(FindOrAddGroup(AKey));

  // 2. Does an earlier copy agree in the tests switched on now? O(1) with the group's sets.
  bool listed = false;
  // The tests may differ from one call to the next, so the sets answer for whichever are on now.
  if (!g.Listed && Matches(g, ATime, ASize, ACheckTime, ACheckSize)) {
    g.Listed = 1;
    g.Sets.reset();  // a listed name never needs the answer again
    // The group's own key is used because it lives in the arena, while AKey belongs to the caller.
    FListed.push_back(g.Key);
    listed = true;
  }

  // 3. Record the file at the end of the list and chain it to its group.
  if ((FCount >> ChunkBits) == FChunks.size()) FChunks.push_back(std::make_unique<TFileRec[]>(ChunkSize));
  const uint32_t index = static_cast<uint32_t>(FCount++);
  TFileRec& r = (*this)[index];
  r.KeyName = g.Key;
  r.FullPath = Store(AFullPath);
  r.FileTime = ATime;
  r.FileSize = ASize;
  r.FileFlag = "";
  // Read before Newest moves on below. With copies at records 2 and 5, a third at 7 stores 6 here.
  r.PriorCopy = g.Count ? g.Newest + 1 : 0;
  r.Dev = AId.Dev;
  r.Ino = AId.Ino;
  r.MtimeNs = AId.MtimeNs;

  // 4. An unlisted name with several copies keeps what they agree on.
  if (!g.Listed && g.Count >= 1) {
    // The sets start with the second copy. Newest still names the first one here, so it is
    // remembered too.
    if (!g.Sets) {
      g.Sets = std::make_unique<TGroupSets>();
      Remember(g, (*this)[g.Newest]);
    }
    Remember(g, r);
  }
  g.Newest = index;
  ++g.Count;
  return listed;
}

std::vector<size_t> TFileList::CopiesOf(std::string_view AKey) const {
  std::vector<size_t> r;
  size_t slot = 0;
  const int64_t g = FindGroup(AKey, std::hash<std::string_view>()(AKey) & 0xFFFFFFFFu, slot);
  if (g < 0) return r;
  const TGroup& group = Group(static_cast<uint32_t>(g));
  r.resize(group.Count);
  // The chain runs from the newest copy back to the first.
  size_t k = group.Newest + 1;
  // Filled from the back to give recording order: for copies 2, 5 and 7, k runs 8, 6, 3 and then
  // 0.
  for (size_t n = group.Count; n > 0 && k != 0; --n, k = (*this)[k - 1].PriorCopy) r[n - 1] = k - 1;
  return r;
}

void TFileList::Clear() {
  FRoot = {};
  FChunks.clear();
  FCount = 0;
  FGroups.clear();
  FGroupCount = 0;
  FSlots.clear();
  FSlots.shrink_to_fit();
  FListed.clear();
  FListed.shrink_to_fit();
  FArena.clear();
  // Without this reset the next Store would write into a freed block.
  FArenaPos = nullptr;
  FArenaLeft = 0;
}

std::vector<char> GoneCopies(const TFileList& AList, const std::vector<size_t>& AIndices) {
  // One char per result lets threads write neighbouring entries at the same time, which the packed
  // bits of vector<bool> would not.
  std::vector<char> gone(AIndices.size(), 0);
  // Sorted by path, each lookup reuses the folders the one before opened.
  std::vector<size_t> order(AIndices.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return AList[AIndices[a]].FullPath < AList[AIndices[b]].FullPath; });
  auto check = [&](size_t ABegin, size_t AEnd) {
    TFileFinder finder(AList.Root());
    for (size_t k = ABegin; k < AEnd; ++k) {
      const TFileRec& r = AList[AIndices[order[k]]];
      // Results go back to the caller's positions through order, whatever the sorting did.
      gone[order[k]] = !r.FileFlag.empty() || finder.IsGone(r.FullPath, r.Identity());
    }
  };
  const size_t n = AIndices.size();
  const size_t threads = n < 1000 ? 1 : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
  // Rounded up so that the slices cover everything: 1001 records on 8 threads give 126 each and
  // 119 for the last. This thread takes the first slice itself.
  const size_t per = (n + threads - 1) / threads;
  std::vector<std::thread> pool;
  for (size_t t = 1; t < threads; ++t)
    pool.emplace_back(check, std::min(t * per, n), std::min((t + 1) * per, n));
  check(0, std::min(per, n));
  for (auto& th : pool) th.join();
  return gone;
}

TFoundResult RecordFoundFile(TFileList& AList, const std::string& AFilename, int64_t ASize, TDateTime ATime,
                             const std::string& ASizText, bool ACheckTime, bool ACheckSize,
                             const TFileIdentity& AId) {
  // 64-bit throughout: StrToInt's 32-bit range times 1024 cannot overflow.
  const int64_t minBytes = static_cast<int64_t>(StrToInt(ASizText)) * 1024;
  // A minimum of "2" skips 2047 bytes and records 2048.
  if (minBytes > ASize) return frSkipped;
  const std::string key = TFileList::KeyOf(AFilename);
  const uint64_t size = ASize < 0 ? 0 : static_cast<uint64_t>(ASize);
  return AList.Add(key, AFilename, ATime, size, ACheckTime, ACheckSize, AId) ? frListed : frRecorded;
}
