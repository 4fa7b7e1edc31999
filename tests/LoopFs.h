#pragma once
// A small file system of its own for a test: btrfs or xfs (with reflinks) in an image file
// mounted on a loop device, or a tmpfs. Needs root, the mkfs program and a kernel that
// mounts it; where any is missing, Mounted() is false and Why() says which, for GTEST_SKIP.
// Unmounted, and the image removed, when it goes out of scope. Shared(AType) keeps one per
// kind for the whole test program.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mount.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

class TLoopFs {
 public:
  explicit TLoopFs(const std::string& AType, unsigned ASizeMiB = 300) : FType(AType) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "twinsweep-loop-XXXXXX").string();
    if (geteuid() != 0) {
      FWhy = "mounting a " + AType + " needs root";
      return;
    }
    if (!mkdtemp(tmpl.data())) {
      FWhy = "no temporary folder";
      return;
    }
    FBase = tmpl;
    FDir = FBase + "/mnt";
    std::filesystem::create_directory(FDir);
    FMounted = AType == "tmpfs" ? MountTmpfs(ASizeMiB) : MountImage(ASizeMiB);
  }
  ~TLoopFs() {
    if (FMounted && umount2(FDir.c_str(), 0) != 0) umount2(FDir.c_str(), MNT_DETACH);
    std::error_code ec;
    if (!FBase.empty()) std::filesystem::remove_all(FBase, ec);
  }
  TLoopFs(const TLoopFs&) = delete;
  TLoopFs& operator=(const TLoopFs&) = delete;

  bool Mounted() const { return FMounted; }
  const std::string& Why() const { return FWhy; }
  // The mount point (the file system's top folder).
  const std::string& Dir() const { return FDir; }

  // A new folder of its own (AName-XXXXXX) on the shared file system of kind AType, or ""
  // with AWhy saying why there is none (for GTEST_SKIP).
  static std::string NewFolderOn(const std::string& AType, const std::string& AName, std::string& AWhy) {
    TLoopFs& fs = Shared(AType);
    if (!fs.Mounted()) {
      AWhy = fs.Why();
      return {};
    }
    std::string tmpl = fs.Dir() + "/" + AName + "-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
      AWhy = "no folder on the " + AType;
      return {};
    }
    return tmpl;
  }

  // Whether the file system of kind AType (ADir: a folder on it) shares blocks between files:
  // the xfs images are made with reflinks; otherwise only btrfs does.
  static bool SharesBlocks(const std::string& AType, const std::string& ADir) {
    struct statfs fs {};
    return AType == "xfs" || (statfs(ADir.c_str(), &fs) == 0 && fs.f_type == BTRFS_SUPER_MAGIC);
  }

  // One file system of each kind for the whole test program, made when first asked for.
  static TLoopFs& Shared(const std::string& AType) {
    static std::map<std::string, std::unique_ptr<TLoopFs>> all;
    std::unique_ptr<TLoopFs>& fs = all[AType];
    if (!fs) fs = std::make_unique<TLoopFs>(AType);
    return *fs;
  }

 private:
  // Runs a program with its output thrown away; its exit status (127: not installed).
  static int Run(const std::vector<std::string>& AArgs) {
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      std::vector<char*> argv;
      for (const std::string& a : AArgs) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) < 0) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  bool MountTmpfs(unsigned ASizeMiB) {
    const std::string opts = "size=" + std::to_string(ASizeMiB) + "m,mode=0755";
    if (mount("twinsweep-test", FDir.c_str(), "tmpfs", 0, opts.c_str()) == 0) return true;
    FWhy = "a tmpfs cannot be mounted here";
    return false;
  }

  bool MountImage(unsigned ASizeMiB) {
    const std::string image = FBase + "/image";
    const int fd = open(image.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    const bool sized = fd >= 0 && ftruncate(fd, static_cast<off_t>(ASizeMiB) << 20) == 0;
    if (fd >= 0) close(fd);
    if (!sized) {
      FWhy = "no room for a " + FType + " image";
      return false;
    }
    const std::vector<std::string> mkfs =
        FType == "xfs" ? std::vector<std::string>{"mkfs.xfs", "-q", "-m", "reflink=1", image}
                       : std::vector<std::string>{"mkfs." + FType, "-q", image};
    const int made = Run(mkfs);
    if (made != 0) {
      FWhy = made == 127 ? mkfs[0] + " is not installed" : mkfs[0] + " failed";
      return false;
    }
    if (Run({"mount", "-o", "loop", image, FDir}) != 0) {
      FWhy = "a " + FType + " image cannot be mounted on a loop device here";
      return false;
    }
    return true;
  }

  std::string FType, FBase, FDir, FWhy;
  bool FMounted = false;
};
