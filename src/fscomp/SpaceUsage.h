#pragma once
// The space a clean-up really frees, in allocated blocks rather than in sizes: a file with
// holes frees less than its size, a file with names the batch does not remove frees
// nothing, and blocks the file shares with another file (a reflink, a snapshot) stay where
// they are. The figure is never more than what is freed; it can be less where two files of
// one batch share blocks only with each other.
#include <cstdint>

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

// The bytes of the file's extents that the file system marks shared (FIEMAP_EXTENT_SHARED),
// or -1 with errno where it cannot tell.
int64_t SharedBytes(int AFd);
