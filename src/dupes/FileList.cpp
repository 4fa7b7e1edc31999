#include "dupes/FileList.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <unordered_set>

#include "fscomp/GoneFiles.h"
#include "rtl/SysUtils.h"

namespace {

// Whether AKey is the key of the name AName: AName upper-cased in the ASCII range.
bool IsKeyOf(std::string_view AKey, std::string_view AName) {
  if (AKey.size() != AName.size()) return false;
  for (size_t i = 0; i < AKey.size(); ++i)
    if (AKey[i] != UpCase(AName[i])) return false;
  return true;
}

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
  std::unordered_set<uint64_t> Times;
  std::unordered_set<uint64_t> Sizes;
  std::unordered_set<std::pair<uint64_t, uint64_t>, TPairHash> Both;
};

TFileList::TFileList() = default;
TFileList::~TFileList() = default;

std::string TFileList::KeyOf(std::string_view AFullPath) { return UpperCase(ExtractFileName(AFullPath)); }

uint64_t TFileList::StoreText(std::string_view AText) {
  constexpr uint64_t chunk = uint64_t{1} << TextBits;
  const uint64_t room = (uint64_t{FTexts.size()} << TextBits) - FTextEnd;
  if (AText.size() > room) {
    // A fresh chunk (several for a longer text); the rest of the last one stays unused.
    const size_t chunks = std::max<size_t>(1, (AText.size() + chunk - 1) >> TextBits);
    FTextOwners.push_back(std::make_unique_for_overwrite<char[]>(chunks << TextBits));
    FTextEnd = uint64_t{FTexts.size()} << TextBits;
    for (size_t k = 0; k < chunks; ++k) FTexts.push_back(FTextOwners.back().get() + (k << TextBits));
  }
  const uint64_t pos = FTextEnd;
  if (!AText.empty()) std::memcpy(FTexts[pos >> TextBits] + (pos & (chunk - 1)), AText.data(), AText.size());
  FTextEnd += AText.size();
  return pos;
}

void TFileList::AppendFolder(uint32_t AFolder, std::string& AOut) const {
  const size_t base = AOut.size();
  for (uint32_t k = AFolder - AFolder % RestartEvery; k <= AFolder; ++k) {
    const TFolder& f = FFolders[k];
    AOut.resize(base + f.Shared);
    if (f.Length > f.Shared) AOut.append(Text(f.Text), f.Length - f.Shared);
  }
}

std::string_view TFileList::NameOf(const TRecord& ARec) const {
  const TFolder& f = FFolders[ARec.Folder];
  if (!ARec.NameLength) return {};
  return {Text(OwnEnd(f) + ARec.NameOffset), ARec.NameLength};
}

// The folder entry for a file of AFolder: the last one when the file's folder is the last
// folder's (its files come one after another), otherwise a new one.
uint32_t TFileList::FolderFor(std::string_view AFolder, uint64_t ADev) {
  size_t shared = 0;
  if (FFolders.Size() > 0) {
    const uint32_t last = static_cast<uint32_t>(FFolders.Size() - 1);
    // A name's offset from its folder's text must fit its 22 bits; a file adds at most two
    // texts of 255 bytes, each perhaps at the start of a fresh chunk.
    const bool near = FTextEnd - OwnEnd(FFolders[last]) < (uint64_t{1} << 22) - 4096;
    if (near && AFolder == FLastFolder) return last;
    if ((last + 1) % RestartEvery != 0)
      while (shared < AFolder.size() && shared < FLastFolder.size() && AFolder[shared] == FLastFolder[shared])
        ++shared;
  }
  const uint64_t text = StoreText(AFolder.substr(shared));
  TFolder& f = FFolders.Append();
  f.Text = text;
  f.Dev = ADev;
  f.Length = static_cast<uint32_t>(AFolder.size());
  f.Shared = static_cast<uint32_t>(shared);
  FLastFolder.assign(AFolder);
  return static_cast<uint32_t>(FFolders.Size() - 1);
}

TFileRec TFileList::operator[](size_t AIndex) const {
  const TRecord& r = Rec(AIndex);
  TFileRec f;
  f.KeyName = Key(AIndex);
  f.FullPath = FullPath(AIndex);
  f.FileTime = r.FileTime;
  f.FileSize = r.FileSize;
  f.FileFlag = !r.Gone ? "" : IsReplaced(AIndex) ? "N" : "D";
  f.PriorCopy = r.PriorCopy;
  f.Dev = Identity(AIndex).Dev;
  f.Ino = r.Ino;
  f.MtimeNs = r.MtimeNs;
  return f;
}

std::string TFileList::FullPath(size_t AIndex) const {
  const TRecord& r = Rec(AIndex);
  std::string path;
  path.reserve(FFolders[r.Folder].Length + r.NameLength);
  AppendFolder(r.Folder, path);
  path.append(NameOf(r));
  return path;
}

bool TFileList::HasPath(size_t AIndex, std::string_view APath) const {
  const TRecord& r = Rec(AIndex);
  if (APath.size() != FFolders[r.Folder].Length + r.NameLength) return false;
  return FullPath(AIndex) == APath;
}

std::string_view TFileList::Name(size_t AIndex) const { return NameOf(Rec(AIndex)); }

std::string TFileList::Key(size_t AIndex) const { return UpperCase(Name(AIndex)); }

TFileIdentity TFileList::Identity(size_t AIndex) const {
  const TRecord& r = Rec(AIndex);
  const uint64_t dev = r.OwnDev ? FOwnDev.at(static_cast<uint32_t>(AIndex)) : FFolders[r.Folder].Dev;
  return {dev, r.Ino, static_cast<int64_t>(r.FileSize), r.MtimeNs};
}

bool TFileList::IsGone(size_t AIndex) const { return Rec(AIndex).Gone; }

void TFileList::MarkGone(size_t AIndex) {
  SetMarked(AIndex, false);
  FRecords[AIndex].Gone = 1;
  FReplaced.erase(AIndex);
}

void TFileList::MarkPresent(size_t AIndex) {
  FRecords[AIndex].Gone = 0;
  FReplaced.erase(AIndex);
}

void TFileList::MarkReplaced(size_t AIndex) {
  MarkGone(AIndex);
  FReplaced.insert(AIndex);
}

uint64_t TFileList::FileSize(size_t AIndex) const { return Rec(AIndex).FileSize; }

int64_t TFileList::MtimeNs(size_t AIndex) const { return Rec(AIndex).MtimeNs; }

size_t TFileList::PathLength(size_t AIndex) const {
  const TRecord& r = Rec(AIndex);
  return FFolders[r.Folder].Length + r.NameLength;
}

std::string TFileList::FolderPart(size_t AIndex) const {
  std::string folder;
  AppendFolder(Rec(AIndex).Folder, folder);
  return folder;
}

bool TFileList::SetMarked(size_t AIndex, bool AMarked) {
  if (AIndex >= Count()) return false;
  if (AMarked && Rec(AIndex).Gone) return false;
  if (IsMarked(AIndex) == AMarked) return true;
  if (AMarked && FMarks.size() * 64 <= AIndex) FMarks.resize(Count() / 64 + 1, 0);
  FMarks[AIndex >> 6] ^= uint64_t{1} << (AIndex & 63);
  const uint64_t size = Rec(AIndex).FileSize;
  if (AMarked) {
    ++FMarkedCount;
    FMarkedBytes += size;
  } else {
    --FMarkedCount;
    FMarkedBytes -= size;
  }
  return true;
}

void TFileList::ClearMarks() {
  FMarks.clear();
  FReasons.clear();
  FMarkedCount = 0;
  FMarkedBytes = 0;
}

void TFileList::Rehash(TShard& AShard, size_t ACapacity) {
  std::vector<uint64_t> slots(ACapacity, 0);
  const size_t mask = ACapacity - 1;
  for (uint64_t s : AShard.Slots) {
    if (!s) continue;
    size_t i = (s >> 32) & mask;
    while (slots[i]) i = (i + 1) & mask;
    slots[i] = s;
  }
  AShard.Slots.swap(slots);
}

uint64_t TFileList::HashOf(std::string_view AKey) {
  return std::hash<std::string_view>()(AKey) & 0xFFFFFFFFu;
}

// The record index of the newest copy of the name in slot value ASlot.
uint32_t TFileList::NewestOf(uint64_t ASlot) const {
  const uint32_t low = static_cast<uint32_t>(ASlot);
  return low & GroupBit ? FGroups[low & ~GroupBit].Newest : low - 1;
}

// The slot of AKey, or the empty slot where it belongs. A name's key is its newest copy's
// name upper-cased.
size_t TFileList::FindSlot(const TShard& AShard, std::string_view AKey, uint64_t AHash) const {
  const size_t mask = AShard.Slots.size() - 1;
  size_t i = AHash & mask;
  for (uint64_t s; (s = AShard.Slots[i]) != 0; i = (i + 1) & mask)
    if ((s >> 32) == AHash && IsKeyOf(AKey, NameOf(Rec(NewestOf(s))))) return i;
  return i;
}

// The group of the name in slot ASlot, made one from its only copy if need be.
uint32_t TFileList::GroupOfSlot(uint64_t& ASlot) {
  const uint32_t low = static_cast<uint32_t>(ASlot);
  if (low & GroupBit) return low & ~GroupBit;
  const uint32_t g = static_cast<uint32_t>(FGroups.Size());
  FGroups.Append() = {low - 1, 1, 0};
  ASlot = (ASlot & ~uint64_t{0xFFFFFFFFu}) | GroupBit | g;
  return g;
}

bool TFileList::Agrees(const TRecord& ARec, TDateTime ATime, uint64_t ASize, bool ACheckTime,
                       bool ACheckSize) {
  if (ACheckTime && ARec.FileTime != ATime) return false;
  if (ACheckSize && ARec.FileSize != ASize) return false;
  return true;
}

bool TFileList::Matches(uint32_t AGroup, TDateTime ATime, uint64_t ASize, bool ACheckTime,
                        bool ACheckSize) const {
  const TGroup& g = FGroups[AGroup];
  if (!ACheckTime && !ACheckSize) return true;
  if (ACheckTime && std::isnan(ATime)) return false;  // NaN equals nothing
  if (g.Count == 1) return Agrees(Rec(g.Newest), ATime, ASize, ACheckTime, ACheckSize);
  const TGroupSets& s = *FSets.at(AGroup);
  if (ACheckTime && ACheckSize) return s.Both.count({TimeBits(ATime), ASize}) != 0;
  if (ACheckTime) return s.Times.count(TimeBits(ATime)) != 0;
  return s.Sizes.count(ASize) != 0;
}

void TFileList::Remember(uint32_t AGroup, const TRecord& ARec) {
  std::unique_ptr<TGroupSets>& p = FSets[AGroup];
  if (!p) p = std::make_unique<TGroupSets>();
  TGroupSets& s = *p;
  const uint64_t size = ARec.FileSize;  // a copy: the record's members may be misaligned for a reference
  s.Sizes.insert(size);
  if (std::isnan(ARec.FileTime)) return;
  s.Times.insert(TimeBits(ARec.FileTime));
  s.Both.insert({TimeBits(ARec.FileTime), size});
}

// A record of the file, its texts stored; chaining it is left to the caller.
TFileList::TRecord TFileList::Store(std::string_view AFullPath, size_t ANameStart, TDateTime ATime,
                                    uint64_t ASize, const TFileIdentity& AId) {
  TRecord r;
  const uint32_t folder = FolderFor(AFullPath.substr(0, ANameStart), AId.Dev);
  const TFolder& f = FFolders[folder];
  const uint64_t name = StoreText(AFullPath.substr(ANameStart));
  r.Folder = folder;
  r.NameOffset = static_cast<uint32_t>(name - OwnEnd(f)) & ((1u << 22) - 1);
  r.NameLength = static_cast<uint32_t>(AFullPath.size() - ANameStart) & 0xFFu;
  r.Gone = 0;
  r.OwnDev = AId.Dev != f.Dev;
  r.PriorCopy = 0;
  r.FileTime = ATime;
  r.FileSize = ASize;
  r.Ino = AId.Ino;
  r.MtimeNs = AId.MtimeNs;
  if (r.OwnDev) FOwnDev[static_cast<uint32_t>(Count())] = AId.Dev;
  return r;
}

// Last in Add, once record AIndex is in. Records without one before it (added while the times were
// not kept, or when memory ran out here) get NoCtime, so that the times stay beside their records.
void TFileList::KeepCtime(uint32_t AIndex, int64_t ACtimeNs) {
  if (!FKeepCtimes) return;
  while (FCtimes.Size() < AIndex) FCtimes.Append() = NoCtime;
  FCtimes.Append() = ACtimeNs;
}

bool TFileList::Add(std::string_view AFullPath, TDateTime ATime, uint64_t ASize, bool ACheckTime,
                    bool ACheckSize, const TFileIdentity& AId, int64_t ACtimeNs) {
  const size_t slash = AFullPath.rfind('/');
  const size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string_view name = AFullPath.substr(nameStart);
  if (name.size() > 255)
    throw std::length_error("A file name longer than 255 bytes (" + std::to_string(name.size()) + ")");
  if (Count() >= MaxRecords) throw std::length_error("More files than one search can hold (2147483646)");
  FKey.assign(name);
  for (char& c : FKey) c = UpCase(c);

  // 1. The name's slot: expected O(1) through the hash index.
  // Filled up to 7/8: a slot holds the hash's high half, so a probe rarely looks at a record,
  // and the index is a good part of the memory of a large run.
  const uint64_t hash = HashOf(FKey);
  TShard& shard = FIndex[ShardOf(hash)];
  if ((shard.Used + 1) * 8 > shard.Slots.size() * 7)
    Rehash(shard, shard.Slots.empty() ? 16 : shard.Slots.size() * 2);
  const size_t slot = FindSlot(shard, FKey, hash);
  const uint32_t index = static_cast<uint32_t>(Count());
  if (!shard.Slots[slot]) {
    FRecords.Append() = Store(AFullPath, nameStart, ATime, ASize, AId);
    shard.Slots[slot] = (hash << 32) | (index + 1);
    ++shard.Used;
    KeepCtime(index, ACtimeNs);
    return false;  // a first copy lists nothing
  }

  // 2. Does an earlier copy agree in the tests switched on now? O(1) with the group's sets.
  const uint32_t gi = GroupOfSlot(shard.Slots[slot]);
  bool listed = false;
  if (!FGroups[gi].Listed && Matches(gi, ATime, ASize, ACheckTime, ACheckSize)) {
    const uint64_t key = StoreText(FKey);
    FListed.push_back(FKey.empty() ? std::string_view() : std::string_view(Text(key), FKey.size()));
    FListedGroups.push_back(gi);
    FGroups[gi].Listed = 1;
    FSets.erase(gi);  // a listed name never needs the answer again
    listed = true;
  }

  // 3. Record the file at the end of the list and chain it to its group.
  TGroup& g = FGroups[gi];
  TRecord r = Store(AFullPath, nameStart, ATime, ASize, AId);
  r.PriorCopy = g.Newest + 1;
  FRecords.Append() = r;

  // 4. An unlisted name with several copies keeps what they agree on.
  if (!g.Listed) {
    if (g.Count == 1) Remember(gi, Rec(g.Newest));
    Remember(gi, Rec(index));
  }
  g.Newest = index;
  ++g.Count;
  KeepCtime(index, ACtimeNs);
  return listed;
}

std::vector<size_t> TFileList::CopiesOfGroup(uint32_t AGroup) const {
  const TGroup& group = FGroups[AGroup];
  std::vector<size_t> r(group.Count);
  // The chain runs from the newest copy back to the first.
  size_t k = group.Newest + 1;
  for (size_t n = group.Count; n > 0 && k != 0; --n, k = Rec(k - 1).PriorCopy) r[n - 1] = k - 1;
  return r;
}

std::vector<size_t> TFileList::CopiesOfListed(size_t AListed) const {
  return CopiesOfGroup(FListedGroups[AListed]);
}

std::vector<size_t> TFileList::CopiesOf(std::string_view AKey) const {
  const uint64_t hash = HashOf(AKey);
  const TShard& shard = FIndex[ShardOf(hash)];
  if (shard.Slots.empty()) return {};
  const uint64_t s = shard.Slots[FindSlot(shard, AKey, hash)];
  if (!s) return {};
  const uint32_t low = static_cast<uint32_t>(s);
  if (!(low & GroupBit)) return {low - 1};
  return CopiesOfGroup(low & ~GroupBit);
}

void TFileList::Clear() {
  FRoot = {};
  FRecords.Clear();
  FCtimes.Clear();
  FFolders.Clear();
  FOwnDev.clear();
  FGroups.Clear();
  FSets.clear();
  for (TShard& shard : FIndex) shard = {};
  FListed.clear();
  FReplaced.clear();
  FListed.shrink_to_fit();
  FListedGroups.clear();
  FListedGroups.shrink_to_fit();
  FTexts.clear();
  FTextOwners.clear();
  FTextEnd = 0;
  FLastFolder.clear();
  FLastFolder.shrink_to_fit();
  ClearMarks();
}

std::vector<char> GoneCopies(const TFileList& AList, const std::vector<size_t>& AIndices, bool AOverCores,
                             std::vector<std::string>* AFullPaths) {
  std::vector<char> gone(AIndices.size(), 0);
  if (AFullPaths) AFullPaths->assign(AIndices.size(), {});
  // A copy marked already is not looked up again. The others in record order: a walk records
  // each folder's files together, so the lookups of one folder follow each other unsorted.
  std::vector<size_t> looked;
  for (size_t k = 0; k < AIndices.size(); ++k) {
    if (!AList.IsGone(AIndices[k]))
      looked.push_back(k);
    else if (AFullPaths)
      (*AFullPaths)[k] = AList.FullPath(AIndices[k]);
    gone[k] = AList.IsGone(AIndices[k]);
  }
  std::sort(looked.begin(), looked.end(), [&](size_t A, size_t B) { return AIndices[A] < AIndices[B]; });
  // Each path is made on the thread that looks it up, and kept for the caller where asked.
  const std::vector<char> found = GoneFiles(
      AList.Root(), looked.size(),
      [&](size_t J, std::string& APath, TFileIdentity& AId) {
        const size_t k = looked[J];
        APath = AList.FullPath(AIndices[k]);
        AId = AList.Identity(AIndices[k]);
        if (AFullPaths) (*AFullPaths)[k] = APath;
      },
      AOverCores);
  for (size_t j = 0; j < looked.size(); ++j) gone[looked[j]] = found[j];
  return gone;
}

int64_t MinSizeBytes(const std::string& ASizText) {
  // 64-bit throughout: StrToInt's 32-bit range times 1024 cannot overflow.
  return static_cast<int64_t>(StrToInt(ASizText)) * 1024;
}

TFoundResult RecordFoundFile(TFileList& AList, const std::string& AFilename, int64_t ASize, TDateTime ATime,
                             const std::string& ASizText, bool ACheckTime, bool ACheckSize,
                             const TFileIdentity& AId, int64_t ACtimeNs) {
  return RecordFoundFile(AList, AFilename, ASize, ATime, MinSizeBytes(ASizText), ACheckTime, ACheckSize, AId,
                         ACtimeNs);
}

TFoundResult RecordFoundFile(TFileList& AList, const std::string& AFilename, int64_t ASize, TDateTime ATime,
                             int64_t AMinBytes, bool ACheckTime, bool ACheckSize, const TFileIdentity& AId,
                             int64_t ACtimeNs) {
  if (AMinBytes > ASize) return frSkipped;
  const uint64_t size = ASize < 0 ? 0 : static_cast<uint64_t>(ASize);
  return AList.Add(AFilename, ATime, size, ACheckTime, ACheckSize, AId, ACtimeNs) ? frListed : frRecorded;
}
