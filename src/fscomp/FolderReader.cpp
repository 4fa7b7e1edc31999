#include "fscomp/FolderReader.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fscomp/KvDir.h"

namespace {

// The kernel's record of one directory entry (getdents64), read straight from the buffer:
// no per-folder fcntl or allocation as with opendir.
struct TDirent64 {
  uint64_t Ino;
  int64_t Off;
  unsigned short RecLen;
  unsigned char Type;
  char Name[];
};

constexpr size_t ReadBufferSize = 128 * 1024;

bool IsPseudoFileSystem(int AFd) {
  struct statfs sf;
  if (fstatfs(AFd, &sf) != 0) return false;
  switch (static_cast<unsigned long>(sf.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case SECURITYFS_MAGIC:
    case DEVPTS_SUPER_MAGIC:
    case BPF_FS_MAGIC:
    case 0x62656570 /* configfs */:
    case 0x65735543 /* fusectl */:
    case PSTOREFS_MAGIC:
    case 0x19800202 /* mqueue */:
    case BINFMTFS_MAGIC:
    case SELINUX_MAGIC:
    case EFIVARFS_MAGIC:
    case NSFS_MAGIC:
      return true;
    default:
      return false;
  }
}

// Half of the process's descriptors, at most 4096: the rest stays for the program.
size_t DescriptorBudget() {
  struct rlimit rl;
  size_t limit = 1024;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) limit = rl.rlim_cur;
  return std::clamp<size_t>(limit / 2, 16, 4096);
}

}  // namespace

void TFolderListing::Clear() {
  Path.clear();
  Opened = false;
  Failed = false;
  Names.clear();
  Entries.clear();
}

TFolderWalk::TFolderWalk(std::string AStart, const TKvMask& AMask, bool ASubfolders,
                         const std::atomic<bool>* AQuit)
    : FMask(AMask), FSubfolders(ASubfolders), FQuit(AQuit), FFdBudget(DescriptorBudget()) {
  TNode root;
  root.Path = std::move(AStart);
  FNodes.push_back(std::move(root));
}

TFolderWalk::~TFolderWalk() {
  for (TNode& n : FNodes) Release(n);
  if (FRootFd >= 0) close(FRootFd);
}

void TFolderWalk::Release(TNode& ANode) {
  if (ANode.Fd < 0) return;
  close(ANode.Fd);
  ANode.Fd = -1;
  --FOpenFds;
}

// The folder ANode again, from the start folder, when its descriptor had to be given up:
// one component at a time without following links, and only if it is the same folder.
int TFolderWalk::ReopenFromRoot(const TNode& ANode) {
  if (FRootFd < 0) return -1;
  std::string_view rest =
      std::string_view(ANode.Path).substr(std::min(ANode.Path.size(), FRoot.Path.size() + 1));
  int fd = openat(FRootFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  while (fd >= 0 && !rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string part(rest.substr(0, slash));
    const int next = openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(fd);
    fd = next;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_dev != ANode.Dev || st.st_ino != ANode.Ino) {
    close(fd);
    return -1;
  }
  return fd;
}

int TFolderWalk::ParentFd(TNode& AParent) {
  if (AParent.Fd >= 0) return AParent.Fd;
  const int fd = ReopenFromRoot(AParent);
  if (fd < 0) return -1;
  AParent.Fd = fd;
  ++FOpenFds;
  return fd;
}

int TFolderWalk::OpenFolder(uint64_t AIndex) {
  TNode& n = Node(AIndex);
  if (AIndex == 0) {
    // The start folder may be a link the user chose; below it links are never followed.
    const char* path = n.Path.empty() ? "/" : n.Path.c_str();
    FRootFd = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (FRootFd < 0) return -1;
    return openat(FRootFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  TNode& parent = Node(n.Parent);
  const int pfd = ParentFd(parent);
  int fd = -1;
  if (pfd >= 0)
    fd = openat(pfd, n.Path.c_str() + n.NameOffset, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // The parent's descriptor is kept only while it has sub-folders left to open.
  if (--parent.Pending == 0) Release(parent);
  return fd;
}

bool TFolderWalk::Enter(int AFd, TNode& ANode) {
  struct stat st;
  if (fstat(AFd, &st) != 0) return false;
  ANode.Dev = st.st_dev;
  ANode.Ino = st.st_ino;
  if (!FRoot.Valid) FRoot = {ANode.Path, st.st_dev, st.st_ino, true};
  if (!FWalked.insert({st.st_dev, st.st_ino}).second) return false;
  auto it = FPseudo.find(st.st_dev);
  if (it == FPseudo.end()) it = FPseudo.emplace(st.st_dev, IsPseudoFileSystem(AFd)).first;
  return !it->second;
}

void TFolderWalk::ReadEntries(int AFd, uint64_t AIndex, TFolderListing& AOut) {
  if (FBuffer.empty()) FBuffer.resize(ReadBufferSize);
  const std::string folder = Node(AIndex).Path;
  for (;;) {
    const long got = syscall(SYS_getdents64, AFd, FBuffer.data(), FBuffer.size());
    if (got == 0) return;
    if (got < 0) {
      if (errno == EINTR) continue;
      AOut.Failed = true;
      return;
    }
    for (long pos = 0; pos < got;) {
      const auto* d = reinterpret_cast<const TDirent64*>(FBuffer.data() + pos);
      pos += d->RecLen;
      const char* name = d->Name;
      const bool dots = name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
      // Hidden entries, links and special files are not delivered at all.
      if (!dots && name[0] == '.') continue;
      unsigned char type = d->Type;
      struct stat st;
      bool haveStat = false;
      if (type == DT_UNKNOWN && !dots) {
        if (fstatat(AFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        haveStat = true;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
      }
      if (!dots && type != DT_DIR && type != DT_REG) continue;

      TListedEntry e;
      const size_t length = std::strlen(name);
      e.NameOffset = static_cast<uint32_t>(AOut.Names.size());
      e.NameLength = static_cast<uint32_t>(length);
      AOut.Names.append(name, length);
      if (dots) {
        e.Kind = TEntryKind::ekDots;
      } else if (type == DT_DIR) {
        e.Kind = TEntryKind::ekFolder;
        if (FSubfolders) {
          TNode child;
          child.Parent = AIndex;
          child.NameOffset = static_cast<uint32_t>(folder.size() + 1);
          child.Path.reserve(folder.size() + 1 + length);
          child.Path.assign(folder).append(1, '/').append(name, length);
          FNodes.push_back(std::move(child));
          ++Node(AIndex).Pending;
        }
      } else if (!FMask.Matches(std::string_view(name, length))) {
        e.Kind = TEntryKind::ekFile;
      } else if (!haveStat && fstatat(AFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        e.Kind = TEntryKind::ekFile;  // gone since the folder was listed: not reported
      } else if (!S_ISREG(st.st_mode)) {
        e.Kind = TEntryKind::ekFile;
      } else {
        e.Kind = TEntryKind::ekFound;
        e.ReadOnly = (st.st_mode & S_IWUSR) == 0;
        e.Id = IdentityOf(st);
        e.MtimeSec = st.st_mtim.tv_sec;
      }
      AOut.Entries.push_back(e);
    }
    // A stop or the end of the scan ends a long folder early: nobody needs the rest.
    if (FQuit && FQuit->load(std::memory_order_relaxed)) return;
  }
}

void TFolderWalk::ReadNext(TFolderListing& AOut, bool AOpenOnly) {
  AOut.Clear();
  const uint64_t index = FNext++;
  AOut.Path = Node(index).Path;
  const int fd = OpenFolder(index);
  TNode& n = Node(index);
  n.Read = true;
  if (fd < 0) {
    AOut.Failed = true;
  } else if (Enter(fd, n)) {
    AOut.Opened = true;
    if (!AOpenOnly) ReadEntries(fd, index, AOut);
  }
  if (fd >= 0) {
    // Kept for opening the sub-folders just queued, within the budget; else found again later.
    if (n.Pending > 0 && FOpenFds < FFdBudget) {
      n.Fd = fd;
      ++FOpenFds;
    } else {
      close(fd);
    }
  }
  while (!FNodes.empty() && FNodes.front().Read && FNodes.front().Pending == 0) {
    Release(FNodes.front());
    FNodes.pop_front();
    ++FBase;
  }
}
