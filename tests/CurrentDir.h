#pragma once
// Changes the current folder for one test; the old one comes back at the end of the scope.
#include <filesystem>
#include <string>

class TCurrentDir {
 public:
  explicit TCurrentDir(const std::string& ADir) : FOld(std::filesystem::current_path()) {
    std::filesystem::current_path(ADir);
  }
  ~TCurrentDir() { std::filesystem::current_path(FOld); }
  TCurrentDir(const TCurrentDir&) = delete;
  TCurrentDir& operator=(const TCurrentDir&) = delete;

 private:
  std::filesystem::path FOld;
};
