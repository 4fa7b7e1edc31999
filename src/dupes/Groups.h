#pragma once
// Groups of copies: what every stage after the walk takes and gives. A group holds record
// indices of one TFileList (the records of the search that made it), so marks, gone flags and
// identities stay with the records and every stage, the window and the reports speak of the
// same copies.
//
// By name, a group is a listed name's copies (every path is a file of its own). By contents,
// a group is the files whose bytes agree in full; the paths of one file (hard links) are one
// copy, its first path leading and the others following it in Records with FileOf pointing
// at the leader.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

enum class TMatch { mtName, mtContent };
using enum TMatch;

struct TCopyGroup {
  std::vector<size_t> Records;  // every path of the group, in the order it is shown
  // For each entry of Records, the index in Records of the first path of the same file
  // (itself for a leader). Empty: every path is a file of its own.
  std::vector<uint32_t> FileOf;
  uint64_t Size = 0;               // by contents: the size of every copy
  std::array<uint8_t, 16> Hash{};  // by contents: XXH3-128 of the bytes, canonical (big-endian)
  size_t Listed = SIZE_MAX;        // by name: the name's index in TFileList::Listed()

  // The entry of the first path of the file entry AEntry of Records is a path of.
  size_t LeadOf(size_t AEntry) const { return FileOf.empty() ? AEntry : FileOf[AEntry]; }
  // Whether entry AEntry of Records is the first path of its file.
  bool Leads(size_t AEntry) const { return LeadOf(AEntry) == AEntry; }
};

struct TGroupSet {
  TMatch Match = mtName;
  std::vector<TCopyGroup> Groups;
  bool Complete = true;  // false when a stop cut the grouping short (every group listed is confirmed)
  // The group of each record, SIZE_MAX for a record in none: filled by IndexRecords.
  std::vector<size_t> GroupOfRecord;
  void IndexRecords(size_t ARecordCount) {
    GroupOfRecord.assign(ARecordCount, SIZE_MAX);
    for (size_t g = 0; g < Groups.size(); ++g)
      for (size_t r : Groups[g].Records)
        if (r < ARecordCount) GroupOfRecord[r] = g;
  }
};
