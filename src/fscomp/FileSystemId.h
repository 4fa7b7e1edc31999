#pragma once
// A name for a file system that stays the same across mounts and reboots where the file
// system has one, so that what is known of its files by inode can be trusted in a later run.
#include <cstdint>
#include <string>

// The name of the file system the open descriptor AFd (any kind, O_PATH too) is on:
//   "fsid:btrfs:<hex>"   btrfs: its fsid, which also tells its subvolumes apart (each has
//                        inodes of its own);
//   "uuid:<uuid>"        a file system on a block device listed under /dev/disk/by-uuid;
//   "fsid:ext:<hex>"     ext2/3/4 without that listing: the fsid the kernel derives from its UUID;
//   "dev:<major>:<minor>" anything else (tmpfs, overlay, network file systems): valid while
//                        that device number stays its own.
// Known names are remembered for the process, by device number. Empty when AFd says nothing.
std::string FileSystemIdOf(int AFd);
