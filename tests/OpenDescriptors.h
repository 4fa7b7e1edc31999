#pragma once
// How many descriptors this process has open: for tests that a lookup or a batch holds only
// a bounded few.
#include <dirent.h>

#include <cstddef>

inline size_t OpenDescriptors() {
  size_t n = 0;
  DIR* d = opendir("/proc/self/fd");
  while (const dirent* e = d ? readdir(d) : nullptr) n += e->d_name[0] != '.';
  if (d) closedir(d);
  return n - 1;  // the listing's own
}
