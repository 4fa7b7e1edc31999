#pragma once
// Duplicate detection, shared by the window and the command line.
//
// TFileList is the list of found files of a run (the window's FFileList): every recorded
// file as a TFileRec, in the order of recording, plus an index by name so that each new
// file costs expected O(1) however many files share its name. The names it lists, the
// records and the counts come out exactly as the plain rule gives them: a file lists its
// name when some earlier record of the same key agrees with it in the tests switched on at
// that moment (time, size, both or neither), and a name is listed at most once.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "dupes/NameOrder.h"
#include "fscomp/FileIdentity.h"
#include "rtl/DateTime.h"

// One recorded file as the list gives it out: a copy, made when asked for. Changing it
// changes nothing in the list (mark a copy gone through TFileList::MarkGone).
struct TFileRec {
  std::string KeyName;   // file name upper-cased in the ASCII range: the duplicate key
  std::string FullPath;  // the full path exactly as the scanner reported it (raw bytes)
  TDateTime FileTime = 0;
  uint64_t FileSize = 0;
  std::string_view FileFlag;  // "" or "D" (once the copy was deleted or found missing), or "N"
                              // (its path holds a new file: TFileList::MarkReplaced); literals only
  uint32_t PriorCopy = 0;     // index + 1 of the previous record with the same key, 0 for the first
  // The identity the walk saw (with FileSize): what deletion checks before it acts.
  uint64_t Dev = 0;
  uint64_t Ino = 0;
  int64_t MtimeNs = 0;
  TFileIdentity Identity() const { return {Dev, Ino, static_cast<int64_t>(FileSize), MtimeNs}; }
};

// Memory: 44 bytes per record plus its name (8 more with the status-change times kept); each folder path is
// kept once for the files recorded from it one after another (a walk reports a folder's files together), and
// then only the part that differs from the folder before, a
// name's key is not kept at all but compared with the name of one of its copies, and a
// name with a single copy costs only its slot in the index.
class TFileList {
 public:
  TFileList();
  ~TFileList();
  TFileList(const TFileList&) = delete;
  TFileList& operator=(const TFileList&) = delete;

  // Records a file; its name key is KeyOf(AFullPath). Returns true when this file lists its
  // name for the first time in the run. Expected O(1). Throws std::length_error, recording
  // nothing, for a file name longer than 255 bytes (no Linux file system has one) or past
  // 2,147,483,646 records.
  // ACtimeNs, the status-change time the walk saw (nanoseconds), is kept only while KeepsCtimes.
  bool Add(std::string_view AFullPath, TDateTime ATime, uint64_t ASize, bool ACheckTime, bool ACheckSize,
           const TFileIdentity& AId = {}, int64_t ACtimeNs = NoCtime);

  // Whether the records keep the walk's status-change times: 8 bytes more per record, for the
  // search by contents, which then needs no status of a file to trust its cached hashes. Set
  // before the walk; Clear keeps the setting. Records added while it is off have NoCtime.
  static constexpr int64_t NoCtime = INT64_MIN;
  bool KeepsCtimes() const { return FKeepCtimes; }
  void SetKeepCtimes(bool AValue) { FKeepCtimes = AValue; }
  // The status-change time the walk saw of record AIndex, or NoCtime where none was kept.
  int64_t CtimeNs(size_t AIndex) const { return AIndex < FCtimes.Size() ? FCtimes[AIndex] : NoCtime; }

  // The start folder of the run the records come from: every lookup of a record starts there.
  const TWalkRoot& Root() const { return FRoot; }
  void SetRoot(const TWalkRoot& ARoot) { FRoot = ARoot; }

  size_t Count() const { return FRecords.Size(); }
  // Record AIndex (< Count()) as a whole; the accessors below give one part of it cheaper.
  TFileRec operator[](size_t AIndex) const;
  std::string FullPath(size_t AIndex) const;
  // Whether the full path of record AIndex is exactly APath; no copy made.
  bool HasPath(size_t AIndex, std::string_view APath) const;
  // The file name as recorded (the last part of the path); valid until Clear.
  std::string_view Name(size_t AIndex) const;
  std::string Key(size_t AIndex) const;
  TFileIdentity Identity(size_t AIndex) const;
  TDateTime Time(size_t AIndex) const { return Rec(AIndex).FileTime; }
  bool IsGone(size_t AIndex) const;
  // Parts of record AIndex without a copy: its size, its modification time in nanoseconds and
  // the length of its full path in bytes.
  uint64_t FileSize(size_t AIndex) const;
  int64_t MtimeNs(size_t AIndex) const;
  uint64_t Ino(size_t AIndex) const { return Rec(AIndex).Ino; }
  size_t PathLength(size_t AIndex) const;
  // The full path up to its last '/' (included): FullPath is FolderPart then Name.
  std::string FolderPart(size_t AIndex) const;
  // Marks the copy deleted or found missing: its FileFlag is "D" from then on, and its mark
  // for removal (below) is dropped.
  void MarkGone(size_t AIndex);
  // The copy is back (an undone removal): present again, unmarked.
  void MarkPresent(size_t AIndex);
  // The copy's path holds a file the search never saw (an undone link gave it a new inode):
  // to every rule the record is gone (never marked, removed, kept or compared: the walk's
  // identity is no longer at the path), but its FileFlag is "N", so that it is not shown as
  // missing. Until Clear, MarkGone or MarkPresent.
  void MarkReplaced(size_t AIndex);
  bool IsReplaced(size_t AIndex) const { return !FReplaced.empty() && FReplaced.count(AIndex); }

  // Marks for removal, one bit per record. A gone copy is never marked (SetMarked refuses it
  // and returns false). The counts are kept as marks change: O(1) each. Clear drops them all.
  // The guard that keeps one copy of each name is the clean-up's (Cleanup.h), not this.
  bool IsMarked(size_t AIndex) const {
    return AIndex < FMarks.size() * 64 && (FMarks[AIndex >> 6] >> (AIndex & 63)) & 1;
  }
  bool SetMarked(size_t AIndex, bool AMarked);
  size_t MarkedCount() const { return FMarkedCount; }
  uint64_t MarkedBytes() const { return FMarkedBytes; }
  // Clears the marks and the reasons beside them.
  void ClearMarks();

  // Beside each mark, why the copy is marked or kept: one byte per record (TCopyReason,
  // Cleanup.h, set by the keep rules and by hand marks), 0 where none was set. Grown on
  // demand; ClearMarks and Clear drop them all.
  uint8_t Reason(size_t AIndex) const { return AIndex < FReasons.size() ? FReasons[AIndex] : 0; }
  // Whether any reason was set since the marks were last cleared.
  bool HasReasons() const { return !FReasons.empty(); }
  void SetReason(size_t AIndex, uint8_t AReason) {
    if (AIndex >= Count()) return;
    if (FReasons.size() <= AIndex) {
      if (AReason == 0) return;
      FReasons.resize(Count(), 0);
    }
    FReasons[AIndex] = AReason;
  }

  // The listed names in the order they were listed; valid until Clear.
  const std::vector<std::string_view>& Listed() const { return FListed; }
  size_t ListedCount() const { return FListed.size(); }

  // Indices of the records whose KeyName equals AKey exactly, in recording order. O(copies).
  std::vector<size_t> CopiesOf(std::string_view AKey) const;
  // The same for the listed name Listed()[AListed], without looking the name up.
  std::vector<size_t> CopiesOfListed(size_t AListed) const;

  // Releases every record and name: the window's ClearFileList.
  void Clear();

  // The duplicate key of a path: its file name, upper-cased in the ASCII range only.
  static std::string KeyOf(std::string_view AFullPath);

 private:
  // Fixed chunks of uninitialised T: growing never copies nor clears what is there.
  template <typename T, unsigned Bits>
  class TChunked {
   public:
    size_t Size() const { return FSize; }
    T& operator[](size_t AIndex) { return FChunks[AIndex >> Bits][AIndex & Mask]; }
    const T& operator[](size_t AIndex) const { return FChunks[AIndex >> Bits][AIndex & Mask]; }
    T& Append() {
      if ((FSize >> Bits) == FChunks.size()) FChunks.push_back(std::make_unique_for_overwrite<T[]>(Mask + 1));
      return (*this)[FSize++];
    }
    void Clear() { *this = {}; }

   private:
    static constexpr size_t Mask = (size_t{1} << Bits) - 1;
    std::vector<std::unique_ptr<T[]>> FChunks;
    size_t FSize = 0;
  };

  // A record: its path is its folder's text followed by its name. 44 bytes: the 64-bit
  // members on 4-byte boundaries.
#pragma pack(push, 4)
  struct TRecord {
    uint32_t Folder;
    uint32_t NameOffset : 22;  // from the end of the folder's text in the texts
    uint32_t NameLength : 8;
    uint32_t Gone : 1;
    uint32_t OwnDev : 1;  // the device is in FOwnDev, not the folder's
    uint32_t PriorCopy;
    TDateTime FileTime;
    uint64_t FileSize;
    uint64_t Ino;
    int64_t MtimeNs;
  };
#pragma pack(pop)
  static_assert(sizeof(TRecord) == 44, "a record is the bulk of the memory of a large run");
  static constexpr size_t MaxRecords = 0x7FFFFFFE;  // record indices + 1 fit in a slot's 31 bits

  // The part of a path up to its last '/' (included; empty without one), and the device of
  // the first file recorded from it. Deep trees have long folder texts that differ from the
  // folder before only in their last parts (a walk goes breadth-first), so a folder keeps
  // only what follows the part it shares with the folder before it; every RestartEvery-th
  // keeps its whole text, so making a text again takes a few steps at most.
  struct TFolder {
    uint64_t Text;  // position of its own part in the texts
    uint64_t Dev;
    uint32_t Length;  // of the whole text
    uint32_t Shared;  // bytes at its start taken from the folder before
  };
  static constexpr uint32_t RestartEvery = 16;

  // A name with two or more copies (a name with one is its slot alone). Names unlisted
  // with two or more copies keep their sets in FSets.
  struct TGroup {
    uint32_t Newest;  // record index of the copy recorded last
    uint32_t Count : 31;
    uint32_t Listed : 1;
  };
  struct TGroupSets;

  // The index by name, open addressing: a slot's high half is the hash of the key, the low
  // half GroupBit | group index, or the index + 1 of the name's only record; 0 = empty.
  // It is split by the hash's top bits into shards that grow each on its own: growing one
  // table of a million names in one step holds the window's walk still for tens of ms.
  static constexpr uint32_t GroupBit = 0x80000000u;
  static constexpr unsigned ShardBits = 6;
  struct TShard {
    std::vector<uint64_t> Slots;
    size_t Used = 0;
  };
  static uint64_t HashOf(std::string_view AKey);
  static size_t ShardOf(uint64_t AHash) { return AHash >> (32 - ShardBits); }
  size_t FindSlot(const TShard& AShard, std::string_view AKey, uint64_t AHash) const;
  uint32_t NewestOf(uint64_t ASlot) const;
  // The records of group AGroup, in recording order.
  std::vector<size_t> CopiesOfGroup(uint32_t AGroup) const;
  uint32_t GroupOfSlot(uint64_t& ASlot);
  static void Rehash(TShard& AShard, size_t ACapacity);

  // Texts (folder parts, names, listed keys) in chunks; a position is chunk << TextBits |
  // offset, and a text never spans two chunks (a longer one takes several whole ones).
  static constexpr unsigned TextBits = 20;
  uint64_t StoreText(std::string_view AText);
  const char* Text(uint64_t APos) const { return FTexts[APos >> TextBits] + (APos & ((1u << TextBits) - 1)); }
  const TRecord& Rec(size_t AIndex) const { return FRecords[AIndex]; }
  // Appends the whole text of folder AFolder to AOut.
  void AppendFolder(uint32_t AFolder, std::string& AOut) const;
  // Where a folder's own part ends in the texts: its files' names are counted from there.
  static uint64_t OwnEnd(const TFolder& AFolder) { return AFolder.Text + AFolder.Length - AFolder.Shared; }
  std::string_view NameOf(const TRecord& ARec) const;
  uint32_t FolderFor(std::string_view AFolder, uint64_t ADev);
  TRecord Store(std::string_view AFullPath, size_t ANameStart, TDateTime ATime, uint64_t ASize,
                const TFileIdentity& AId);

  void KeepCtime(uint32_t AIndex, int64_t ACtimeNs);

  static bool Agrees(const TRecord& ARec, TDateTime ATime, uint64_t ASize, bool ACheckTime, bool ACheckSize);
  bool Matches(uint32_t AGroup, TDateTime ATime, uint64_t ASize, bool ACheckTime, bool ACheckSize) const;
  void Remember(uint32_t AGroup, const TRecord& ARec);

  TWalkRoot FRoot;
  TChunked<TRecord, 12> FRecords;
  bool FKeepCtimes = false;
  TChunked<int64_t, 12> FCtimes;  // beside the records while FKeepCtimes, else empty
  TChunked<TFolder, 12> FFolders;
  std::unordered_map<uint32_t, uint64_t> FOwnDev;  // record -> device
  TChunked<TGroup, 12> FGroups;
  std::unordered_map<uint32_t, std::unique_ptr<TGroupSets>> FSets;  // by group
  std::array<TShard, size_t{1} << ShardBits> FIndex;
  std::vector<std::string_view> FListed;
  std::vector<uint32_t> FListedGroups;  // the group of each listed name
  std::vector<char*> FTexts;            // chunk n starts at FTexts[n]
  std::vector<std::unique_ptr<char[]>> FTextOwners;
  uint64_t FTextEnd = 0;                 // position of the next text
  std::string FKey;                      // the key of the file being added, reused
  std::string FLastFolder;               // the whole text of the last folder
  std::vector<uint64_t> FMarks;          // the marks for removal, grown on demand
  std::unordered_set<size_t> FReplaced;  // records whose path holds a new file (few)
  std::vector<uint8_t> FReasons;         // why each copy is marked or kept, grown on demand
  size_t FMarkedCount = 0;
  uint64_t FMarkedBytes = 0;
};

// Whether each of the records AIndices counts as gone now: marked already, or found gone by
// the safe lookup from the start folder (GoneFiles: only "no such file" counts, never an error
// or a change). The one gone check of the group view and the reports; with AOverCores large
// lists are split over the cores, without everything is looked up on the caller's thread.
// AFullPaths, when given, gets the full path of each record, made once for both.
std::vector<char> GoneCopies(const TFileList& AList, const std::vector<size_t>& AIndices,
                             bool AOverCores = true, std::vector<std::string>* AFullPaths = nullptr);

enum class TFoundResult { frSkipped, frRecorded, frListed };
using enum TFoundResult;

// The minimum size in bytes of ASizText, the minimum in kilobytes as typed: converted by
// StrToInt, which raises "'<text>' is not a valid integer value".
int64_t MinSizeBytes(const std::string& ASizText);

// One file notification of a search, after the stop check: the minimum size (ASizText
// converted by MinSizeBytes, which raises before anything is recorded), then the key, the
// duplicate test and the record. frListed: the file listed its name, which is then
// AList.Listed().back().
TFoundResult RecordFoundFile(TFileList& AList, const std::string& AFilename, int64_t ASize, TDateTime ATime,
                             const std::string& ASizText, bool ACheckTime, bool ACheckSize,
                             const TFileIdentity& AId = {}, int64_t ACtimeNs = TFileList::NoCtime);
// The same with the minimum converted already (AMinBytes, as MinSizeBytes gives it).
TFoundResult RecordFoundFile(TFileList& AList, const std::string& AFilename, int64_t ASize, TDateTime ATime,
                             int64_t AMinBytes, bool ACheckTime, bool ACheckSize,
                             const TFileIdentity& AId = {}, int64_t ACtimeNs = TFileList::NoCtime);
