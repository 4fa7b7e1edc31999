#pragma once
// The walk's view of a start folder and of a file below it, as a search records them: for
// tests that record files without walking.
#include <sys/stat.h>

#include <string>

#include "fscomp/FileIdentity.h"

inline TWalkRoot RootOf(const std::string& ARoot) {
  struct stat st {};
  stat(ARoot.c_str(), &st);
  return {ARoot, st.st_dev, st.st_ino, true};
}

// The identity of APath itself (a link is not followed).
inline TFileIdentity IdentityOf(const std::string& APath) {
  struct stat st {};
  lstat(APath.c_str(), &st);
  return IdentityOf(st);
}
