#include "fscomp/SpaceUsage.h"

#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace {

constexpr unsigned ExtentsPerCall = 256;

}  // namespace

int64_t SharedBytes(int AFd) {
  constexpr size_t size = sizeof(fiemap) + ExtentsPerCall * sizeof(fiemap_extent);
  const std::unique_ptr<unsigned char[]> buf(new unsigned char[size]);
  auto* map = reinterpret_cast<fiemap*>(buf.get());
  auto* extents = reinterpret_cast<fiemap_extent*>(buf.get() + sizeof(fiemap));
  uint64_t shared = 0;
  for (uint64_t start = 0;;) {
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
      start = e.fe_logical + e.fe_length;
    }
    if (last || map->fm_mapped_extents < ExtentsPerCall) break;
  }
  return static_cast<int64_t>(shared);
}

TSpaceUsage SpaceFreedBy(int AFd, TFreeingAction AAction, uint64_t ANamesGoing) {
  TSpaceUsage r;
  struct stat st;
  if (fstat(AFd, &st) != 0) return r;
  r.Allocated = static_cast<uint64_t>(st.st_blocks) * 512;
  if (AAction == faRemoveName && static_cast<uint64_t>(st.st_nlink) > ANamesGoing) return r;
  if (r.Allocated == 0) return r;
  const int64_t shared = SharedBytes(AFd);
  r.SharedKnown = shared >= 0;
  r.Shared = std::min(r.Allocated, static_cast<uint64_t>(std::max<int64_t>(shared, 0)));
  r.Freed = r.Allocated - r.Shared;
  return r;
}
