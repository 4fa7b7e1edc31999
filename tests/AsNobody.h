#pragma once
// Runs a piece of a test in a child process as the user nobody: root reads, writes and
// enters everything, so whatever permissions must refuse is tried there. Returns what the
// child's work returned, or "child failed: <status>".
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

inline std::string AsNobody(const std::function<std::string()>& AWork) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // As setpriv does: no groups, and every user and group id given up for good.
    const uid_t nobody = 65534;
    if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
                          setresuid(nobody, nobody, nobody) != 0))
      _exit(3);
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

// Runs the rest of the scope in this process with the effective user "nobody", and gives
// root back at its end: for a check the program makes itself, where a child process would
// not see the state under test. Ok() is false when the switch was refused.
class TAsNobody {
 public:
  TAsNobody() : FOk(seteuid(65534) == 0) {}
  ~TAsNobody() {
    if (FOk) {
      EXPECT_EQ(seteuid(0), 0);
    }
  }
  TAsNobody(const TAsNobody&) = delete;
  TAsNobody& operator=(const TAsNobody&) = delete;
  bool Ok() const { return FOk; }

 private:
  bool FOk;
};
