#include "TempTree.h"

#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

TTempTree::TTempTree() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "twinsweep-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  FRoot = tmpl;
}

TTempTree::~TTempTree() {
  std::error_code ec;
  // Tests may leave folders without permissions; give them back so removal works.
  for (auto it = std::filesystem::recursive_directory_iterator(
           FRoot, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0700);
  }
  std::filesystem::remove_all(FRoot, ec);
}

void TTempTree::AddDir(const std::string& ARel) { std::filesystem::create_directories(FRoot + "/" + ARel); }

void TTempTree::AddFile(const std::string& ARel, uint64_t ASize, int64_t AMTime) {
  std::string p = FRoot + "/" + ARel;
  std::filesystem::create_directories(std::filesystem::path(p).parent_path());
  int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + p);
  if (ASize > 0 && ftruncate(fd, static_cast<off_t>(ASize)) != 0) {
    close(fd);
    throw std::runtime_error("cannot size " + p);
  }
  close(fd);
  if (AMTime != 0) {
    struct timespec ts[2] = {{AMTime, 0}, {AMTime, 0}};
    utimensat(AT_FDCWD, p.c_str(), ts, 0);
  }
}

void TTempTree::Add(const std::vector<TTreeEntry>& AEntries) {
  for (const auto& e : AEntries) {
    if (!e.Path.empty() && e.Path.back() == '/') AddDir(e.Path);
    else AddFile(e.Path, e.Size, e.MTime);
  }
}
