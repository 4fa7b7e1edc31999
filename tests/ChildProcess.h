#pragma once
// Runs a piece of a test in a child process, for state a test must not leave behind in its
// own process (a lower descriptor limit, another user, a seccomp filter). Returns what the
// child's work returned, or "child failed: <status>" (exit 3 when ASetUp refused).
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

inline std::string InChildProcess(const std::function<bool()>& ASetUp,
                                  const std::function<std::string()>& AWork) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (!ASetUp()) _exit(3);
    const std::string out = AWork();
    if (write(fds[1], out.data(), out.size()) < 0) _exit(4);
    _exit(0);
  }
  close(fds[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed: " + std::to_string(status);
  return got;
}
