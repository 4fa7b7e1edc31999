#pragma once
// Duplicate detection, shared by the window and the command line.
//
// TFileList is the list of found files of a run (the window's FFileList): every recorded
// file as a TFileRec, in the order of recording, plus an index by name so that each new
// file costs expected O(1) however many files share its name. The names it lists, the
// records and the counts come out exactly as the plain rule gives them: a file lists its
// name when some earlier record of the same key agrees with it in the tests switched on at
// that moment (time, size, both or neither), and a name is listed at most once.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fscomp/FileIdentity.h"
#include "rtl/DateTime.h"

// One recorded file. The texts are views into storage owned by the TFileList and stay valid
// until the list is cleared or destroyed.
struct TFileRec {
  std::string_view KeyName;   // file name upper-cased in the ASCII range: the duplicate key
  std::string_view FullPath;  // the full path exactly as the scanner reported it (raw bytes)
  TDateTime FileTime = 0;
  uint64_t FileSize = 0;
  std::string_view FileFlag;  // "" or "D" (once the copy was deleted or found missing); literals only
  uint32_t PriorCopy = 0;     // index + 1 of the previous record with the same key, 0 for the first
  // The identity the walk saw (with FileSize): what deletion checks before it acts.
  uint64_t Dev = 0;
  uint64_t Ino = 0;
  int64_t MtimeNs = 0;
  TFileIdentity Identity() const { return {Dev, Ino, static_cast<int64_t>(FileSize), MtimeNs}; }
};

// The list box orders names by this (case-blind by character, then by bytes).
bool NameLess(std::string_view A, std::string_view B);

class TFileList {
 public:
  TFileList();
  ~TFileList();
  TFileList(const TFileList&) = delete;
  TFileList& operator=(const TFileList&) = delete;

  // Records a file whose name key is AKey (see KeyOf). Returns true when this file lists
  // its name for the first time in the run. Expected O(1).
  bool Add(std::string_view AKey, std::string_view AFullPath, TDateTime ATime, uint64_t ASize,
           bool ACheckTime, bool ACheckSize, const TFileIdentity& AId = {});

  // The start folder of the run the records come from: every lookup of a record starts there.
  const TWalkRoot& Root() const { return FRoot; }
  void SetRoot(const TWalkRoot& ARoot) { FRoot = ARoot; }

  size_t Count() const { return FCount; }
  TFileRec& operator[](size_t AIndex) { return FChunks[AIndex >> ChunkBits][AIndex & ChunkMask]; }
  const TFileRec& operator[](size_t AIndex) const { return FChunks[AIndex >> ChunkBits][AIndex & ChunkMask]; }

  // The listed names in the order they were listed.
  const std::vector<std::string_view>& Listed() const { return FListed; }
  size_t ListedCount() const { return FListed.size(); }

  // Indices of the records whose KeyName equals AKey exactly, in recording order. O(copies).
  std::vector<size_t> CopiesOf(std::string_view AKey) const;

  // Releases every record and name: the window's ClearFileList.
  void Clear();

  // The duplicate key of a path: its file name, upper-cased in the ASCII range only.
  static std::string KeyOf(std::string_view AFullPath);

 private:
  static constexpr unsigned ChunkBits = 12;
  static constexpr size_t ChunkSize = size_t{1} << ChunkBits;
  static constexpr size_t ChunkMask = ChunkSize - 1;

  struct TGroupSets;
  struct TGroup {
    std::string_view Key;
    std::unique_ptr<TGroupSets> Sets;  // only while unlisted with two or more copies
    uint32_t Newest = 0;               // record index of the copy recorded last
    uint32_t Count : 31 = 0;
    uint32_t Listed : 1 = 0;
  };
  static constexpr unsigned GroupChunkBits = 12;
  TGroup& Group(uint32_t AIndex) {
    return FGroups[AIndex >> GroupChunkBits][AIndex & ((1u << GroupChunkBits) - 1)];
  }
  const TGroup& Group(uint32_t AIndex) const {
    return FGroups[AIndex >> GroupChunkBits][AIndex & ((1u << GroupChunkBits) - 1)];
  }

  std::string_view Store(std::string_view AText);
  uint32_t FindOrAddGroup(std::string_view AKey);
  int64_t FindGroup(std::string_view AKey, uint64_t AHash, size_t& ASlot) const;
  void Rehash(size_t ACapacity);
  static bool Agrees(const TFileRec& ARec, TDateTime ATime, uint64_t ASize, bool ACheckTime, bool ACheckSize);
  bool Matches(const TGroup& AGroup, TDateTime ATime, uint64_t ASize, bool ACheckTime, bool ACheckSize) const;
  void Remember(TGroup& AGroup, const TFileRec& ARec);

  TWalkRoot FRoot;
  std::vector<std::unique_ptr<TFileRec[]>> FChunks;
  size_t FCount = 0;
  // Records and groups live in fixed chunks: growing never copies them.
  std::vector<std::unique_ptr<TGroup[]>> FGroups;
  uint32_t FGroupCount = 0;
  std::vector<uint64_t> FSlots;  // high half: hash, low half: group index + 1; 0 = empty
  std::vector<std::string_view> FListed;
  std::vector<std::unique_ptr<char[]>> FArena;
  char* FArenaPos = nullptr;
  size_t FArenaLeft = 0;
};

// Whether each of the records AIndices counts as gone now: marked already, or found gone by
// the safe lookup from the start folder (only "no such file" counts, never an error or a
// change). Large lists are split over the cores.
std::vector<char> GoneCopies(const TFileList& AList, const std::vector<size_t>& AIndices);

enum class TFoundResult { frSkipped, frRecorded, frListed };
using enum TFoundResult;

// One file notification of a search, after the stop check: the minimum size (ASizText is the
// minimum in kilobytes, converted by StrToInt, which raises "'<text>' is not a valid integer
// value" before anything is recorded), then the key, the duplicate test and the record.
// frListed: the file listed its name, which is then AList.Listed().back().
TFoundResult RecordFoundFile(TFileList& AList, const std::string& AFilename, int64_t ASize, TDateTime ATime,
                             const std::string& ASizText, bool ACheckTime, bool ACheckSize,
                             const TFileIdentity& AId = {});
