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

#include "ChildProcess.h"

inline std::string AsNobody(const std::function<std::string()>& AWork) {
  return InChildProcess(
      [] {
        // As setpriv does: no groups, and every user and group id given up for good.
        const uid_t nobody = 65534;
        return getuid() != 0 || (setgroups(0, nullptr) == 0 && setresgid(nobody, nobody, nobody) == 0 &&
                                 setresuid(nobody, nobody, nobody) == 0);
      },
      AWork);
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
