#include "fscomp/KvDir.h"

#include <cerrno>
#include <deque>
#include <memory>
#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

#include "rtl/DateTime.h"
#include "rtl/Hooks.h"
#include "rtl/SysUtils.h"

namespace {

// Lower-cases AText into AOut, one code point per character.
void LowerInto(std::string_view AText, std::u32string& AOut) {
  AOut.clear();
  size_t i = 0;
  while (i < AText.size()) {
    unsigned char b = static_cast<unsigned char>(AText[i]);
    if (b < 0x80) {
      AOut += static_cast<char32_t>(b >= 'A' && b <= 'Z' ? b + 32 : b);
      ++i;
    } else {
      AOut += CharLower(NextChar(AText, i));
    }
  }
}

std::u32string ExtOf(const std::u32string& AText, size_t& ADotPos) {
  size_t p = AText.rfind(U'.');
  if (p == std::u32string::npos) {
    ADotPos = 0;
    return U".";
  }
  ADotPos = p + 1;
  return AText.substr(p);
}

bool IsPseudoFileSystem(int AFd) {
  struct statfs sf;
  if (fstatfs(AFd, &sf) != 0) return false;
  switch (static_cast<unsigned long>(sf.f_type)) {
    case PROC_SUPER_MAGIC: case SYSFS_MAGIC: case DEBUGFS_MAGIC: case TRACEFS_MAGIC:
    case CGROUP_SUPER_MAGIC: case CGROUP2_SUPER_MAGIC: case SECURITYFS_MAGIC: case DEVPTS_SUPER_MAGIC:
    case BPF_FS_MAGIC: case 0x62656570 /* configfs */: case 0x65735543 /* fusectl */:
    case PSTOREFS_MAGIC: case 0x19800202 /* mqueue */: case BINFMTFS_MAGIC: case SELINUX_MAGIC:
    case EFIVARFS_MAGIC: case NSFS_MAGIC:
      return true;
    default:
      return false;
  }
}

struct TDevIno {
  dev_t Dev;
  ino_t Ino;
  bool operator==(const TDevIno&) const = default;
};
struct TDevInoHash {
  size_t operator()(const TDevIno& A) const { return std::hash<uint64_t>()(A.Ino * 0x9E3779B97F4A7C15ULL ^ A.Dev); }
};

}  // namespace

// ---------------------------------------------------------------------------------------

TKvMask::TKvMask(std::string_view ASpec) {
  LowerInto(ASpec, FMask);
  FHasWild = FMask.find_first_of(U"*?") != std::u32string::npos;
  if (!FHasWild) return;
  if (FMask.find(U'.') == std::u32string::npos && FMask.back() == U'*') FMask += U".*";
  size_t dot;
  FMaskExt = ExtOf(FMask, dot);
  FMaskExtHasStar = FMaskExt.find(U'*') != std::u32string::npos;
  FAll = FMask == U"*.*";
}

bool TKvMask::Matches(std::string_view AName) const {
  if (FAll) return true;
  thread_local std::u32string name;
  LowerInto(AName, name);
  if (!FHasWild) return name == FMask;

  // Extension test.
  size_t p = name.rfind(U'.');
  size_t dotPos = p == std::u32string::npos ? 0 : p + 1;
  std::u32string_view ext = dotPos ? std::u32string_view(name).substr(p) : std::u32string_view(U".");
  if (ext.size() != FMaskExt.size() && !FMaskExtHasStar) return false;
  if (ext != FMaskExt) {
    for (size_t i = 0; i < FMaskExt.size(); ++i) {
      char32_t c = FMaskExt[i];
      if (c == U'*') break;
      if (c == U'?') continue;
      if (i >= ext.size() || ext[i] != c) return false;
    }
  }

  // Base test: the name's text before its last dot (all of it when it has none) against
  // the mask position by position; the mask beyond the base is not looked at.
  size_t baseLen = dotPos ? dotPos - 1 : name.size();
  for (size_t i = 0; i < baseLen; ++i) {
    if (i >= FMask.size()) return false;
    char32_t c = FMask[i];
    if (c == U'*') return true;
    if (c != U'?' && c != name[i]) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------

TKvDirScan::TKvDirScan(TComponent* AOwner) : TComponent(AOwner) {}

bool TKvDirScan::MatchSpec(std::string_view ASpec, std::string_view AName) { return TKvMask(ASpec).Matches(AName); }

std::string TKvDirScan::ExtPart(std::string_view AText, int& ADotPos) {
  size_t p = AText.rfind('.');
  if (p == std::string_view::npos) {
    ADotPos = 0;
    return ".";
  }
  ADotPos = static_cast<int>(p + 1);
  return std::string(AText.substr(p));
}

bool TKvDirScan::Scan() {
  if (FBusy) return false;
  FStopRequest = false;
  FBusy = true;
  FFoundCount = 0;
  FFoldersRead = 0;
  FFoldersSkipped = 0;
  FRoot = {};

  // Clean-up also on an exception from a handler.
  struct TCleanup {
    TKvDirScan* Self;
    ~TCleanup() {
      Self->FBusy = false;
      Self->FCurrentFolder.clear();
    }
  };

  {
    TCleanup cleanup{this};
    std::string spec = Trim(FFileSpec);
    if (spec.empty()) spec = "*.*";
    std::string start = Trim(FDirectory);
    // An empty start folder walks nothing (it must not mean the root).
    if (start.empty()) return false;
    if (start.back() == '/') start.pop_back();
    const TKvMask mask(spec);

    std::deque<std::string> queue{start};
    std::unordered_set<TDevIno, TDevInoHash> walked;
    std::unordered_map<dev_t, bool> pseudo;
    std::string path;
    bool first = true;

    while (!queue.empty()) {
      const std::string& folder = queue.front();
      // The start folder may be a link the user chose; below it links are never followed.
      int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (first ? 0 : O_NOFOLLOW);
      first = false;
      // The root is held as "" so that joining gives "/name"; it opens as "/".
      const char* const shown = folder.empty() ? "/" : folder.c_str();
      int fd = open(shown, flags);
      if (fd < 0) ++FFoldersSkipped;
      // Closed however the folder ends, a handler's exception included.
      std::unique_ptr<DIR, int (*)(DIR*)> dir(nullptr, closedir);
      if (fd >= 0) {
        struct stat st;
        bool enter = fstat(fd, &st) == 0 && walked.insert({st.st_dev, st.st_ino}).second;
        if (enter && !FRoot.Valid) FRoot = {folder, st.st_dev, st.st_ino, true};
        if (enter) {
          auto it = pseudo.find(st.st_dev);
          if (it == pseudo.end()) it = pseudo.emplace(st.st_dev, IsPseudoFileSystem(fd)).first;
          enter = !it->second;
        }
        // After a stop request a folder only has to show that it opens: every folder that
        // opens delivers "." first, which is all the walk still looks at. Reading it whole
        // would make a stop on a wide tree take seconds.
        if (enter && FStopRequest) {
          close(fd);
          FCurrentFolder = shown;
          ProcessMessages();
          if (OnProgress) OnProgress(this);
          queue.pop_front();
          continue;
        }
        if (enter) dir.reset(fdopendir(fd));
        if (!dir) close(fd);
      }
      if (dir) {
        ++FFoldersRead;
        FCurrentFolder = shown;
        const int dfd = dirfd(dir.get());
        while (dirent* e = readdir(dir.get())) {
          const char* name = e->d_name;
          const bool dots = name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
          // Hidden entries, links and special files are not delivered at all.
          if (!dots && name[0] == '.') continue;
          unsigned char type = e->d_type;
          if (type == DT_UNKNOWN && !dots) {
            struct stat st;
            if (fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
          }
          if (!dots && type != DT_DIR && type != DT_REG) continue;

          ProcessMessages();
          if (OnProgress) OnProgress(this);
          if (FStopRequest) break;
          if (dots) continue;

          if (type == DT_DIR) {
            if (!FSubdirectories) continue;
            ++FFoundCount;
            queue.push_back(folder + "/" + name);
            if (OnDirectoryFound) OnDirectoryFound(this, name);
            continue;
          }
          if (!mask.Matches(name)) continue;
          struct stat st;
          // The file may have gone since the folder was listed: then it is not reported.
          if (fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
          ++FFoundCount;
          if (!OnFileFound) continue;
          path.assign(folder).append(1, '/').append(name);
          FFoundId = {st.st_dev, st.st_ino, st.st_size,
                      FileTimeNs(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)};
          int attr = faArchive | ((st.st_mode & S_IWUSR) ? 0 : faReadOnly);
          OnFileFound(this, path, static_cast<int64_t>(st.st_size), attr, FileTimeToDateTime(st.st_mtime));
        }
        dir.reset();
      }
      queue.pop_front();
    }
  }

  if (FFoundCount > 0 && OnProgress) OnProgress(this);
  return FFoundCount > 0;
}
