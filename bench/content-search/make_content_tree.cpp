// Makes a tree for the content-search benchmark; the same arguments give the same tree.
//   twinsweep-make-content-tree DIR FILES MIB          (a mixed tree of FILES files, MIB in all)
//   twinsweep-make-content-tree DIR FILES --small      (FILES files of 1..2048 bytes)
// Mixed: folders up to 14 levels deep with uneven fan-out and long names in several scripts
// (no hidden entries, no links: every tool compared sees the same files). A few large files
// hold a quarter of the bytes (a pair of copies, and a pair of one size whose first and last
// 4 KiB agree); the rest, sized over three and a half decades (log-uniform, scaled to the
// total; small and empty files aside):
//   60 % originals,        15 % copies of an earlier file under another name,
//    5 % traps: an earlier file's size, first and last 4 KiB, a middle byte changed,
//    8 % an earlier file's size with another first byte, 3 % with another last byte,
//    2 % hard links to an earlier file, 2 % empty, 5 % small copies (at most 8 KiB).
// Small: 20 % are copies of an earlier file, the rest their own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

const char* const Words[] = {"Documents",  "Projekte", "Urlaubsfotos", "réunion", "Rechnungen", "Архив",
                             "фотографии", "音楽",     "写真",         "backup",  "Übersicht",  "año",
                             "café",       "export",   "Entwürfe",     "música",  "προσωρινά",  "scans",
                             "notes",      "draft",    "2019",         "2023-04", "private",    "work"};
const char* const Exts[] = {".jpg", ".JPG", ".pdf", ".mp4", ".docx", ".zip", ".txt", ".flac"};

std::string Phrase(std::mt19937_64& ARng, int AMin, int AMax) {
  const int words = AMin + static_cast<int>(ARng() % static_cast<unsigned>(AMax - AMin + 1));
  std::string r;
  for (int w = 0; w < words; ++w) r += (w ? " " : "") + std::string(Words[ARng() % std::size(Words)]);
  return r;
}

// A file's bytes: a stream from its seed, with one byte changed at Flip (SIZE_MAX: none).
struct TContent {
  uint64_t Seed = 0;
  uint64_t Size = 0;
  uint64_t Flip = UINT64_MAX;
};

bool WriteFile(const std::string& APath, const TContent& AContent, std::vector<uint64_t>& ABuffer) {
  const int fd = open(APath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  uint64_t x = AContent.Seed * 0x9E3779B97F4A7C15ull + 1, done = 0;
  while (done < AContent.Size) {
    const uint64_t n = std::min<uint64_t>(AContent.Size - done, ABuffer.size() * 8);
    for (size_t i = 0; i < (n + 7) / 8; ++i) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      ABuffer[i] = x;
    }
    auto* bytes = reinterpret_cast<unsigned char*>(ABuffer.data());
    if (AContent.Flip >= done && AContent.Flip < done + n) bytes[AContent.Flip - done] ^= 0x5a;
    if (write(fd, bytes, n) != static_cast<ssize_t>(n)) {
      std::perror(APath.c_str());
      std::exit(1);
    }
    done += n;
  }
  close(fd);
  return true;
}

std::vector<std::string> MakeFolders(const std::string& ARoot, long ACount, std::mt19937_64& ARng) {
  std::vector<std::string> folders{ARoot};
  std::vector<int> depth{0};
  for (long f = 1; f < ACount; ++f) {
    size_t parent = ARng() % 3 == 0 ? folders.size() - 1 : ARng() % folders.size();  // deeper, or anywhere
    while (depth[parent] >= 14) parent = ARng() % folders.size();
    folders.push_back(folders[parent] + "/" + Phrase(ARng, 1, 3) + " " + std::to_string(f));
    depth.push_back(depth[parent] + 1);
    if (mkdir(folders.back().c_str(), 0755) != 0) {
      std::perror(folders.back().c_str());
      std::exit(1);
    }
  }
  return folders;
}

struct TMade {
  std::string Path;
  TContent Content;
};

// The content of the next file of the mixed tree, and whether it is a hard link to AOf.
TContent Pick(std::mt19937_64& ARng, const std::vector<TMade>& AMade, double AScale, bool& ALink,
              size_t& AOf) {
  ALink = false;
  const unsigned r = ARng() % 100;
  const auto random = [&] {
    return static_cast<uint64_t>(AScale *
                                 std::exp(std::log(1024.0) + (ARng() % 10000) / 10000.0 * std::log(4096.0)));
  };
  if (AMade.size() <= 4 || r < 60) return {ARng(), random()};
  AOf = 4 + ARng() % (AMade.size() - 4);  // the large files are not met again
  TContent c = AMade[AOf].Content;
  if (r < 75) return c;                                                         // a copy
  if (r < 80) return c.Size > 9000 ? TContent{c.Seed, c.Size, c.Size / 2} : c;  // a trap
  if (r < 88) return {c.Seed, c.Size, c.Flip == 0 ? 1u : 0u};                   // another first byte
  if (r < 91) return {c.Seed, c.Size, c.Size - 1};                              // another last byte
  if (r < 93) {
    ALink = true;
    return c;
  }
  if (r < 95) return {0, 0};
  return {ARng() % 500, 100 + ARng() % 8000};  // small files, often met again
}

int MakeMixed(const std::string& ARoot, long AFiles, uint64_t AMiB) {
  std::mt19937_64 rng(4096);
  std::vector<uint64_t> buffer(1 << 17);
  std::vector<std::string> folders = MakeFolders(ARoot, std::max(1L, AFiles / 25), rng);
  const uint64_t total = AMiB << 20;
  // A quarter in four large files; the mean size of the rest is about 0.44 MiB before it is
  // scaled to what is left.
  const uint64_t large = total / 16;
  const double scale =
      static_cast<double>(total - 4 * large) / (static_cast<double>(AFiles) * 0.44 * 1048576);
  std::vector<TMade> made;
  uint64_t bytes = 0;
  const TContent big[4] = {{11, large}, {11, large}, {12, large}, {12, large, large / 2}};
  for (long i = 0; i < AFiles; ++i) {
    bool link = false;
    size_t of = 0;
    const TContent c = i < 4 ? big[i] : Pick(rng, made, scale, link, of);
    const std::string folder = folders[rng() % folders.size()];
    std::string name = (rng() % 5 == 0 ? "Copy of " : "") + Phrase(rng, 1, 4) + " " + std::to_string(i) +
                       Exts[rng() % std::size(Exts)];
    const std::string path = folder + "/" + name;
    if (link ? ::link(made[of].Path.c_str(), path.c_str()) != 0 : !WriteFile(path, c, buffer)) continue;
    if (!link) bytes += c.Size;
    made.push_back({path, c});
  }
  std::printf("%zu files, %.2f GiB, in %zu folders under %s\n", made.size(), bytes / 1073741824.0,
              folders.size(), ARoot.c_str());
  return 0;
}

int MakeSmall(const std::string& ARoot, long AFiles) {
  std::mt19937_64 rng(1000000);
  std::vector<uint64_t> buffer(512);
  std::vector<std::string> folders = MakeFolders(ARoot, std::max(1L, AFiles / 100), rng);
  std::vector<TContent> made;
  made.reserve(static_cast<size_t>(AFiles));
  for (long i = 0; i < AFiles; ++i) {
    const TContent c =
        !made.empty() && rng() % 5 == 0 ? made[rng() % made.size()] : TContent{rng(), 1 + rng() % 2048};
    if (WriteFile(folders[rng() % folders.size()] + "/f" + std::to_string(i), c, buffer)) made.push_back(c);
  }
  std::printf("%zu small files in %zu folders under %s\n", made.size(), folders.size(), ARoot.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: twinsweep-make-content-tree DIR FILES MIB | DIR FILES --small\n");
    return 2;
  }
  const std::string root = argv[1];
  if (mkdir(root.c_str(), 0755) != 0) {
    std::perror(root.c_str());
    return 1;
  }
  const long files = std::max(1L, std::atol(argv[2]));
  if (std::strcmp(argv[3], "--small") == 0) return MakeSmall(root, files);
  return MakeMixed(root, files, std::max<uint64_t>(1, std::strtoull(argv[3], nullptr, 10)));
}
