#pragma once
// The version record that the CMake function twinsweep_embed_version puts into an
// executable: a section of its own, found again by name in the program file's ELF section
// table. It plays the part of a version resource: file and product versions of four 16-bit
// numbers each.
#include <cstdint>

// The section that holds the record.
#define TWINSWEEP_VERSION_SECTION ".twinsweep.version"

struct TVersionRecord {
  char Magic[8];  // TVersionRecordMagic, so a stray section of the same name is not taken for one
  uint16_t FileVersion[4];
  uint16_t ProductVersion[4];
};
static_assert(sizeof(TVersionRecord) == 24);

inline constexpr char TVersionRecordMagic[8] = {'T', 'w', 's', 'V', 'e', 'r', '1', '\0'};
