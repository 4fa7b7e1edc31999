#pragma once
// The space a clean-up really frees, in allocated blocks rather than in sizes: a file with
// holes frees less than its size, a file with names the batch does not remove frees
// nothing, and blocks the file shares with another file (a reflink, a snapshot) stay where
// they are. The figure is never more than what is freed; it can be less where two files of
// one batch share blocks only with each other.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <map>

enum class TFreeingAction {
  faRemoveName,  // trash, delete, hard link: one or more of the file's names go; its blocks
                 // go only with its last name
  faShareBlocks  // reflink: the file's own blocks go, whatever its names
};
using enum TFreeingAction;

struct TSpaceUsage {
  uint64_t Allocated = 0;   // st_blocks × 512
  uint64_t Shared = 0;      // of those, the bytes of extents the file system marks shared
                            // (looked up only where the blocks could go, else 0)
  uint64_t Freed = 0;       // what the action frees: Allocated − Shared, or 0 (see above)
  bool SharedKnown = true;  // false where the file system does not map extents (Shared is 0)
};

// The space that acting on the open file AFd frees. ANamesGoing: how many of the file's
// names the batch removes or replaces (a file with more hard links than that frees nothing
// by faRemoveName). Cost: one fstat and one FIEMAP call per 256 extents (no sync of pending
// writes: extents not yet allocated count as not shared). Where FIEMAP fails (tmpfs), no
// extent counts as shared.
TSpaceUsage SpaceFreedBy(int AFd, TFreeingAction AAction, uint64_t ANamesGoing = 1);

// The same for a file whose status the caller took a moment ago (ASt): the figures come from
// it, and AFd (open on that file, -1: none) is asked for its extents only where ACanShare
// says its file system may share blocks at all (else nothing counts as shared). No system
// call where it cannot share.
TSpaceUsage SpaceFreedBy(const struct stat& ASt, int AFd, bool ACanShare, TFreeingAction AAction,
                         uint64_t ANamesGoing = 1);

// Whether the file system of the open descriptor AFd (O_PATH will do) can share blocks
// between files: false for those known to have no shared extents (ext2/3/4, tmpfs, ramfs,
// FAT, exFAT, F2FS...), true for btrfs, XFS and any other (where FIEMAP then tells).
bool CanShareBlocks(int AFd);

// The space figures of a batch: decides once per device whether blocks can be shared, and
// looks at a file's extents only there. One per thread.
class TSpaceCounter {
 public:
  // The space acting on the file AName of the folder ADir frees; ASt is its status as the
  // caller found it there a moment ago. Where its file system can share blocks, the file is
  // opened (without following a link) for FIEMAP, and a file that is no longer the one of
  // ASt frees nothing. On other file systems, no system call beyond one per device.
  TSpaceUsage FreedBy(int ADir, const char* AName, const struct stat& ASt, TFreeingAction AAction,
                      uint64_t ANamesGoing = 1);

 private:
  bool CanShare(int ADir, const char* AName, dev_t ADev);
  std::map<dev_t, bool> FCanShare;
};

// The bytes of the file's extents that the file system marks shared (FIEMAP_EXTENT_SHARED),
// or -1 with errno where it cannot tell.
int64_t SharedBytes(int AFd);
