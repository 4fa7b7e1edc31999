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
#include <bit>
#include <cerrno>
#include <cstring>

#include "fscomp/KvMask.h"

namespace {

// The kernel's record of one directory entry (getdents64), read straight from the buffer:
// no per-folder fcntl or allocation as with opendir.
struct TDirent64 {
  // Name starts at byte 19, before the struct's padded size of 24, so records must be stepped by
  // RecLen and never by sizeof.
  uint64_t Ino;
  int64_t Off;
  unsigned short RecLen;
  unsigned char Type;
  char Name[];
};

constexpr size_t ReadBufferSize = 128 * 1024;

bool IsPseudoFileSystem(int AFd) {
  struct statfs sf;
  // When the type cannot be told, the folder counts as ordinary and is still read.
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
  // 1024 stands in when the limit is unreadable or unlimited, giving 512; a limit of 20 gives the
  // floor of 16, not 10.
  size_t limit = 1024;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) limit = rl.rlim_cur;
  return std::clamp<size_t>(limit / 2, 16, 4096);
}

}  // namespace

void TFolderListing::Clear() {
  Path.clear();
  Opened = false;
  Failed = false;
  Error = 0;
  Names.clear();
  Entries.clear();
}

bool TFolderWalk::TWalkedSet::Insert(uint64_t ADev, uint64_t AIno) {
  if (ADev == 0 && AIno == 0) {
    const bool fresh = !FHasZero;
    FHasZero = true;
    return fresh;
  }
  if ((FCount + 1) * 8 > FSlots.size() * 7) {
    std::vector<std::pair<uint64_t, uint64_t>> old(std::max<size_t>(1024, FSlots.size() * 2));
    old.swap(FSlots);
    FCount = 0;
    for (const auto& [dev, ino] : old)
      if (dev != 0 || ino != 0) Insert(dev, ino);
  }
  const size_t mask = FSlots.size() - 1;
  // The high bits of the product mix all of the inode's: neighbouring inodes spread out.
  const uint64_t h = (AIno ^ std::rotl(ADev, 32)) * 0x9E3779B97F4A7C15ULL;
  for (size_t i = (h >> 32) & mask;; i = (i + 1) & mask) {
    auto& slot = FSlots[i];
    if (slot.first == ADev && slot.second == AIno) return false;
    if (slot.first == 0 && slot.second == 0) {
      slot = {ADev, AIno};
      ++FCount;
      return true;
    }
  }
}

TFolderWalk::TFolderWalk(std::string AStart, const TKvMask& AMask, bool ASubfolders,
                         const std::atomic<bool>* AQuit)
    : FMask(AMask), FSubfolders(ASubfolders), FQuit(AQuit), FFdBudget(DescriptorBudget()) {
  // The start folder has no parent to build its path from, so it gets its Open record here.
  TNode root;
  root.Open = std::make_unique<TParent>();
  root.Open->Path = std::move(AStart);
  FNodes.push_back(std::move(root));
}

TFolderWalk::~TFolderWalk() = default;

void TFolderWalk::Release(TNode& ANode, std::vector<int>& AClose) {
  if (ANode.Open && ANode.Open->Fd) {
    AClose.push_back(ANode.Open->Fd.Release());
    --FOpenFds;
  }
}

// A folder again, from the start folder, when its descriptor had to be given up: never
// through a link nor out of the start folder, and only if it is the same folder.
int TFolderWalk::ReopenFromRoot(const std::string& APath, uint64_t ADev, uint64_t AIno) const {
  if (!FRootFd) return -1;
  TUniqueFd fd(OpenBeneath(FRootFd.Get(), BelowRoot(APath), O_PATH | O_DIRECTORY | O_CLOEXEC));
  return fd && IsObject(fd.Get(), ADev, AIno) ? fd.Release() : -1;
}

std::string_view TFolderWalk::BelowRoot(std::string_view APath) const {
  return APath.substr(std::min(APath.size(), FRoot.Path.size() + 1));
}

// A folder whose parent's descriptor was given up, in one call from the start folder, with
// its status in AStat. It counts when it is the very folder its parent listed (the parent's
// device and the listed inode), else only when its ".." is still the parent the walk read (a
// mount point, or a file system whose listings give other numbers). -1 when that cannot be
// told this way (no openat2, or the parent differs), and the parent is found again instead.
int TFolderWalk::OpenBelowRoot(const TFolderTask& ATask, const std::string& APath, struct stat& AStat) const {
  if (!FRootFd || !OpenBeneathHasOpenat2()) return -1;
  TUniqueFd fd(OpenBeneath(FRootFd.Get(), BelowRoot(APath), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return -1;
  const bool statted = fstat(fd.Get(), &AStat) == 0;
  if (statted && AStat.st_dev == ATask.ParentDev && AStat.st_ino == ATask.ListedIno) return fd.Release();
  struct stat up;
  if (!statted || fstatat(fd.Get(), "..", &up, 0) != 0 || up.st_dev != ATask.ParentDev ||
      up.st_ino != ATask.ParentIno)
    return -1;
  return fd.Release();
}

bool TFolderWalk::IsPseudo(int AFd, uint64_t ADev) const {
  {
    std::lock_guard lock(FPseudoMutex);
    const auto it = FPseudo.find(ADev);
    if (it != FPseudo.end()) return it->second;
  }
  // Asked without the lock, so a slow file system holds up nobody else. Two callers may both ask;
  // emplace keeps the first answer.
  const bool pseudo = IsPseudoFileSystem(AFd);
  std::lock_guard lock(FPseudoMutex);
  FPseudo.emplace(ADev, pseudo);
  return pseudo;
}

void TFolderWalk::Claim(TFolderTask& ATask, TFolderListing& AOut, bool AOpenOnly) {
  AOut.Clear();
  ATask = {};
  ATask.Index = FNext++;
  ATask.OpenOnly = AOpenOnly;
  TNode& n = Node(ATask.Index);
  if (ATask.Index == 0) {
    AOut.Path = n.Open->Path;
    return;
  }
  const TParent& parent = *Node(n.Parent).Open;
  AOut.Path.reserve(parent.Path.size() + 1 + n.Name.size());
  AOut.Path.assign(parent.Path).append(1, '/').append(n.Name);
  ATask.Name = n.Name;
  ATask.ParentFd = parent.Fd.Get();
  if (!parent.Fd) {
    ATask.ReopenParent = true;
    ATask.ListedIno = n.Ino;
    ATask.ParentPath = parent.Path;
    ATask.ParentDev = parent.Dev;
    ATask.ParentIno = parent.Ino;
  }
}

void TFolderWalk::Read(TFolderTask& ATask, TFolderListing& AOut, std::vector<char>& ABuffer) const {
  struct stat st;
  bool statted = false;  // st already holds the folder's status
  if (ATask.Index == 0) {
    // The start folder may be a link the user chose; below it links are never followed.
    ATask.RootFd = OpenStartFolder(AOut.Path);
    if (ATask.RootFd) ATask.Fd.Reset(openat(ATask.RootFd.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  } else {
    int pfd = ATask.ParentFd;
    if (ATask.ReopenParent) {
      ATask.Fd.Reset(OpenBelowRoot(ATask, AOut.Path, st));
      statted = bool(ATask.Fd);
      if (!ATask.Fd) {
        ATask.OwnParentFd.Reset(ReopenFromRoot(ATask.ParentPath, ATask.ParentDev, ATask.ParentIno));
        pfd = ATask.OwnParentFd.Get();
      }
    }
    if (pfd >= 0 && !ATask.Fd)
      ATask.Fd.Reset(openat(pfd, ATask.Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!ATask.Fd) {
    AOut.Failed = true;
    AOut.Error = errno;
    return;
  }
  if (!statted && fstat(ATask.Fd.Get(), &st) != 0) return;
  ATask.Statted = true;
  ATask.Dev = st.st_dev;
  ATask.Ino = st.st_ino;
  ATask.Pseudo = IsPseudo(ATask.Fd.Get(), st.st_dev);
  if (!ATask.Pseudo && !ATask.OpenOnly) ReadEntries(ATask.Fd.Get(), AOut, ABuffer);
  // Only a folder with sub-folders to open needs its descriptor until it is committed.
  const bool queues =
      FSubfolders && std::any_of(AOut.Entries.begin(), AOut.Entries.end(),
                                 [](const TListedEntry& e) { return e.Kind == TEntryKind::ekFolder; });
  if (!queues) ATask.Fd.Reset();
}

void TFolderWalk::ReadEntries(int AFd, TFolderListing& AOut, std::vector<char>& ABuffer) const {
  if (ABuffer.empty()) ABuffer.resize(ReadBufferSize);
  for (;;) {
    const long got = syscall(SYS_getdents64, AFd, ABuffer.data(), ABuffer.size());
    if (got == 0) return;
    if (got < 0) {
      if (errno == EINTR) continue;
      AOut.Failed = true;
      AOut.Error = errno;
      return;
    }
    for (long pos = 0; pos < got;) {
      const auto* d = reinterpret_cast<const TDirent64*>(ABuffer.data() + pos);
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
        e.Id.Ino = haveStat ? st.st_ino : d->Ino;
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
        e.CtimeNs = MtimeKey(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
      }
      AOut.Entries.push_back(e);
    }
    // A stop or the end of the scan ends a long folder early: nobody needs the rest.
    if (FQuit && FQuit->load(std::memory_order_relaxed)) return;
  }
}

// The sub-folders of a listing join the queue, in the listing's order.
void TFolderWalk::Queue(uint64_t AIndex, const TFolderListing& AListing) {
  uint32_t queued = 0;
  for (const TListedEntry& e : AListing.Entries) {
    if (e.Kind != TEntryKind::ekFolder) continue;
    TNode child;
    child.Parent = AIndex;
    child.Name = AListing.Name(e);
    child.Ino = e.Id.Ino;
    FNodes.push_back(std::move(child));
    ++queued;
  }
  TNode& n = Node(AIndex);
  n.Pending = queued;
  if (queued == 0 || AIndex == 0) return;
  n.Open = std::make_unique<TParent>();
  n.Open->Path = AListing.Path;
}

void TFolderWalk::Commit(TFolderTask& ATask, TFolderListing& AOut, std::vector<int>& AClose) {
  const uint64_t index = ATask.Index;
  if (index == 0) FRootFd = std::move(ATask.RootFd);
  TNode& n = Node(index);
  n.Read = true;
  if (ATask.Statted) {
    if (index == 0) FRoot = {n.Open->Path, ATask.Dev, ATask.Ino, true};
    AOut.Opened = FWalked.Insert(ATask.Dev, ATask.Ino) && !ATask.Pseudo;
  }
  if (!AOut.Opened) {
    AOut.Names.clear();
    AOut.Entries.clear();
  } else if (FSubfolders && !ATask.OpenOnly) {
    Queue(index, AOut);
  }
  if (n.Open) {
    n.Open->Dev = ATask.Dev;
    n.Open->Ino = ATask.Ino;
  }
  if (index > 0) {
    TNode& parent = Node(n.Parent);
    // A parent found again serves its remaining sub-folders too.
    if (ATask.OwnParentFd) {
      if (!parent.Open->Fd && parent.Pending > 1) {
        parent.Open->Fd = std::move(ATask.OwnParentFd);
        ++FOpenFds;
      } else {
        AClose.push_back(ATask.OwnParentFd.Release());
      }
    }
    // The parent's descriptor is kept only while it has sub-folders left to open.
    if (--parent.Pending == 0) {
      Release(parent, AClose);
      if (n.Parent > 0) parent.Open.reset();
    }
  }
  if (ATask.Fd) {
    // Kept for opening the sub-folders just queued, within the budget; else found again later.
    // The last eighth of the budget goes to folders with several sub-folders: a descriptor
    // held for one saves one lookup from the start folder, for many it saves as many.
    const bool room = FOpenFds < FFdBudget && (n.Pending > 1 || FOpenFds < FFdBudget / 8 * 7);
    if (n.Pending > 0 && room) {
      n.Open->Fd = std::move(ATask.Fd);
      ++FOpenFds;
    } else {
      AClose.push_back(ATask.Fd.Release());
    }
  }
  while (!FNodes.empty() && FNodes.front().Read && FNodes.front().Pending == 0) {
    Release(FNodes.front(), AClose);
    FNodes.pop_front();
    ++FBase;
  }
}

void TFolderWalk::Abandon(TFolderTask& ATask) {
  for (TUniqueFd* fd : {&ATask.Fd, &ATask.OwnParentFd, &ATask.RootFd}) fd->Reset();
}

void TFolderWalk::ReadNext(TFolderListing& AOut, bool AOpenOnly) {
  TFolderTask task;
  Claim(task, AOut, AOpenOnly);
  Read(task, AOut, FBuffer);
  // FClose is a member so that its storage is reused from folder to folder; it must be emptied, or
  // old descriptor numbers would be closed again.
  FClose.clear();
  Commit(task, AOut, FClose);
  for (int fd : FClose) close(fd);
}
