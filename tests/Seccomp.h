#pragma once
// A seccomp filter that makes one system call fail with a chosen errno, as an older kernel or
// a file system without a feature answers. A filter stays for the life of the process and
// its children: install it in a child process only (ChildProcess.h).
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// Makes the system call ANr fail with AErrno from now on: every call, or with AFlags only the
// calls whose argument AArg (0 to 5) has one of those bits set. False when the filter could
// not be installed.
inline bool RefuseSystemCall(long ANr, int AErrno, unsigned AArg = 0, uint32_t AFlags = 0) {
  // The low 32 bits of a 64-bit argument.
  const uint32_t arg = static_cast<uint32_t>(offsetof(struct seccomp_data, args) + 8 * AArg +
                                             (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0));
  const uint32_t refuse = SECCOMP_RET_ERRNO | (static_cast<uint32_t>(AErrno) & SECCOMP_RET_DATA);
  std::vector<struct sock_filter> filter = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(ANr), 0,
               static_cast<uint8_t>(AFlags ? 3 : 1)),
  };
  if (AFlags) {
    filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, arg));
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, AFlags, 0, 1));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, refuse));
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  struct sock_fprog prog = {static_cast<unsigned short>(filter.size()), filter.data()};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}
