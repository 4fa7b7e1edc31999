#pragma once
// A registry file of the test's own: TWINSWEEP_REGISTRY points into a temporary folder for the
// object's lifetime, so no test ever touches the real configuration folder.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "EnvVar.h"
#include "TempTree.h"

// Runs AAction (returning an exit code) in a child process and gives that code, 99 for an
// exception, 128 + the signal when it was killed, or -1 when it had not ended within
// ASeconds: then it is killed, so a call that would block for ever fails the test instead of
// hanging it.
template <class F>
int ExitCodeWithin(int ASeconds, F AAction) {
  pid_t pid = fork();
  if (pid < 0) return -2;
  if (pid == 0) {
    int code = 99;
    try {
      code = AAction();
    } catch (...) {
    }
    _exit(code);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(ASeconds);
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    usleep(10000);
  }
}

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
