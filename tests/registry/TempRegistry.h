#pragma once
// A registry file of the test's own: TWINSWEEP_REGISTRY points into a temporary folder for the
// object's lifetime, so no test ever touches the real configuration folder.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "EnvVar.h"
#include "TempTree.h"


class TTempRegistry {
public:
  // The file is <temp>/config/twinsweep/registry.reg, its folder not yet made.
  TTempRegistry() : FFile(FTree / "config/twinsweep/registry.reg"), FEnv("TWINSWEEP_REGISTRY", FFile) {}
  // The file is ARel inside the temporary folder.
  explicit TTempRegistry(const std::string& ARel) : FFile(FTree / ARel), FEnv("TWINSWEEP_REGISTRY", FFile) {}

  const TTempTree& Tree() const { return FTree; }
  const std::string& FileName() const { return FFile; }
  std::string Folder() const { return std::filesystem::path(FFile).parent_path().string(); }
  bool Exists() const { return std::filesystem::exists(FFile); }

  static std::string ReadFile(const std::string& AName) {
    std::ifstream in(AName, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void WriteFile(const std::string& AName, const std::string& AText) {
    std::filesystem::create_directories(std::filesystem::path(AName).parent_path());
    std::ofstream(AName, std::ios::binary) << AText;
  }
  std::string Text() const { return ReadFile(FFile); }
  void SetText(const std::string& AText) const { WriteFile(FFile, AText); }

  // Names in the file's folder that begin with APrefix ("registry.reg.broken-"), sorted.
  std::vector<std::string> FilesStartingWith(const std::string& APrefix) const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(Folder(), ec)) {
      std::string name = e.path().filename().string();
      if (name.starts_with(APrefix)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

private:
  TTempTree FTree;
  std::string FFile;
  TEnvVar FEnv;
};
