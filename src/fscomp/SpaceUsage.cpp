/*
 * Estimates the bytes an action frees from a file's status and, where blocks may be shared, from
 * its extent map. TSpaceCounter::FreedBy first calls SpaceFreedBy without a descriptor, and goes
 * on to open the file only if something would be freed and CanShare allows sharing. The second
 * SpaceFreedBy call then subtracts what SharedBytes finds.
 */
#include "fscomp/SpaceUsage.h"

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "rtl/UniqueFd.h"

namespace {

// A file with 600 extents takes three calls, returning 256, 256 and 88.
constexpr unsigned ExtentsPerCall = 256;

}  // namespace

int64_t SharedBytes(int AFd) {
  constexpr size_t size = sizeof(fiemap) + ExtentsPerCall * sizeof(fiemap_extent);
  const std::unique_ptr<unsigned char[]> buf(new unsigned char[size]);
  auto* map = reinterpret_cast<fiemap*>(buf.get());
  auto* extents = reinterpret_cast<fiemap_extent*>(buf.get() + sizeof(fiemap));
  uint64_t shared = 0;
  for (uint64_t start = 0;;) {
    // The kernel writes its results into this same buffer, so the header must be cleared and
    // filled again for each call.
    std::memset(buf.get(), 0, size);
    map->fm_start = start;
    map->fm_length = FIEMAP_MAX_OFFSET - start;
    map->fm_extent_count = ExtentsPerCall;
    if (ioctl(AFd, FS_IOC_FIEMAP, map) != 0) return -1;
    if (map->fm_mapped_extents == 0) break;
    bool last = false;
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
      const fiemap_extent& e = extents[i];
      if (e.fe_flags & FIEMAP_EXTENT_SHARED) shared += e.fe_length;
      last = last || (e.fe_flags & FIEMAP_EXTENT_LAST);
      // The next call starts where the last extent returned ends, so no extent is counted twice.
      start = e.fe_logical + e.fe_length;
    }
    if (last || map->fm_mapped_extents < ExtentsPerCall) break;
  }
  return static_cast<int64_t>(shared);
}

TSpaceUsage SpaceFreedBy(const struct stat& ASt, int AFd, bool ACanShare, TFreeingAction AAction,
                         uint64_t ANamesGoing) {
  TSpaceUsage r;
  r.Allocated = static_cast<uint64_t>(ASt.st_blocks) * 512;
  // With three links and two names going, the blocks stay and Freed remains 0; with all three
  // going, the calculation continues.
  if (AAction == faRemoveName && static_cast<uint64_t>(ASt.st_nlink) > ANamesGoing) return r;
  if (r.Allocated == 0) return r;
  // 0 means nothing shared or not asked, while -1 means the lookup failed: that clears SharedKnown
  // and leaves the whole allocation counted as freed.
  const int64_t shared = ACanShare && AFd >= 0 ? SharedBytes(AFd) : 0;
  r.SharedKnown = shared >= 0;
  // Extent lengths can add up to more than the allocated blocks. The cap keeps the unsigned
  // subtraction below from wrapping: 4096 allocated and 8192 shared give Freed 0.
  r.Shared = std::min(r.Allocated, static_cast<uint64_t>(std::max<int64_t>(shared, 0)));
  r.Freed = r.Allocated - r.Shared;
  return r;
}

TSpaceUsage SpaceFreedBy(int AFd, TFreeingAction AAction, uint64_t ANamesGoing) {
  struct stat st;
  if (fstat(AFd, &st) != 0) return {};
  return SpaceFreedBy(st, AFd, true, AAction, ANamesGoing);
}

bool CanShareBlocks(int AFd) {
  struct statfs fs {};
  if (fstatfs(AFd, &fs) != 0) return true;  // unknown: FIEMAP decides
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
    case MSDOS_SUPER_MAGIC:
    case 0x2011BAB0UL:  // exFAT
    case F2FS_SUPER_MAGIC:
    case ISOFS_SUPER_MAGIC:
    case SQUASHFS_MAGIC:
      return false;
    default:
      return true;
  }
}

bool TSpaceCounter::CanShare(int ADir, const char* AName, dev_t ADev) {
  const auto it = FCanShare.find(ADev);
  if (it != FCanShare.end()) return it->second;
  // The file itself, not its folder: a file can be a mount point of its own.
  const TUniqueFd fd(openat(ADir, AName, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  // This answer is not stored, since an entry in FCanShare would decide for every later file on
  // the device.
  if (!fd || fstat(fd.Get(), &st) != 0 || st.st_dev != ADev) return true;  // ask FIEMAP, this once
  return FCanShare[ADev] = CanShareBlocks(fd.Get());
}

TSpaceUsage TSpaceCounter::FreedBy(int ADir, const char* AName, const struct stat& ASt,
                                   TFreeingAction AAction, uint64_t ANamesGoing) {
  // What the status alone settles needs no descriptor.
  TSpaceUsage r = SpaceFreedBy(ASt, -1, false, AAction, ANamesGoing);
  if (r.Freed == 0 || !CanShare(ADir, AName, ASt.st_dev)) return r;
  // FIEMAP needs a descriptor opened for reading; an O_PATH one, enough for CanShare, does not
  // accept ioctl.
  const TUniqueFd fd(openat(ADir, AName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  struct stat now;
  if (!fd || fstat(fd.Get(), &now) != 0 || now.st_dev != ASt.st_dev || now.st_ino != ASt.st_ino) return {};
  return SpaceFreedBy(ASt, fd.Get(), true, AAction, ANamesGoing);
}
