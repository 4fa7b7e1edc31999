/*
 * Builds and removes folder trees on disk for tests. The constructor makes a uniquely named folder
 * and keeps its path in FRoot, which the adding methods put before their relative paths; the
 * destructor empties and removes it. Building a deep chain and clearing the tree both hold one
 * open folder and step from it with calls relative to its descriptor, because a full path string
 * could pass the system's path limit. The free functions at the end read, write and look up single
 * files by ordinary paths.
 */
#include "TempTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

TTempTree::TTempTree() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "twinsweep-test-XXXXXX").string();
  // mkdtemp writes the unique name over the X's in place, so it gets the string's own buffer and
  // FRoot is copied afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  FRoot = tmpl;
}

namespace {

// Removes everything below the folder ADir (a descriptor it takes over), one level at a
// time through descriptors: trees deeper than the path limit go too.
void RemoveBelow(int ADir) {
  std::vector<std::string> names;  // the way down from the start
  int fd = ADir;
  while (fd >= 0) {
    // closedir closes the descriptor it was given, so it gets a duplicate and fd stays open for
    // the calls relative to it.
    DIR* d = fdopendir(dup(fd));
    std::string sub;
    if (d) {
      while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        struct stat st;
        if (fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
          // An empty folder goes at once; one that still holds something becomes the next level
          // down, and its parent is listed afresh later.
          if (unlinkat(fd, n.c_str(), AT_REMOVEDIR) != 0) sub = n;
        } else {
          unlinkat(fd, n.c_str(), 0);
        }
        if (!sub.empty()) break;
      }
      closedir(d);
    }
    if (!sub.empty()) {
      // Without owner permissions the folder could be neither opened nor emptied.
      fchmodat(fd, sub.c_str(), 0700, 0);
      const int child = openat(fd, sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) {
        close(fd);
        fd = child;
        names.push_back(sub);
        continue;
      }
    }
    // This folder is empty (or cannot be emptied): go back up and remove it.
    if (names.empty()) break;
    // Going up through ".." needs no descriptor kept per level, so the number of open files does
    // not grow with the depth.
    const int parent = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    fd = parent;
    if (fd < 0 || unlinkat(fd, names.back().c_str(), AT_REMOVEDIR) != 0) break;  // never loop on a failure
    names.pop_back();
  }
  if (fd >= 0) close(fd);
}

}  // namespace

std::string TTempTree::AddDeepFolders(const std::string& ARel, size_t ADepth, const std::string& AName,
                                      const std::string& AFile, int* ABottomFd) {
  AddDir(ARel);
  int fd = open((FRoot + "/" + ARel).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string path = FRoot + "/" + ARel;
  for (size_t i = 0; i < ADepth && fd >= 0; ++i) {
    // A failure here shows in the openat below, so a folder that exists already is simply entered.
    mkdirat(fd, AName.c_str(), 0755);
    const int next = openat(fd, AName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(fd);
    fd = next;
    path += "/" + AName;
  }
  if (fd < 0) throw std::runtime_error("cannot make a deep tree below " + ARel);
  if (!AFile.empty()) {
    const int f = openat(fd, AFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (f >= 0) close(f);
    path += "/" + AFile;
  }
  if (ABottomFd)
    *ABottomFd = fd;
  else
    close(fd);
  return path;
}

TTempTree::~TTempTree() {
  // Tests may leave folders without permissions; they get them back on the way down.
  chmod(FRoot.c_str(), 0700);
  const int fd = open(FRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) RemoveBelow(fd);
  rmdir(FRoot.c_str());
}

void TTempTree::AddDir(const std::string& ARel) { std::filesystem::create_directories(FRoot + "/" + ARel); }

void TTempTree::AddFile(const std::string& ARel, uint64_t ASize, int64_t AMTime) {
  std::string p = FRoot + "/" + ARel;
  std::filesystem::create_directories(std::filesystem::path(p).parent_path());
  int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + p);
  // ftruncate sets the length without writing any content; the file reads as zeros.
  if (ASize > 0 && ftruncate(fd, static_cast<off_t>(ASize)) != 0) {
    close(fd);
    throw std::runtime_error("cannot size " + p);
  }
  close(fd);
  if (AMTime != 0) {
    // The first entry is the access time, the second the modification time.
    struct timespec ts[2] = {{AMTime, 0}, {AMTime, 0}};
    utimensat(AT_FDCWD, p.c_str(), ts, 0);
  }
}

void TTempTree::Add(const std::vector<TTreeEntry>& AEntries) {
  for (const auto& e : AEntries) {
    if (!e.Path.empty() && e.Path.back() == '/')
      AddDir(e.Path);
    else
      AddFile(e.Path, e.Size, e.MTime);
  }
}

std::string ReadText(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteText(const std::string& APath, const std::string& AText) {
  std::ofstream(APath, std::ios::binary | std::ios::trunc) << AText;
}

bool Present(const std::string& APath) {
  struct stat st;
  return lstat(APath.c_str(), &st) == 0;
}
