#pragma once
// Running the built twinsweep-cli from a test: at once with its output gathered (RunCli), or
// as a child whose standard output and error are pipes the test reads when it chooses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TempTree.h"

namespace cli_test {

struct TRun {
  int Status = -1;
  std::string Out, Err;
};

inline std::string ReadAll(const std::string& APath) {
  std::ifstream f(APath, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline std::string Quote(const std::string& A) {
  std::string r = "'";
  for (char c : A) r += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return r + "'";
}

inline TRun RunCli(const std::vector<std::string>& AArgs, const std::string& APrefix = "") {
  TTempTree io;
  std::string cmd = APrefix + Quote(TWINSWEEP_CLI);
  for (const auto& a : AArgs) cmd += " " + Quote(a);
  cmd += " >" + Quote(io / "out") + " 2>" + Quote(io / "err") + " </dev/null";
  TRun r;
  int st = std::system(cmd.c_str());
  r.Status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.Out = ReadAll(io / "out");
  r.Err = ReadAll(io / "err");
  return r;
}

// The built program with its standard output and error on pipes of one page that the test
// reads only when it chooses: a reader that sleeps.
class TChild {
 public:
  // AFull (STDOUT_FILENO or STDERR_FILENO): that pipe starts full, so the program's first
  // write to it waits from its first byte (a progress line then holds up the walk).
  explicit TChild(const std::vector<std::string>& AArgs, int AFull = -1) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    fcntl(out[1], F_SETPIPE_SZ, 4096);
    fcntl(err[1], F_SETPIPE_SZ, 4096);
    FCapacity = fcntl(out[1], F_GETPIPE_SZ);
    if (AFull >= 0) {
      const int fd = AFull == STDOUT_FILENO ? out[1] : err[1];
      fcntl(fd, F_SETFL, O_NONBLOCK);
      for (ssize_t n; (n = write(fd, ".", 1)) > 0;) Filler += '.';
      fcntl(fd, F_SETFL, 0);
    }
    std::vector<std::string> args{TWINSWEEP_CLI};
    args.insert(args.end(), AArgs.begin(), AArgs.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Pid = fork();
    if (Pid == 0) {
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    FOut = out[0];
    FErr = err[0];
  }
  ~TChild() {
    if (Pid > 0) {
      kill(Pid, SIGKILL);
      waitpid(Pid, nullptr, 0);
    }
    close(FOut);
    close(FErr);
  }

  // Reads the program's standard error into AErr until it holds AText (false: not within
  // 20 s, or the program closed it).
  bool ReadErrUntil(const std::string& AText, std::string& AErr) {
    pollfd fd{FErr, POLLIN, 0};
    while (AErr.find(AText) == std::string::npos) {
      if (poll(&fd, 1, 20000) <= 0) return false;
      char buf[4096];
      const ssize_t n = read(FErr, buf, sizeof buf);
      if (n <= 0) return false;
      AErr.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  // Whether the program has a handler for ASignal now.
  bool Catches(int ASignal) const {
    std::ifstream f("/proc/" + std::to_string(Pid) + "/status");
    for (std::string line; std::getline(f, line);)
      if (line.starts_with("SigCgt:")) return (std::stoull(line.substr(7), nullptr, 16) >> (ASignal - 1)) & 1;
    return false;
  }
  // Whether its standard output is full: the program waits in a write.
  bool OutputFull() const {
    int n = 0;
    return ioctl(FOut, FIONREAD, &n) == 0 && n >= FCapacity;
  }
  // Whether the program is inside a write to AFd now.
  bool Writing(int AFd) const {
    std::ifstream f("/proc/" + std::to_string(Pid) + "/syscall");
    long nr = -1;
    std::string fd;
    f >> nr >> fd;
    return nr == SYS_write && fd == "0x" + std::to_string(AFd);
  }
  static bool WaitFor(const std::function<bool()>& ACondition) {
    for (int i = 0; i < 2000; ++i) {
      if (ACondition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Reads both pipes to their end and waits for the program; its wait status.
  int Finish(std::string& AOut, std::string& AErr) {
    pollfd fds[2] = {{FOut, POLLIN, 0}, {FErr, POLLIN, 0}};
    std::string* into[2] = {&AOut, &AErr};
    for (int open = 2; open > 0;) {
      if (poll(fds, 2, 30000) <= 0) break;
      for (int k = 0; k < 2; ++k) {
        if (fds[k].fd < 0 || !fds[k].revents) continue;
        char buf[65536];
        const ssize_t n = read(fds[k].fd, buf, sizeof buf);
        if (n > 0) {
          into[k]->append(buf, static_cast<size_t>(n));
        } else {
          fds[k].fd = -1;
          --open;
        }
      }
    }
    int status = -1;
    if (waitpid(Pid, &status, 0) == Pid) Pid = -1;
    return status;
  }

  pid_t Pid = -1;
  std::string Filler;  // what the full pipe held before the program wrote to it

 private:
  int FOut = -1, FErr = -1;
  int FCapacity = 4096;
};

}  // namespace cli_test
