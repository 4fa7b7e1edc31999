/*
 * Names the file system behind an open descriptor and remembers the answer by device number. On a
 * miss, Compute tries the sources from most to least lasting, ending with the device number
 * itself. The lock is not held during that work, so two threads may compute the same name at once.
 */
#include "fscomp/FileSystemId.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace {

std::mutex KnownLock;
std::map<dev_t, std::string>& Known() {
  static std::map<dev_t, std::string> known;
  return known;
}

std::string Hex(const fsid_t& AFsid) {
  unsigned v[2];
  static_assert(sizeof v == sizeof AFsid);
  std::memcpy(v, &AFsid, sizeof v);
  char buf[24];
  // Zero padding keeps different pairs apart: words 0x1a and 0x2b give "0000001a0000002b".
  std::snprintf(buf, sizeof buf, "%08x%08x", v[0], v[1]);
  return buf;
}

bool IsZero(const fsid_t& AFsid) {
  static const fsid_t zero{};
  return std::memcmp(&AFsid, &zero, sizeof zero) == 0;
}

// The UUID whose /dev/disk/by-uuid entry leads to the block device ADev; empty if none does.
std::string UuidOfDevice(dev_t ADev) {
  const int dir = open("/dev/disk/by-uuid", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return "";
  DIR* d = fdopendir(dir);
  if (!d) {
    // Only a successful fdopendir takes over the descriptor, which closedir then closes.
    close(dir);
    return "";
  }
  std::string found;
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    struct stat st;
    // Flags 0 follow the entry's link to the device node, whose st_rdev is the number files on it
    // show as st_dev.
    if (fstatat(dirfd(d), e->d_name, &st, 0) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == ADev) {
      found = e->d_name;
      break;
    }
  }
  closedir(d);
  return found;
}

std::string Compute(const struct stat& ASt, const struct statfs& AFs, bool AHaveFs) {
  // Btrfs reports an anonymous st_dev that matches no block device, so its fsid comes first.
  if (AHaveFs && AFs.f_type == BTRFS_SUPER_MAGIC && !IsZero(AFs.f_fsid))
    return "fsid:btrfs:" + Hex(AFs.f_fsid);
  if (const std::string uuid = UuidOfDevice(ASt.st_dev); !uuid.empty()) return "uuid:" + uuid;
  if (AHaveFs && AFs.f_type == EXT4_SUPER_MAGIC && !IsZero(AFs.f_fsid)) return "fsid:ext:" + Hex(AFs.f_fsid);
  return "dev:" + std::to_string(major(ASt.st_dev)) + ":" + std::to_string(minor(ASt.st_dev));
}

}  // namespace

std::string FileSystemIdOf(int AFd) {
  struct stat st;
  if (fstat(AFd, &st) != 0) return "";
  {
    std::lock_guard lock(KnownLock);
    if (auto it = Known().find(st.st_dev); it != Known().end()) return it->second;
  }
  struct statfs fs;
  const bool haveFs = fstatfs(AFd, &fs) == 0;
  std::string id = Compute(st, fs, haveFs);
  std::lock_guard lock(KnownLock);
  // If another thread stored a name meanwhile, emplace keeps that one and it is returned.
  return Known().emplace(st.st_dev, std::move(id)).first->second;
}
