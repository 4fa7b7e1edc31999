// Makes a synthetic tree for the scan benchmark: FOLDERS folders (100 top folders, the
// rest spread below them), FILES files spread evenly over them. About one file in ten
// takes a name from a small shared pool, so the tree has duplicated names; half the files
// end in ".zip". Sizes 0..4095 bytes as sparse files; the same seed gives the same tree.
//   twinsweep-make-tree DIR [FILES] [FOLDERS]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: twinsweep-make-tree DIR [FILES] [FOLDERS]\n");
    return 2;
  }
  const std::string root = argv[1];
  const long files = argc > 2 ? std::atol(argv[2]) : 1000000;
  const long folders = argc > 3 ? std::atol(argv[3]) : 100000;
  const long top = std::min(100L, folders);
  if (mkdir(root.c_str(), 0755) != 0) {
    std::perror(root.c_str());
    return 1;
  }
  std::mt19937_64 rng(42);
  const char* exts[] = {".zip", ".zip", ".txt", ".mp3"};
  long made = 0;
  for (long f = 0; f < folders; ++f) {
    // Folder f: the top folders first, then each further folder below one of them.
    std::string dir = root + "/t" + std::to_string(f % top);
    if (f >= top) dir += "/s" + std::to_string(f / top);
    if (mkdir(dir.c_str(), 0755) != 0) {
      std::perror(dir.c_str());
      return 1;
    }
    const long here = files / folders + (f < files % folders ? 1 : 0);
    for (long k = 0; k < here; ++k, ++made) {
      std::string name =
          rng() % 10 == 0 ? "shared" + std::to_string(rng() % 20000) : "file" + std::to_string(made);
      name += exts[rng() % 4];
      const std::string path = dir + "/" + name;
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
      if (fd < 0) continue;  // a shared name met twice in one folder
      if (ftruncate(fd, static_cast<off_t>(rng() % 4096)) != 0) std::perror(path.c_str());
      close(fd);
    }
  }
  std::printf("%ld files in %ld folders under %s\n", made, folders, root.c_str());
  return 0;
}
