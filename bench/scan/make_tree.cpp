// Makes a synthetic tree for the scan benchmark; the same arguments give the same tree.
//   twinsweep-make-tree DIR [FILES] [FOLDERS] [flat|deep]
// flat (the default): 100 top folders, the rest spread one level below them, FILES spread
// evenly; names are short ASCII.
// deep: shaped like a home folder: folders up to 16 levels deep with uneven fan-out (a few
// folders hold many sub-folders, most hold few), about one folder in forty hidden, files
// spread unevenly (some folders hold hundreds), long names of words in several scripts.
// In both, about one file in ten takes a name from a small shared pool, so the tree has
// duplicated names, and a quarter to a half of the files end in ".zip". Sizes 0..4095 bytes
// as sparse files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

bool MakeFile(const std::string& APath, std::mt19937_64& ARng) {
  const int fd = open(APath.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return false;  // a shared name met twice in one folder
  if (ftruncate(fd, static_cast<off_t>(ARng() % 4096)) != 0) std::perror(APath.c_str());
  close(fd);
  return true;
}

int MakeFlat(const std::string& ARoot, long AFiles, long AFolders) {
  const long top = std::min(100L, AFolders);
  std::mt19937_64 rng(42);
  const char* exts[] = {".zip", ".zip", ".txt", ".mp3"};
  long made = 0;
  for (long f = 0; f < AFolders; ++f) {
    // Folder f: the top folders first, then each further folder below one of them.
    std::string dir = ARoot + "/t" + std::to_string(f % top);
    if (f >= top) dir += "/s" + std::to_string(f / top);
    if (mkdir(dir.c_str(), 0755) != 0) {
      std::perror(dir.c_str());
      return 1;
    }
    const long here = AFiles / AFolders + (f < AFiles % AFolders ? 1 : 0);
    for (long k = 0; k < here; ++k, ++made) {
      std::string name =
          rng() % 10 == 0 ? "shared" + std::to_string(rng() % 20000) : "file" + std::to_string(made);
      name += exts[rng() % 4];
      MakeFile(dir + "/" + name, rng);
    }
  }
  std::printf("%ld files in %ld folders under %s (flat)\n", made, AFolders, ARoot.c_str());
  return 0;
}

// Words of names as people give them: several scripts, blanks and punctuation.
const char* const Words[] = {"Documents",
                             "Projekte",
                             "Urlaubsfotos",
                             "Sommer",
                             "réunion",
                             "Rechnungen",
                             "Архив",
                             "фотографии",
                             "音楽",
                             "写真",
                             "backup",
                             "old",
                             "final",
                             "version",
                             "Übersicht",
                             "año",
                             "café",
                             "data",
                             "export",
                             "Kundenliste",
                             "Entwürfe",
                             "música",
                             "téléchargements",
                             "προσωρινά",
                             "scans",
                             "presentation",
                             "notes",
                             "Zeugnisse",
                             "mixtape",
                             "draft",
                             "copy",
                             "2019",
                             "2023-04",
                             "private",
                             "work"};
const char* const Exts[] = {".zip", ".zip", ".pdf", ".jpg", ".txt", ".mp3", ".docx", ".tar.gz"};

std::string Phrase(std::mt19937_64& ARng, int AMin, int AMax) {
  const int words = AMin + static_cast<int>(ARng() % static_cast<unsigned>(AMax - AMin + 1));
  const char* seps[] = {" ", "_", "-", " - ", "."};
  std::string r;
  for (int w = 0; w < words; ++w) {
    if (w) r += seps[ARng() % 5];
    r += Words[ARng() % std::size(Words)];
  }
  return r;
}

int MakeDeep(const std::string& ARoot, long AFiles, long AFolders) {
  std::mt19937_64 rng(1216);
  struct TFolder {
    std::string Path;
    int Depth;
    bool Hidden;
  };
  std::vector<TFolder> folders{{ARoot, 0, false}};
  // A few hubs take many sub-folders; otherwise a recent folder (going deeper) or any one.
  std::vector<size_t> hubs{0};
  for (long f = 1; f < AFolders; ++f) {
    size_t parent;
    const unsigned pick = rng() % 10;
    if (pick < 3)
      parent = hubs[rng() % hubs.size()];
    else if (pick < 6)
      parent = folders.size() - 1 - rng() % std::min<size_t>(folders.size(), 2);
    else
      parent = rng() % folders.size();
    while (folders[parent].Depth >= 16) parent = rng() % folders.size();
    const bool hidden = rng() % 40 == 0;
    std::string name = (hidden ? "." : "") + Phrase(rng, 1, 3) + " " + std::to_string(f);
    TFolder child{folders[parent].Path + "/" + name, folders[parent].Depth + 1,
                  hidden || folders[parent].Hidden};
    if (mkdir(child.Path.c_str(), 0755) != 0) {
      std::perror(child.Path.c_str());
      return 1;
    }
    if (rng() % 200 == 0) hubs.push_back(folders.size());
    folders.push_back(std::move(child));
  }
  // Files: most folders a few, some many (a heavy tail), until FILES are made.
  long made = 0, hidden = 0;
  int maxDepth = 0;
  for (size_t i = 0; made < AFiles; i = (i + 1) % folders.size()) {
    const unsigned r = rng() % 100;
    long here = r < 40 ? rng() % 4 : r < 90 ? 4 + rng() % 20 : r < 99 ? 20 + rng() % 100 : 100 + rng() % 900;
    here = std::min(here, AFiles - made);
    for (long k = 0; k < here; ++k) {
      std::string name = rng() % 10 == 0 ? "shared " + std::to_string(rng() % 20000)
                                         : Phrase(rng, 1, 4) + " " + std::to_string(made);
      name += Exts[rng() % std::size(Exts)];
      if (MakeFile(folders[i].Path + "/" + name, rng)) {
        ++made;
        hidden += folders[i].Hidden;
        maxDepth = std::max(maxDepth, folders[i].Depth);
      }
    }
  }
  std::printf("%ld files (%ld in hidden folders) in %ld folders, %d levels deep, under %s (deep)\n", made,
              hidden, AFolders, maxDepth, ARoot.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: twinsweep-make-tree DIR [FILES] [FOLDERS] [flat|deep]\n");
    return 2;
  }
  const std::string root = argv[1];
  const long files = argc > 2 ? std::atol(argv[2]) : 1000000;
  const long folders = std::max(1L, argc > 3 ? std::atol(argv[3]) : 100000);
  const std::string shape = argc > 4 ? argv[4] : "flat";
  if (shape != "flat" && shape != "deep") {
    std::fprintf(stderr, "twinsweep-make-tree: unknown shape '%s' (flat or deep)\n", shape.c_str());
    return 2;
  }
  if (mkdir(root.c_str(), 0755) != 0) {
    std::perror(root.c_str());
    return 1;
  }
  return shape == "deep" ? MakeDeep(root, files, folders) : MakeFlat(root, files, folders);
}
